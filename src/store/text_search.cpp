/*
 * Turns typed search text into an FTS5 expression and folded terms, runs it against the row and
 * title indexes, and marks where terms occur in shown text. parseSearchQuery splits the input into
 * written terms, tokenizes each the way the unicode61 tokenizer does, and quotes every term so the
 * user's text is never FTS5 syntax. searchLibrary binds that expression to two queries, one over
 * rows and one over titles, merges their hits by transcript id, and sorts them in list order.
 * matchRanges and snippetOf use the same tokenizer and folding on plain text, so highlights line
 * up with what the index matched.
 */
#include "store/text_search.h"

#include "store/database.h"
#include "store/transcripts_table.h"

#include <QHash>

#include <algorithm>

namespace nolv::store {
namespace {

// The characters FTS5's unicode61 tokenizer keeps in words: letters, numbers, combining marks
// and private use characters; everything else separates words.
bool isWordChar(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_PrivateUse:
        return true;
    default:
        return false;
    }
}

// A word as the index compares it: accents removed, case folded.
QString folded(const QString &word)
{
    // NFD splits an accented letter into its base and combining marks, so dropping Mark_NonSpacing
    // leaves the bare letter: "é" becomes "e" plus U+0301, then "e".
    const QString decomposed = word.normalized(QString::NormalizationForm_D);
    QString bare;
    bare.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            bare.append(c);
    }
    return bare.toCaseFolded();
}

struct Token
{
    int start = 0; // UTF-16 offsets in the text
    int end = 0;
    QString folded;
};

// Walks the text one code point at a time, joining a surrogate pair into one code point so
// characters beyond the BMP are classed correctly. A run of word characters becomes one token,
// closed by the next non-word character. Example: "Hi, café!" gives [0,2) "hi" and [4,8) "cafe".
QList<Token> tokensOf(const QString &text)
{
    QList<Token> tokens;
    const int n = int(text.size());
    int start = -1;
    for (int i = 0; i < n;) {
        const char32_t c = text.at(i).isHighSurrogate() && i + 1 < n ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
        // A code point above 0xFFFF took two UTF-16 units, so the step skips its low surrogate.
        const int width = c > 0xFFFF ? 2 : 1;
        if (isWordChar(c)) {
            if (start < 0)
                start = i;
        } else if (start >= 0) {
            tokens.append({start, i, folded(text.mid(start, i - start))});
            start = -1;
        }
        i += width;
    }
    // A word that runs to the end of the text is closed here with n as its end.
    if (start >= 0)
        tokens.append({start, n, folded(text.mid(start))});
    return tokens;
}

// One term as the user wrote it, before it is read.
struct Written
{
    QString text;
    bool star = false;   // ends in "*"
    bool typing = false; // nothing follows it: the word under the cursor
};

// A quoted stretch is one phrase, and stars right after its closing quote make it a prefix. An
// unclosed quote takes the rest of the text as a phrase being typed. A bare word stops at a space
// or quote, and its trailing stars are stripped into the star flag. Example: `foo* "a b"* tra`
// gives foo (star), "a b" (star), tra (typing).
QList<Written> writtenTerms(const QString &text)
{
    QList<Written> terms;
    const int n = int(text.size());
    int i = 0;
    while (i < n) {
        if (text.at(i).isSpace()) {
            ++i;
        } else if (text.at(i) == u'"') {
            const int close = int(text.indexOf(u'"', i + 1));
            if (close < 0) {
                terms.append({text.mid(i + 1), false, true});
                break;
            }
            Written phrase{text.mid(i + 1, close - i - 1), false, false};
            i = close + 1;
            while (i < n && text.at(i) == u'*') {
                phrase.star = true;
                ++i;
            }
            terms.append(phrase);
        } else {
            int end = i;
            while (end < n && !text.at(end).isSpace() && text.at(end) != u'"')
                ++end;
            // A word is typing only when it reaches the end of the text, so "tra " with a trailing
            // space is a whole word.
            Written word{text.mid(i, end - i), false, end == n};
            while (word.text.endsWith(u'*')) {
                word.text.chop(1);
                word.star = true;
            }
            terms.append(word);
            i = end;
        }
    }
    return terms;
}

