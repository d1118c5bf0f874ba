// The whole application under a real display (Xvfb): sign in locally, capture an application
// playing speech-like audio, see rows appear, stop, and find the transcript in the user's
// library, then (brought there by sync) the transcript document and the uploaded recording in
// the emulators. The speech service is the fake, on loopback.
#include "audio_fixture.h"
#include "fake_google.h"
#include "fake_realtime_service.h"
#include "support/await.h"
#include "support/emulator_accounts.h"
#include "support/emulators.h"
#include "support/markup_probe.h"
#include "support/quick_find.h"
#include "support/tcp_gate.h"
#include "support/test_library.h"
#include "support/x_desktop.h"

#include "app_services.h"
#include "captions/caption_overlay.h"
#include "capture/capture_plugin.h"
#include "cloud/auth/firebase_auth.h"
#include "cloud/auth/memory_refresh_token_store.h"
#include "cloud/firestore/firestore.h"
#include "cloud/model/paths.h"
#include "cloud/storage/storage.h"
#include "home/home_state.h"
#include "home/notice_queue.h"
#include "sidebar/sidebar.h"
#include "signin/login_page_state.h"
#include "startup.h"
#include "store/library_hub.h"
#include "transcript/transcript_view.h"

#include <QAccessible>
#include <QProcess>
#include <QSignalSpy>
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
        if (gateFirestore)
            settings.emulators.firestore = QStringLiteral("127.0.0.1:%1").arg(firestoreGate.port());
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
        // The sign-in ends once the profile document is written; a test that ended before would
        // leave that attempt running over services that are gone.
        const QString uid = services->auth().currentUser()->uid;
        ASSERT_TRUE(waitUntil([&] {
            try {
                await(services->firestore().get(cloud::model::userDocPath(uid)));
                return true;
            } catch (...) {
                return false;
            }
        }, 30s));
    }

    home::HomeState *homeState() { return shown("homePage") ? shown("homePage")->property("home").value<home::HomeState *>() : nullptr; }
    QString sidebarStatus() { return shown("sidebarStatus") ? shown("sidebarStatus")->property("text").toString() : QString(); }

    // Plays speech as an application, picks it and starts; returns once `rows` rows are shown.
    void startRecording(home::HomeState *home, int rows)
    {
        audio.play(kApp, longSpeech());
        ASSERT_TRUE(waitUntil([&] { return home->sourceLabels().contains(kApp); }, 30s));
        home->chooseSource(int(home->sourceLabels().indexOf(kApp)));
        click(shown("startButton"));
        ASSERT_TRUE(waitUntil([&] { return home->startLabel() == QLatin1String("Pause"); }, 60s)) << home->notesText().toStdString();
        ASSERT_TRUE(waitUntil([&] { return home->transcript()->rows()->count() >= rows; }, 60s));
    }

    // A saved transcription of the signed-in user, as another computer would have made it.
    QString putTranscript(const QString &text)
    {
        const std::optional<cloud::User> user = services->auth().currentUser();
        const QString docId = cloud::Firestore::newDocumentId();
        const cloud::FieldMap segment{{QStringLiteral("startMs"), qint64(0)}, {QStringLiteral("endMs"), qint64(1500)}, {QStringLiteral("text"), text}};
        await(services->firestore().set(QStringLiteral("users/%1/transcriptions/%2").arg(user->uid, docId),
                                        {{QStringLiteral("title"), text},
                                         {QStringLiteral("createdAt"), cloud::Timestamp{QDateTime::currentSecsSinceEpoch(), 0}},
                                         {QStringLiteral("segments"), cloud::FieldArray{segment}}}));
        return docId;
    }

    // The visible items that draw a text (Text, Label, TextEdit and the like) containing
    // `text`, the window's popups included.
    QList<QQuickItem *> itemsShowing(const QString &text)
    {
        QList<QQuickItem *> found;
        QQuickItem *top = window()->contentItem();
        while (top->parentItem())
            top = top->parentItem();
        QList<QQuickItem *> pending{top};
        while (!pending.isEmpty()) {
            QQuickItem *item = pending.takeFirst();
            if (!item->isVisible())
                continue;
            const QVariant shown = item->property("text");
            if (item->property("textFormat").isValid() && shown.toString().contains(text))
                found << item;
            pending += item->childItems();
        }
        return found;
    }

    Emulators emulators = Emulators::running();
    // With gateFirestore set before SetUp, the application reaches Firestore through a gate
    // that can play a network fault.
    bool gateFirestore = false;
    TcpGate firestoreGate{quint16(emulators.firestoreHost.section(u':', 1).toUInt())};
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

    // The document, with the rows on screen, brought to the cloud; the recording, uploaded.
    const std::optional<cloud::User> user = services->auth().currentUser();
    ASSERT_TRUE(user);
    std::vector<cloud::Document> documents;
    ASSERT_TRUE(waitUntil([&] {
        documents = await(services->firestore().query(QStringLiteral("users/") + user->uid + QStringLiteral("/transcriptions"),
                                                      QStringLiteral("title"), cloud::FieldValue(QStringLiteral("New Transcription"))));
        return !documents.empty();
    }, 30s));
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

