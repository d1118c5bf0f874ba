// The inline player's rules, with the audio player behind the test's own backend: where the
// recording is looked for, the spinner and the bar, the position throttle, the rewind at the
// end, play/pause, the slider, failures and superseded loads.
#include "fake_backend.h"
#include "scripted_lookup.h"

#include "player/inline_player.h"
#include "support/await.h"

#include <gtest/gtest.h>

using namespace nolv;
using namespace nolv::test;
using player::InlinePlayer;
using namespace std::chrono_literals;

namespace {

// The test expects the player to derive exactly kMp3 and kWav from kUid and kStamp; both paths
// embed the stamp under the user's own folders.
const QString kUid = QStringLiteral("u1");
const QString kStamp = QStringLiteral("1700000000123");
const QString kMp3 = QStringLiteral("users/u1/recordings/rec_1700000000123.mp3");
const QString kWav = QStringLiteral("users/u1/recordings_src/rec_1700000000123.wav");
// A source path under the same user but outside both recordings folders, used as a document's own
// recordingSrcPath.
const QString kOwnSrc = QStringLiteral("users/u1/elsewhere/take.wav");

QUrl urlOf(const QString &path)
{
    // Each storage path maps to a distinct URL, so assertions can tell which path the player
    // finally loaded.
    return QUrl(QStringLiteral("http://storage.test/") + path);
}

class InlinePlayerTest : public ::testing::Test
{
protected:
    // The backend's ownership moves into the player, and the raw pointer stays valid for as long
    // as player lives. The uid lambda reads the member at each call, so a test that resets uid
    // takes effect. Review mode is on because the bar is only shown in it. The changed hook
    // remembers whether the spinner appeared at any moment, which a check after the load would
    // miss.
    InlinePlayerTest()
    {
        auto owned = std::make_unique<FakeBackend>();
        backend = owned.get();
        player = std::make_unique<InlinePlayer>(std::move(owned),
                                                InlinePlayer::Services{[this] { return uid; }, lookup.function()});
        player->setReviewMode(true);
        QObject::connect(player.get(), &InlinePlayer::changed, player.get(), [this] {
            spinnerEverShown = spinnerEverShown || player->spinnerShown();
        });
    }

    // Loads and returns the failure text, if any.
    std::optional<QString> load(const cloud::FieldMap &fields)
    {
        // await drives the task to its end; a thrown Exception becomes its message, and success
        // becomes nullopt.
        try {
            await(player->loadPlaybackForDoc(fields));
            return std::nullopt;
        } catch (const Exception &error) {
            return error.message();
        }
    }
    // A failed ASSERT here returns only from this helper; the calling test goes on.
    void loadReady()
    {
        lookup.urls.insert(kMp3, urlOf(kMp3));
        ASSERT_EQ(load({{QStringLiteral("recordingStamp"), kStamp}}), std::nullopt);
        ASSERT_TRUE(player->barShown());
    }

    std::optional<QString> uid = kUid;
    ScriptedLookup lookup;
    FakeBackend *backend = nullptr;
    std::unique_ptr<InlinePlayer> player;
    bool spinnerEverShown = false;
};

} // namespace

TEST_F(InlinePlayerTest, LooksForTheConvertedRecordingThenTheSource)
{
    using F = cloud::FieldMap;
    struct Case
    {
        const char *name;
        F fields;
        QList<QString> present;
        QStringList requested;
        std::optional<QString> played;
    };
    const QString stampKey = QStringLiteral("recordingStamp"), srcKey = QStringLiteral("recordingSrcPath");
    // Each case gives the fields, the paths the lookup knows, the lookups expected in order, and
    // the path played. The order is mp3, then the trimmed recordingSrcPath, then the wav from the
    // stamp. For example, in case two the mp3 lookup throws object-not-found, kOwnSrc is found,
    // and the wav is never asked for. A blank source path counts as absent. A "../" stamp, a
    // numeric stamp or another user's path leads to no lookup at all.
    const Case cases[] = {
        {"mp3 found", F{{stampKey, kStamp}, {srcKey, kOwnSrc}}, {kMp3, kOwnSrc}, {kMp3}, kMp3},
        {"else the document's source path", F{{stampKey, kStamp}, {srcKey, kOwnSrc}}, {kOwnSrc, kWav}, {kMp3, kOwnSrc}, kOwnSrc},
        {"else the wav made from the stamp", F{{stampKey, kStamp}, {srcKey, QStringLiteral("  ")}}, {kWav}, {kMp3, kWav}, kWav},
        {"only a source path: no mp3 request", F{{srcKey, QStringLiteral(" %1 ").arg(kOwnSrc)}}, {kOwnSrc, kMp3}, {kOwnSrc}, kOwnSrc},
        {"nothing stored", F{{stampKey, kStamp}}, {}, {kMp3, kWav}, std::nullopt},
        {"a stamp that is not one", F{{stampKey, QStringLiteral("../1700000000123")}}, {kMp3, kWav}, {}, std::nullopt},
        {"a number as stamp", F{{stampKey, 1700000000123LL}}, {kMp3, kWav}, {}, std::nullopt},
        {"another user's source path", F{{srcKey, QStringLiteral("users/u2/recordings_src/rec_1.wav")}}, {}, {}, std::nullopt},
    };
    // The same player serves every case and is not reset between them, so each case's load must
    // replace what the previous one left; only the lookup, the call log and the spinner flag are
    // cleared.
    for (const Case &c : cases) {
        lookup.urls.clear();
        lookup.requested.clear();
        backend->calls.clear();
        spinnerEverShown = false;
        for (const QString &path : c.present)
            lookup.urls.insert(path, urlOf(path));
        // Even "nothing stored" must not fail: a missing recording is not an error.
        EXPECT_EQ(load(c.fields), std::nullopt) << c.name;
        EXPECT_EQ(lookup.requested, c.requested) << c.name;
        EXPECT_FALSE(player->playerLoading()) << c.name;
        EXPECT_FALSE(player->spinnerShown()) << c.name;
        if (c.played) {
            EXPECT_EQ(player->playbackUrl(), urlOf(*c.played)) << c.name;
            EXPECT_TRUE(player->barShown()) << c.name;
            EXPECT_TRUE(backend->calls.contains(QStringLiteral("load ") + urlOf(*c.played).toString())) << c.name;
        } else {
            EXPECT_FALSE(player->hasPlayback()) << c.name;
            EXPECT_FALSE(player->barShown()) << c.name;
            EXPECT_FALSE(player->playerAvailable()) << c.name;
        }
        // No spinner at any moment for a document without a recording.
        if (c.requested.isEmpty()) {
            EXPECT_FALSE(spinnerEverShown) << c.name;
        }
    }
}

