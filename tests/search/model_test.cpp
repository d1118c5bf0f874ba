// The results list model over a real library: results of the newest query only, the roles the
// view draws, and the rows following the library's changes through incremental updates.
#include "search/library_search_model.h"

#include "cloud/model/transcript_doc.h"
#include "search_fixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace nolv;
using namespace nolv::search;
using namespace nolv::test;

namespace {

// Fixture with three transcripts in a real library and a model attached to it. The
// QAbstractItemModelTester aborts the test on any breach of the model contract during every
// update.
class SearchModelTest : public SearchLibraryTest
{
protected:
    void SetUp() override
    {
        SearchLibraryTest::SetUp();
        library = open();
        // Each row i starts at i × 5 s. Transcript a has "budget" in its title and in row 1, b has
        // it in row 0, and c has none. The creation times rank c newest, then b, then a.
        put(*library, {
                          {QStringLiteral("a"), QStringLiteral("Budget review"), 1'700'000'000, {QStringLiteral("hello"), QStringLiteral("the budget is <b>tight</b>")}},
                          {QStringLiteral("b"), QStringLiteral("Weekly sync"), 1'700'100'000, {QStringLiteral("a budget line"), QStringLiteral("x")}},
                          {QStringLiteral("c"), QStringLiteral("Other"), 1'700'200'000, {QStringLiteral("nothing to see")}},
                      });
        model.setLibrary(library.get());
    }

    // Sets the query and waits for its results.
    void searchFor(const QString &text)
    {
        QSignalSpy ready(&model, &LibrarySearchModel::resultsReady);
        model.setQuery(text);
        // Waits only while active(). After an empty query active() is false and no results signal
        // is awaited.
        if (model.active())
            ASSERT_TRUE(ready.wait(5000)) << qPrintable(text);
    }

    // Waits for the results that follow a change of the library.
    void waitForResults()
    {
        // The spy is created after the caller's library write, which relies on the results
        // arriving later, from the event loop.
        QSignalSpy ready(&model, &LibrarySearchModel::resultsReady);
        ASSERT_TRUE(ready.wait(5000));
    }

    QStringList ids() const
    {
        QStringList list;
        for (int row = 0; row < model.rowCount(); ++row)
            list << model.data(model.index(row), LibrarySearchModel::TranscriptIdRole).toString();
        return list;
    }
    QVariant at(int row, LibrarySearchModel::Role role) const { return model.data(model.index(row), role); }

    std::unique_ptr<store::Library> library;
    LibrarySearchModel model;
    // Declared after model, so it is built after the model and destroyed before it.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

} // namespace

TEST_F(SearchModelTest, ShowsTheNewestQuerysResultsWithTheirMarkedLines)
{
    EXPECT_FALSE(model.active());
    EXPECT_EQ(model.statusText(), QString());

    searchFor(QStringLiteral("budg"));
    // b, created at 1'700'100'000, comes before a: newest first. "budg" has no trailing space, so
    // it is searched as a prefix.
    EXPECT_EQ(ids(), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
    EXPECT_EQ(model.count(), 2);
    EXPECT_EQ(model.statusText(), QStringLiteral("2 transcripts match"));
    EXPECT_EQ(at(1, LibrarySearchModel::TitleRole), QStringLiteral("Budget review"));
    // Ranges are offset/length pairs: "Budget" starts at 0 and is 6 characters long.
    EXPECT_EQ(at(1, LibrarySearchModel::TitleRangesRole).value<QList<int>>(), (QList<int>{0, 6}));
    EXPECT_EQ(at(1, LibrarySearchModel::SnippetRole), QStringLiteral("the budget is <b>tight</b>")); // plain text, as stored
    // "budget" sits at offset 4. The markup in the stored text is neither stripped nor counted.
    EXPECT_EQ(at(1, LibrarySearchModel::SnippetRangesRole).value<QList<int>>(), (QList<int>{4, 6}));
    EXPECT_EQ(at(1, LibrarySearchModel::RowPositionRole), 1);
    // Row 1 starts at 1 × 5000 ms, shown as 00:00:05.
    EXPECT_EQ(at(1, LibrarySearchModel::RowStartMsRole), 5000);
    EXPECT_EQ(at(1, LibrarySearchModel::TimeTextRole), QStringLiteral("00:00:05"));
    EXPECT_EQ(at(1, LibrarySearchModel::DateTextRole),
              QDateTime::fromSecsSinceEpoch(1'700'000'000).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));

    // A burst of keystrokes: only the last query's results are shown.
    QSignalSpy ready(&model, &LibrarySearchModel::resultsReady);
    model.setQuery(QStringLiteral("wee"));
    model.setQuery(QStringLiteral("weekl"));
    model.setQuery(QStringLiteral("nothing"));
    // Three queries were sent in a row. Until the newest one's results arrive, ready() stays
    // false.
    EXPECT_FALSE(model.ready());
    ASSERT_TRUE(ready.wait(5000));
    QTest::qWait(100); // a stale result arriving late must not replace the newest
    // "nothing" matches only c's row 0, which starts at 0 ms and so reads 00:00:00.
    EXPECT_EQ(ids(), QStringList{QStringLiteral("c")});
    EXPECT_EQ(at(0, LibrarySearchModel::TimeTextRole), QStringLiteral("00:00:00"));

    searchFor(QStringLiteral("weekly "));
    // With the trailing space, "weekly" is a whole word that matches only b's title, so there is
    // no row position and no time text.
    EXPECT_EQ(at(0, LibrarySearchModel::RowPositionRole), -1); // the title alone
    EXPECT_EQ(at(0, LibrarySearchModel::TimeTextRole), QString());
    EXPECT_EQ(model.statusText(), QStringLiteral("1 transcript matches"));

    searchFor(QStringLiteral("zebra"));
    EXPECT_TRUE(model.empty());
    EXPECT_EQ(model.statusText(), QStringLiteral("No transcripts match"));

    // An empty query leaves the model inactive with no rows. empty() stays false because no search
    // found nothing.
    searchFor(QString());
    EXPECT_FALSE(model.active());
    EXPECT_FALSE(model.empty());
    EXPECT_EQ(model.count(), 0);
}

TEST_F(SearchModelTest, FollowsRenamesDeletionsAndNewRowsWithoutAReset)
{
    searchFor(QStringLiteral("budget "));
    ASSERT_EQ(ids(), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
    // The spies are created after the first search, so they count only the incremental updates
    // that follow.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    // A rename: the row stays and shows the new title.
    library->write({cloud::model::transcriptTitleWrite(QString::fromLatin1(kUid), QStringLiteral("b"), QStringLiteral("Budget planning"))});
    waitForResults();
    EXPECT_EQ(ids(), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
    EXPECT_EQ(at(0, LibrarySearchModel::TitleRole), QStringLiteral("Budget planning"));
    // The new title also starts with "Budget", so the marked range stays at 0, 6.
    EXPECT_EQ(at(0, LibrarySearchModel::TitleRangesRole).value<QList<int>>(), (QList<int>{0, 6}));
    // The rename gives exactly one dataChanged, for row 0, instead of a reset.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);

    // New rows that match: a transcript comes in at its place in the list.
    put(*library, {{QStringLiteral("c"), QStringLiteral("Other"), 1'700'200'000, {QStringLiteral("nothing to see"), QStringLiteral("budget again")}}});
    waitForResults();
    EXPECT_EQ(ids(), (QStringList{QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")}));
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(at(0, LibrarySearchModel::RowPositionRole), 1);

    // A deletion: its row goes.
    library->write({{cloud::model::DocumentWrite::Kind::Delete, docPath(QStringLiteral("b")), {}}});
    waitForResults();
    EXPECT_EQ(ids(), (QStringList{QStringLiteral("c"), QStringLiteral("a")}));
    ASSERT_EQ(removed.size(), 1);
    // b was at row 1, between c and a.
    EXPECT_EQ(removed[0][1].toInt(), 1);
    EXPECT_EQ(model.statusText(), QStringLiteral("2 transcripts match"));
    EXPECT_EQ(resets.size(), 0);

    // The library closing (sign-out) empties the results.
    library.reset();
    EXPECT_EQ(model.count(), 0);
}

// Applies each list in turn to one model and checks that its results then equal that list. The
// tester checks every signal in between.
TEST(SearchModelDiff, ReachesAnyListThroughInsertionsRemovalsAndChanges)
{
    LibrarySearchModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Sets only the fields the model compares: id, sort key and snippet text.
    const auto result = [](const char *id, qint64 sortUs, const char *text = "x") {
        SearchResult r;
        r.match.transcript.id = QString::fromLatin1(id);
        r.match.transcript.sortUs = sortUs;
        r.snippet.text = QString::fromLatin1(text);
        return r;
    };
    const SearchResults lists[] = {
        {result("a", 50), result("b", 40), result("c", 30)},
        {result("z", 60), result("a", 50), result("c", 30), result("d", 20)},
        {result("c", 30, "changed"), result("e", 10)},
        {result("c", 70), result("e", 10)}, // its time changed: it moves to its new place
        {},
        {result("a", 1), result("b", 1), result("c", 1)},
    };
    for (const SearchResults &list : lists) {
        model.apply(list);
        EXPECT_EQ(model.results(), list);
    }
}