// A stop whose save fails (the library cannot write, as on a full disk): the screen shows a
// transcript kept on this computer, not a session still running, and Stop retries the save.
TEST_F(HomeUiTest, AFailedSaveShowsTheTranscriptKeptAndStopRetriesIt)
{
    signInLocally();
    home::HomeState *home = homeState();
    ASSERT_TRUE(home);
    startRecording(home, 1);

    const QString file = services->libraries().current()->filePath();
    setWritesFailing(file, QStringLiteral("transcripts"), true);
    audio.stopAll();
    click(shown("stopButton"));
    ASSERT_TRUE(waitUntil([&] { return home->notesText().contains(QStringLiteral("Save failed: ")); }, 90s));
    ASSERT_TRUE(waitUntil([&] { return !home->stopBusy(); }, 10s));
    EXPECT_EQ(sidebarStatus(), QStringLiteral("Not saved yet, kept on this computer"));
    EXPECT_TRUE(home->notesText().contains(QStringLiteral("kept on this computer and not saved yet"))) << home->notesText().toStdString();
    EXPECT_FALSE(shown("startButton")); // no disabled "Pause"
    EXPECT_FALSE(shown("levelMeter"));
    EXPECT_FALSE(shown("elapsedTime"));
    EXPECT_EQ(shown("stopButton")->property("text").toString(), QStringLiteral("Retry save"));
    EXPECT_TRUE(shown("stopButton")->isEnabled());
    EXPECT_TRUE(shown("exportMenuButton"));
    screenshot("save-failed");
    // The notes show the whole of a long note (it wraps), not its first line only.
    EXPECT_GT(shown("notesText")->property("lineCount").toInt(), 1);
    EXPECT_EQ(shown("notesStrip")->height(), shown("notesStrip")->implicitHeight());

    setWritesFailing(file, QStringLiteral("transcripts"), false);
    click(shown("stopButton"));
    ASSERT_TRUE(waitUntil([&] { return !shown("captureControls"); }, 90s)) << home->notesText().toStdString(); // review
    EXPECT_EQ(sidebarStatus(), QStringLiteral("Idle"));
    EXPECT_EQ(services->libraries().current()->summaries().size(), 1);
}

class HomeUiGatedTest : public HomeUiTest
{
protected:
    HomeUiGatedTest() { gateFirestore = true; }
};

