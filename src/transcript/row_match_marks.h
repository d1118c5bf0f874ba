#pragma once

#include "transcript/transcript_finder.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QSyntaxHighlighter>
#include <QtQml/qqmlregistration.h>

namespace nolv::transcript {

// Marks the find matches in one row's text: a background behind each match, a stronger one
// behind the current match. The text itself stays plain; only its drawing changes, and only
// when this row's matches or its current match change.
class RowMatchMarks : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(nolv::transcript::TranscriptFinder *finder READ finder WRITE setFinder NOTIFY finderChanged)
    Q_PROPERTY(int row READ row WRITE setRow NOTIFY rowChanged)

public:
    explicit RowMatchMarks(QObject *parent = nullptr);
    ~RowMatchMarks() override;

    QQuickTextDocument *document() const { return m_document; }
    void setDocument(QQuickTextDocument *document);
    TranscriptFinder *finder() const { return m_finder; }
    void setFinder(TranscriptFinder *finder);
    int row() const { return m_row; }
    void setRow(int row);

    // [start, length, …] of the marked matches, and the current one's start (-1: elsewhere).
    const QList<int> &ranges() const { return m_ranges; }
    int currentStart() const { return m_currentStart; }

Q_SIGNALS:
    void documentChanged();
    void finderChanged();
    void rowChanged();

private:
    class Highlighter;
    void update();

    QPointer<QQuickTextDocument> m_document;
    QPointer<QSyntaxHighlighter> m_highlighter; // the text document's child: it may go first
    QPointer<TranscriptFinder> m_finder;
    QList<QMetaObject::Connection> m_connections;
    int m_row = -1;
    QList<int> m_ranges;
    int m_currentStart = -1;
};

} // namespace nolv::transcript
