/*
 * Finds the folded query in the folded row texts and keeps the matches sorted by row, then by
 * start, with an index to the current one. The folded texts are cached and grown lazily. Any
 * change to the rows other than an append at the end clears the cache and rebuilds. Extending the
 * query by typing rescans only the rows that matched before; any other query change rebuilds, and
 * a rebuild tries to keep the current occurrence.
 */
#include "transcript/transcript_finder.h"

#include <algorithm>

namespace nolv::transcript {

TranscriptFinder::TranscriptFinder(QObject *parent)
    : QObject(parent)
{
}

QString TranscriptFinder::folded(QStringView text)
{
    // Folding keeps one QChar per input QChar, so offsets in the folded text are offsets in the
    // original text, which the row marks rely on.
    QString out(text.size(), Qt::Uninitialized);
    QChar *to = out.data();
    for (const QChar c : text) {
        QChar base = c;
        // Characters below 0x80 are left to case folding; a decomposable one keeps the first
        // character of its decomposition, so "É" becomes "E" and then "e".
        if (c.unicode() >= 0x80 && c.decompositionTag() != QChar::NoDecomposition) {
            const QString parts = c.decomposition();
            if (!parts.isEmpty())
                base = parts.front();
        }
        *to++ = base.toCaseFolded();
    }
    return out;
}

void TranscriptFinder::setRows(TranscriptRowsModel *rows)
{
    if (m_rows == rows)
        return;
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_rows = rows;
    if (rows) {
        // Rows added at the end (a live session) add their matches; any other change is found
        // again from the start.
        m_connections << connect(rows, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
            // An insert counts as an append only when it ends at the last row and every existing
            // match lies before `first`. With matches up to row 7, inserting row 10 scans row 10
            // alone.
            if (last == m_rows->count() - 1 && (m_matches.isEmpty() || m_matches.constLast().row < first)) {
                const int before = count();
                appendMatchesOf(first, last);
                if (count() != before) {
                    Q_EMIT matchesChanged();
                    // The first match to appear becomes current; otherwise the index stays and
                    // only the count text changes.
                    if (m_current < 0)
                        setCurrent(0);
                    else
                        Q_EMIT currentChanged(); // the count in countText
                }
            } else {
                forgetFoldedRows();
            }
        });
        m_connections << connect(rows, &QAbstractItemModel::rowsRemoved, this, &TranscriptFinder::forgetFoldedRows)
                      << connect(rows, &QAbstractItemModel::rowsMoved, this, &TranscriptFinder::forgetFoldedRows)
                      << connect(rows, &QAbstractItemModel::modelReset, this, &TranscriptFinder::forgetFoldedRows)
                      << connect(rows, &QAbstractItemModel::dataChanged, this, &TranscriptFinder::forgetFoldedRows);
    }
    Q_EMIT rowsChanged();
    // Clears the cache and rebuilds against the new model, or finds nothing when there is none.
    forgetFoldedRows();
}

void TranscriptFinder::forgetFoldedRows()
{
    m_foldedRows.clear();
    rebuild();
}

void TranscriptFinder::setQuery(const QString &query)
{
    if (m_query == query)
        return;
    m_query = query;
    // The trimmed, folded query is what gets searched.
    const QString before = std::exchange(m_foldedQuery, folded(query.trimmed()));
    Q_EMIT queryChanged();
    // Going from "eco" to "ecol", only rows holding "eco" can hold "ecol"; deleting or changing
    // characters falls through to a full rebuild.
    if (!before.isEmpty() && m_foldedQuery.startsWith(before) && m_foldedQuery.size() > before.size()) {
        // Typing on: only the rows that held the shorter query can hold the longer one.
        QList<int> candidates;
        for (const Match &match : std::as_const(m_matches)) {
            // Matches are sorted by row, so comparing with the last candidate is enough to list
            // each row once.
            if (candidates.isEmpty() || candidates.constLast() != match.row)
                candidates.append(match.row);
        }
        m_matches.clear();
        for (const int row : std::as_const(candidates))
            appendMatchesIn(row);
        Q_EMIT matchesChanged();
        // -2 makes setCurrent signal even when the index stays 0; typing moves the current match
        // back to the first one.
        m_current = -2;
        setCurrent(m_matches.isEmpty() ? -1 : 0);
        return;
    }
    rebuild();
}