// Stop while the cloud cannot be reached: the transcript is saved on this computer at once
// (review, listed in the sidebar) and reaches Firestore, once, when the cloud is back.
TEST_F(HomeUiGatedTest, AStopWhileTheCloudIsAwaySavesHereAndTheCloudGetsItLater)
{
    signInLocally();
    home::HomeState *home = homeState();
    ASSERT_TRUE(home);
    startRecording(home, 1);

    firestoreGate.setOpen(false);
    audio.stopAll();
    click(shown("stopButton"));
    ASSERT_TRUE(waitUntil([&] { return !shown("captureControls"); }, 60s)) << home->notesText().toStdString(); // review
    EXPECT_FALSE(home->notesText().contains(QStringLiteral("Save failed"))) << home->notesText().toStdString();
    store::Library &library = *services->libraries().current();
    const QList<store::TranscriptSummary> saved = library.summaries();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_TRUE(waitUntil([&] { return shown(qPrintable(QStringLiteral("transcriptionTile_") + saved[0].id)); }, 10s));
    EXPECT_EQ(home->transcript()->rows()->count(), library.transcript(saved[0].id)->rows.size());
    EXPECT_GT(library.pendingCount(), 0) << "waiting for the cloud";
    screenshot("saved-offline");

    firestoreGate.setOpen(true);
    const QString path = QStringLiteral("users/%1/transcriptions/%2").arg(library.uid(), saved[0].id);
    ASSERT_TRUE(waitUntil([&] { return library.pendingCount() == 0; }, 120s));
    EXPECT_EQ(await(services->firestore().get(path)).value(QStringLiteral("segments")).toArray().size(), size_t(home->transcript()->rows()->count()));
    EXPECT_EQ(await(services->firestore().query(QStringLiteral("users/") + library.uid() + QStringLiteral("/transcriptions"), QStringLiteral("title"),
                                                cloud::FieldValue(QStringLiteral("New Transcription"))))
                  .size(),
              1u);
}

