/*
 * Draws a background behind given character ranges of a QML text document by attaching a syntax
 * highlighter to it. setDocument replaces the highlighter whenever the document changes. setRanges
 * stores the start/length pairs and asks the highlighter to repaint, and the highlighter reads
 * those pairs back through its owner at each block.
 */
#include "search/search_marks.h"

#include <QTextDocument>

namespace nolv::search {

class SearchMarks::Highlighter : public QSyntaxHighlighter
{
public:
    Highlighter(QTextDocument *document, const SearchMarks &marks)
        : QSyntaxHighlighter(document)
        , m_marks(marks)
    {
    }

protected:
    void highlightBlock(const QString &text) override
    {
        // Ranges count from the start of the whole document, so each block clips them to its own
        // span and shifts them to block-relative offsets. Example: range (10, 5) in a block at 8
        // of length 4 gives from 10, to 12, so the format is set at 2 for 2.
        const int blockStart = currentBlock().position();
        const int blockEnd = blockStart + int(text.size());
        const QList<int> &ranges = m_marks.ranges();
        QTextCharFormat format;
        format.setBackground(QColor(0xFF, 0xF1, 0x76));
        // Pairs are read as start, length; the i + 1 bound ignores a trailing odd element.
        for (qsizetype i = 0; i + 1 < ranges.size(); i += 2) {
            const int from = std::max(ranges[i], blockStart), to = std::min(ranges[i] + ranges[i + 1], blockEnd);
            // A range wholly outside this block, or of zero length, gives from >= to and is
            // skipped.
            if (from < to)
                setFormat(from - blockStart, to - from, format);
        }
    }

private:
    // A reference to the owning SearchMarks, so every pass sees the current ranges; the owner
    // deletes the highlighter in its destructor.
    const SearchMarks &m_marks;
};

SearchMarks::SearchMarks(QObject *parent)
    : QObject(parent)
{
}

SearchMarks::~SearchMarks()
{
    // The highlighter is a child of the text document and may already be gone; the QPointer is
    // then null and the delete does nothing.
    delete m_highlighter;
}

void SearchMarks::setDocument(QQuickTextDocument *document)
{
    if (m_document == document)
        return;
    // The old highlighter goes with the old document; with a null document no new one is made and
    // m_highlighter stays null.
    delete m_highlighter;
    m_document = document;
    if (document)
        m_highlighter = new Highlighter(document->textDocument(), *this);
    Q_EMIT documentChanged();
}

void SearchMarks::setRanges(const QList<int> &ranges)
{
    if (ranges == m_ranges)
        return;
    m_ranges = ranges;
    // Rehighlighting runs highlightBlock over every block again, so the new ranges replace the old
    // marks at once.
    if (m_highlighter)
        m_highlighter->rehighlight();
    Q_EMIT rangesChanged();
}

} // namespace nolv::search
