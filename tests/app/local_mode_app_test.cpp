// The application in local mode, started as main() starts it, with no cloud project and no
// emulators (none runs for this test): the home screen opens at once for the computer's user,
// a recorded session lands in the library on this computer with its recording in the local
// recordings folder, where the player, re-transcription and deletion find it, and a restart
// shows the same library. The speech service is the fake, on loopback; audio comes from the
// private audio server.
#include "audio_fixture.h"
#include "fake_google.h"
#include "fake_realtime_service.h"
#include "support/await.h"
#include "support/quick_find.h"

#include "app_services.h"
#include "capture/capture_plugin.h"
#include "cloud/auth/memory_refresh_token_store.h"
#include "cloud/model/paths.h"
#include "home/home_services.h"
#include "home/home_state.h"
#include "player/inline_player.h"
#include "retranscribe/background_retranscriber.h"
#include "sidebar/sidebar.h"
#include "signin/auth_service.h"
#include "signin/local_profile.h"
#include "startup.h"
#include "store/library_hub.h"
#include "support/test_files.h"
#include "transcript/transcript_view.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace nolv;
using namespace nolv::test;
using namespace std::chrono_literals;

namespace {

const QString kApp = QStringLiteral("nolv-local-speaker");

class LocalModeAppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("PULSE_SERVER")) << "run through ctest (pulse fixture)";
        // Every folder the application keeps things in (library, recordings, queues,
        // preferences) lies under the data home.
        qputenv("XDG_DATA_HOME", QFile::encodeName(sandbox.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(sandbox.filePath(QStringLiteral("config"))));
        qputenv("OPENAI_API_KEY", "sk-local-test");
        // As main() does: the names make the folders "<data home>/nolv/nolv".
        QCoreApplication::setApplicationName(QStringLiteral("nolv"));
        QCoreApplication::setOrganizationName(QStringLiteral("nolv"));
        capture::CapturePlugin::registerPlugin();
        service.autoTranscribe = true;
    }

    // Starts the application as main() does, on the deployment settings of a copy built
    // without a cloud project, run with no emulator variables.
    void start()
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("NOLV_FIREBASE_PROJECT_ID"), QString());
        env::Settings settings = env::Settings::fromEnvironment(environment);
        settings.realtimeBaseUrl = service.baseUrl();
        services = std::make_unique<app::AppServices>(settings, std::make_shared<cloud::MemoryRefreshTokenStore>(), browser.opener());
        startup = std::make_unique<app::Startup>(*services);
        engine = std::make_unique<QQmlApplicationEngine>();
        await(startup->run(*engine));
    }

    // As at quit: the screens, then the services.
    void stop()
    {
        engine.reset();
        startup.reset();
        services.reset();
    }

    QObject *root() { return engine && !engine->rootObjects().isEmpty() ? engine->rootObjects().first() : nullptr; }
    QQuickItem *shown(const QString &name) { return test::findVisible<QQuickItem>(root(), name); }
    QQuickItem *shown(const char *name) { return shown(QString::fromLatin1(name)); }
    home::HomeState *homeState() { return shown("homePage") ? shown("homePage")->property("home").value<home::HomeState *>() : nullptr; }
    store::Library &library() { return *services->libraries().current(); }

    void click(QQuickItem *item)
    {
        ASSERT_TRUE(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(qobject_cast<QQuickWindow *>(root()), Qt::LeftButton, {}, centre.toPoint());
    }

    QString recordingsFolder() const { return sandbox.filePath(QStringLiteral("data/nolv/nolv/recordings")); }
    QStringList recordingFiles() const { return QDir(recordingsFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    // About fifteen seconds of speech with pauses between the sentences.
    QString speech()
    {
        const QString path = sandbox.filePath(QStringLiteral("speech.wav"));
        QString text;
        for (int i = 0; i < 4; ++i)
            text += QStringLiteral("This is the test speaker, reading sentence number %1 aloud. ").arg(i + 1);
        QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-g"), QStringLiteral("20"), QStringLiteral("-w"), path, text});
        return path;
    }

    QTemporaryDir sandbox;
    FakeRealtimeService service;
    AudioFixture audio;
    FakeBrowser browser;
    std::unique_ptr<app::AppServices> services;
    std::unique_ptr<app::Startup> startup;
    std::unique_ptr<QQmlApplicationEngine> engine; // reset before the services: the screens go first
};

} // namespace

TEST_F(LocalModeAppTest, OpensHomeForTheComputerUserAndKeepsEverythingOnThisComputer)
{
    start();
    ASSERT_TRUE(services->isLocal());
    // Home at once: no login page, no sign-in in a browser.
    ASSERT_TRUE(waitUntil([&] { return shown("homePage"); }, 10s));
    EXPECT_FALSE(shown("loginPage"));
    EXPECT_TRUE(browser.lastOpened.isEmpty());
    const std::optional<cloud::User> user = services->authService()->currentUser();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->uid, QStringLiteral("local"));
    EXPECT_EQ(user->displayName, signin::LocalProfile::computerUserName());
    home::HomeState *home = homeState();
    ASSERT_TRUE(home);
    EXPECT_FALSE(home->signOutOffered());
    // Nothing of the cloud path: no upload queue, no Storage for the screens, no sync.
    EXPECT_EQ(services->uploader(), nullptr);
    EXPECT_EQ(services->homeServices()->storage, nullptr);
    EXPECT_EQ(services->libraries().companion(), nullptr);
    EXPECT_EQ(library().filePath(), sandbox.filePath(QStringLiteral("data/nolv/nolv/library/local.sqlite")));

    // A recorded session.
    audio.play(kApp, speech());
    ASSERT_TRUE(waitUntil([&] { return home->sourceLabels().contains(kApp); }, 30s));
    home->chooseSource(int(home->sourceLabels().indexOf(kApp)));
    home->setRecord(true);
    home->pressStart();
    ASSERT_TRUE(waitUntil([&] { return home->startLabel() == QLatin1String("Pause"); }, 60s)) << home->notesText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return home->transcript()->rows()->count() >= 2; }, 60s));
    audio.stopAll();
    home->pressStop();
    ASSERT_TRUE(waitUntil([&] { return !home->captureControlsVisible(); }, 60s)) << home->notesText().toStdString(); // review
    const int rows = int(home->transcript()->rows()->count());

    // In the library, its recording in the folder under its local name, and its MP3 made
    // beside it.
    const QList<store::TranscriptSummary> saved = library().summaries();
    ASSERT_EQ(saved.size(), 1);
    const QString docId = saved[0].id;
    const cloud::FieldMap fields = *library().fields(docId);
    const QString stamp = cloud::fieldOf(fields, QLatin1String("recordingStamp")).toString();
    ASSERT_EQ(stamp.size(), 13);
    const QString wav = QStringLiteral("rec_%1.wav").arg(stamp), mp3 = QStringLiteral("rec_%1.mp3").arg(stamp);
    EXPECT_EQ(cloud::fieldOf(fields, QLatin1String("recordingSrcPath")).toString(), QStringLiteral("users/local/recordings_src/") + wav);
    EXPECT_EQ(library().transcript(docId)->rows.size(), rows);
    ASSERT_TRUE(waitUntil([&] { return recordingFiles() == QStringList{mp3, wav}; }, 60s)) << recordingFiles().join(u' ').toStdString();
    EXPECT_GT(QFileInfo(recordingsFolder() + u'/' + wav).size(), 44 + 48000);

    // Opened from the sidebar, it plays its MP3 from the folder.
    home->newTranscription();
    ASSERT_TRUE(waitUntil([&] { return home->captureControlsVisible(); }, 10s));
    const QString tile = QStringLiteral("transcriptionTile_") + docId;
    ASSERT_TRUE(waitUntil([&] { return shown(tile); }, 10s));
    click(shown(tile));
    ASSERT_TRUE(waitUntil([&] { return !home->captureControlsVisible() && home->transcript()->rows()->count() == rows; }, 30s));
    ASSERT_TRUE(waitUntil([&] { return home->player()->barShown(); }, 60s)) << home->notesText().toStdString();
    EXPECT_EQ(home->player()->playbackUrl(), QUrl::fromLocalFile(recordingsFolder() + u'/' + mp3));

    // Re-transcription reads the same files.
    const retranscribe::RecordingAccess &recordings = services->retranscriber()->recordings();
    const QString copy = sandbox.filePath(QStringLiteral("copy.mp3"));
    EXPECT_TRUE(await(recordings.exists(QStringLiteral("users/local/recordings/") + mp3)));
    EXPECT_EQ(await(recordings.download(QStringLiteral("users/local/recordings/") + mp3, copy)), QFileInfo(recordingsFolder() + u'/' + mp3).size());
    EXPECT_FALSE(await(recordings.exists(QStringLiteral("users/local/recordings/rec_1000000000000.mp3"))));

    home->sidebar()->rename(docId, QStringLiteral("Kept here"));
    EXPECT_EQ(library().summary(docId)->displayTitle, QStringLiteral("Kept here"));

    // A restart shows the same library.
    stop();
    start();
    ASSERT_TRUE(waitUntil([&] { return shown("homePage"); }, 10s));
    home = homeState();
    ASSERT_TRUE(home);
    ASSERT_TRUE(waitUntil([&] { return shown(tile); }, 10s));
    EXPECT_EQ(library().summaries().size(), 1);
    EXPECT_EQ(library().summary(docId)->displayTitle, QStringLiteral("Kept here"));
    EXPECT_EQ(library().transcript(docId)->rows.size(), rows);

    // Deleting it removes its recording files too.
    home->sidebar()->deleteTranscription(docId);
    EXPECT_TRUE(library().summaries().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return !shown(tile); }, 10s));
    EXPECT_TRUE(recordingFiles().isEmpty()) << recordingFiles().join(u' ').toStdString();
}

