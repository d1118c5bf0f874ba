// The opened transcription follows its document in the Firestore emulator.
#include "support/await.h"
#include "support/emulator_accounts.h"
#include "support/emulators.h"

#include "cloud/firestore/firestore.h"
#include "transcript/transcript_view.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

using namespace nolv;
using namespace nolv::cloud;
using namespace nolv::test;
using namespace std::chrono_literals;

namespace {

const QString uid = QStringLiteral("alice");

FieldMap segment(qint64 start, qint64 end, const QString &text)
{
    return FieldMap{{QStringLiteral("startMs"), start}, {QStringLiteral("endMs"), end}, {QStringLiteral("text"), text}};
}

FieldMap document(FieldArray segments)
{
    return FieldMap{{QStringLiteral("title"), QStringLiteral("New Transcription")}, {QStringLiteral("segments"), std::move(segments)}};
}

class WatchCurrentDoc : public ::testing::Test
{
protected:
    void SetUp() override
    {
        emulators.wipe();
        // A fresh emulator does not notify listeners that started before its very first write.
        await(firestore().set(QStringLiteral("users/alice/warmup/w"), {}));
        view.setFirestore(&firestore());
    }

    static Firestore &firestore()
    {
        // One client for the whole program (gRPC's threads outlive a test).
        static StaticTokenSource tokens(emulatorIdToken(uid));
        static Firestore *shared = new Firestore(Emulators::running().settings(), tokens);
        return *shared;
    }

    QString path(const QString &docId) const { return QStringLiteral("users/alice/transcriptions/") + docId; }

    void open(const QString &docId, const FieldMap &fields)
    {
        view.setCurrentDocument(docId, fields);
        view.showDocumentRows(fields);
        view.watchCurrentDoc(uid, docId);
    }

    QStringList texts() const
    {
        QStringList out;
        for (const TranscriptRow &row : view.rows()->rows())
            out << row.text;
        return out;
    }

    Emulators emulators = Emulators::running();
    transcript::TranscriptView view;
    QAbstractItemModelTester tester{view.rows(), QAbstractItemModelTester::FailureReportingMode::Fatal};
};

} // namespace

TEST_F(WatchCurrentDoc, FollowsChangesAndTheReTranscriptionStatus)
{
    const FieldMap first = document({segment(0, 1000, QStringLiteral("one"))});
    await(firestore().set(path(QStringLiteral("a")), first));
    open(QStringLiteral("a"), first);
    ASSERT_EQ(texts(), QStringList{QStringLiteral("one")});

    await(firestore().merge(path(QStringLiteral("a")), {{QStringLiteral("reTx"), FieldMap{{QStringLiteral("status"), QStringLiteral("queued")}}}}));
    ASSERT_TRUE(waitUntil([&] { return view.reTxBusy(); }, 30s));

    // The re-transcription's result: rows with speakers, status succeeded, without any action.
    await(firestore().update(path(QStringLiteral("a")),
                             {{QStringLiteral("segments"), FieldArray{segment(0, 500, QStringLiteral("uno")), segment(500, 1000, QStringLiteral("dos"))}},
                              {QStringLiteral("reTx"), FieldMap{{QStringLiteral("status"), QStringLiteral("succeeded")}}}}));
    ASSERT_TRUE(waitUntil([&] { return !view.reTxBusy() && view.rows()->count() == 2; }, 30s));
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("uno"), QStringLiteral("dos")}));
    ASSERT_TRUE(view.currentDocData());
    EXPECT_TRUE(view.currentDocData()->contains(QStringLiteral("reTx")));

}

