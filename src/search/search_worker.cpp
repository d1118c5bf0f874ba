/*
 * Runs one library search per request on the worker's thread and turns the matches into marked
 * result rows. run drops requests already overtaken, reuses or reopens its database connection,
 * and reports either the results or a logged failure through finished.
 */
#include "search/search_worker.h"

#include "core/exception.h"
#include "search/search_log.h"
#include "store/database.h"

namespace nolv::search {

SearchResults resultsOf(const QList<store::SearchMatch> &matches, const store::SearchQuery &query)
{
    SearchResults results;
    results.reserve(matches.size());
    for (const store::SearchMatch &match : matches) {
        // The title is always marked. The snippet stays empty unless a row matched, because
        // rowPosition -1 means only the title did.
        SearchResult result{match, {match.transcript.displayTitle, store::matchRanges(match.transcript.displayTitle, query.terms)}, {}};
        if (match.rowPosition >= 0)
            result.snippet = store::snippetOf(match.rowText, query.terms);
        results.append(std::move(result));
    }
    return results;
}

SearchWorker::SearchWorker() = default;

SearchWorker::~SearchWorker() = default;

void SearchWorker::run(quint64 generation, const QString &filePath, const QString &text)
{
    // A request whose generation is no longer the latest is dropped without emitting anything.
    if (generation != m_latest.load())
        return;
    try {
        // The connection is kept between searches and reopened only when there is none or the
        // library file path changed.
        if (!m_db || m_db->filePath() != filePath)
            m_db = store::Database::open(filePath);
        const store::SearchQuery query = store::parseSearchQuery(text);
        const SearchResults results = resultsOf(store::searchLibrary(*m_db, query), query);
        Q_EMIT finished(generation, results, false);
    } catch (...) {
        qCWarning(lcSearch).noquote() << "[search] the library could not be searched:" << describeException(std::current_exception());
        // The connection is dropped after a failure, so the next request opens a fresh one.
        m_db.reset();
        Q_EMIT finished(generation, {}, true);
    }
}

void SearchWorker::close()
{
    m_db.reset();
}

} // namespace nolv::search
