#pragma once

#include "transcript/transcript_rows_model.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace nolv::transcript {

// Find in the transcript on screen: every occurrence of the query in the rows' texts, ignoring
// case and accents ("ecole" finds "École"), in reading order, with one of them current. It
// follows the rows as they change: rows appended by a live session add their matches without
// moving the current one.
class TranscriptFinder : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(nolv::transcript::TranscriptRowsModel *rows READ rows WRITE setRows NOTIFY rowsChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(int count READ count NOTIFY matchesChanged)
    // Index of the current match in 0..count-1; -1 when there is none.
    Q_PROPERTY(int current READ current NOTIFY currentChanged)
    // The row holding the current match; -1 when there is none.
    Q_PROPERTY(int currentRow READ currentRow NOTIFY currentChanged)
    // "3 of 17"; "No matches" for a query found nowhere; "" without a query.
    Q_PROPERTY(QString countText READ countText NOTIFY currentChanged)

public:
    struct Match
    {
        int row;
        int start; // in the row's text, in UTF-16 units
        int length;
        friend bool operator==(const Match &, const Match &) = default;
    };

    explicit TranscriptFinder(QObject *parent = nullptr);

    TranscriptRowsModel *rows() const { return m_rows; }
    void setRows(TranscriptRowsModel *rows);
    const QString &query() const { return m_query; }
    void setQuery(const QString &query);

    int count() const { return int(m_matches.size()); }
    int current() const { return m_current; }
    int currentRow() const { return m_current >= 0 ? m_matches[m_current].row : -1; }
    QString countText() const;
    const QList<Match> &matches() const { return m_matches; }
    // The matches in one row, as [start, length, start, length, …], and the current one's
    // start there (-1 when the current match is elsewhere): what a row marks.
    QList<int> rangesInRow(int row) const;
    int currentStartInRow(int row) const;

    // The text as the search sees it: one character for each, lower case, accents taken off.
    static QString folded(QStringView text);

public Q_SLOTS:
    // The next (previous) match, wrapping around at the end (start).
    void next();
    void previous();

Q_SIGNALS:
    void rowsChanged();
    void queryChanged();
    void matchesChanged();
    void currentChanged();

private:
    void rebuild();
    void forgetFoldedRows();
    void appendMatchesOf(int firstRow, int lastRow);
    void appendMatchesIn(int row);
    void setCurrent(int current);

    QPointer<TranscriptRowsModel> m_rows;
    QList<QMetaObject::Connection> m_connections;
    QString m_query;
    QString m_foldedQuery;
    QList<QString> m_foldedRows; // the rows' texts folded, made at the first search
    QList<Match> m_matches;
    int m_current = -1;
};

} // namespace nolv::transcript
