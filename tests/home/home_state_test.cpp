// The home screen's state with its parts: sources, languages, notes, the profile menu, a new
// transcription, and closing. (Running modes are driven end to end by the UI test.)
#include "fake_realtime_service.h"
#include "support/await.h"

#include "home/home_services.h"
#include "home/home_state.h"
#include "home/notice_queue.h"
#include "session/live_session.h"
#include "signin/auth_service.h"
#include "signin/local_profile.h"
#include "transcript/transcript_view.h"

#include "update/update_checks.h"
#include "update/updater.h"

#include <QNetworkAccessManager>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace nolv;
using namespace nolv::home;
using namespace nolv::test;
using namespace std::chrono_literals;

namespace {

class HomeStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        services.apiKey = [] { return QString(); };
        services.listSources = []() -> QCoro::Task<capture::AudioSourceList> {
            co_return capture::AudioSourceList{{QStringLiteral("app:Music"), QStringLiteral("Music")},
                                               {QStringLiteral("system:default"), QStringLiteral("System Audio")}};
        };
        state.setServices(&services);
        ASSERT_TRUE(waitUntil([&] { return state.sourceLabels().size() == 2; }));
    }

    HomeServices services;
    HomeState state;
};

} // namespace

TEST_F(HomeStateTest, ChoicesBeforeAStart)
{
    EXPECT_EQ(state.sourceLabels(), (QStringList{QStringLiteral("System Audio (Default)"), QStringLiteral("Music")}));
    EXPECT_EQ(state.sourceIndex(), 0);
    EXPECT_EQ(state.startLabel(), QStringLiteral("Start"));
    EXPECT_TRUE(state.startEnabled());
    EXPECT_FALSE(state.stopEnabled());
    EXPECT_TRUE(state.transcript()->showsReadyText());

    state.chooseSource(1);
    EXPECT_EQ(state.sourceLabels()[1], QStringLiteral("Music"));
    EXPECT_EQ(state.sourceIndex(), 1);
    state.chooseLanguage(3);
    EXPECT_EQ(state.languageIndex(), 3);
    EXPECT_EQ(state.session()->languageCode(), QStringLiteral("en"));
    state.setRecord(true);
    EXPECT_TRUE(state.recordChecked());

}

// Pressing Start without a key never does nothing visible: the notes say why.
TEST_F(HomeStateTest, AStartThatCannotRunTellsWhyAndANewTranscriptionClearsIt)
{
    state.chooseSource(1);
    state.pressStart();
    ASSERT_TRUE(waitUntil([&] { return state.notesVisible(); }));
    EXPECT_EQ(state.notesText(), QStringLiteral("[error] Missing OPENAI_API_KEY in env/.env.local"));
    EXPECT_EQ(state.startLabel(), QStringLiteral("Start"));
    EXPECT_TRUE(state.startEnabled()); // can be pressed again

    state.transcript()->appendRow(TranscriptRow{0, 1000, QStringLiteral("left from before"), std::nullopt});
    EXPECT_TRUE(state.exportMenuVisible());
    await(state.openNewTranscription());
    EXPECT_FALSE(state.notesVisible());
    EXPECT_TRUE(state.transcript()->showsReadyText());
    EXPECT_FALSE(state.exportMenuVisible());
    EXPECT_EQ(state.sourceIndex(), 0); // back to the whole output
}

// The updater is configured at set-up (the first-launch check runs once per machine) and a
// check on request tells its outcome; the feed here is a closed loopback port.
TEST(HomeStateUpdates, FirstLaunchCheckOnceAndACheckOnRequestTellsItsFailure)
{
    QTemporaryDir dir;
    QSettings preferences(dir.filePath(QStringLiteral("preferences.ini")), QSettings::IniFormat);
    QNetworkAccessManager network;
    update::Updater updater(&network, &preferences, {});
    HomeServices services;
    services.updater = &updater;
    services.preferences = &preferences;
    services.updateFeedUrl = QUrl(QStringLiteral("http://127.0.0.1:9/appcast-linux.xml"));

    auto first = std::make_unique<HomeState>();
    first->setServices(&services);
    ASSERT_TRUE(waitUntil([&] { return preferences.value(QLatin1String(update::UpdateChecks::kFirstCheckDoneKey)).toBool(); }, 20s));
    EXPECT_TRUE(updater.nextScheduledCheck().has_value());
    first.reset();

    HomeState state;
    QStringList shown;
    QObject::connect(state.notices(), &NoticeQueue::changed, [&] {
        if (state.notices()->visible())
            shown << state.notices()->text();
    });
    state.setServices(&services);
    const QVariantList entries = state.profileEntries();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].toMap()[QStringLiteral("text")].toString(), QStringLiteral("Check for updates"));
    EXPECT_EQ(entries[1].toMap()[QStringLiteral("text")].toString(), QStringLiteral("Sign out"));
    EXPECT_EQ(entries[1].toMap()[QStringLiteral("value")].toString(), QStringLiteral("signout"));
    state.selectProfileEntry(QStringLiteral("nothing"));
    state.selectProfileEntry(entries[0].toMap()[QStringLiteral("value")].toString());
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 2; }, 20s));
    EXPECT_EQ(shown[0], QStringLiteral("Checking for updates\u2026"));
    EXPECT_TRUE(shown[1].startsWith(QStringLiteral("Update check failed: "))) << shown[1].toStdString();
}