// A session killed while recording comes back at the next start as an interrupted
// transcription whose recording takes its local name and gets its MP3, like a finished one.
TEST_F(LocalModeAppTest, AnInterruptedSessionComesBackWithItsRecordingKeptHere)
{
    const auto stamp = *cloud::model::RecordingStamp::parse(u"1765000000123");
    QString draftId;
    {
        store::Library::Options options;
        options.dataDirectory = sandbox.filePath(QStringLiteral("data/nolv/nolv"));
        options.uid = QStringLiteral("local");
        options.mode = store::Library::Mode::Local;
        const auto library = store::Library::open(options);
        cloud::model::NewTranscript session;
        session.languageCode = QStringLiteral("en");
        session.recordingStamp = stamp;
        draftId = library->beginDraft(session);
        library->appendDraftRow(draftId, {0, 900, QStringLiteral("Cut short"), std::nullopt});
    }
    // The recording as a kill leaves it: a header still zeroed, then a second of audio.
    QByteArray audio(44, '\0');
    for (int i = 0; i < 24000; ++i)
        audio += i % 48 < 24 ? QByteArray("\x00\x20", 2) : QByteArray("\x00\xe0", 2);
    QDir().mkpath(recordingsFolder());
    test::writeFileBytes(recordingsFolder() + QStringLiteral("/nolv_1765000000123.wav"), audio);

    start();
    ASSERT_TRUE(waitUntil([&] { return shown("homePage"); }, 10s));
    const std::optional<store::TranscriptSummary> saved = library().summary(draftId);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->displayTitle.startsWith(QStringLiteral("Interrupted transcription of "))) << saved->displayTitle.toStdString();
    EXPECT_TRUE(waitUntil([&] { return shown(QStringLiteral("transcriptionTile_") + draftId); }, 10s));
    EXPECT_TRUE(waitUntil([&] { return recordingFiles() == QStringList{QStringLiteral("rec_1765000000123.mp3"), QStringLiteral("rec_1765000000123.wav")}; }, 60s))
        << recordingFiles().join(u' ').toStdString();
}
