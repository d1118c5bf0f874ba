// The open action: its steps in order (the live session stopped first, the document followed
// last), a recording that cannot be played, and a second open overtaking the first.
#include "cloud_fixture.h"
#include "fake_backend.h"
#include "scripted_lookup.h"

#include "player/inline_player.h"
#include "sidebar/open_transcript_action.h"
#include "transcript/transcript_view.h"

#include <QCoroTimer>
#include <QSignalSpy>

using namespace nolv;
using namespace nolv::test;
using namespace std::chrono_literals;

namespace {

cloud::FieldMap segment(qint64 start, qint64 end, const QString &text)
{
    return {{QStringLiteral("startMs"), start}, {QStringLiteral("endMs"), end}, {QStringLiteral("text"), text}};
}

class OpenAction : public CloudTest
{
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        uid = signIn(QStringLiteral("ada"));
        view.setFirestore(&firestore());
        auto owned = std::make_unique<FakeBackend>();
        backend = owned.get();
        player = std::make_unique<player::InlinePlayer>(
            std::move(owned), player::InlinePlayer::Services{[this] { return std::optional<QString>(uid); }, lookup.function()});

        sidebar::OpenTranscriptAction::Hooks hooks;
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
        hooks.currentUid = [this] { return std::optional<QString>(uid); };
        action = std::make_unique<sidebar::OpenTranscriptAction>(view, *player, hooks);

        QObject::connect(&view, &transcript::TranscriptView::currentDocChanged, &view, [this] {
            if (!steps.contains(QStringLiteral("current")))
                steps << QStringLiteral("current");
        });
        QObject::connect(&view, &transcript::TranscriptView::scrollToEndRequested, &view, [this] { steps << QStringLiteral("scroll"); });
        QObject::connect(&view, &transcript::TranscriptView::snapshotArrived, &view, [this] {
            if (!steps.contains(QStringLiteral("watch")))
                steps << QStringLiteral("watch");
        });
        QObject::connect(view.rows(), &QAbstractItemModel::rowsInserted, &view, [this] { steps << QStringLiteral("rows"); });
    }

    void TearDown() override
    {
        action.reset();
        view.cancelWatch();
        player.reset();
        CloudTest::TearDown();
    }

    QStringList texts() const
    {
        QStringList out;
        for (const TranscriptRow &row : view.rows()->rows())
            out << row.text;
        return out;
    }

    QString uid;
    bool sessionRunning = true;
    QStringList steps;
    ScriptedLookup lookup;
    FakeBackend *backend = nullptr;
    transcript::TranscriptView view;
    std::unique_ptr<player::InlinePlayer> player;
    std::unique_ptr<sidebar::OpenTranscriptAction> action;
};

} // namespace

TEST_F(OpenAction, RunsItsStepsInOrder)
{
    const QString stamp = QStringLiteral("1700000000123");
    const cloud::FieldMap fields{{QStringLiteral("title"), QStringLiteral("T")},
                                 {QStringLiteral("recordingStamp"), stamp},
                                 {QStringLiteral("segments"), cloud::FieldArray{segment(0, 900, QStringLiteral("hello")), QStringLiteral("not a map"),
                                                                                cloud::FieldMap{{QStringLiteral("text"), QStringLiteral("no times")}}}}};
    putTranscript(uid, QStringLiteral("doc"), fields);
    const QString mp3 = QStringLiteral("users/%1/recordings/rec_%2.mp3").arg(uid, stamp);
    lookup.urls.insert(mp3, QUrl(QStringLiteral("http://storage.test/a.mp3")));
    view.appendLiveText(QStringLiteral("live words"));

    await(action->open(QStringLiteral("doc"), fields));
    ASSERT_TRUE(waitUntil([&] { return steps.contains(QStringLiteral("watch")); }, 30s)) << steps.join(u',').toStdString();
    EXPECT_EQ(steps, (QStringList{QStringLiteral("current"), QStringLiteral("force-stop"), QStringLiteral("review"), QStringLiteral("rows"),
                                  QStringLiteral("scroll"), QStringLiteral("watch")}));
    EXPECT_EQ(lookup.requested, QStringList{mp3});
    EXPECT_TRUE(player->hasPlayback());
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("hello"), QStringLiteral("no times")}));
    EXPECT_EQ(view.rows()->rows().at(1).startMs, -1);
    EXPECT_TRUE(view.liveText().isEmpty());

    // Followed: a change elsewhere shows up.
    await(checkFirestore().update(cloud::model::transcriptDocPath(uid, QStringLiteral("doc")),
                                  {{QStringLiteral("segments"), cloud::FieldArray{segment(0, 1, QStringLiteral("changed"))}}}));
    EXPECT_TRUE(waitUntil([&] { return texts() == QStringList{QStringLiteral("changed")}; }, 30s));
}

TEST_F(OpenAction, ARecordingThatCannotBePlayedKeepsTheRowsSaysSoAndStillFollows)
{
    const cloud::FieldMap fields{{QStringLiteral("recordingSrcPath"), QStringLiteral("users/%1/x.wav").arg(uid)},
                                 {QStringLiteral("segments"), cloud::FieldArray{segment(0, 900, QStringLiteral("hello"))}}};
    putTranscript(uid, QStringLiteral("doc"), fields);
    lookup.urls.insert(QStringLiteral("users/%1/x.wav").arg(uid), QUrl(QStringLiteral("http://storage.test/x.wav")));
    backend->refuse = QStringLiteral("Could not decode the file");
    QSignalSpy notices(action.get(), &sidebar::OpenTranscriptAction::notice);

    await(action->open(QStringLiteral("doc"), fields));
    EXPECT_EQ(texts(), QStringList{QStringLiteral("hello")});
    EXPECT_FALSE(player->barShown());
    EXPECT_FALSE(player->spinnerShown());
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first().first().toString(), QStringLiteral("The recording could not be played: Could not decode the file"));
    EXPECT_TRUE(waitUntil([&] { return steps.contains(QStringLiteral("watch")); }, 30s));
}

TEST_F(OpenAction, ASecondOpenOvertakesTheFirst)
{
    const QString src = QStringLiteral("users/%1/a.wav").arg(uid);
    const cloud::FieldMap a{{QStringLiteral("recordingSrcPath"), src}, {QStringLiteral("segments"), cloud::FieldArray{segment(0, 1, QStringLiteral("a"))}}};
    const cloud::FieldMap b{{QStringLiteral("segments"), cloud::FieldArray{segment(0, 1, QStringLiteral("b"))}}};
    putTranscript(uid, QStringLiteral("a"), a);
    putTranscript(uid, QStringLiteral("b"), b);
    lookup.urls.insert(src, QUrl(QStringLiteral("http://storage.test/a.wav")));
    lookup.hold = true; // a's recording is still being looked up when b is opened

    QSignalSpy finished(action.get(), &sidebar::OpenTranscriptAction::finished);
    action->start(QStringLiteral("a"), std::make_shared<const cloud::FieldMap>(a));
    ASSERT_TRUE(waitUntil([&] { return !lookup.requested.isEmpty(); }));
    await(action->open(QStringLiteral("b"), b));
    lookup.release();
    waitUntil([] { return false; }, 300ms);

    EXPECT_EQ(texts(), QStringList{QStringLiteral("b")});
    EXPECT_FALSE(player->hasPlayback());
    EXPECT_FALSE(backend->calls.contains(QStringLiteral("load http://storage.test/a.wav")));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.first().first().toString(), QStringLiteral("b"));
    EXPECT_EQ(view.currentDocId(), QStringLiteral("b"));
}
