/*
 * Holds the transcript rows in a list model for QML, giving each row its time text, text, speaker
 * and times as roles. Every change goes through append, setText, replaceAll or clear, wrapped in
 * the model's insert, remove or change notifications, so views and a TranscriptFinder update
 * incrementally. countChanged follows each change in row count. The model also finds the row
 * playing at a given time and formats rows for the clipboard.
 */
#include "transcript/transcript_rows_model.h"

#include "transcript/time_format.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <limits>

namespace nolv::transcript {

int TranscriptRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant TranscriptRowsModel::data(const QModelIndex &index, int role) const
{
    // Invalid indexes, and indexes with a valid parent, get an empty value.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const TranscriptRow &row = m_rows.at(index.row());
    switch (role) {
    case TimeTextRole:
        return timeRangeText(row.startMs, row.endMs);
    case Qt::DisplayRole:
    case TextRole:
        return row.text;
    case SpeakerRole:
        // A missing or whitespace-only speaker gives ""; any other speaker is returned untrimmed.
        return row.speaker && !row.speaker->trimmed().isEmpty() ? *row.speaker : QString();
    case StartMsRole:
        return row.startMs;
    case EndMsRole:
        return row.endMs;
    default:
        return {};
    }
}

QHash<int, QByteArray> TranscriptRowsModel::roleNames() const
{
    return {
        {TimeTextRole, "timeText"}, {TextRole, "text"}, {SpeakerRole, "speaker"}, {StartMsRole, "startMs"}, {EndMsRole, "endMs"},
    };
}

qint64 TranscriptRowsModel::lastEnd() const
{
    return m_rows.isEmpty() ? 0 : m_rows.constLast().endMs;
}

// Rows (0–2000), (no start), (5000, no end), (9000): 6000 ms finds row 2 and takes 9000 as its
// end, giving 2; 3000 ms finds row 0, which ended at 2000, giving -1.
int TranscriptRowsModel::rowAt(qint64 ms) const
{
    if (ms < 0)
        return -1;
    // Rows without a start (-1) may sit anywhere, so the rows are walked, not bisected; the
    // walk ends at the first known start after `ms`.
    int found = -1;
    // When no later row has a start, a last row without an end runs on to the maximum value.
    qint64 nextStart = std::numeric_limits<qint64>::max();
    for (int i = 0; i < m_rows.size(); ++i) {
        const qint64 start = m_rows[i].startMs;
        if (start < 0)
            continue;
        if (start > ms) {
            nextStart = start;
            break;
        }
        found = i;
    }
    if (found < 0)
        return -1;
    const qint64 end = m_rows[found].endMs >= 0 ? m_rows[found].endMs : nextStart;
    return ms < end ? found : -1;
}

QString TranscriptRowsModel::copiedText(int first, int last) const
{
    QString out;
    // The range is clamped to the rows that exist; when first is past last, the result is "".
    first = std::max(first, 0);
    last = std::min(last, count() - 1);
    for (int i = first; i <= last; ++i) {
        const TranscriptRow &row = m_rows[i];
        if (row.speaker && !row.speaker->trimmed().isEmpty())
            out += row.speaker->trimmed() + u'\n';
        // Ordinary spaces around the arrow (the screen's are non-breaking): pasted text wraps.
        out += fmtClock(row.startMs) + QStringLiteral(" \u2192 ") + fmtClock(row.endMs) + QLatin1String("  ") + row.text.trimmed() + u'\n';
    }
    return out;
}

void TranscriptRowsModel::copy(int first, int last) const
{
    QGuiApplication::clipboard()->setText(copiedText(first, last));
}

void TranscriptRowsModel::append(TranscriptRow row)
{
    const int at = int(m_rows.size());
    // A single row inserted at the end is exactly what the finder's rowsInserted handler treats as
    // an append.
    beginInsertRows({}, at, at);
    m_rows.append(std::move(row));
    endInsertRows();
    Q_EMIT countChanged();
}

void TranscriptRowsModel::setText(int row, const QString &text)
{
    if (row < 0 || row >= m_rows.size() || m_rows[row].text == text)
        return;
    m_rows[row].text = text;
    // Only this row's text roles are reported; a connected finder rebuilds on any dataChanged.
    Q_EMIT dataChanged(index(row), index(row), {TextRole, Qt::DisplayRole});
}

void TranscriptRowsModel::replaceAll(QList<TranscriptRow> rows)
{
    const int oldCount = int(m_rows.size());
    const int newCount = int(rows.size());
    // Shrinking first means the overlap loop touches only rows present in both lists.
    if (newCount < oldCount) {
        beginRemoveRows({}, newCount, oldCount - 1);
        m_rows.resize(newCount);
        endRemoveRows();
    }
    const int overlap = std::min(oldCount, newCount);
    int firstChanged = -1, lastChanged = -1;
    // Changed rows are reported as one span from the first to the last change: if rows 2 and 7
    // differ, dataChanged covers 2..7, unchanged rows included.
    for (int i = 0; i < overlap; ++i) {
        if (m_rows[i] == rows[i])
            continue;
        m_rows[i] = rows[i];
        if (firstChanged < 0)
            firstChanged = i;
        lastChanged = i;
    }
    if (firstChanged >= 0)
        Q_EMIT dataChanged(index(firstChanged), index(lastChanged));
    if (newCount > oldCount) {
        beginInsertRows({}, oldCount, newCount - 1);
        for (int i = oldCount; i < newCount; ++i)
            m_rows.append(std::move(rows[i]));
        endInsertRows();
    }
    if (newCount != oldCount)
        Q_EMIT countChanged();
}

void TranscriptRowsModel::clear()
{
    if (m_rows.isEmpty())
        return;
    beginRemoveRows({}, 0, int(m_rows.size()) - 1);
    m_rows.clear();
    endRemoveRows();
    Q_EMIT countChanged();
}

} // namespace nolv::transcript
