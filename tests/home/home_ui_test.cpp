// The whole application under a real display (Xvfb): sign in locally, capture an application
// playing speech-like audio, see rows appear, stop, and find the transcript document and the
// uploaded recording in the emulators. The speech service is the fake, on loopback.
#include "audio_fixture.h"
#include "fake_google.h"
#include "fake_realtime_service.h"
#include "support/await.h"
#include "support/emulator_accounts.h"
#include "support/emulators.h"
#include "support/quick_find.h"

#include "app_services.h"
#include "capture/capture_plugin.h"
#include "cloud/auth/firebase_auth.h"
#include "cloud/auth/memory_refresh_token_store.h"
#include "cloud/firestore/firestore.h"
#include "cloud/storage/storage.h"
#include "home/home_state.h"
#include "home/notice_queue.h"
#include "signin/login_page_state.h"
#include "startup.h"
#include "transcript/transcript_view.h"

#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace nolv;
using namespace nolv::test;
using namespace std::chrono_literals;

namespace {

const QString kApp = QStringLiteral("nolv-ui-speaker");

class HomeUiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("PULSE_SERVER")) << "run through ctest (pulse fixture)";
        emulators.wipe();
        capture::CapturePlugin::registerPlugin(); // as main() does
        qputenv("OPENAI_API_KEY", "sk-ui-test");
        service.autoTranscribe = true;
        env::Settings settings = emulators.settings();
        settings.realtimeBaseUrl = service.baseUrl();
        services = std::make_unique<app::AppServices>(settings, std::make_shared<cloud::MemoryRefreshTokenStore>(), browser.opener());
        services->setDataDirectory(data.path());
        startup = std::make_unique<app::Startup>(*services);
        await(startup->run(engine));
    }

    QObject *root() { return engine.rootObjects().isEmpty() ? nullptr : engine.rootObjects().first(); }
    QQuickItem *shown(const char *name) { return test::findVisible<QQuickItem>(root(), QString::fromLatin1(name)); }
    QQuickWindow *window() { return qobject_cast<QQuickWindow *>(root()); }

    // A real click in the middle of a control.
    void click(QQuickItem *item)
    {
        ASSERT_TRUE(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window(), Qt::LeftButton, {}, centre.toPoint());
    }

    // With NOLV_SCREENSHOT_DIR set, saves what the window shows as <dir>/home-<mode>.png.
    void screenshot(const char *mode)
    {
        const QString dir = qEnvironmentVariable("NOLV_SCREENSHOT_DIR");
        if (dir.isEmpty() || !window())
            return;
        QTest::qWait(400); // animations settle
        window()->grabWindow().save(dir + QStringLiteral("/home-") + QLatin1String(mode) + QStringLiteral(".png"));
    }

    // About twenty seconds of speech with pauses between the sentences.
    QString longSpeech()
    {
        const QString path = data.filePath(QStringLiteral("speech.wav"));
        QString text;
        for (int i = 0; i < 6; ++i)
            text += QStringLiteral("This is the test speaker, reading sentence number %1 aloud. ").arg(i + 1);
        QProcess espeak;
        espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-g"), QStringLiteral("20"), QStringLiteral("-w"), path, text});
        espeak.waitForFinished(60000);
        return path;
    }

    void signInLocally()
    {
        ASSERT_TRUE(waitUntil([&] { return shown("loginPage"); }, 30s));
        screenshot("signedout");
        auto *page = shown("loginPage")->findChild<signin::LoginPageState *>();
        ASSERT_TRUE(page);
        page->handleGoogle();
        ASSERT_TRUE(waitUntil([&] { return !browser.lastOpened.isEmpty(); }, 10s));
        ASSERT_EQ(await(browser.get(browser.lastOpened)).status, 200);
        QUrl choose = browser.lastOpened;
        QUrlQuery query(choose);
        query.addQueryItem(QStringLiteral("name"), QStringLiteral("Ada"));
        query.addQueryItem(QStringLiteral("email"), QStringLiteral("ada@example.com"));
        choose.setPath(QStringLiteral("/choose"));
        choose.setQuery(query);
        ASSERT_EQ(await(browser.get(choose)).status, 200);
        ASSERT_TRUE(waitUntil([&] { return shown("homePage"); }, 30s));
    }

    Emulators emulators = Emulators::running();
    QTemporaryDir data;
    FakeRealtimeService service;
    AudioFixture audio;
    FakeBrowser browser;
    std::unique_ptr<app::AppServices> services;
    std::unique_ptr<app::Startup> startup;
    QQmlApplicationEngine engine; // after the services: the screens go first
};

} // namespace

