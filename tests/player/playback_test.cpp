// Real playback: a WAV recording streamed from the Storage emulator by Qt Multimedia, played
// on the private PulseAudio server; and a file the player cannot decode.
#include "held_http_server.h"
#include "wav_bytes.h"

#include "cloud/token_source.h"
#include "cloud/cloud_error.h"
#include "cloud/model/paths.h"
#include "cloud/storage/storage.h"
#include "player/inline_player.h"
#include "player/qt_media_backend.h"
#include "support/await.h"
#include "support/emulator_accounts.h"
#include "support/emulators.h"

#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

using namespace nolv;
using namespace nolv::test;
using player::InlinePlayer;
using namespace std::chrono_literals;

namespace {

const QString kUid = QStringLiteral("player-user");
const QString kStamp = QStringLiteral("1700000000123");

// The streams playing on the audio server.
int sinkInputs()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
    pactl.waitForFinished(10000);
    return int(pactl.readAllStandardOutput().count('\n'));
}

class Playback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        emulators.wipe();
        storage = std::make_unique<cloud::Storage>(emulators.settings(), tokens);
        cloud::Storage *client = storage.get();
        player = std::make_unique<InlinePlayer>(std::make_unique<player::QtMediaBackend>(),
                                                InlinePlayer::Services{[] { return std::optional<QString>(kUid); },
                                                                       [client](QString path) { return client->downloadUrl(path); }});
        player->setReviewMode(true);
    }
    void TearDown() override { player.reset(); }

    void put(const QByteArray &bytes)
    {
        const QString path = cloud::model::sourceRecordingPath(kUid, *cloud::model::RecordingStamp::parse(kStamp));
        await(storage->putData(path, bytes, QStringLiteral("audio/wav")));
    }

    Emulators emulators = Emulators::running();
    cloud::StaticTokenSource tokens{emulatorIdToken(kUid)};
    std::unique_ptr<cloud::Storage> storage;
    std::unique_ptr<InlinePlayer> player;
};

} // namespace

TEST_F(Playback, PlaysAWavFromStorageToItsEndAndRewinds)
{
    put(toneWav(2'500));
    // No converted recording exists: the source WAV made from the stamp is played.
    await(player->loadPlaybackForDoc({{QStringLiteral("recordingStamp"), kStamp}}));
    ASSERT_TRUE(player->barShown());
    EXPECT_TRUE(player->playbackUrl().toString().contains(QStringLiteral("rec_1700000000123.wav")));
    ASSERT_TRUE(waitUntil([&] { return player->duration() > 0; }, 10s));
    EXPECT_NEAR(double(player->duration()), 2'500.0, 100.0);
    EXPECT_EQ(player->positionText(), QStringLiteral("00:00 / 00:02"));

    // Seeks asked for in one go come down to the last one (each can hold the event loop while
    // the player settles); the emulator answers the range requests.
    QList<qint64> reported;
    QObject::connect(&player->backend(), &player::MediaBackend::positionReported, player.get(), [&](qint64 ms) { reported << ms; });
    player->seek(300);
    player->seek(600);
    player->seek(1'000);
    ASSERT_TRUE(waitUntil([&] { return reported.contains(1'000); }, 10s)) << reported.size();
    EXPECT_FALSE(reported.contains(300));
    EXPECT_FALSE(reported.contains(600));
    player->togglePlayPause();
    ASSERT_TRUE(waitUntil([&] { return player->playing(); }, 10s));
    EXPECT_GE(sinkInputs(), 1);
    ASSERT_TRUE(waitUntil([&] { return player->position() >= 1'250; }, 10s));

    // At the end: back to the start, paused.
    qint64 furthest = 0;
    QObject::connect(player.get(), &InlinePlayer::changed, player.get(), [&] { furthest = std::max(furthest, player->position()); });
    ASSERT_TRUE(waitUntil([&] { return furthest >= 2'000 && !player->playing() && player->position() == 0; }, 20s))
        << "playing " << player->playing() << " position " << player->position() << " furthest " << furthest;
    EXPECT_EQ(player->playPauseText(), QStringLiteral("Play"));
    EXPECT_TRUE(player->barShown());
}

TEST_F(Playback, AFileThatCannotBeDecodedLeavesThePlayerHidden)
{
    put(QByteArray(64 * 1024, 'x'));
    EXPECT_THROW(await(player->loadPlaybackForDoc({{QStringLiteral("recordingStamp"), kStamp}}), 40s), Exception);
    EXPECT_FALSE(player->playerLoading());
    EXPECT_FALSE(player->barShown());
    EXPECT_FALSE(player->spinnerShown());
}

// A seek in a stream waits for the source's data; the next seek waits for that one to settle.
// The window must go on meanwhile: here the test's thread (the UI's) is the one that lets the
// data of the first seek through, at its next turn after the second seek was asked for. The
// second seek's range is requested only after that, and playback goes on from its target.
TEST_F(Playback, TheWindowGoesOnWhileASeekWaitsForTheStream)
{
    HeldHttpServer server(toneWav(60'000), "audio/wav");
    const QUrl url = server.url();
    InlinePlayer streamed(std::make_unique<player::QtMediaBackend>(),
                          InlinePlayer::Services{[] { return std::optional<QString>(kUid); }, [url](QString) -> QCoro::Task<QUrl> { co_return url; }});
    streamed.setReviewMode(true);
    await(streamed.loadPlaybackForDoc({{QStringLiteral("recordingStamp"), kStamp}}));
    ASSERT_TRUE(streamed.barShown());
    ASSERT_TRUE(waitUntil([&] { return streamed.duration() > 0; }, 10s));
    streamed.togglePlayPause();
    ASSERT_TRUE(waitUntil([&] { return streamed.playing() && streamed.position() > 0; }, 10s));

    server.holdNextRange();
    streamed.seek(20'000);
    ASSERT_TRUE(waitUntil([&] { return server.holding(); }, 10s)) << server.events().join(u", ").toStdString();
    const qsizetype before = server.events().size();
    streamed.seek(40'000);
    QTimer::singleShot(0, &streamed, [&server] { server.release(); });
    ASSERT_TRUE(waitUntil([&] { return streamed.position() >= 40'100; }, 20s)) << streamed.position();

    // The request that follows the release is the second seek's (40 s of 48,000 bytes in).
    const QStringList events = server.events().mid(before);
    EXPECT_EQ(events.value(0).toStdString(), "release") << events.join(u", ").toStdString();
    EXPECT_GT(events.value(1).section(u' ', 1).toLongLong(), 40 * 48'000) << events.join(u", ").toStdString();
    streamed.closeInlinePlayer();
}