TEST_F(InlinePlayerTest, TheSpinnerShowsWhileLookingAndLoadingAndThePlayButtonIsDisabled)
{
    lookup.urls.insert(kMp3, urlOf(kMp3));
    // With the lookup held and autoLoad off, the player stays in each phase long enough to be
    // checked.
    lookup.hold = true;
    backend->autoLoad = false;
    // The task is not awaited yet, so the spinner must already show when the call returns.
    auto task = player->loadPlaybackForDoc({{QStringLiteral("recordingStamp"), kStamp}});
    EXPECT_TRUE(player->spinnerShown());
    EXPECT_FALSE(player->barShown());
    EXPECT_FALSE(player->playPauseEnabled());
    lookup.release();
    // release() resumes the lookup only on a later event-loop turn, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return backend->loading(); }));
    EXPECT_TRUE(player->spinnerShown());
    player->togglePlayPause(); // disabled: nothing happens
    EXPECT_FALSE(backend->calls.contains(QStringLiteral("play")));
    backend->finishLoad();
    await(std::move(task));
    EXPECT_FALSE(player->spinnerShown());
    EXPECT_TRUE(player->barShown());
    EXPECT_TRUE(player->playPauseEnabled());
    EXPECT_EQ(player->playPauseText(), QStringLiteral("Play"));
    // Loading never starts playback.
    EXPECT_FALSE(backend->calls.contains(QStringLiteral("play")));

    // Outside review mode neither is shown.
    player->setReviewMode(false);
    EXPECT_FALSE(player->barShown());
}

TEST_F(InlinePlayerTest, ARecordingThatCannotBeLoadedHidesEverythingAndFails)
{
    lookup.urls.insert(kMp3, urlOf(kMp3));
    backend->refuse = QStringLiteral("Could not decode the file");
    // The backend's refusal text comes back unchanged as the load's failure.
    EXPECT_EQ(load({{QStringLiteral("recordingStamp"), kStamp}}), QStringLiteral("Could not decode the file"));
    EXPECT_FALSE(player->playerLoading());
    EXPECT_FALSE(player->hasPlayback());
    EXPECT_FALSE(player->spinnerShown());
    EXPECT_FALSE(player->barShown());
}

TEST_F(InlinePlayerTest, NothingHappensWhileNobodyIsSignedIn)
{
    // With nobody signed in, the load makes no lookup and no backend call, yet still succeeds.
    uid.reset();
    lookup.urls.insert(kMp3, urlOf(kMp3));
    EXPECT_EQ(load({{QStringLiteral("recordingStamp"), kStamp}}), std::nullopt);
    EXPECT_TRUE(lookup.requested.isEmpty());
    EXPECT_TRUE(backend->calls.isEmpty());
}