// The opened document is deleted (here or on another computer): the screen is told once, and
// only while it still shows that document.
TEST_F(WatchCurrentDoc, TheDeletionOfTheOpenedDocumentIsTold)
{
    QStringList deleted;
    int arrived = 0;
    QObject::connect(&view, &transcript::TranscriptView::openedDocumentDeleted, &view, [&](const QString &docId) { deleted << docId; });
    QObject::connect(&view, &transcript::TranscriptView::snapshotArrived, &view, [&] { ++arrived; });
    const FieldMap a = document({segment(0, 1000, QStringLiteral("a1"))});
    const FieldMap b = document({segment(0, 1000, QStringLiteral("b1"))});
    await(firestore().set(path(QStringLiteral("a")), a));
    await(firestore().set(path(QStringLiteral("b")), b));
    open(QStringLiteral("a"), a);
    ASSERT_TRUE(waitUntil([&] { return arrived == 1; }, 30s)); // followed

    await(firestore().remove(path(QStringLiteral("a"))));
    ASSERT_TRUE(waitUntil([&] { return !deleted.isEmpty(); }, 30s));
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(deleted, QStringList{QStringLiteral("a")});
    EXPECT_EQ(texts(), QStringList{QStringLiteral("a1")}); // the screen decides what comes next

    // A document deleted after the screen moved on to another one is not this screen's news.
    open(QStringLiteral("b"), b);
    ASSERT_TRUE(waitUntil([&] { return arrived == 2; }, 30s));
    view.setCurrentDocument(QStringLiteral("c"), {});
    await(firestore().remove(path(QStringLiteral("b"))));
    waitUntil([] { return false; }, 1000ms);
    EXPECT_EQ(deleted, QStringList{QStringLiteral("a")});
}

TEST_F(WatchCurrentDoc, SnapshotsOfADocumentNoLongerOpenAreIgnored)
{
    const FieldMap a = document({segment(0, 1000, QStringLiteral("a1"))});
    const FieldMap b = document({segment(0, 1000, QStringLiteral("b1"))});
    await(firestore().set(path(QStringLiteral("a")), a));
    await(firestore().set(path(QStringLiteral("b")), b));
    open(QStringLiteral("a"), a);

    // Another transcription is being opened (its id is set first, its listener comes later).
    view.setCurrentDocument(QStringLiteral("b"), b);
    view.showDocumentRows(b);
    await(firestore().update(path(QStringLiteral("a")), {{QStringLiteral("segments"), FieldArray{segment(0, 1, QStringLiteral("a2"))}}}));
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(texts(), QStringList{QStringLiteral("b1")});
}

TEST_F(WatchCurrentDoc, TheIdentityIsCheckedAgainWhenTheRowsAreApplied)
{
    const FieldMap a = document({segment(0, 1000, QStringLiteral("a1"))});
    await(firestore().set(path(QStringLiteral("a")), a));
    int arrived = 0;
    QObject::connect(&view, &transcript::TranscriptView::snapshotArrived, &view, [&] { ++arrived; });
    open(QStringLiteral("a"), a);
    ASSERT_TRUE(waitUntil([&] { return arrived == 1; }, 30s)); // the listener's first snapshot
    waitUntil([] { return false; }, 100ms);

    // Between a snapshot's arrival and its redraw, the user begins a new transcription.
    bool left = false;
    QObject::connect(&view, &transcript::TranscriptView::snapshotArrived, &view, [&] {
        if (!left) {
            left = true;
            view.setCurrentDocument(QStringLiteral("other"), {});
        }
    });
    await(firestore().update(path(QStringLiteral("a")), {{QStringLiteral("segments"), FieldArray{segment(0, 1, QStringLiteral("late"))}}}));
    ASSERT_TRUE(waitUntil([&] { return left; }, 30s));
    waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(texts(), QStringList{QStringLiteral("a1")});
}

TEST_F(WatchCurrentDoc, ANewTranscriptionStopsFollowing)
{
    const FieldMap a = document({segment(0, 1000, QStringLiteral("a1"))});
    await(firestore().set(path(QStringLiteral("a")), a));
    open(QStringLiteral("a"), a);
    view.clearForNewTranscription();
    EXPECT_TRUE(view.showsReadyText());
    await(firestore().update(path(QStringLiteral("a")), {{QStringLiteral("segments"), FieldArray{segment(0, 1, QStringLiteral("a2"))}}}));
    waitUntil([] { return false; }, 300ms);
    EXPECT_TRUE(view.showsReadyText());
    EXPECT_EQ(view.currentDocId(), QString());
}
