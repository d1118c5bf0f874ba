// The sidebar's list read from the library: order, titles and dates, a transcription saved here
// before the cloud has its time, rename keeping the place, delete, sign-out and another user,
// a list that cannot be read, dispose, and a model attached late.
#include "sidebar/date_format.h"
#include "sidebar/sidebar.h"
#include "support/await.h"
#include "support/log_capture.h"
#include "support/test_library.h"

#include "cloud/model/transcript_doc.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace nolv;
using namespace nolv::sidebar;
using namespace nolv::test;
using namespace std::chrono_literals;

namespace {

// The title is any field value, so a test can also store one that is not text. The creation time
// has whole seconds and no nanoseconds.
cloud::FieldMap transcript(const cloud::FieldValue &title, qint64 createdSeconds)
{
    return cloud::FieldMap{{QStringLiteral("title"), title}, {QStringLiteral("createdAt"), cloud::Timestamp{createdSeconds, 0}}};
}

// The tester is fatal, so any inconsistent change signal from the model stops the test. Every list
// the controller publishes is recorded in lists, in order.
class SidebarList : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sidebar = std::make_unique<Sidebar>();
        tester = std::make_unique<QAbstractItemModelTester>(sidebar->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        QObject::connect(sidebar->controller(), &SidebarController::published, sidebar.get(),
                         [this](const TranscriptionList &list) { lists.append(list); });
    }
    // The tester is released first, while the model it watches still exists.
    void TearDown() override
    {
        tester.reset();
        sidebar.reset();
    }

    SidebarController &controller() { return *sidebar->controller(); }
    TranscriptionListModel &model() { return *sidebar->model(); }

    // Reads the titles in the model's current row order through the title role, not from the
    // controller's list.
    QStringList titles()
    {
        QStringList out;
        for (int row = 0; row < model().rowCount(); ++row)
            out << model().data(model().index(row), TranscriptionListModel::TitleRole).toString();
        return out;
    }
    // Lists reach the model asynchronously after a library change, so checks must poll instead of
    // reading once.
    bool waitForTitles(const QStringList &expected) { return waitUntil([&] { return titles() == expected; }, 5s); }

    TestLibrary alice{QStringLiteral("alice")};
    std::unique_ptr<Sidebar> sidebar;
    std::unique_ptr<QAbstractItemModelTester> tester;
    QList<TranscriptionList> lists;
};

} // namespace

