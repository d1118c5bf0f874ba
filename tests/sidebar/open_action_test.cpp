// The open action: its steps in order (the live session stopped first, the rows read from the
// library, the transcription followed there), a recording that cannot be played, a second open
// overtaking the first, and a transcription the library no longer holds.
#include "fake_backend.h"
#include "scripted_lookup.h"
#include "support/await.h"
#include "support/test_library.h"

#include "player/inline_player.h"
#include "sidebar/open_transcript_action.h"
#include "transcript/transcript_view.h"

#include <QCoroTimer>
#include <QSignalSpy>

using namespace nolv;
using namespace nolv::test;
using namespace std::chrono_literals;

namespace {

// Drives OpenTranscriptAction against a TranscriptView backed by a TestLibrary, and an
// InlinePlayer whose backend is a FakeBackend and whose URL lookup is a ScriptedLookup, so every
// outside effect can be inspected. The fixture writes the order of effects into steps: the view's
// first currentDocChanged, the forceStopIfRunning and enterReview hooks, rowsInserted and
// scrollToEndRequested. Each test seeds the library with putRemote, calls open or start, then
// checks rows, player state, signals and the recorded steps. Later putRemote or write calls check
// that the opened document is still followed.
TranscriptRow row(qint64 start, qint64 end, const QString &text)
{
    return TranscriptRow{start, end, text, std::nullopt};
}

// A listed transcript's fields: "createdAt" set, as the cloud's list requires.
cloud::FieldMap listed(cloud::FieldMap fields = {})
{
    fields.emplace(QStringLiteral("createdAt"), cloud::Timestamp{1'700'000'000, 0});
    return fields;
}

class OpenAction : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The uid is copied once so the player's uid service, which captures this, returns it on
        // every call.
        uid = library.uid();
        view.setLibrary(&library.library());
        // The backend is made here so a raw pointer to it survives in backend after ownership
        // moves into the player.
        auto owned = std::make_unique<FakeBackend>();
        backend = owned.get();
        player = std::make_unique<player::InlinePlayer>(
            std::move(owned), player::InlinePlayer::Services{[this] { return std::optional<QString>(uid); }, lookup.function()});

        sidebar::OpenTranscriptAction::Hooks hooks;
        // The hook checks that the player was already told to stop, then sleeps 50ms before
        // clearing sessionRunning. enterReview's check therefore passes only if the action awaits
        // this coroutine to the end before entering review.
        hooks.forceStopIfRunning = [this]() -> QCoro::Task<> {
            steps << QStringLiteral("force-stop");
            EXPECT_TRUE(backend->calls.contains(QStringLiteral("stop"))) << "the player is closed first";
            // A running session takes a while to stop and save.
            co_await QCoro::sleepFor(50ms);
            sessionRunning = false;
        };
        hooks.enterReview = [this] {
            steps << QStringLiteral("review");
            EXPECT_FALSE(sessionRunning);
        };
        action = std::make_unique<sidebar::OpenTranscriptAction>(view, *player, hooks);

        // currentDocChanged can fire more than once during an open; only its first firing is
        // recorded, so the expected step list stays fixed.
        QObject::connect(&view, &transcript::TranscriptView::currentDocChanged, &view, [this] {
            if (!steps.contains(QStringLiteral("current")))
                steps << QStringLiteral("current");
        });
        QObject::connect(&view, &transcript::TranscriptView::scrollToEndRequested, &view, [this] { steps << QStringLiteral("scroll"); });
        QObject::connect(view.rows(), &QAbstractItemModel::rowsInserted, &view, [this] { steps << QStringLiteral("rows"); });
    }

    // The action goes first because it holds the view and the player by reference. The watch is
    // cancelled before the player is dropped, so no library change reaches the view during
    // teardown.
    void TearDown() override
    {
        action.reset();
        view.cancelWatch();
        player.reset();
    }

    // Collects the text of every row the view's model holds, in model order.
    QStringList texts() const
    {
        QStringList out;
        for (const TranscriptRow &shown : view.rows()->rows())
            out << shown.text;
        return out;
    }

    TestLibrary library;
    QString uid;
    // Starts true, so enterReview fails unless force-stop has run first.
    bool sessionRunning = true;
    QStringList steps;
    ScriptedLookup lookup;
    FakeBackend *backend = nullptr;
    transcript::TranscriptView view;
    std::unique_ptr<player::InlinePlayer> player;
    std::unique_ptr<sidebar::OpenTranscriptAction> action;
};

} // namespace

