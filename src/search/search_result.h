#pragma once

#include "store/library_types.h"
#include "store/text_search.h"

#include <QList>
#include <QMetaType>

namespace nolv::search {

// One line of the results: the transcript found, its title and best row with the matches
// marked (made on the search thread, so the list only copies them).
struct SearchResult
{
    store::SearchMatch match;
    store::MarkedText title;   // the title as listed
    store::MarkedText snippet; // the best row around its first match; empty when only the title matched

    friend bool operator==(const SearchResult &, const SearchResult &) = default;
};

using SearchResults = QList<SearchResult>;

// The results for `query`, marked (what the search thread does for one query).
SearchResults resultsOf(const QList<store::SearchMatch> &matches, const store::SearchQuery &query);

} // namespace nolv::search

Q_DECLARE_METATYPE(nolv::search::SearchResults)
