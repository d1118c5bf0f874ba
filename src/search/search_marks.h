#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QSyntaxHighlighter>
#include <QtQml/qqmlregistration.h>

namespace nolv::search {

// Marks ranges of a plain text on screen (a background behind each), as a search result shows
// its matches: the text stays plain, only its drawing changes.
class SearchMarks : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    // [start, length, ...] in the document's text.
    Q_PROPERTY(QList<int> ranges READ ranges WRITE setRanges NOTIFY rangesChanged)

public:
    explicit SearchMarks(QObject *parent = nullptr);
    ~SearchMarks() override;

    QQuickTextDocument *document() const { return m_document; }
    void setDocument(QQuickTextDocument *document);
    const QList<int> &ranges() const { return m_ranges; }
    void setRanges(const QList<int> &ranges);

Q_SIGNALS:
    void documentChanged();
    void rangesChanged();

private:
    class Highlighter;

    QPointer<QQuickTextDocument> m_document;
    QPointer<QSyntaxHighlighter> m_highlighter; // the text document's child: it may go first
    QList<int> m_ranges;
};

} // namespace nolv::search