TEST_F(InlinePlayerTest, PositionIsRedrawnOnlyAfter250Ms)
{
    loadReady();
    backend->reportDuration(61'900);
    struct Step
    {
        qint64 reported;
        qint64 shown;
    };
    // The shown position moves only when the report differs from it by at least 250 ms, in either
    // direction. Traced: 200 (diff 200) stays 0, 250 shows, 400 and 499 stay, 500 shows, 260 (back
    // 240) stays 500, 250 (back 250) shows, 1000 shows.
    const Step steps[] = {{200, 0}, {250, 250}, {400, 250}, {499, 250}, {500, 500}, {260, 500}, {250, 250}, {1'000, 1'000}};
    for (const Step &step : steps) {
        backend->reportPosition(step.reported);
        EXPECT_EQ(player->position(), step.shown) << step.reported;
    }
    // Times are truncated to whole seconds: 1000 ms gives 00:01 and 61900 ms gives 01:01, not
    // 01:02.
    EXPECT_EQ(player->positionText(), QStringLiteral("00:01 / 01:01"));
}

TEST_F(InlinePlayerTest, PlayingToTheEndRewindsAndPauses)
{
    loadReady();
    player->togglePlayPause();
    EXPECT_TRUE(player->playing());
    EXPECT_EQ(player->playPauseText(), QStringLiteral("Pause"));
    backend->reportPosition(4'000);
    backend->calls.clear();
    backend->reportState(false, true);
    // The end report must produce exactly "seek 0" then "pause", in that order; the shown position
    // drops from 4000 to 0 despite the throttle.
    EXPECT_EQ(backend->calls, (QStringList{QStringLiteral("seek 0"), QStringLiteral("pause")}));
    EXPECT_EQ(player->position(), 0);
    EXPECT_FALSE(player->playing());
    EXPECT_EQ(player->playPauseText(), QStringLiteral("Play"));
}

TEST_F(InlinePlayerTest, PlayPauseFollowsTheReportedStateNotAFreshQuery)
{
    loadReady();
    backend->calls.clear();
    // Each toggle acts on the last reported state: first not playing so play, then still reported
    // not playing so play again, then reported playing so pause.
    player->togglePlayPause();
    backend->reportState(false, false); // the player says it is not playing (yet)
    player->togglePlayPause();
    backend->reportState(true, false);
    player->togglePlayPause();
    EXPECT_EQ(backend->calls, (QStringList{QStringLiteral("play"), QStringLiteral("play"), QStringLiteral("pause")}));
}

TEST_F(InlinePlayerTest, SliderInMilliseconds)
{
    loadReady();
    // Before any duration is known the slider range is 1.0, not 0.
    EXPECT_EQ(player->sliderMaximum(), 1.0);
    EXPECT_EQ(player->sliderValue(), 0.0);
    backend->reportDuration(5'000);
    // A position past the duration is shown as the duration: 7000 becomes 5000.
    backend->reportPosition(7'000); // beyond the end: clamped
    EXPECT_EQ(player->sliderMaximum(), 5'000.0);
    EXPECT_EQ(player->sliderValue(), 5'000.0);
    backend->calls.clear();
    // Seeks round to the nearest millisecond: 1234.5 goes to 1235 and 1234.4 to 1234.
    player->seek(1234.5);
    player->seek(1234.4);
    EXPECT_EQ(backend->calls, (QStringList{QStringLiteral("seek 1235"), QStringLiteral("seek 1234")}));
}

TEST_F(InlinePlayerTest, CloseHidesAndResets)
{
    loadReady();
    backend->reportDuration(5'000);
    backend->reportPosition(3'000);
    player->togglePlayPause();
    player->closeInlinePlayer();
    EXPECT_TRUE(backend->calls.endsWith(QStringLiteral("stop")));
    EXPECT_FALSE(player->hasPlayback());
    EXPECT_FALSE(player->playing());
    EXPECT_EQ(player->duration(), 0);
    EXPECT_EQ(player->position(), 0);
    EXPECT_FALSE(player->spinnerShown());
    // Closing resets duration and position, but the last position shown in the UI (3000) survives.
    EXPECT_EQ(player->lastPositionUiMs(), 3'000);
}

TEST_F(InlinePlayerTest, ALoadOvertakenByACloseOrAnotherLoadChangesNothing)
{
    // The first load's lookup answers only after the player was closed.
    lookup.urls.insert(kMp3, urlOf(kMp3));
    lookup.hold = true;
    auto first = player->loadPlaybackForDoc({{QStringLiteral("recordingStamp"), kStamp}});
    // The close comes while the first lookup is held, so its later answer must not reach the
    // backend.
    player->closeInlinePlayer();
    lookup.release();
    await(std::move(first));
    EXPECT_FALSE(player->hasPlayback());
    EXPECT_FALSE(player->spinnerShown());
    EXPECT_FALSE(backend->calls.contains(QStringLiteral("load ") + urlOf(kMp3).toString()));

    // A load still waiting for the audio player when the next one begins ends quietly.
    backend->autoLoad = false;
    auto second = player->loadPlaybackForDoc({{QStringLiteral("recordingStamp"), kStamp}});
    ASSERT_TRUE(waitUntil([&] { return backend->loading(); }));
    lookup.urls.insert(kOwnSrc, urlOf(kOwnSrc));
    backend->autoLoad = true;
    // The third load starts while the second still waits on the backend; the second must end
    // without throwing, and the third's URL is the one left playing.
    auto third = player->loadPlaybackForDoc({{QStringLiteral("recordingSrcPath"), kOwnSrc}});
    EXPECT_NO_THROW(await(std::move(second)));
    await(std::move(third));
    EXPECT_EQ(player->playbackUrl(), urlOf(kOwnSrc));
    EXPECT_FALSE(player->playerLoading());
}
