/*
 * Draws one row's find matches onto its QML text document through a syntax highlighter that reads
 * the ranges held by RowMatchMarks. Setting the finder or the row, and the finder's match and
 * current-match signals, refresh those ranges. Only a real change leads to a rehighlight.
 * Replacing the document deletes the old highlighter and attaches a new one to the new text
 * document.
 */
#include "transcript/row_match_marks.h"

#include <QTextDocument>

namespace nolv::transcript {

class RowMatchMarks::Highlighter : public QSyntaxHighlighter
{
public:
    Highlighter(QTextDocument *document, const RowMatchMarks &marks)
        : QSyntaxHighlighter(document)
        , m_marks(marks)
    {
    }

protected:
    void highlightBlock(const QString &text) override
    {
        // Ranges are offsets in the whole document, so each one is clipped to this block and
        // shifted: a match at 10 of length 5, in a block starting at 12, gives setFormat(0, 3).
        const int blockStart = currentBlock().position();
        const int blockEnd = blockStart + int(text.size());
        const QList<int> &ranges = m_marks.ranges();
        // Entries are read in pairs; a trailing unpaired entry is skipped by the i + 1 bound.
        for (qsizetype i = 0; i + 1 < ranges.size(); i += 2) {
            const int from = std::max(ranges[i], blockStart), to = std::min(ranges[i] + ranges[i + 1], blockEnd);
            if (from >= to)
                continue;
            QTextCharFormat format;
            // The current match is recognised by its start alone.
            format.setBackground(ranges[i] == m_marks.currentStart() ? QColor(0xFF, 0xA7, 0x26) : QColor(0xFF, 0xF1, 0x76));
            setFormat(from - blockStart, to - from, format);
        }
    }

private:
    const RowMatchMarks &m_marks;
};

RowMatchMarks::RowMatchMarks(QObject *parent)
    : QObject(parent)
{
}

RowMatchMarks::~RowMatchMarks()
{
    // The QPointer is null when the text document has already destroyed the highlighter as its
    // child, and deleting null does nothing.
    delete m_highlighter;
}

void RowMatchMarks::setDocument(QQuickTextDocument *document)
{
    if (m_document == document)
        return;
    // The old highlighter goes before a new one is made, so at most one highlighter draws for this
    // object.
    delete m_highlighter;
    m_document = document;
    if (document)
        m_highlighter = new Highlighter(document->textDocument(), *this);
    Q_EMIT documentChanged();
}

void RowMatchMarks::setFinder(TranscriptFinder *finder)
{
    if (m_finder == finder)
        return;
    // Only the connections stored here are cut; other connections to the old finder stay.
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_finder = finder;
    if (finder) {
        m_connections << connect(finder, &TranscriptFinder::matchesChanged, this, &RowMatchMarks::update)
                      << connect(finder, &TranscriptFinder::currentChanged, this, &RowMatchMarks::update);
    }
    Q_EMIT finderChanged();
    // Refreshes right away, so the marks match the new finder without waiting for its next signal.
    update();
}

void RowMatchMarks::setRow(int row)
{
    if (m_row == row)
        return;
    m_row = row;
    Q_EMIT rowChanged();
    update();
}

void RowMatchMarks::update()
{
    QList<int> ranges = m_finder && m_row >= 0 ? m_finder->rangesInRow(m_row) : QList<int>();
    const int currentStart = m_finder && m_row >= 0 ? m_finder->currentStartInRow(m_row) : -1;
    // An unchanged result returns early, so rows that a finder signal does not affect are not
    // redrawn.
    if (ranges == m_ranges && currentStart == m_currentStart)
        return;
    m_ranges = std::move(ranges);
    m_currentStart = currentStart;
    if (m_highlighter)
        m_highlighter->rehighlight();
}

} // namespace nolv::transcript