// Expected order, newest first: mine (first seen now), then New, tieA (shown as New
// Transcription), Tie B, odd (shown as New Transcription), Old. Blank and non-text titles both
// show the default. The tie at equal times is broken by id ascending.
TEST_F(SidebarList, NewestFirstEqualTimesByIdAndASessionSavedHereByWhenFirstSeen)
{
    EXPECT_EQ(sidebar->listMessage(), QStringLiteral("Sign in to see saved transcriptions."));
    sidebar->setLibrary(&alice.library());
    EXPECT_EQ(sidebar->listMessage(), QStringLiteral("No transcriptions yet."));

    alice.putRemote(QStringLiteral("old"), transcript(QStringLiteral("Old"), 1'600'000'000));
    alice.putRemote(QStringLiteral("new"), transcript(QStringLiteral("New"), 1'700'000'000));
    alice.putRemote(QStringLiteral("tieB"), transcript(QStringLiteral("Tie B"), 1'650'000'000));
    // A blank title shows as the default title, while the id still decides the tie with tieB.
    alice.putRemote(QStringLiteral("tieA"), transcript(QStringLiteral("  "), 1'650'000'000));
    alice.putRemote(QStringLiteral("odd"), transcript(42, 1'640'000'000)); // a title that is no text
    // Saved here: no creation time until the cloud has it, listed by when it was first seen.
    const QDateTime before = QDateTime::currentDateTime();
    // The create's createdAt is a server timestamp, so locally there is no time yet. The row is
    // placed by when it was first seen, which is at or after before.
    alice->write({cloud::model::newTranscriptCreate(alice.uid(), QStringLiteral("mine"), {QStringLiteral("en"), {}, {{0, 1, QStringLiteral("x"), {}}}, {}, {}})});
    ASSERT_TRUE(waitForTitles({QStringLiteral("New Transcription"), QStringLiteral("New"), QStringLiteral("New Transcription"),
                               QStringLiteral("Tie B"), QStringLiteral("New Transcription"), QStringLiteral("Old")}))
        << titles().join(u',').toStdString();
    EXPECT_EQ(sidebar->listMessage(), QString());
    // The blank-titled row at index 2 is tieA, which confirms that the tie between equal times is
    // broken by id.
    EXPECT_EQ(controller().lastList().value(2).id, QStringLiteral("tieA"));
    EXPECT_EQ(model().data(model().index(5), TranscriptionListModel::DateTextRole).toString(), fmtShort(QDateTime::fromSecsSinceEpoch(1'600'000'000)));
    // shownDate falls back to the first-seen time while no creation time exists.
    const QDateTime mineShown = controller().item(QStringLiteral("mine"))->shownDate();
    EXPECT_GE(mineShown.toSecsSinceEpoch(), before.toSecsSinceEpoch());

    // The cloud's time arrives: it moves to its place (one move, no removal, no reset).
    QSignalSpy moves(sidebar->model(), &QAbstractItemModel::rowsMoved);
    QSignalSpy removes(sidebar->model(), &QAbstractItemModel::rowsRemoved);
    // Acknowledgement is simulated in three steps: copy the local fields with their segments, give
    // them a creation time older than every other row, drop the pending write, then deliver the
    // document as a remote snapshot.
    cloud::FieldMap acknowledged = *alice->fieldsWithSegments(QStringLiteral("mine"));
    acknowledged.insert_or_assign(QStringLiteral("createdAt"), cloud::Timestamp{1'550'000'000, 0});
    alice->acknowledgePending(alice->nextPending()->seq);
    alice.putRemote(QStringLiteral("mine"), acknowledged);
    // Both the controller's list and the model must show mine at the bottom before the signal
    // counts are checked.
    ASSERT_TRUE(waitUntil([&] { return controller().lastList().constLast().id == QStringLiteral("mine") && model().rowCount() == 6
                                       && model().data(model().index(5), TranscriptionListModel::DocIdRole) == QStringLiteral("mine"); }));
    // The row reaches its new place as a single rowsMoved signal, never as a removal followed by
    // an insert.
    EXPECT_EQ(moves.size(), 1);
    EXPECT_EQ(removes.size(), 0);
}

TEST_F(SidebarList, RenameKeepsThePlaceAndGoesThroughTheLibrary)
{
    sidebar->setLibrary(&alice.library());
    alice.putRemote(QStringLiteral("a"), transcript(QStringLiteral("A"), 1'700'000'000));
    alice.putRemote(QStringLiteral("b"), transcript(QStringLiteral("B"), 1'600'000'000));
    ASSERT_TRUE(waitForTitles({QStringLiteral("A"), QStringLiteral("B")}));
    // The persistent index follows the row through any move, so reading row() afterwards shows
    // whether the row moved.
    const QPersistentModelIndex row = model().index(1);
    // A rename must keep the first-seen time, otherwise a row without a creation time could change
    // places.
    const qint64 firstSeen = controller().item(QStringLiteral("b"))->firstSeenUs;

    QSignalSpy moves(sidebar->model(), &QAbstractItemModel::rowsMoved);
    sidebar->rename(QStringLiteral("b"), QStringLiteral("Renamed"));
    ASSERT_TRUE(waitForTitles({QStringLiteral("A"), QStringLiteral("Renamed")}));
    EXPECT_EQ(controller().item(QStringLiteral("b"))->firstSeenUs, firstSeen);
    EXPECT_EQ(row.row(), 1);
    EXPECT_EQ(moves.size(), 0);
    // Queued for the cloud as the data model's update of "title" alone.
    EXPECT_EQ(alice->pendingWrites().value(0).writes,
              QList<cloud::model::DocumentWrite>{cloud::model::transcriptTitleWrite(alice.uid(), QStringLiteral("b"), QStringLiteral("Renamed"))});

    // An empty title is stored as "New Transcription".
    sidebar->rename(QStringLiteral("b"), QStringLiteral("   "));
    ASSERT_TRUE(waitForTitles({QStringLiteral("A"), QStringLiteral("New Transcription")}));

    // A transcription deleted meanwhile (elsewhere): logged, and nothing is created.
    alice.removeRemote(QStringLiteral("a"));
    // The capture starts only after the remote removal, so only the failed rename's log line is
    // counted.
    LogCapture log;
    sidebar->rename(QStringLiteral("a"), QStringLiteral("x"));
    const QStringList lines = log.lines("nolv.sidebar");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("[sidebar] title update failed: "))) << lines.first().toStdString();
    // The title update must not recreate the document that was removed.
    EXPECT_FALSE(alice->fields(QStringLiteral("a")));
    // The two earlier renames of b are still queued; the failed rename added nothing to the queue.
    EXPECT_EQ(alice->pendingCount(), 2);
}

TEST_F(SidebarList, SignOutEmptiesAtOnceAndAnotherUserSeesOnlyTheirs)
{
    sidebar->setLibrary(&alice.library());
    alice.putRemote(QStringLiteral("a"), transcript(QStringLiteral("A"), 1'600'000'000));
    ASSERT_TRUE(waitForTitles({QStringLiteral("A")}));

    lists.clear();
    // Following no user closes the library, and the controller publishes an empty list at once.
    alice.hub.follow(std::nullopt); // sign-out: the library closes
    // lastList is already empty here, while the published signal reaches lists only on a later
    // event-loop turn.
    EXPECT_TRUE(controller().lastList().isEmpty()); // published at once, delivered next turn
    ASSERT_TRUE(waitUntil([&] { return !lists.isEmpty(); }));
    EXPECT_TRUE(lists.first().isEmpty());
    EXPECT_EQ(model().rowCount(), 0);
    EXPECT_EQ(sidebar->listMessage(), QStringLiteral("Sign in to see saved transcriptions."));
    // With no library these calls must do nothing. The fatal tester would stop the test on any
    // stray model signal.
    sidebar->rename(QStringLiteral("a"), QStringLiteral("x")); // nobody signed in: nothing happens
    sidebar->deleteTranscription(QStringLiteral("a"));

    alice.hub.follow(QStringLiteral("bob"));
    alice.putRemote(QStringLiteral("bobs"), transcript(QStringLiteral("Bob's"), 1'600'000'000));
    sidebar->setLibrary(alice.hub.current());
    // Only the document written after following bob is listed, so none of alice's rows remain.
    ASSERT_TRUE(waitForTitles({QStringLiteral("Bob's")}));

    // The same library again changes nothing and publishes nothing.
    lists.clear();
    sidebar->setLibrary(alice.hub.current());
    // The predicate is never true, so this waits the full 200 ms to give any unwanted publish time
    // to arrive.
    waitUntil([] { return false; }, 200ms);
    EXPECT_TRUE(lists.isEmpty());
}

TEST_F(SidebarList, AListThatCannotBeReadSaysWhyInsteadOfAnEmptyList)
{
    // The library's table is renamed from outside, so reading the list fails.
    alice.runElsewhere(QStringLiteral("ALTER TABLE transcripts RENAME TO broken"));
    LogCapture log;
    sidebar->setLibrary(&alice.library());
    // The failure is shown as a message starting with "Error: " instead of an empty list;
    // LogCapture takes the log output it produces.
    EXPECT_TRUE(sidebar->listMessage().startsWith(QStringLiteral("Error: "))) << sidebar->listMessage().toStdString();
}

TEST_F(SidebarList, AfterDisposeNothingIsPublished)
{
    sidebar->setLibrary(&alice.library());
    alice.putRemote(QStringLiteral("a"), transcript(QStringLiteral("A"), 1'600'000'000));
    ASSERT_TRUE(waitForTitles({QStringLiteral("A")}));
    // After dispose the controller publishes nothing more, and the model keeps its last rows.
    controller().dispose();
    lists.clear();
    alice.putRemote(QStringLiteral("b"), transcript(QStringLiteral("B"), 1'600'000'100));
    waitUntil([] { return false; }, 200ms);
    EXPECT_TRUE(lists.isEmpty());
    EXPECT_EQ(titles(), QStringList{QStringLiteral("A")});
}

TEST_F(SidebarList, AModelAttachedLateStartsFromTheLastList)
{
    sidebar->setLibrary(&alice.library());
    alice.putRemote(QStringLiteral("a"), transcript(QStringLiteral("A"), 1'600'000'000));
    ASSERT_TRUE(waitForTitles({QStringLiteral("A")}));
    TranscriptionListModel late;
    QAbstractItemModelTester lateTester(&late, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // setController fills the model from the controller's last list at once, then follows later
    // publishes.
    late.setController(sidebar->controller());
    EXPECT_EQ(late.rowCount(), 1);
    alice.putRemote(QStringLiteral("b"), transcript(QStringLiteral("B"), 1'600'000'100));
    EXPECT_TRUE(waitUntil([&] { return late.rowCount() == 2; }));
}