// The transcription on screen is deleted, from this sidebar or on another computer: the screen
// returns to a new transcription and says why.
TEST_F(HomeUiTest, DeletingTheOpenTranscriptionReturnsToANewOne)
{
    signInLocally();
    home::HomeState *home = homeState();
    ASSERT_TRUE(home);
    const struct
    {
        const char *where;
        std::function<void(const QString &docId)> remove;
    } cases[] = {
        {"here", [&](const QString &docId) { home->sidebar()->deleteTranscription(docId); }},
        {"on another computer",
         [&](const QString &docId) {
             await(services->firestore().remove(QStringLiteral("users/%1/transcriptions/%2").arg(services->auth().currentUser()->uid, docId)));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        const QString docId = putTranscript(QStringLiteral("Deleted %1").arg(QLatin1String(c.where)));
        const QString tile = QStringLiteral("transcriptionTile_") + docId;
        ASSERT_TRUE(waitUntil([&] { return shown(qPrintable(tile)); }, 30s));
        click(shown(qPrintable(tile)));
        // Shown from the library, and followed there from then on.
        ASSERT_TRUE(waitUntil([&] { return !shown("captureControls") && home->transcript()->rows()->count() == 1; }, 30s));

        c.remove(docId);
        ASSERT_TRUE(waitUntil([&] { return shown("captureControls") && shown("readyText"); }, 30s));
        EXPECT_TRUE(waitUntil([&] { return !shown(qPrintable(tile)); }, 30s)); // the list follows on its own
        EXPECT_EQ(home->transcript()->currentDocId(), QString());
        EXPECT_FALSE(shown("playerBar"));
        EXPECT_FALSE(shown("retranscribeButton"));
        EXPECT_EQ(home->notices()->text(), QStringLiteral("The transcription on screen was deleted"));
        screenshot("deleted-open");
    }
}

// Ctrl+Q with no session running closes the window at the first press.
TEST_F(HomeUiTest, CtrlQClosesTheWindowAtOnce)
{
    signInLocally();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    ASSERT_TRUE(window()->isVisible());
    window()->requestActivate();
    QTest::keyClick(window(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return !window()->isVisible(); }, 5s));
}

// The caption overlay over another application, with a window manager that keeps it above:
// opened by its button and Ctrl+Shift+O, following the live session (final lines, "Paused",
// "Reconnecting…") while that application keeps the focus, staying when nolv's window is
// minimised, and gone a few seconds after Stop. With NOLV_SCREENSHOT_DIR set, the screen is
// saved as overlay-<state>.png at each state.
TEST_F(HomeUiTest, CaptionOverlayFollowsTheSessionAboveAnotherApplication)
{
    test::XDesktop desktop;
    ASSERT_TRUE(desktop.startWindowManager());
    signInLocally();
    auto *home = shown("homePage")->property("home").value<home::HomeState *>();
    ASSERT_TRUE(home);
    captions::CaptionOverlay *overlay = home->captions();
    auto *overlayWindow = test::findVisible<QQuickWindow>(root(), QStringLiteral("captionOverlayWindow"));
    ASSERT_TRUE(overlay && overlayWindow);
    const auto screenshot = [](const char *state) {
        const QString dir = qEnvironmentVariable("NOLV_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            test::XDesktop::screenshot(dir + QStringLiteral("/overlay-") + QLatin1String(state) + QStringLiteral(".png"));
    };
    const auto mapState = [](WId id) { return test::XDesktop::run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(id)}); };

    QQuickItem *button = shown("captionsButton");
    ASSERT_TRUE(button);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), QStringLiteral("Show captions overlay"));
    click(button);
    ASSERT_TRUE(waitUntil([&] { return overlayWindow->isExposed(); }, 10s));
    QTest::keyClick(window(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(waitUntil([&] { return !overlayWindow->isVisible(); }, 5s));
    QTest::keyClick(window(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitUntil([&] { return overlayWindow->isExposed(); }, 10s));

    // The watched application: a picture over the whole screen, with the focus.
    const QString picture = data.filePath(QStringLiteral("picture.png"));
    QProcess::execute(QStringLiteral("convert"), {QStringLiteral("-seed"), QStringLiteral("3"), QStringLiteral("-size"), QStringLiteral("1280x800"),
                                                  QStringLiteral("plasma:steelblue-wheat"), QStringLiteral("-blur"), QStringLiteral("0x6"), picture});
    ASSERT_TRUE(desktop.startWatched(QStringLiteral("display"), {QStringLiteral("-geometry"), QStringLiteral("+0+0"), picture}, QStringLiteral("display")));
    const WId watched = desktop.watchedWindow();

    service.transcript = [](const QByteArray &, int item) {
        return QStringLiteral("This is the test speaker, reading sentence number %1 aloud.").arg(item + 1);
    };
    audio.play(kApp, longSpeech());
    ASSERT_TRUE(waitUntil([&] { return home->sourceLabels().contains(kApp); }, 30s));
    home->chooseSource(int(home->sourceLabels().indexOf(kApp)));
    home->pressStart();
    ASSERT_TRUE(waitUntil([&] { return home->startLabel() == QLatin1String("Pause"); }, 60s)) << home->notesText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return overlay->lines()->count() == 2; }, 60s));
    EXPECT_EQ(overlay->lastLine(), home->transcript()->rows()->rows().constLast().text);
    EXPECT_EQ(test::XDesktop::focusedWindow(), watched);
    const QList<WId> order = test::XDesktop::stacking();
    EXPECT_GT(order.indexOf(overlayWindow->winId()), order.indexOf(watched));
    // Minimising nolv's window does not take the captions along.
    test::XDesktop::run(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), QStringLiteral("--sync"), QString::number(window()->winId())});
    ASSERT_TRUE(waitUntil([&] { return mapState(window()->winId()).contains(QLatin1String("IsUnMapped")); }, 5s));
    QTest::qWait(300);
    EXPECT_TRUE(mapState(overlayWindow->winId()).contains(QLatin1String("IsViewable")));
    screenshot("running");

    home->pressStart(); // Pause
    ASSERT_TRUE(waitUntil([&] { return overlay->statusText() == QLatin1String("Paused"); }, 10s));
    QTest::qWait(300);
    screenshot("paused");
    home->pressStart(); // Resume
    ASSERT_TRUE(waitUntil([&] { return overlay->statusText().isEmpty(); }, 10s));

    service.goAway();
    ASSERT_TRUE(waitUntil([&] { return overlay->statusText() == QStringLiteral("Reconnecting\u2026"); }, 30s));
    QTest::qWait(300);
    screenshot("reconnecting");
    ASSERT_TRUE(service.comeBack());
    ASSERT_TRUE(waitUntil([&] { return overlay->statusText().isEmpty(); }, 60s));

    home->pressStop();
    ASSERT_TRUE(waitUntil([&] { return !home->captureControlsVisible(); }, 60s));
    EXPECT_TRUE(overlayWindow->isVisible()) << "the last line stays a few seconds";
    ASSERT_TRUE(waitUntil([&] { return !overlayWindow->isVisible(); }, 30s));
    EXPECT_EQ(test::XDesktop::focusedWindow(), watched);
}

