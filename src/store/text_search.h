#pragma once

#include "store/library_types.h"

namespace nolv::store {

class Database;

// The FTS5 query for what a user typed: each word (split at white space) as a quoted string
// token, so that no character of it is query syntax ("AND", "*", "NEAR(", quotes, ...); the
// words must all occur. Empty when the text holds no word.
QString ftsQueryOf(const QString &userText);

// Saved transcripts whose title or rows hold every word of `userText` (accents ignored:
// "cafe" finds "Café"), best matches first (bm25): title matches, then row matches, at most
// `limit` of each. The text is bound as a parameter, never part of the SQL.
QList<SearchHit> searchText(Database &db, const QString &userText, int limit);

} // namespace nolv::store