TEST_F(OpenAction, RunsItsStepsInOrderAndFollowsTheTranscription)
{
    // The stamp gives the expected converted path users/<uid>/recordings/rec_1700000000123.mp3,
    // the only path the lookup is scripted to answer.
    const QString stamp = QStringLiteral("1700000000123");
    cloud::FieldMap fields = listed({{QStringLiteral("title"), QStringLiteral("T")}, {QStringLiteral("recordingStamp"), stamp}});
    // Segments stored in the document itself: a full map, an entry that is not a map, and a map
    // with text but no times. The expectations show the non-map dropped and the timeless one kept
    // with startMs -1.
    fields.emplace(QStringLiteral("segments"),
                   cloud::FieldArray{cloud::FieldMap{{QStringLiteral("startMs"), 0}, {QStringLiteral("endMs"), 900}, {QStringLiteral("text"), QStringLiteral("hello")}},
                                     QStringLiteral("not a map"), cloud::FieldMap{{QStringLiteral("text"), QStringLiteral("no times")}}});
    library.putRemote(QStringLiteral("doc"), fields);
    const QString mp3 = QStringLiteral("users/%1/recordings/rec_%2.mp3").arg(uid, stamp);
    lookup.urls.insert(mp3, QUrl(QStringLiteral("http://storage.test/a.mp3")));
    // Live text shown before opening must be gone once the document is on screen.
    view.appendLiveText(QStringLiteral("live words"));

    await(action->open(QStringLiteral("doc")));
    // current comes before force-stop, and review, rows and scroll come after it. The rows only
    // arrive once the session has stopped and review mode is on.
    EXPECT_EQ(steps, (QStringList{QStringLiteral("current"), QStringLiteral("force-stop"), QStringLiteral("review"), QStringLiteral("rows"),
                                  QStringLiteral("scroll")}));
    EXPECT_EQ(lookup.requested, QStringList{mp3});
    EXPECT_TRUE(player->hasPlayback());
    EXPECT_TRUE(backend->calls.contains(QStringLiteral("load http://storage.test/a.mp3")));
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("hello"), QStringLiteral("no times")}));
    EXPECT_EQ(view.rows()->rows().at(1).startMs, -1);
    EXPECT_TRUE(view.liveText().isEmpty());
    // The segments field is moved out of the document data into the rows, while the other fields
    // such as title remain.
    EXPECT_EQ(view.currentDocData()->count(QStringLiteral("segments")), 0u); // the rows are the rows
    EXPECT_EQ(view.currentDocData()->at(QStringLiteral("title")).toString(), QStringLiteral("T"));

    // Followed: a change from elsewhere (brought by sync) and one made here both show up.
    library.putRemote(QStringLiteral("doc"), listed({{QStringLiteral("title"), QStringLiteral("T")}, {QStringLiteral("recordingStamp"), stamp}}),
                      QList<TranscriptRow>{row(0, 1, QStringLiteral("changed"))});
    // A remote write with new rows replaces what is shown, because the action leaves the view
    // watching the document.
    EXPECT_TRUE(waitUntil([&] { return texts() == QStringList{QStringLiteral("changed")}; }));
    library->write({cloud::model::transcriptTitleWrite(uid, QStringLiteral("doc"), QStringLiteral("Renamed"))});
    EXPECT_TRUE(waitUntil([&] { return view.currentDocData()->at(QStringLiteral("title")).toString() == QStringLiteral("Renamed"); }));
    // A title-only write leaves the rows as they were.
    EXPECT_EQ(texts(), QStringList{QStringLiteral("changed")});
}

