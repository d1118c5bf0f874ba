// What the user types, read as a query, and the library search on a real store: words, prefixes,
// phrases, accents and case, query syntax taken as text, list order, the best row, and the
// matches marked in titles and snippets.
#include "store/text_search.h"

#include "cloud/model/transcript_doc.h"
#include "search_fixture.h"

using namespace nolv;
using namespace nolv::store;
using namespace nolv::test;

TEST(SearchQuery, WordsPrefixesAndPhrasesBecomeQuotedTerms)
{
    struct Case
    {
        const char *typed;
        const char *fts;
    };
    const Case cases[] = {
        {"transc", R"("transc"*)"},                     // the word being typed is a prefix...
        {"transc ", R"("transc")"},                     // ...not once a space follows it
        {"tr", R"("tr")"},                              // too short to be a prefix
        {"meet* budget ", R"("meet"* "budget")"},       // an explicit prefix
        {"\"good morning\" team", R"("good morning" "team"*)"},
        {"\"good mor", R"("good mor"*)"},               // an unclosed phrase being typed
        {"\"good morning\"", R"("good morning")"},
        {"\"good morning\"* x", R"("good morning"* "x")"},
        {"  ", ""},
        {"*** -- : ^ ( )", ""},                          // nothing that is a word
        {"NEAR(a b)", R"x("NEAR(a" "b)")x"},
        {"a OR b", R"("a" "OR" "b")"},                  // operators are words
        {"col:x", R"("col:x")"},
        {"x\"y", R"("x" "y")"},
        {"say \"\"", R"("say")"},
        {"don't", R"("don't")"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ftsQueryOf(QString::fromUtf8(c.typed)), QString::fromUtf8(c.fts)) << c.typed;

    const SearchQuery query = parseSearchQuery(QStringLiteral("Réunion \"Déjà VU\" caf"));
    ASSERT_EQ(query.terms.size(), 3);
    EXPECT_EQ(query.terms[0].tokens, QStringList{QStringLiteral("reunion")});
    EXPECT_EQ(query.terms[1].tokens, (QStringList{QStringLiteral("deja"), QStringLiteral("vu")}));
    EXPECT_TRUE(query.terms[2].prefix);
}

TEST(SearchQuery, MatchesAreMarkedAsOffsetsAndSnippetsCutAroundTheFirst)
{
    const auto terms = [](const char *typed) { return parseSearchQuery(QString::fromUtf8(typed)).terms; };
    // Accents and case ignored; a prefix marks the whole word; a phrase from its first word to its last.
    EXPECT_EQ(matchRanges(QStringLiteral("Café déjà vu, CAFE!"), terms("cafe ")), (QList<int>{0, 4, 14, 4}));
    EXPECT_EQ(matchRanges(QStringLiteral("the transcript transcribed"), terms("transc")), (QList<int>{4, 10, 15, 11}));
    EXPECT_EQ(matchRanges(QStringLiteral("déjà  vu, deja"), terms("\"deja vu\"")), (QList<int>{0, 8}));
    EXPECT_EQ(matchRanges(QStringLiteral("<b>bold</b>"), terms("b ")), (QList<int>{1, 1, 9, 1}));
    EXPECT_TRUE(matchRanges(QStringLiteral("nothing here"), terms("absent")).isEmpty());
    // Characters outside the basic plane keep their UTF-16 offsets.
    EXPECT_EQ(matchRanges(QStringLiteral("\U0001F600 ok"), terms("ok ")), (QList<int>{3, 2}));

    EXPECT_EQ(snippetOf(QStringLiteral("short line"), terms("line ")), (MarkedText{QStringLiteral("short line"), {6, 4}}));
    QString longText;
    for (int i = 0; i < 60; ++i)
        longText += QStringLiteral("word%1 ").arg(i);
    longText += QStringLiteral("needle");
    for (int i = 0; i < 60; ++i)
        longText += QStringLiteral(" tail%1").arg(i);
    const MarkedText snippet = snippetOf(longText, terms("needle "), 80);
    ASSERT_EQ(snippet.ranges.size(), 2);
    EXPECT_EQ(snippet.text.mid(snippet.ranges[0], snippet.ranges[1]), QStringLiteral("needle"));
    EXPECT_TRUE(snippet.text.startsWith(QChar(0x2026)));
    EXPECT_TRUE(snippet.text.endsWith(QChar(0x2026)));
    EXPECT_LE(snippet.text.size(), 82);
    EXPECT_FALSE(snippet.text.mid(1).startsWith(u' ')); // cut at the start of a word
}

using LibrarySearch = SearchLibraryTest;

TEST_F(LibrarySearch, FindsTranscriptsNewestFirstWithTheirBestRow)
{
    auto library = open();
    put(*library, {
                      {QStringLiteral("old"), QStringLiteral("Budget review"), 1'700'000'000,
                       {QStringLiteral("opening words"), QStringLiteral("the budget for the café"), QStringLiteral("budget budget budget")}},
                      {QStringLiteral("mid"), QStringLiteral("Weekly sync"), 1'700'100'000,
                       {QStringLiteral("Réunion about the transcription tool"), QStringLiteral("good morning team")}},
                      {QStringLiteral("new"), QStringLiteral("Standup"), 1'700'200'000,
                       {QStringLiteral("NEAR(a b) \"quoted\" AND OR NOT * - : ^"), QStringLiteral("morning coffee, good")}},
                  });
    const QString draft = library->beginDraft(cloud::model::NewTranscript{QStringLiteral("en"), QString(), {}, std::nullopt});
    library->appendDraftRow(draft, {0, 1000, QStringLiteral("budget in a live session"), std::nullopt});

    struct Case
    {
        const char *typed;
        QStringList ids;   // newest first
        QList<int> rows;   // best row of each; -1: only the title matched
    };
    const Case cases[] = {
        {"budget ", {QStringLiteral("old")}, {2}},                            // best row by rank; the draft is not listed
        {"BUDG", {QStringLiteral("old")}, {2}},                               // prefix being typed, case ignored
        {"cafe ", {QStringLiteral("old")}, {1}},                              // accents ignored
        {"reunion transc", {QStringLiteral("mid")}, {0}},                     // every word, in one row
        {"weekly ", {QStringLiteral("mid")}, {-1}},                           // the title alone
        {"morning good ", {QStringLiteral("new"), QStringLiteral("mid")}, {1, 1}},
        {"\"good morning\"", {QStringLiteral("mid")}, {1}},                   // a phrase keeps its order
        {"\"quoted\" near", {QStringLiteral("new")}, {0}},
        {"budget weekly ", {}, {}},                                          // neither one row nor the title holds both
        {"plain OR nothing", {}, {}},
    };
    for (const Case &c : cases) {
        const QList<SearchMatch> found = library->search(QString::fromUtf8(c.typed));
        QStringList ids;
        QList<int> rows;
        for (const SearchMatch &match : found) {
            ids << match.transcript.id;
            rows << match.rowPosition;
        }
        EXPECT_EQ(ids, c.ids) << c.typed;
        EXPECT_EQ(rows, c.rows) << c.typed;
    }

    const SearchMatch best = library->search(QStringLiteral("café ")).value(0);
    EXPECT_EQ(best.rowStartMs, 5000);
    EXPECT_EQ(best.rowText, QStringLiteral("the budget for the café"));
    EXPECT_TRUE(library->search(QStringLiteral("budget ")).value(0).titleMatches);
    EXPECT_EQ(best.transcript, *library->summary(QStringLiteral("old")));

    // Query syntax and punctuation typed by the user are never an error.
    for (const char *typed : {"\"", "*", "NEAR(", "NEAR(a b", "AND", "OR", "NOT", "-", ":", "^", "(((", ")", "''", "\\", "x\"y", "col:x",
                              "text:budget", "{budget}", "+budget", "budget -x", "a AND", "\"\"\"", "* budget", "%_", "'; DROP TABLE rows; --"})
        EXPECT_NO_THROW(library->search(QString::fromUtf8(typed))) << typed;
    EXPECT_NO_THROW(library->search(QStringLiteral("budget") + QChar(0) + QStringLiteral("x")));
    EXPECT_EQ(library->summaries().size(), 3);
}