// Local mode has one profile and no account: its menu offers no "Sign out", and asking for it
// anyway changes nothing.
TEST(HomeStateLocalMode, TheProfileMenuOffersNoSignOut)
{
    signin::LocalProfile profile(QStringLiteral("Ada Lovelace"));
    signin::AuthService auth(profile);
    HomeServices services;
    services.authService = &auth;
    HomeState state;
    state.setServices(&services);
    ASSERT_TRUE(waitUntil([&] { return state.signedIn(); }));
    EXPECT_FALSE(state.signOutOffered());
    const QVariantList entries = state.profileEntries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].toMap()[QStringLiteral("value")].toString(), QStringLiteral("checkUpdate"));

    QSignalSpy signedIn(&state, &HomeState::signedInChanged);
    state.selectProfileEntry(QStringLiteral("signout"));
    QTest::qWait(50);
    EXPECT_TRUE(state.signedIn());
    EXPECT_TRUE(signedIn.isEmpty());
    EXPECT_TRUE(auth.currentUser().has_value());
}

TEST_F(HomeStateTest, ClosingWithoutASessionGoesAheadAtOnce)
{
    QSignalSpy closing(&state, &HomeState::closeAllowed);
    state.requestClose();
    // Never from inside the call: the window asks from its own close handler, where Qt
    // refuses a second close.
    EXPECT_EQ(closing.size(), 0);
    EXPECT_TRUE(waitUntil([&] { return closing.size() == 1; }));
}

// "New transcription", sign-out and closing the window while Start still waits for the
// service: the start is cancelled, and afterwards nothing is starting or running.
TEST(HomeStateStarting, LeavingTheScreenWhileStartingCancelsTheStart)
{
    test::FakeRealtimeService service;
    service.greeting = test::FakeRealtimeService::Greeting::Silent;
    HomeServices services;
    services.apiKey = [] { return QStringLiteral("sk-test"); };
    services.worker = realtime::WorkerConfig{service.baseUrl(), {}};
    services.listSources = []() -> QCoro::Task<capture::AudioSourceList> {
        co_return capture::AudioSourceList{{QStringLiteral("system:default"), QStringLiteral("System Audio")}};
    };
    const std::vector<std::pair<const char *, std::function<void(HomeState &)>>> leaving = {
        {"new transcription", [](HomeState &state) { await(state.openNewTranscription(), 30s); }},
        {"sign-out", [](HomeState &state) { await(state.signOut(), 30s); }},
        {"closing",
         [](HomeState &state) {
             QSignalSpy closing(&state, &HomeState::closeAllowed);
             state.requestClose();
             ASSERT_TRUE(waitUntil([&] { return closing.size() == 1; }, 30s));
         }},
    };
    for (const auto &[what, leave] : leaving) {
        SCOPED_TRACE(what);
        HomeState state;
        state.setServices(&services);
        ASSERT_TRUE(waitUntil([&] { return state.startEnabled(); }));
        const int connections = service.connectionCount();
        state.pressStart();
        ASSERT_TRUE(waitUntil([&] { return service.connectionCount() > connections && service.clientConnected(); }, 30s));
        ASSERT_TRUE(state.session()->starting());
        leave(state);
        EXPECT_FALSE(state.session()->starting());
        EXPECT_FALSE(state.session()->running());
        EXPECT_TRUE(waitUntil([&] { return !service.clientConnected(); }, 10s)); // the worker ended
    }
}
