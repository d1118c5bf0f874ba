#include "store/text_search.h"

#include "store/database.h"

#include <QRegularExpression>

namespace nolv::store {

QString ftsQueryOf(const QString &userText)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QStringList tokens;
    for (QString word : userText.split(space, Qt::SkipEmptyParts))
        tokens.append(u'"' + word.replace(u'"', QLatin1String("\"\"")) + u'"');
    return tokens.join(u' ');
}

QList<SearchHit> searchText(Database &db, const QString &userText, int limit)
{
    const QString query = ftsQueryOf(userText);
    QList<SearchHit> hits;
    if (query.isEmpty() || limit <= 0)
        return hits;
    Statement titles = db.prepare("SELECT t.id, t.title FROM titles_fts JOIN transcripts t ON t.key = titles_fts.rowid "
                                  "WHERE titles_fts MATCH ? AND t.state = 'saved' ORDER BY bm25(titles_fts) LIMIT ?");
    titles.bind(query).bind(limit).exec();
    while (titles.next())
        hits.append(SearchHit{titles.value(0).toString(), -1, titles.value(1).toString()});
    Statement rows = db.prepare("SELECT t.id, r.position, r.text FROM rows_fts JOIN rows r ON r.id = rows_fts.rowid "
                                "JOIN transcripts t ON t.key = r.transcript "
                                "WHERE rows_fts MATCH ? AND t.state = 'saved' ORDER BY bm25(rows_fts) LIMIT ?");
    rows.bind(query).bind(limit).exec();
    while (rows.next())
        hits.append(SearchHit{rows.value(0).toString(), rows.value(1).toInt(), rows.value(2).toString()});
    return hits;
}

} // namespace nolv::store
