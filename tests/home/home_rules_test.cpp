// The home screen's rules in each mode, and its notices.
#include "support/await.h"

#include "home/home_rules.h"
#include "home/languages.h"
#include "home/notice_queue.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace nolv::home;
using namespace std::chrono_literals;

namespace {

HomeSnapshot idle()
{
    HomeSnapshot s;
    s.sourceSelected = true;
    s.sourcesEmpty = false;
    return s;
}

} // namespace

TEST(HomeRules, Modes)
{
    struct Case
    {
        const char *mode;
        HomeSnapshot state;
        bool controls, choices;
        const char *start;
        bool startEnabled, stopEnabled, chip, exportMenu;
        const char16_t *status;
    };
    HomeSnapshot running = idle();
    running.running = true;
    HomeSnapshot paused = running;
    paused.paused = true;
    HomeSnapshot review = idle();
    review.reviewMode = true;
    review.hasRows = true;
    HomeSnapshot idleWithRows = idle();
    idleWithRows.hasRows = true;
    HomeSnapshot runningWithRows = running;
    runningWithRows.hasRows = true;
    HomeSnapshot noSource = idle();
    noSource.sourceSelected = false;
    noSource.sourcesEmpty = true;
    // Saved here while the cloud cannot be reached: the status line says so, except while a
    // session records.
    HomeSnapshot reviewCloudBehind = review;
    reviewCloudBehind.cloudBehind = true;
    HomeSnapshot runningCloudBehind = runningWithRows;
    runningCloudBehind.cloudBehind = true;

    const Case cases[] = {
        {"idle", idle(), true, true, "Start", true, false, false, false, u"Idle"},
        {"idle with rows", idleWithRows, true, true, "Start", true, false, false, true, u"Idle"},
        {"no source", noSource, true, true, "Start", false, false, false, false, u"Idle"},
        {"running", runningWithRows, true, false, "Pause", true, true, false, false, u"Recording\u2026"},
        {"paused", paused, true, false, "Resume", true, true, true, false, u"Recording\u2026"},
        {"review", review, false, true, "Start", false, false, false, true, u"Idle"}, // "New transcription" first
        {"review, cloud behind", reviewCloudBehind, false, true, "Start", false, false, false, true, u"Saved on this computer, not in the cloud yet"},
        {"running, cloud behind", runningCloudBehind, true, false, "Pause", true, true, false, false, u"Recording\u2026"},
    };
    for (const Case &c : cases) {
        const HomeRules r = rulesFor(c.state);
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(r.captureControlsVisible, c.controls);
        EXPECT_EQ(r.recordRowVisible, c.controls);
        EXPECT_EQ(r.choicesEnabled, c.choices);
        EXPECT_EQ(r.startLabel, QLatin1String(c.start));
        EXPECT_EQ(r.startEnabled, c.startEnabled);
        EXPECT_EQ(r.stopEnabled, c.stopEnabled);
        EXPECT_EQ(r.pausedChipVisible, c.chip);
        EXPECT_EQ(r.exportMenuVisible, c.exportMenu);
        EXPECT_EQ(r.statusText, QString::fromUtf16(c.status));
        EXPECT_EQ(r.sessionInfoVisible, c.state.running);
    }
    EXPECT_EQ(rulesFor(noSource).sourceHint, QStringLiteral("No audio devices found"));
    EXPECT_EQ(rulesFor(idle()).sourceHint, QString());
}

// Work under way: a second press does nothing, and the buttons say so.
TEST(HomeRules, StartAndStopAreGuarded)
{
    HomeSnapshot starting = idle();
    starting.starting = true;
    const HomeRules whileStarting = rulesFor(starting);
    EXPECT_FALSE(whileStarting.startEnabled);
    EXPECT_TRUE(whileStarting.startBusy);
    EXPECT_FALSE(whileStarting.choicesEnabled);
    EXPECT_FALSE(whileStarting.stopEnabled);

    HomeSnapshot stopping = idle();
    stopping.running = true;
    stopping.stopping = true;
    const HomeRules whileStopping = rulesFor(stopping);
    EXPECT_FALSE(whileStopping.stopEnabled);
    EXPECT_TRUE(whileStopping.stopBusy);
    EXPECT_FALSE(whileStopping.startEnabled); // no Pause while stopping

}

// A stop whose save failed is over, not running: nothing is captured and the transcript waits
// on this computer. The screen says so, and Stop is there only to retry the save.
TEST(HomeRules, AStopWhoseSaveFailedShowsTheTranscriptKeptNotASessionRunning)
{
    HomeSnapshot saveFailed = idle();
    saveFailed.running = true;
    saveFailed.awaitingSave = true;
    saveFailed.hasRows = true;
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "stopped while paused" : "stopped while running");
        saveFailed.paused = paused;
        const HomeRules r = rulesFor(saveFailed);
        EXPECT_EQ(r.statusText, QStringLiteral("Not saved yet, kept on this computer"));
        EXPECT_EQ(r.statusTone, QStringLiteral("warning"));
        EXPECT_FALSE(r.sessionInfoVisible); // no level meter, no clock standing still
        EXPECT_FALSE(r.pausedChipVisible);
        EXPECT_FALSE(r.startVisible);       // no disabled "Pause"
        EXPECT_FALSE(r.startEnabled);
        EXPECT_EQ(r.stopLabel, QStringLiteral("Retry save"));
        EXPECT_TRUE(r.stopEnabled);
        EXPECT_FALSE(r.stopBusy);
        EXPECT_FALSE(r.choicesEnabled);
        EXPECT_TRUE(r.exportMenuVisible);   // the rows can be kept in a file meanwhile
    }
    // While the retry runs, and once the save went through.
    saveFailed.stopping = true;
    EXPECT_TRUE(rulesFor(saveFailed).stopBusy);
    EXPECT_FALSE(rulesFor(saveFailed).stopEnabled);
    HomeSnapshot running = idle();
    running.running = true;
    EXPECT_EQ(rulesFor(running).stopLabel, QStringLiteral("Stop"));
    EXPECT_EQ(rulesFor(running).statusTone, QStringLiteral("active"));
    EXPECT_TRUE(rulesFor(running).startVisible);
}

TEST(HomeRules, LanguageTable)
{
    const QList<Language> &table = languageTable();
    QStringList pairs;
    for (const Language &l : table)
        pairs << l.label + u'=' + l.code;
    EXPECT_EQ(pairs.join(u' '), QStringLiteral("Auto=auto Arabic=ar Chinese=zh English=en French=fr German=de Japanese=ja Korean=ko "
                                               "Russian=ru Spanish=es"));
    EXPECT_EQ(languageIndex(QStringLiteral("ja")), 6);
    EXPECT_EQ(languageIndex(QStringLiteral("xx")), 0);
}

TEST(Notices, EachShowsForItsTimeAndTheNextReplacesIt)
{
    NoticeQueue notices;
    notices.setDuration(2s);
    QSignalSpy changed(&notices, &NoticeQueue::changed);
    notices.show(QStringLiteral("Paused"));
    EXPECT_TRUE(notices.visible());
    nolv::test::waitUntil([] { return false; }, 1200ms);
    notices.show(QStringLiteral("Resumed"));
    EXPECT_EQ(notices.text(), QStringLiteral("Resumed"));
    nolv::test::waitUntil([] { return false; }, 1200ms);
    EXPECT_TRUE(notices.visible()); // past the first one's time: the second has its own
    EXPECT_TRUE(nolv::test::waitUntil([&] { return !notices.visible(); }, 5s));
    EXPECT_EQ(changed.size(), 3);
}
