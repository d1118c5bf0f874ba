/*
 * Keeps the overlay's final lines as a bounded list model. Once it is full, the oldest row is
 * removed before each new one is added.
 */
#include "captions/caption_lines_model.h"

#include <algorithm>

namespace nolv::captions {

// A capacity below 1 becomes 1, so append() always has room after removing the front row.
CaptionLinesModel::CaptionLinesModel(int capacity, QObject *parent)
    : QAbstractListModel(parent)
    , m_capacity(std::max(1, capacity))
{
}

int CaptionLinesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant CaptionLinesModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role == TextRole || role == Qt::DisplayRole)
        return m_lines.at(index.row());
    return {};
}

QHash<int, QByteArray> CaptionLinesModel::roleNames() const
{
    return {{TextRole, "line"}};
}

void CaptionLinesModel::append(const QString &line)
{
    // At capacity the count stays the same, one row out and one in, so countChanged is emitted
    // only while the list fills. For example, with capacity 2 and lines a, b, appending c removes
    // a and leaves b, c.
    const bool full = count() == m_capacity;
    if (full) {
        beginRemoveRows({}, 0, 0);
        m_lines.removeFirst();
        endRemoveRows();
    }
    beginInsertRows({}, count(), count());
    m_lines.append(line);
    endInsertRows();
    if (!full)
        Q_EMIT countChanged();
}

void CaptionLinesModel::clear()
{
    if (m_lines.isEmpty())
        return;
    // Removes all rows in one notification rather than one at a time.
    beginRemoveRows({}, 0, count() - 1);
    m_lines.clear();
    endRemoveRows();
    Q_EMIT countChanged();
}

} // namespace nolv::captions
