// The sidebar controller and its list model against the Auth and Firestore emulators: order,
// equal times, rename keeping the place, sign-out and sign-in, a change of user, dispose.
#include "cloud_fixture.h"

#include "sidebar/date_format.h"
#include "sidebar/rename_transcription.h"
#include "sidebar/sidebar.h"
#include "support/log_capture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace nolv;
using namespace nolv::sidebar;
using namespace nolv::test;
using namespace std::chrono_literals;

namespace {

cloud::FieldMap transcript(const QString &title, cloud::FieldValue createdAt)
{
    return cloud::FieldMap{{QStringLiteral("title"), title}, {QStringLiteral("createdAt"), std::move(createdAt)}};
}

cloud::Timestamp at(qint64 seconds, qint32 nanos = 0)
{
    return cloud::Timestamp{seconds, nanos};
}

class SidebarList : public CloudTest
{
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        sidebar = std::make_unique<Sidebar>(*auth, firestore(), *storage);
        tester = std::make_unique<QAbstractItemModelTester>(sidebar->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        sidebar->controller()->setClock([this] { return clock; });
        QObject::connect(sidebar->controller(), &SidebarController::published, sidebar.get(),
                         [this](const TranscriptionList &list) { lists.append(list); });
    }
    void TearDown() override
    {
        tester.reset();
        sidebar.reset();
        CloudTest::TearDown();
    }

    SidebarController &controller() { return *sidebar->controller(); }
    TranscriptionListModel &model() { return *sidebar->model(); }

    QStringList titles()
    {
        QStringList out;
        for (int row = 0; row < model().rowCount(); ++row)
            out << model().data(model().index(row), TranscriptionListModel::TitleRole).toString();
        return out;
    }
    bool waitForTitles(const QStringList &expected) { return waitUntil([&] { return titles() == expected; }, 60s); }
    // Signs in a user who has no transcriptions and waits until the list follows changes. The
    // emulator now and then misses a write made just as it starts serving a new listener (the
    // service does not), so a probe is written until the list shows it, then removed again.
    QString signInToEmptyList(const QString &name)
    {
        const QString uid = signIn(name);
        bool live = false;
        for (int attempt = 0; attempt < 10 && !live; ++attempt) {
            putTranscript(uid, kProbe, transcript(QStringLiteral("Probe %1").arg(attempt), at(1)));
            live = waitUntil([&] { return titles().size() == 1 && titles().first().startsWith(QLatin1String("Probe")); }, 3s);
        }
        EXPECT_TRUE(live);
        await(checkFirestore().remove(cloud::model::transcriptDocPath(uid, kProbe)));
        EXPECT_TRUE(waitUntil([&] { return sidebar->listMessage() == QStringLiteral("No transcriptions yet."); }));
        return uid;
    }
    static inline const QString kProbe = QStringLiteral("probe");

    QDateTime clock = QDateTime::currentDateTime();
    std::unique_ptr<Sidebar> sidebar;
    std::unique_ptr<QAbstractItemModelTester> tester;
    QList<TranscriptionList> lists;
};

} // namespace