QString quoted(QString text)
{
    // FTS5 escapes a quote inside a string by doubling it: a"b becomes "a""b".
    return u'"' + text.replace(u'"', QLatin1String("\"\"")) + u'"';
}

} // namespace

SearchQuery parseSearchQuery(const QString &userText)
{
    SearchQuery query;
    QStringList fts;
    // Control characters separate words: FTS5 reads a NUL as the end of the query.
    QString text = userText.normalized(QString::NormalizationForm_C);
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    for (const Written &written : writtenTerms(text)) {
        const QList<Token> tokens = tokensOf(written.text);
        // A term of punctuation only has no tokens, so it leaves both the terms and the
        // expression; input of only punctuation gives an empty query.
        if (tokens.isEmpty())
            continue;
        SearchTerm term;
        term.text = written.text;
        for (const Token &token : tokens)
            term.tokens.append(token.folded);
        // With kPrefixMinimum 3, typing "tr" searches the whole word "tr" while "tra" becomes a
        // prefix. The length is that of the last token in UTF-16 units, so a phrase being typed
        // qualifies by its last word.
        term.prefix = written.star || (written.typing && tokens.last().end - tokens.last().start >= kPrefixMinimum);
        // The written text is quoted whole, so FTS5 tokenizes it itself and a term of several
        // words is a phrase. Terms joined by spaces must all match, because FTS5 reads
        // juxtaposition as AND.
        fts.append(quoted(written.text) + (term.prefix ? QStringLiteral("*") : QString()));
        query.terms.append(term);
    }
    query.fts = fts.join(u' ');
    return query;
}

QString ftsQueryOf(const QString &userText)
{
    return parseSearchQuery(userText).fts;
}

QList<SearchMatch> searchLibrary(Database &db, const SearchQuery &query)
{
    QList<SearchMatch> matches;
    // With an empty query no statement runs with an empty expression.
    if (query.isEmpty())
        return matches;
    db.reading([&] {
        // Maps a transcript id to its place in `matches`, so a title hit on a transcript already
        // found by its rows only sets titleMatches.
        QHash<QString, qsizetype> indexOf;
        // The best row of each transcript: the bare columns of an aggregate query come from the
        // row that gave min().
        Statement rows = db.prepare("SELECT t.id, t.title, t.created_us, t.first_seen_us, t.sort_us, best.position, best.start_ms, best.text "
                                    "FROM (SELECT r.transcript AS tkey, r.position, r.start_ms, r.text, min(rows_fts.rank) "
                                    "      FROM rows_fts JOIN rows r ON r.id = rows_fts.rowid WHERE rows_fts MATCH ? GROUP BY r.transcript) best "
                                    "JOIN transcripts t ON t.key = best.tkey WHERE t.state = 'saved' AND t.listed = 1");
        rows.bind(query.fts).exec();
        while (rows.next()) {
            SearchMatch match;
            match.transcript = summaryFrom(rows);
            match.rowPosition = rows.value(5).toInt();
            match.rowStartMs = rows.value(6).toLongLong();
            match.rowText = rows.value(7).toString();
            indexOf.insert(match.transcript.id, matches.size());
            matches.append(std::move(match));
        }
        Statement titles = db.prepare("SELECT t.id, t.title, t.created_us, t.first_seen_us, t.sort_us "
                                      "FROM titles_fts JOIN transcripts t ON t.key = titles_fts.rowid "
                                      "WHERE titles_fts MATCH ? AND t.state = 'saved' AND t.listed = 1");
        titles.bind(query.fts).exec();
        while (titles.next()) {
            const QString id = titles.value(0).toString();
            if (const auto found = indexOf.constFind(id); found != indexOf.constEnd()) {
                matches[*found].titleMatches = true;
                continue;
            }
            SearchMatch match;
            match.transcript = summaryFrom(titles);
            match.titleMatches = true;
            matches.append(std::move(match));
        }
    });
    // Neither query orders its results, so one sort by listsBefore over both passes gives the list
    // order.
    std::sort(matches.begin(), matches.end(), [](const SearchMatch &a, const SearchMatch &b) { return listsBefore(a.transcript, b.transcript); });
    return matches;
}