TEST_F(OpenAction, ARecordingThatCannotBePlayedKeepsTheRowsSaysSoAndStillFollows)
{
    // Here the recording is named by recordingSrcPath instead of a stamp. The lookup answers it,
    // but backend->refuse makes the load fail with that message.
    library.putRemote(QStringLiteral("doc"), listed({{QStringLiteral("recordingSrcPath"), QStringLiteral("users/%1/x.wav").arg(uid)}}),
                      QList<TranscriptRow>{row(0, 900, QStringLiteral("hello"))});
    lookup.urls.insert(QStringLiteral("users/%1/x.wav").arg(uid), QUrl(QStringLiteral("http://storage.test/x.wav")));
    backend->refuse = QStringLiteral("Could not decode the file");
    QSignalSpy notices(action.get(), &sidebar::OpenTranscriptAction::notice);

    await(action->open(QStringLiteral("doc")));
    EXPECT_EQ(texts(), QStringList{QStringLiteral("hello")});
    EXPECT_FALSE(player->barShown());
    EXPECT_FALSE(player->spinnerShown());
    // Exactly one notice, made of a fixed prefix followed by the backend's message. The bar and
    // spinner stay hidden while the rows still show.
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first().first().toString(), QStringLiteral("The recording could not be played: Could not decode the file"));
    // A failed recording does not stop the view from following the document.
    library.putRemote(QStringLiteral("doc"), listed(), QList<TranscriptRow>{row(0, 900, QStringLiteral("again"))});
    EXPECT_TRUE(waitUntil([&] { return texts() == QStringList{QStringLiteral("again")}; }));
}

TEST_F(OpenAction, ASecondOpenOvertakesTheFirst)
{
    const QString src = QStringLiteral("users/%1/a.wav").arg(uid);
    library.putRemote(QStringLiteral("a"), listed({{QStringLiteral("recordingSrcPath"), src}}), QList<TranscriptRow>{row(0, 1, QStringLiteral("a"))});
    library.putRemote(QStringLiteral("b"), listed(), QList<TranscriptRow>{row(0, 1, QStringLiteral("b"))});
    lookup.urls.insert(src, QUrl(QStringLiteral("http://storage.test/a.wav")));
    // While hold is set, the lookup keeps each request pending until release(), so a's URL is
    // still unanswered when b opens.
    lookup.hold = true; // a's recording is still being looked up when b is opened

    QSignalSpy finished(action.get(), &sidebar::OpenTranscriptAction::finished);
    // start is not awaited; it only begins opening a.
    action->start(QStringLiteral("a"));
    // Wait until a's lookup is really pending, so b truly overtakes it.
    ASSERT_TRUE(waitUntil([&] { return !lookup.requested.isEmpty(); }));
    await(action->open(QStringLiteral("b")));
    // Released only after b has finished opening. The wait below always times out and just gives
    // any late work from a 300ms to run.
    lookup.release();
    waitUntil([] { return false; }, 300ms);

    EXPECT_EQ(texts(), QStringList{QStringLiteral("b")});
    EXPECT_FALSE(player->hasPlayback());
    EXPECT_FALSE(backend->calls.contains(QStringLiteral("load http://storage.test/a.wav")));
    // Only b reports finished; the overtaken open of a never does.
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.first().first().toString(), QStringLiteral("b"));
    EXPECT_EQ(view.currentDocId(), QStringLiteral("b"));

    // A change of the one left behind never reaches the screen.
    library.putRemote(QStringLiteral("a"), listed(), QList<TranscriptRow>{row(0, 1, QStringLiteral("a2"))});
    waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(texts(), QStringList{QStringLiteral("b")});
}

TEST_F(OpenAction, ATranscriptionTheLibraryNoLongerHoldsIsNotOpened)
{
    // appendRow fires rowsInserted into steps, so steps is cleared right after.
    view.appendRow(row(0, 1, QStringLiteral("live")));
    steps.clear();
    await(action->open(QStringLiteral("gone")));
    // An id the library does not hold runs no step at all: no current, no force-stop, no review.
    EXPECT_TRUE(steps.isEmpty()) << steps.join(u',').toStdString();
    EXPECT_EQ(texts(), QStringList{QStringLiteral("live")});
    EXPECT_FALSE(view.currentDocIdValue());
}
