#pragma once

#include "store/library_types.h"

namespace nolv::store {

class Database;

// What a user typed in the search field, read as a query: words that must all occur, a word
// ending in "*" as a prefix, "quoted words" as a phrase (an unclosed quote runs to the end).
// The word still being typed (the last one, when no space or closing quote follows it) is a
// prefix too once it has kPrefixMinimum characters: "transc" finds "transcript". Shorter ones
// are whole words, as a one- or two-letter prefix matches most of a library (measured in
// bench/search). Case and accents are ignored ("cafe" finds "Café"). Any other character is
// text: it separates words like a space and never acts as query syntax.
struct SearchTerm
{
    QString text;       // as typed (a phrase without its quotes), "*" removed
    QStringList tokens; // its words as the index sees them, case and accents folded
    bool prefix = false; // the last token matches the beginning of a word
};

struct SearchQuery
{
    QList<SearchTerm> terms; // terms holding no word at all (only punctuation) are left out
    QString fts;             // the FTS5 expression: every term a quoted string, so none is syntax

    bool isEmpty() const { return terms.isEmpty(); }
};

inline constexpr int kPrefixMinimum = 3;

SearchQuery parseSearchQuery(const QString &userText);

// The FTS5 expression for what a user typed (parseSearchQuery(userText).fts).
QString ftsQueryOf(const QString &userText);

// Every listed saved transcript (what the sidebar lists) whose title holds the whole query or
// one of whose rows does, once each, in list order (newest first), with its best row.
// The query is bound as a value, never part of the SQL.
QList<SearchMatch> searchLibrary(Database &db, const SearchQuery &query);

// Where the query's terms occur in `text`: [start, length, ...] in UTF-16 offsets, in order,
// not overlapping. A phrase is marked from its first word to its last.
QList<int> matchRanges(const QString &text, const QList<SearchTerm> &terms);

// A stretch of text with the query's matches marked (offsets, never markup).
struct MarkedText
{
    QString text;
    QList<int> ranges; // [start, length, ...] in `text`

    friend bool operator==(const MarkedText &, const MarkedText &) = default;
};

// `text` with its matches marked, cut to about `maxLength` characters around the first match
// ("…" where text was cut, at word boundaries where there are some).
MarkedText snippetOf(const QString &text, const QList<SearchTerm> &terms, int maxLength = 160);

} // namespace nolv::store