TEST_F(HomeUiTest, SignInCaptureAPlayingApplicationStopAndFindItSaved)
{
    signInLocally();
    auto *home = shown("homePage")->property("home").value<home::HomeState *>();
    ASSERT_TRUE(home);
    EXPECT_TRUE(shown("transcriptArea"));
    EXPECT_TRUE(shown("readyText"));
    EXPECT_EQ(shown("sidebarStatus")->property("text").toString(), QStringLiteral("Idle"));

    // The player appears in the source list; the user picks it and ticks "Record".
    audio.play(kApp, longSpeech());
    ASSERT_TRUE(waitUntil([&] { return home->sourceLabels().contains(kApp); }, 30s));
    home->chooseSource(int(home->sourceLabels().indexOf(kApp)));
    click(shown("recordCheckBox"));
    ASSERT_TRUE(home->recordChecked());
    screenshot("idle");

    click(shown("startButton"));
    ASSERT_TRUE(waitUntil([&] { return home->startLabel() == QLatin1String("Pause"); }, 60s)) << home->notesText().toStdString();
    EXPECT_TRUE(shown("levelMeter"));
    EXPECT_FALSE(shown("sourceChooser")->isEnabled());
    EXPECT_EQ(shown("sidebarStatus")->property("text").toString(), QStringLiteral("Recording\u2026"));
    ASSERT_TRUE(waitUntil([&] { return home->transcript()->rows()->count() >= 2; }, 60s));
    EXPECT_FALSE(shown("readyText"));
    screenshot("running");

    click(shown("startButton")); // Pause
    ASSERT_TRUE(waitUntil([&] { return shown("pausedChip"); }, 10s));
    EXPECT_EQ(shown("startButton")->property("text").toString(), QStringLiteral("Resume"));
    screenshot("paused");
    click(shown("startButton")); // Resume
    ASSERT_TRUE(waitUntil([&] { return !shown("pausedChip"); }, 10s));

    click(shown("stopButton"));
    ASSERT_TRUE(waitUntil([&] { return !shown("captureControls"); }, 60s)); // review
    EXPECT_TRUE(shown("exportMenuButton"));
    EXPECT_EQ(shown("sidebarStatus")->property("text").toString(), QStringLiteral("Idle"));

    // The document, with the rows on screen, and the recording, uploaded.
    const std::optional<cloud::User> user = services->auth().currentUser();
    ASSERT_TRUE(user);
    const auto documents = await(services->firestore().query(QStringLiteral("users/") + user->uid + QStringLiteral("/transcriptions"),
                                                             QStringLiteral("title"), cloud::FieldValue(QStringLiteral("New Transcription"))));
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].value(QStringLiteral("segments")).toArray().size(), size_t(home->transcript()->rows()->count()));
    const QString stamp = documents[0].value(QStringLiteral("recordingStamp")).toString();
    ASSERT_EQ(stamp.size(), 13);
    const QString statusPath = QStringLiteral("users/") + user->uid + QStringLiteral("/recordings/") + stamp;
    ASSERT_TRUE(waitUntil([&] { return await(services->firestore().get(statusPath)).value(QStringLiteral("status")).toString() == QLatin1String("uploaded"); },
                          60s));
    const auto metadata = await(services->storage().metadata(documents[0].value(QStringLiteral("recordingSrcPath")).toString()));
    EXPECT_GT(metadata.size, 44 + 48000);

    // The saved transcription is listed in the sidebar; opening it shows its rows with the
    // recording in the inline player.
    const QString docId = documents[0].id;
    ASSERT_TRUE(waitUntil([&] { return shown(qPrintable(QStringLiteral("transcriptionTile_") + docId)); }, 30s));
    const qsizetype rows = home->transcript()->rows()->count();
    click(shown("sidebarPlace")->findChild<QQuickItem *>(QStringLiteral("newTranscriptionStrip")));
    ASSERT_TRUE(waitUntil([&] { return shown("captureControls") && shown("readyText"); }, 30s));
    click(shown(qPrintable(QStringLiteral("transcriptionTile_") + docId)));
    ASSERT_TRUE(waitUntil([&] { return !shown("captureControls") && home->transcript()->rows()->count() == rows; }, 30s));
    // The recording is looked up and loaded: the player bar, or (where this machine's media
    // backend cannot load it in time) a notice that says so; the rows stay either way.
    ASSERT_TRUE(waitUntil([&] { return shown("playerBar") || home->notices()->text().startsWith(QStringLiteral("The recording could not be played")); }, 60s));
    EXPECT_EQ(home->transcript()->rows()->count(), rows);
    EXPECT_TRUE(shown("exportMenuButton"));
    screenshot("review");
}