QString TranscriptFinder::countText() const
{
    if (m_foldedQuery.isEmpty())
        return {};
    if (m_matches.isEmpty())
        return QStringLiteral("No matches");
    return QStringLiteral("%1 of %2").arg(m_current + 1).arg(m_matches.size());
}

void TranscriptFinder::rebuild()
{
    // The current match stays the same occurrence where it still exists, else the first one
    // after where it was.
    const bool hadCurrent = m_current >= 0;
    // The old current occurrence is remembered by row and start, because its index is about to
    // lose meaning.
    const Match was = hadCurrent ? m_matches[m_current] : Match{0, 0, 0};
    m_matches.clear();
    if (m_rows && !m_foldedQuery.isEmpty())
        appendMatchesOf(0, m_rows->count() - 1);
    int current = m_matches.isEmpty() ? -1 : 0;
    if (hadCurrent && !m_matches.isEmpty()) {
        // lower_bound finds the first match at or after the old position; when none follows it,
        // the current match wraps to 0. With the old match at (4, 10) and new matches (2, 0), (4,
        // 12), (6, 3), the index becomes 1.
        const auto at = std::lower_bound(m_matches.cbegin(), m_matches.cend(), was, [](const Match &a, const Match &b) {
            return a.row != b.row ? a.row < b.row : a.start < b.start;
        });
        current = at == m_matches.cend() ? 0 : int(at - m_matches.cbegin());
    }
    Q_EMIT matchesChanged();
    m_current = -2; // always tell: the matches under the same index may have moved
    setCurrent(current);
}

void TranscriptFinder::appendMatchesOf(int firstRow, int lastRow)
{
    if (m_foldedQuery.isEmpty())
        return;
    for (int r = firstRow; r <= lastRow; ++r)
        appendMatchesIn(r);
}

void TranscriptFinder::appendMatchesIn(int row)
{
    const QList<TranscriptRow> &rows = m_rows->rows();
    // The cache grows to cover every row at once. Since any change other than an append clears it,
    // its entries line up with the rows.
    if (m_foldedRows.size() < rows.size()) {
        m_foldedRows.reserve(rows.size());
        for (qsizetype r = m_foldedRows.size(); r < rows.size(); ++r)
            m_foldedRows.append(folded(rows[r].text));
    }
    const QString &text = m_foldedRows[row];
    const int length = int(m_foldedQuery.size());
    // Each search resumes after the end of the previous match, so occurrences never overlap: "aa"
    // in "aaaa" gives matches at 0 and 2.
    for (qsizetype at = text.indexOf(m_foldedQuery); at >= 0; at = text.indexOf(m_foldedQuery, at + length))
        m_matches.append({row, int(at), length});
}

void TranscriptFinder::setCurrent(int current)
{
    if (m_current == current)
        return;
    m_current = current;
    Q_EMIT currentChanged();
}

void TranscriptFinder::next()
{
    if (!m_matches.isEmpty())
        setCurrent((m_current + 1) % count());
}

void TranscriptFinder::previous()
{
    if (!m_matches.isEmpty())
        setCurrent((m_current - 1 + count()) % count());
}

QList<int> TranscriptFinder::rangesInRow(int row) const
{
    QList<int> ranges;
    // The binary search relies on the matches being sorted by row.
    const auto first = std::lower_bound(m_matches.cbegin(), m_matches.cend(), row, [](const Match &m, int r) { return m.row < r; });
    for (auto it = first; it != m_matches.cend() && it->row == row; ++it)
        ranges << it->start << it->length;
    return ranges;
}

int TranscriptFinder::currentStartInRow(int row) const
{
    return m_current >= 0 && m_matches[m_current].row == row ? m_matches[m_current].start : -1;
}

} // namespace nolv::transcript
