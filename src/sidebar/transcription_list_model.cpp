#include "sidebar/transcription_list_model.h"

#include "sidebar/date_format.h"
#include "sidebar/sidebar_controller.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace nolv::sidebar {
namespace {

// Marks the members of one longest strictly increasing subsequence of `values`.
std::vector<bool> longestIncreasingRun(const std::vector<int> &values)
{
    const int n = int(values.size());
    std::vector<int> tailIndex;          // tailIndex[k]: index of the smallest tail of a run of k + 1
    std::vector<int> previous(n, -1);
    for (int i = 0; i < n; ++i) {
        const auto at = std::lower_bound(tailIndex.begin(), tailIndex.end(), values[i],
                                         [&](int index, int value) { return values[index] < value; });
        if (at != tailIndex.begin())
            previous[i] = *(at - 1);
        if (at == tailIndex.end())
            tailIndex.push_back(i);
        else
            *at = i;
    }
    std::vector<bool> member(n, false);
    for (int i = tailIndex.empty() ? -1 : tailIndex.back(); i >= 0; i = previous[i])
        member[i] = true;
    return member;
}

} // namespace

TranscriptionListModel::TranscriptionListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void TranscriptionListModel::setController(SidebarController *controller)
{
    if (controller == m_controller)
        return;
    disconnect(m_connection);
    m_controller = controller;
    if (!controller) {
        apply({});
        return;
    }
    apply(controller->lastList());
    m_connection = connect(controller, &SidebarController::published, this, &TranscriptionListModel::apply);
}

int TranscriptionListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant TranscriptionListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const TranscriptionItem &item = m_items.at(index.row());
    switch (role) {
    case DocIdRole:
        return item.id;
    case Qt::DisplayRole:
    case TitleRole:
        return item.displayTitle;
    case DateTextRole:
        return fmtShort(item.shownDate());
    default:
        return {};
    }
}

QHash<int, QByteArray> TranscriptionListModel::roleNames() const
{
    return {{DocIdRole, "docId"}, {TitleRole, "title"}, {DateTextRole, "dateText"}};
}

void TranscriptionListModel::replaceAt(int row, const TranscriptionItem &item)
{
    const TranscriptionItem &shown = m_items.at(row);
    if (shown == item)
        return;
    m_items[row] = item;
    if (m_changedFirst >= 0 && row == m_changedLast + 1) {
        m_changedLast = row;
        return;
    }
    flushChanged();
    m_changedFirst = m_changedLast = row;
}

void TranscriptionListModel::flushChanged()
{
    if (m_changedFirst < 0)
        return;
    Q_EMIT dataChanged(index(m_changedFirst), index(m_changedLast), {TitleRole, DateTextRole, Qt::DisplayRole});
    m_changedFirst = m_changedLast = -1;
}

void TranscriptionListModel::apply(const TranscriptionList &next)
{
    const int oldCount = int(m_items.size());
    const int n = int(next.size());

    if (oldCount == 0 || n == 0) {
        if (oldCount > 0) {
            beginRemoveRows({}, 0, oldCount - 1);
            m_items.clear();
            endRemoveRows();
        }
        if (n > 0) {
            beginInsertRows({}, 0, n - 1);
            m_items = next;
            endInsertRows();
        }
        if (n != oldCount)
            Q_EMIT countChanged();
        return;
    }

    // The rows that stay where they are at both ends (usually all but a few): only their
    // data may have changed.
    int prefix = 0;
    while (prefix < oldCount && prefix < n && m_items.at(prefix).id == next.at(prefix).id) {
        replaceAt(prefix, next.at(prefix));
        ++prefix;
    }
    int suffix = 0;
    while (suffix < oldCount - prefix && suffix < n - prefix && m_items.at(oldCount - 1 - suffix).id == next.at(n - 1 - suffix).id)
        ++suffix;
    const int nextEnd = n - suffix; // the middle of `next`: [prefix, nextEnd)

    QHash<QString, int> target;
    target.reserve(nextEnd - prefix);
    for (int i = prefix; i < nextEnd; ++i)
        target.insert(next.at(i).id, i);

    // 1. Rows of the middle whose documents are gone, last first, a run at a time.
    for (int i = oldCount - suffix - 1; i >= prefix; --i) {
        if (target.contains(m_items.at(i).id))
            continue;
        const int last = i;
        while (i > prefix && !target.contains(m_items.at(i - 1).id))
            --i;
        flushChanged();
        beginRemoveRows({}, i, last);
        m_items.remove(i, last - i + 1);
        endRemoveRows();
    }
    const int middleEnd = int(m_items.size()) - suffix; // the middle shown: [prefix, middleEnd)

    // 2. The rows that keep their relative order: one longest run in the new order.
    std::vector<int> positions;
    positions.reserve(middleEnd - prefix);
    for (int k = prefix; k < middleEnd; ++k)
        positions.push_back(target.value(m_items.at(k).id));
    const std::vector<bool> inRun = longestIncreasingRun(positions);
    std::vector<char> present(n, 0), stays(n, 0);
    for (size_t k = 0; k < positions.size(); ++k) {
        present[positions[k]] = 1;
        stays[positions[k]] = inRun[k] ? 1 : 0;
    }

    // 3. In the new order, each row goes right after the one before it: new rows are inserted
    // there (a run at a time), rows out of order are moved there, the run stays put.
    int previous = prefix - 1; // where the row before the current one is now
    for (int i = prefix; i < nextEnd; ++i) {
        const TranscriptionItem &item = next.at(i);
        if (!present[i]) {
            int last = i;
            while (last + 1 < nextEnd && !present[last + 1])
                ++last;
            flushChanged();
            beginInsertRows({}, previous + 1, previous + 1 + (last - i));
            for (int k = i; k <= last; ++k)
                m_items.insert(previous + 1 + (k - i), next.at(k));
            endInsertRows();
            previous += last - i + 1;
            i = last;
            continue;
        }
        int at = previous + 1;
        if (stays[i]) {
            // Only rows still waiting to move can sit between it and the row before it.
            while (m_items.at(at).id != item.id)
                ++at;
        } else {
            at = prefix;
            while (m_items.at(at).id != item.id)
                ++at;
            if (at != previous + 1) {
                flushChanged();
                const int to = at < previous + 1 ? previous : previous + 1;
                beginMoveRows({}, at, at, {}, previous + 1);
                m_items.move(at, to);
                endMoveRows();
                at = to;
            }
        }
        replaceAt(at, item);
        previous = at;
    }
    for (int i = nextEnd; i < n; ++i)
        replaceAt(i, next.at(i));
    flushChanged();
    // Equal now: share the published list instead of keeping a copy.
    m_items = next;
    if (n != oldCount)
        Q_EMIT countChanged();
}

} // namespace nolv::sidebar