// Tries every term at every token: a term matches when its folded tokens equal consecutive folded
// tokens of the text. When the term is a prefix, its last token only has to begin the word. The
// spans are then sorted and merged where they overlap or touch.
QList<int> matchRanges(const QString &text, const QList<SearchTerm> &terms)
{
    const QList<Token> tokens = tokensOf(text);
    QList<std::pair<int, int>> spans; // [start, end)
    for (qsizetype at = 0; at < tokens.size(); ++at) {
        for (const SearchTerm &term : terms) {
            const qsizetype count = term.tokens.size();
            // A term with more tokens than remain from this position cannot match here.
            if (at + count > tokens.size())
                continue;
            bool same = true;
            for (qsizetype k = 0; k < count && same; ++k) {
                const QString &word = tokens[at + k].folded;
                same = (term.prefix && k == count - 1) ? word.startsWith(term.tokens[k]) : word == term.tokens[k];
            }
            if (same)
                spans.append({tokens[at].start, tokens[at + count - 1].end});
        }
    }
    std::sort(spans.begin(), spans.end());
    QList<int> ranges;
    int lastEnd = -1;
    for (const auto &[start, end] : spans) {
        if (!ranges.isEmpty() && start <= lastEnd) {
            lastEnd = std::max(lastEnd, end);
            // The last slot holds the length, so it is rebuilt from the pair's start two slots
            // back. Example: spans [0,5) and [3,9) give 0, 9.
            ranges.last() = lastEnd - ranges[ranges.size() - 2];
            continue;
        }
        ranges << start << end - start;
        lastEnd = end;
    }
    return ranges;
}

MarkedText snippetOf(const QString &text, const QList<SearchTerm> &terms, int maxLength)
{
    const QList<int> ranges = matchRanges(text, terms);
    const int n = int(text.size());
    // Text that fits is returned whole, with all its ranges.
    if (n <= maxLength)
        return {text, ranges};
    // With no match, the first range counts as [0,0), so the snippet starts at the beginning of
    // the text.
    const int firstStart = ranges.isEmpty() ? 0 : ranges[0];
    const int firstEnd = ranges.isEmpty() ? 0 : ranges[0] + ranges[1];
    // Some words of context before the first match, the cut at the start of a word.
    int start = std::max(0, std::min(firstStart - maxLength / 4, n - maxLength));
    if (start > 0) {
        // Searching from start - 1 finds the space just before start too, so a cut already at a
        // word's beginning stays put. The start moves forward only while it stays before the first
        // match.
        const int space = int(text.indexOf(u' ', start - 1));
        if (space >= 0 && space < firstStart)
            start = space + 1;
    }
    // The end reaches at least start + maxLength and far enough to cover the first match, but
    // never past n.
    int end = std::min(n, std::max(start + maxLength, firstEnd));
    if (end < n) {
        const int space = int(text.lastIndexOf(u' ', end));
        // The end moves back to a space only while the first match stays whole.
        if (space > firstEnd)
            end = space;
    }
    // Moves both cuts off the middle of a surrogate pair, so no half character is shown.
    if (start > 0 && start < n && text.at(start).isLowSurrogate())
        ++start;
    if (end < n && text.at(end).isLowSurrogate())
        --end;
    const QString before = start > 0 ? QStringLiteral("\u2026") : QString();
    MarkedText snippet{before + text.mid(start, end - start) + (end < n ? QStringLiteral("\u2026") : QString()), {}};
    // Turns an offset in `text` into an offset in the snippet: it subtracts start and adds 1 when
    // a leading "…" was put in.
    const int shift = int(before.size()) - start;
    for (qsizetype i = 0; i + 1 < ranges.size(); i += 2) {
        // Each range is clipped to the kept stretch, and a range wholly outside it is dropped.
        const int from = std::max(ranges[i], start), to = std::min(ranges[i] + ranges[i + 1], end);
        if (from < to)
            snippet.ranges << from + shift << to - from;
    }
    return snippet;
}

} // namespace nolv::store
