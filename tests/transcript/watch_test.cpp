// The opened transcription follows its transcript in the library: changes here and from the
// cloud (as sync stores them), the re-transcription's status, its deletion, and a transcription
// no longer open.
#include "support/await.h"
#include "support/test_library.h"

#include "cloud/model/retx_status.h"
#include "transcript/transcript_view.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

using namespace nolv;
using namespace nolv::cloud;
using namespace nolv::test;
using namespace std::chrono_literals;

namespace {

TranscriptRow row(qint64 start, qint64 end, const QString &text, std::optional<QString> speaker = std::nullopt)
{
    return TranscriptRow{start, end, text, std::move(speaker)};
}

FieldMap document()
{
    return FieldMap{{QStringLiteral("title"), QStringLiteral("New Transcription")}, {QStringLiteral("createdAt"), Timestamp{1'700'000'000, 0}}};
}

class WatchCurrentDoc : public ::testing::Test
{
protected:
    void SetUp() override { view.setLibrary(&library.library()); }

    void open(const QString &docId)
    {
        const std::optional<store::StoredTranscript> transcript = library->transcript(docId);
        ASSERT_TRUE(transcript);
        view.setCurrentDocument(docId, transcript->fields);
        view.showRows(transcript->rows);
        view.watchCurrentDoc(docId);
    }

    QStringList texts() const
    {
        QStringList out;
        for (const TranscriptRow &shown : view.rows()->rows())
            out << shown.text;
        return out;
    }

    TestLibrary library;
    transcript::TranscriptView view;
    QAbstractItemModelTester tester{view.rows(), QAbstractItemModelTester::FailureReportingMode::Fatal};
};

} // namespace

TEST_F(WatchCurrentDoc, FollowsChangesAndTheReTranscriptionStatus)
{
    library.putRemote(QStringLiteral("a"), document(), QList<TranscriptRow>{row(0, 1000, QStringLiteral("one"))});
    open(QStringLiteral("a"));
    ASSERT_EQ(texts(), QStringList{QStringLiteral("one")});

    library->write({model::reTxQueuedWrite(library.uid(), QStringLiteral("a"))});
    ASSERT_TRUE(waitUntil([&] { return view.reTxBusy(); }));

    // The re-transcription's result: rows with speakers, status succeeded, without any action.
    const QList<TranscriptRow> labelled{row(0, 500, QStringLiteral("uno"), QStringLiteral("A")), row(500, 1000, QStringLiteral("dos"), QStringLiteral("B"))};
    library->write({model::reTxSucceededWrite(library.uid(), QStringLiteral("a"), labelled)});
    ASSERT_TRUE(waitUntil([&] { return !view.reTxBusy() && view.rows()->count() == 2; }));
    EXPECT_EQ(view.rows()->rows(), labelled);
    ASSERT_TRUE(view.currentDocData());
    EXPECT_TRUE(view.currentDocData()->count(QStringLiteral("reTx")));

    // A change from another computer, brought in by sync once the cloud has the local writes.
    while (const auto pending = library->nextPending())
        library->acknowledgePending(pending->seq);
    library.putRemote(QStringLiteral("a"), document(), QList<TranscriptRow>{row(0, 1, QStringLiteral("elsewhere"))});
    EXPECT_TRUE(waitUntil([&] { return texts() == QStringList{QStringLiteral("elsewhere")}; }));
}

// The opened transcription is deleted (here or on another computer): the screen is told once,
// and only while it still shows that transcription.
TEST_F(WatchCurrentDoc, TheDeletionOfTheOpenedTranscriptionIsTold)
{
    QStringList deleted;
    QObject::connect(&view, &transcript::TranscriptView::openedDocumentDeleted, &view, [&](const QString &docId) { deleted << docId; });
    library.putRemote(QStringLiteral("a"), document(), QList<TranscriptRow>{row(0, 1000, QStringLiteral("a1"))});
    library.putRemote(QStringLiteral("b"), document(), QList<TranscriptRow>{row(0, 1000, QStringLiteral("b1"))});
    open(QStringLiteral("a"));

    library.removeRemote(QStringLiteral("a"));
    ASSERT_TRUE(waitUntil([&] { return !deleted.isEmpty(); }));
    waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(deleted, QStringList{QStringLiteral("a")});
    EXPECT_EQ(texts(), QStringList{QStringLiteral("a1")}); // the screen decides what comes next

    // A transcription deleted after the screen moved on to another one is not this screen's news.
    open(QStringLiteral("b"));
    view.setCurrentDocument(QStringLiteral("c"), {});
    library->write({model::DocumentWrite{model::DocumentWrite::Kind::Delete, library.docPath(QStringLiteral("b")), {}}});
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(deleted, QStringList{QStringLiteral("a")});
}

TEST_F(WatchCurrentDoc, ChangesOfATranscriptionNoLongerOpenAreIgnored)
{
    library.putRemote(QStringLiteral("a"), document(), QList<TranscriptRow>{row(0, 1000, QStringLiteral("a1"))});
    library.putRemote(QStringLiteral("b"), document(), QList<TranscriptRow>{row(0, 1000, QStringLiteral("b1"))});
    open(QStringLiteral("a"));

    // Another transcription is being opened (its id is set first, its watch comes later).
    view.setCurrentDocument(QStringLiteral("b"), {});
    view.showRows({row(0, 1000, QStringLiteral("b1"))});
    library.putRemote(QStringLiteral("a"), document(), QList<TranscriptRow>{row(0, 1, QStringLiteral("a2"))});
    waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(texts(), QStringList{QStringLiteral("b1")});
}

TEST_F(WatchCurrentDoc, TheIdentityIsCheckedAgainWhenTheRowsAreApplied)
{
    library.putRemote(QStringLiteral("a"), document(), QList<TranscriptRow>{row(0, 1000, QStringLiteral("a1"))});
    open(QStringLiteral("a"));

    // Between a change's arrival and its redraw, the user begins a new transcription.
    bool left = false;
    QObject::connect(&view, &transcript::TranscriptView::snapshotArrived, &view, [&] {
        left = true;
        view.setCurrentDocument(QStringLiteral("other"), {});
    });
    library.putRemote(QStringLiteral("a"), document(), QList<TranscriptRow>{row(0, 1, QStringLiteral("late"))});
    ASSERT_TRUE(left);
    waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(texts(), QStringList{QStringLiteral("a1")});
}

TEST_F(WatchCurrentDoc, ANewTranscriptionOrTheLibraryClosingStopsFollowing)
{
    library.putRemote(QStringLiteral("a"), document(), QList<TranscriptRow>{row(0, 1000, QStringLiteral("a1"))});
    open(QStringLiteral("a"));
    view.clearForNewTranscription();
    EXPECT_TRUE(view.showsReadyText());
    library.putRemote(QStringLiteral("a"), document(), QList<TranscriptRow>{row(0, 1, QStringLiteral("a2"))});
    waitUntil([] { return false; }, 200ms);
    EXPECT_TRUE(view.showsReadyText());
    EXPECT_EQ(view.currentDocId(), QString());

    open(QStringLiteral("a"));
    library.hub.follow(std::nullopt); // sign-out
    EXPECT_EQ(view.library(), nullptr);
    EXPECT_EQ(texts(), QStringList{QStringLiteral("a2")});
}