// Text from a document, the service or another application is drawn as it is: markup in it is
// neither rendered nor followed (an image in it would be fetched from its address; in a list
// entry it crashed the application). A transcription's title, row and speaker, and an audio
// application's name, each hold an image whose address is a listener of this test.
TEST_F(HomeUiTest, StoredAndOutsideTextIsDrawnAsItIs)
{
    MarkupProbe probe;
    const auto markup = [&](const char *what) { return probe.markup(QLatin1String(what)); };

    signInLocally();
    home::HomeState *home = homeState();
    ASSERT_TRUE(home);
    const QString uid = services->auth().currentUser()->uid;
    cloud::FieldMap row{{QStringLiteral("startMs"), qint64(0)}, {QStringLiteral("endMs"), qint64(2'000)},
                        {QStringLiteral("text"), markup("row")}, {QStringLiteral("speaker"), markup("speaker")}};
    await(services->firestore().set(cloud::model::transcriptDocPath(uid, QStringLiteral("marked")),
                                    {{QStringLiteral("title"), markup("title")},
                                     {QStringLiteral("createdAt"), cloud::Timestamp{1'709'800'000, 0}},
                                     {QStringLiteral("segments"), cloud::FieldArray{row}}}));

    // The list, the opened transcription and the delete dialog.
    ASSERT_TRUE(waitUntil([&] { return shown("transcriptionTile_marked"); }, 30s));
    click(shown("transcriptionTile_marked"));
    ASSERT_TRUE(waitUntil([&] { return home->transcript()->rows()->count() == 1 && !itemsShowing(markup("speaker")).isEmpty(); }, 30s));
    QObject *dialog = root()->findChild<QObject *>(QStringLiteral("deleteDialog"));
    ASSERT_TRUE(dialog);
    QMetaObject::invokeMethod(dialog, "ask", Q_ARG(QVariant, QStringLiteral("marked")));
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }, 10s));
    screenshot("markup");
    // Drawn as the characters they are, and nothing fetched.
    const auto expectDrawnAsItIs = [&](const QString &text) {
        const QList<QQuickItem *> items = itemsShowing(text);
        EXPECT_FALSE(items.isEmpty()) << "nothing shows " << text.toStdString();
        for (QQuickItem *item : items)
            EXPECT_TRUE(drawnAsItIs(item));
    };
    for (const char *what : {"title", "row", "speaker"})
        expectDrawnAsItIs(markup(what));
    waitUntil([] { return false; }, 1s); // time for any fetch to reach the listener
    EXPECT_EQ(probe.requests(), 0);
    QMetaObject::invokeMethod(dialog, "reject");
    ASSERT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }, 10s));

    // An application's name in the source list (of a new transcription).
    click(shown("sidebarPlace")->findChild<QQuickItem *>(QStringLiteral("newTranscriptionStrip")));
    ASSERT_TRUE(waitUntil([&] { return shown("sourceChooser"); }, 30s));
    audio.play(markup("app"), audio.tone(440, 60));
    ASSERT_TRUE(waitUntil([&] { return home->sourceLabels().contains(markup("app")); }, 30s));
    click(shown("sourceChooser"));
    ASSERT_TRUE(waitUntil([&] { return !itemsShowing(markup("app")).isEmpty(); }, 10s));
    expectDrawnAsItIs(markup("app"));
    waitUntil([] { return false; }, 1s);
    EXPECT_EQ(probe.requests(), 0);
    QTest::keyClick(window(), Qt::Key_Escape);
}