TEST_F(SidebarList, NewestFirstEqualTimesByIdAndOddCreationTimesByFirstSeen)
{
    controller().wireAuth();
    EXPECT_EQ(sidebar->listMessage(), QStringLiteral("Sign in to see saved transcriptions."));
    const QString uid = signInToEmptyList(QStringLiteral("ada"));

    putTranscript(uid, QStringLiteral("old"), transcript(QStringLiteral("Old"), at(1'600'000'000)));
    putTranscript(uid, QStringLiteral("new"), transcript(QStringLiteral("New"), at(1'700'000'000, 999'999'000)));
    putTranscript(uid, QStringLiteral("tieB"), transcript(QStringLiteral("Tie B"), at(1'650'000'000)));
    putTranscript(uid, QStringLiteral("tieA"), transcript(QStringLiteral("Tie A"), at(1'650'000'000)));
    // Written by another client: a creation time that is text sorts by when it was first seen.
    putTranscript(uid, QStringLiteral("odd"), transcript(QStringLiteral("Odd"), QStringLiteral("yesterday")));
    ASSERT_TRUE(waitForTitles({QStringLiteral("Odd"), QStringLiteral("New"), QStringLiteral("Tie A"), QStringLiteral("Tie B"), QStringLiteral("Old")}))
        << titles().join(u',').toStdString();
    EXPECT_EQ(sidebar->listMessage(), QString());
    EXPECT_EQ(model().data(model().index(4), TranscriptionListModel::DateTextRole).toString(),
              fmtShort(QDateTime::fromSecsSinceEpoch(1'600'000'000)));
    EXPECT_EQ(model().data(model().index(0), TranscriptionListModel::DateTextRole).toString(), fmtShort(clock));

    // The creation time arrives for the odd one: it moves to its place (one move, no reset).
    QSignalSpy moves(sidebar->model(), &QAbstractItemModel::rowsMoved);
    QSignalSpy removes(sidebar->model(), &QAbstractItemModel::rowsRemoved);
    await(checkFirestore().update(cloud::model::transcriptDocPath(uid, QStringLiteral("odd")), {{QStringLiteral("createdAt"), at(1'550'000'000)}}));
    ASSERT_TRUE(waitForTitles({QStringLiteral("New"), QStringLiteral("Tie A"), QStringLiteral("Tie B"), QStringLiteral("Old"), QStringLiteral("Odd")}));
    EXPECT_EQ(moves.size(), 1);
    EXPECT_EQ(removes.size(), 0);
}

TEST_F(SidebarList, RenameKeepsThePlaceAndTheFirstSeenTime)
{
    controller().wireAuth();
    const QString uid = signInToEmptyList(QStringLiteral("ada"));
    putTranscript(uid, QStringLiteral("a"), transcript(QStringLiteral("A"), cloud::FieldValue::serverTimestamp()));
    putTranscript(uid, QStringLiteral("b"), transcript(QStringLiteral("B"), at(1'600'000'000)));
    ASSERT_TRUE(waitForTitles({QStringLiteral("A"), QStringLiteral("B")}));
    const QDateTime firstSeen = controller().item(QStringLiteral("b"))->firstSeenAt;
    const QPersistentModelIndex row = model().index(1);

    clock = clock.addSecs(3600);
    QSignalSpy structure(sidebar->model(), &QAbstractItemModel::layoutChanged);
    QSignalSpy moves(sidebar->model(), &QAbstractItemModel::rowsMoved);
    sidebar->rename(QStringLiteral("b"), QStringLiteral("Renamed"));
    ASSERT_TRUE(waitForTitles({QStringLiteral("A"), QStringLiteral("Renamed")}));
    EXPECT_EQ(controller().item(QStringLiteral("b"))->firstSeenAt, firstSeen);
    EXPECT_EQ(row.row(), 1);
    EXPECT_EQ(moves.size() + structure.size(), 0);

    // An empty title is stored as "New Transcription".
    await(renameTranscription(firestore(), uid, QStringLiteral("b"), QStringLiteral("   ")));
    ASSERT_TRUE(waitForTitles({QStringLiteral("A"), QStringLiteral("New Transcription")}));
    EXPECT_EQ(await(checkFirestore().get(cloud::model::transcriptDocPath(uid, QStringLiteral("b")))).value(QStringLiteral("title")).toString(),
              QStringLiteral("New Transcription"));
}

TEST_F(SidebarList, RenamingADeletedTranscriptionIsLoggedAndCreatesNothing)
{
    const QString uid = signIn(QStringLiteral("ada"));
    LogCapture log;
    await(renameTranscription(firestore(), uid, QStringLiteral("gone"), QStringLiteral("x")));
    const QStringList lines = log.lines("nolv.sidebar");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("[sidebar] title update failed: "))) << lines.first().toStdString();
    EXPECT_FALSE(documentExists(uid, cloud::model::transcriptDocPath(uid, QStringLiteral("gone"))));
}

TEST_F(SidebarList, SignOutEmptiesAtOnceAndSignInStartsAfresh)
{
    controller().wireAuth();
    const QString uid = signInToEmptyList(QStringLiteral("ada"));
    putTranscript(uid, QStringLiteral("a"), transcript(QStringLiteral("A"), at(1'600'000'000)));
    ASSERT_TRUE(waitForTitles({QStringLiteral("A")}));
    const QDateTime firstSeen = controller().item(QStringLiteral("a"))->firstSeenAt;

    lists.clear();
    signOut();
    EXPECT_TRUE(controller().lastList().isEmpty()); // published at once, delivered next turn
    ASSERT_TRUE(waitUntil([&] { return !lists.isEmpty(); }));
    EXPECT_TRUE(lists.first().isEmpty());
    EXPECT_EQ(model().rowCount(), 0);
    EXPECT_EQ(sidebar->listMessage(), QStringLiteral("Sign in to see saved transcriptions."));

    clock = clock.addSecs(60);
    signIn(QStringLiteral("ada"));
    ASSERT_TRUE(waitForTitles({QStringLiteral("A")}));
    EXPECT_NE(controller().item(QStringLiteral("a"))->firstSeenAt, firstSeen);

    // The same user again (a repeated sign-in) changes nothing and publishes nothing.
    lists.clear();
    signIn(QStringLiteral("ada"));
    waitUntil([] { return false; }, 300ms);
    EXPECT_TRUE(lists.isEmpty());
}

TEST_F(SidebarList, NothingOfOneUserReachesTheNextUsersList)
{
    controller().wireAuth();
    const QString ada = signInToEmptyList(QStringLiteral("ada"));
    putTranscript(ada, QStringLiteral("adas"), transcript(QStringLiteral("Ada's"), at(1'600'000'000)));
    ASSERT_TRUE(waitForTitles({QStringLiteral("Ada's")}));

    // Bob signs in without a sign-out in between, and Ada keeps writing meanwhile.
    lists.clear();
    const QString bob = signInToEmptyList(QStringLiteral("bob"));
    putTranscript(ada, QStringLiteral("adas2"), transcript(QStringLiteral("Ada's 2"), at(1'600'000'100)));
    putTranscript(bob, QStringLiteral("bobs"), transcript(QStringLiteral("Bob's"), at(1'600'000'000)));
    ASSERT_TRUE(waitForTitles({QStringLiteral("Bob's")}));
    waitUntil([] { return false; }, 300ms);
    ASSERT_FALSE(lists.isEmpty());
    EXPECT_TRUE(lists.first().isEmpty());
    for (const TranscriptionList &list : std::as_const(lists)) {
        for (const TranscriptionItem &item : list) {
            if (item.id == kProbe)
                continue;
            EXPECT_EQ(item.id, QStringLiteral("bobs"));
        }
    }
    EXPECT_EQ(controller().currentUid(), bob);
}

TEST_F(SidebarList, AQueryRefusedForGoodSaysWhyInsteadOfAnEmptyList)
{
    // The store is asked with someone else's token: the rules refuse the query for good.
    cloud::StaticTokenSource stranger(emulatorIdToken(QStringLiteral("stranger")));
    appTokens().target = &stranger;
    controller().wireAuth();
    signIn(QStringLiteral("ada"));
    ASSERT_TRUE(waitUntil([&] { return sidebar->listMessage().startsWith(QStringLiteral("Error: ")); }, 30s))
        << sidebar->listMessage().toStdString();
    appTokens().target = nullptr;
}

TEST_F(SidebarList, AfterDisposeNothingIsPublished)
{
    controller().wireAuth();
    const QString uid = signInToEmptyList(QStringLiteral("ada"));
    putTranscript(uid, QStringLiteral("a"), transcript(QStringLiteral("A"), at(1'600'000'000)));
    ASSERT_TRUE(waitForTitles({QStringLiteral("A")}));
    controller().dispose();
    lists.clear();
    putTranscript(uid, QStringLiteral("b"), transcript(QStringLiteral("B"), at(1'600'000'100)));
    signOut();
    waitUntil([] { return false; }, 500ms);
    EXPECT_TRUE(lists.isEmpty());
    EXPECT_EQ(titles(), QStringList{QStringLiteral("A")});
}

TEST_F(SidebarList, AModelAttachedLateStartsFromTheLastList)
{
    controller().wireAuth();
    const QString uid = signInToEmptyList(QStringLiteral("ada"));
    putTranscript(uid, QStringLiteral("a"), transcript(QStringLiteral("A"), at(1'600'000'000)));
    ASSERT_TRUE(waitForTitles({QStringLiteral("A")}));
    TranscriptionListModel late;
    QAbstractItemModelTester lateTester(&late, QAbstractItemModelTester::FailureReportingMode::Fatal);
    late.setController(sidebar->controller());
    EXPECT_EQ(late.rowCount(), 1);
    putTranscript(uid, QStringLiteral("b"), transcript(QStringLiteral("B"), at(1'600'000'100)));
    EXPECT_TRUE(waitUntil([&] { return late.rowCount() == 2; }, 30s));
}
