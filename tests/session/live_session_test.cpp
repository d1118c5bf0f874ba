// A live session end to end: the real transcription worker against the fake realtime service,
// the real capture of a named application on the private audio server, the recorder, the rows
// kept in the user's library as they arrive, and the save there.
#include "audio_fixture.h"
#include "fake_realtime_service.h"
#include "support/await.h"
#include "support/log_capture.h"
#include "support/test_library.h"

#include "capture/capture_plugin.h"
#include "recorder/pcm_wav_recorder.h"
#include "session/live_session.h"
#include "sources/source_list.h"
#include "transcript/transcript_view.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace nolv;
using namespace nolv::session;
using namespace nolv::test;
using namespace std::chrono_literals;

namespace {

const QString kApp = QStringLiteral("nolv-session-test");

class LiveSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("PULSE_SERVER")) << "run through ctest (pulse fixture)";
        capture::CapturePlugin::registerPlugin();
        QObject::connect(view.rows(), &QAbstractItemModel::rowsInserted, [this] { rowTimes.push_back(clock.elapsed()); });
        QObject::connect(&view, &transcript::TranscriptView::liveTextChanged, [this] {
            if (!view.liveText().isEmpty())
                liveTexts << view.liveText();
        });
        clock.start();
    }

    void TearDown() override
    {
        session.reset();
        audio.stopAll();
    }

    void makeSession(QString apiKey = QStringLiteral("sk-test"))
    {
        realtime::RealtimeTimings realtimeTimings;
        realtimeTimings.closeGrace = 1ms;
        realtimeTimings.connectTimeout = connectTimeout;
        LiveSession::Services services;
        services.apiKey = std::move(apiKey);
        services.worker = realtime::WorkerConfig{service.baseUrl(), realtimeTimings};
        services.sources = &sources;
        services.view = &view;
        services.library = &library.library();
        services.currentUid = [this] { return signedIn; };
        services.handOff = [this](const FinishedRecording &recording) { handedOff.push_back(recording); };
        services.makeRecorder = [this] {
            auto recorder = std::make_shared<recorder::PcmWavRecorder>(24000, 1, 16);
            recorder->setDirectory(dir.filePath(QStringLiteral("recordings")));
            return recorder;
        };
        session = std::make_unique<LiveSession>(std::move(services), timings);
        QObject::connect(session.get(), &LiveSession::notice, [this](const QString &text) { notices << text; });
    }

    // Plays a tone as a named application and picks it in the source list.
    void playAndSelect(int seconds)
    {
        audio.play(kApp, audio.tone(440, seconds));
        ASSERT_TRUE(waitUntil(
            [&] {
                await(sources.loadSources());
                for (int i = 0; i < sources.sources().size(); ++i) {
                    if (sources.sources()[i].label == kApp) {
                        sources.select(i);
                        return true;
                    }
                }
                return false;
            },
            20s));
    }

    // The saved transcripts, as the cloud will have them.
    std::vector<cloud::FieldMap> savedDocuments()
    {
        std::vector<cloud::FieldMap> saved;
        for (const store::TranscriptSummary &summary : library->summaries())
            saved.push_back(*library->fieldsWithSegments(summary.id));
        return saved;
    }

    QStringList shownTexts() const
    {
        QStringList texts;
        for (const TranscriptRow &row : view.rows()->rows())
            texts << row.text;
        return texts;
    }

    // What the home screen's open action does with the session: the transcription becomes
    // the opened one, the session makes way (forceStopIfRunning), then the screen shows the
    // document's rows in review.
    void openDocument(const QString &docId, const QString &text)
    {
        view.setCurrentDocument(docId, {});
        await(session->forceStopIfRunning(), 60s);
        view.clearLiveText();
        session->enterReview();
        view.showRows({TranscriptRow{0, 1000, text, std::nullopt}});
    }

    static QStringList savedTexts(const cloud::FieldMap &document)
    {
        QStringList texts;
        for (const cloud::FieldValue &segment : cloud::fieldOf(document, QStringLiteral("segments")).toArray())
            texts << segment.value(QStringLiteral("text")).toString();
        return texts;
    }
    static QString field(const cloud::FieldMap &document, const char *name) { return cloud::fieldOf(document, QString::fromLatin1(name)).toString(); }

    TestLibrary library;
    QTemporaryDir dir;
    AudioFixture audio;
    FakeRealtimeService service;
    capture::SystemAudioCapture captureClient;
    sources::SourceList sources{[this] { return captureClient.listSources(); }};
    transcript::TranscriptView view;
    std::unique_ptr<LiveSession> session;
    SessionTimings timings;
    std::chrono::milliseconds connectTimeout = 15s;
    std::optional<QString> signedIn = QStringLiteral("alice");
    std::vector<FinishedRecording> handedOff;
    QStringList notices;
    QStringList liveTexts;
    QElapsedTimer clock;
    std::vector<qint64> rowTimes;
};

} // namespace

TEST_F(LiveSessionTest, FromStartToASavedTranscriptAndAnUploadHandOff)
{
    service.autoTranscribe = true;
    makeSession();
    playAndSelect(8);
    const capture::AudioSourceInfo source = *sources.selectedSource();
    session->setRecordEnabled(true);
    session->setLanguageCode(QStringLiteral("fr"));

    auto starting = session->start();
    session->start(); // a second press while starting does nothing
    EXPECT_TRUE(session->starting());
    await(std::move(starting), 60s);
    ASSERT_TRUE(session->running()) << session->sessionNotes().toStdString();
    EXPECT_FALSE(session->reviewMode());
    EXPECT_EQ(service.connectionCount(), 1);
    EXPECT_TRUE(notices.contains(QStringLiteral("Recording started")));
    EXPECT_TRUE(waitUntil([&] { return service.frames().join(u' ').contains(QStringLiteral("\"language\":\"fr\"")); }, 10s));
    session->setRecordEnabled(false); // not while running
    EXPECT_TRUE(session->recordEnabled());

    ASSERT_TRUE(waitUntil([&] { return view.rows()->count() >= 2; }, 60s));
    EXPECT_GT(session->inputLevel(), 0.5);
    // Every row is in the library as soon as it is on screen: a crash now would lose none.
    const QList<store::Draft> drafts = library->drafts();
    ASSERT_EQ(drafts.size(), 1);
    EXPECT_EQ(drafts[0].session.rows, view.rows()->rows());
    EXPECT_TRUE(drafts[0].session.recordingStamp);
    EXPECT_TRUE(library->summaries().isEmpty()); // not listed until saved
    session->pause();
    EXPECT_TRUE(session->paused());
    EXPECT_EQ(session->inputLevel(), 0);
    session->resume();
    EXPECT_FALSE(session->paused());
    EXPECT_EQ(notices.mid(1), (QStringList{QStringLiteral("Paused"), QStringLiteral("Resumed")}));

    auto stopping = session->stop();
    session->stop(); // a second press while stopping does nothing
    await(std::move(stopping), 60s);
    EXPECT_FALSE(session->running());
    EXPECT_TRUE(session->reviewMode());
    EXPECT_GE(session->elapsedMs(), 1000);

    // Partial text comes with its completion here, within 50 ms: it is never shown.
    EXPECT_TRUE(liveTexts.isEmpty()) << liveTexts.join(u'|').toStdString();

    // The recording went to the upload queue under its stamp, complete.
    ASSERT_EQ(handedOff.size(), 1u);
    const FinishedRecording &recording = handedOff[0];
    EXPECT_EQ(recording.uid, QStringLiteral("alice"));
    EXPECT_EQ(recording.sourceId, source.id);
    EXPECT_EQ(recording.languageCode, QStringLiteral("fr"));
    EXPECT_EQ(QFileInfo(recording.wavPath).fileName(), QStringLiteral("nolv_") + recording.stamp.toString() + QStringLiteral(".wav"));
    EXPECT_EQ(recording.stamp.toString().size(), 13);
    QFile wav(recording.wavPath);
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    const QByteArray header = wav.read(44);
    EXPECT_EQ(qFromLittleEndian<quint32>(header.constData() + 40), quint32(wav.size() - 44));
    EXPECT_GT(wav.size(), 44 + 48000);

    // One transcript, with the rows on screen, in order, under the draft's id, on its way to
    // the cloud as one create.
    const auto saved = savedDocuments();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(savedTexts(saved[0]), shownTexts());
    EXPECT_EQ(field(saved[0], "title"), QStringLiteral("New Transcription"));
    EXPECT_EQ(field(saved[0], "languageCode"), QStringLiteral("fr"));
    EXPECT_EQ(field(saved[0], "sourceId"), source.id);
    EXPECT_EQ(field(saved[0], "recordingStamp"), recording.stamp.toString());
    EXPECT_EQ(field(saved[0], "recordingSrcPath"), QStringLiteral("users/alice/recordings_src/rec_") + recording.stamp.toString() + QStringLiteral(".wav"));
    EXPECT_EQ(library->summaries().value(0).id, drafts[0].id);
    EXPECT_TRUE(library->drafts().isEmpty());
    ASSERT_EQ(library->pendingCount(), 1);
    EXPECT_EQ(library->nextPending()->writes.value(0).kind, cloud::model::DocumentWrite::Kind::Create);
}

// Closing the window while a session runs: the force-stop waits for the worker's last words,
// saves them, and completes the WAV file, before the tear-down.
TEST_F(LiveSessionTest, ClosingWhileRunningSavesTheLastWords)
{
    // Completions come 1.5 s after each commit: the last one arrives well after Stop began.
    int commits = 0;
    service.onClientMessage = [&](const Json &message) {
        if (message.value("type", "") != "input_audio_buffer.commit")
            return;
        const QString id = QStringLiteral("item_%1").arg(commits);
        const QString text = QStringLiteral("late %1").arg(commits++);
        service.send(Json{{"type", "input_audio_buffer.committed"}, {"item_id", id.toStdString()}});
        service.send(FakeRealtimeService::itemAdded(id));
        QTimer::singleShot(1500ms, &service, [this, id, text] { service.send(FakeRealtimeService::completed(id, text)); });
    };
    makeSession();
    playAndSelect(8);
    session->setRecordEnabled(true);
    await(session->start(), 60s);
    ASSERT_TRUE(session->running()) << session->sessionNotes().toStdString();
    ASSERT_TRUE(waitUntil([&] { return commits >= 2; }, 60s));

    const int rowsWhenClosed = view.rows()->count();
    const qint64 closedAt = clock.elapsed();
    await(session->forceStopIfRunning(), 60s);
    session->dispose();

    ASSERT_GT(view.rows()->count(), rowsWhenClosed);
    EXPECT_GT(rowTimes.back(), closedAt + 240); // after Stop's own fixed pauses
    const auto saved = savedDocuments();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(savedTexts(saved[0]), shownTexts());
    ASSERT_EQ(handedOff.size(), 1u);
    QFile wav(handedOff[0].wavPath);
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.read(44).constData() + 40), quint32(wav.size() - 44));
}

TEST_F(LiveSessionTest, StartEndsWhenTheServiceNeverAnswers)
{
    service.greeting = FakeRealtimeService::Greeting::Silent;
    connectTimeout = 300ms;
    makeSession();
    playAndSelect(3);
    await(session->start(), 30s);
    EXPECT_FALSE(session->running());
    EXPECT_FALSE(session->starting()); // Start can be pressed again
    EXPECT_TRUE(session->sessionNotes().contains(
        QStringLiteral("[error] Exception: Could not open the realtime session: no answer from the service within 0.3 s\n")))
        << session->sessionNotes().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !service.clientConnected(); }, 5s)); // the worker ended
    EXPECT_TRUE(handedOff.empty());
}

TEST_F(LiveSessionTest, StartRefusesWithoutAKeyOrASource)
{
    makeSession(QString());
    await(session->start(), 10s);
    EXPECT_EQ(session->sessionNotes(), QStringLiteral("\n[error] Missing OPENAI_API_KEY in env/.env.local\n"));
    EXPECT_FALSE(session->running());

    makeSession();
    sources.select(-1);
    await(session->start(), 10s);
    EXPECT_EQ(session->sessionNotes(), QStringLiteral("\n[warn] No audio source available\n"));
    EXPECT_FALSE(session->running());
    EXPECT_EQ(service.connectionCount(), 0); // no worker was spawned
}

TEST_F(LiveSessionTest, StopSignedOutOrWithoutRowsWritesNothing)
{
    service.autoTranscribe = true;
    makeSession();
    playAndSelect(6);
    session->setRecordEnabled(true);

    // Signed out: the rows stay on screen; no transcript, no upload. What the draft kept stays
    // with its user's library (recovered as an interrupted recording at their next sign-in).
    await(session->start(), 60s);
    ASSERT_TRUE(session->running());
    ASSERT_TRUE(waitUntil([&] { return view.rows()->count() >= 1; }, 60s));
    signedIn.reset();
    await(session->stop(), 60s);
    EXPECT_TRUE(session->reviewMode());
    EXPECT_TRUE(handedOff.empty());
    EXPECT_FALSE(session->recordingStamp());
    EXPECT_EQ(library->drafts().size(), 1);

    // Signed in, but nothing was said: the recording is still handed off, no document.
    signedIn = QStringLiteral("alice");
    view.clearForNewTranscription();
    session->resetForNewTranscription();
    sources.select(0); // the whole output of a silent null sink
    await(session->start(), 60s);
    ASSERT_TRUE(session->running());
    EXPECT_EQ(service.connectionCount(), 2); // a new worker, the earlier one ended
    waitUntil([] { return false; }, 500ms);
    await(session->stop(), 60s);
    EXPECT_TRUE(session->reviewMode());
    EXPECT_EQ(view.rows()->count(), 0);
    EXPECT_EQ(handedOff.size(), 1u);
    EXPECT_TRUE(savedDocuments().empty());
    EXPECT_EQ(library->drafts().size(), 1); // this session's draft went with its empty save
    EXPECT_EQ(library->pendingCount(), 0);
}

// A save fails only when the library cannot write (a full disk): the session stays stopped with
// its rows on screen and in its draft, Stop offers to retry, and the retry saves it once.
TEST_F(LiveSessionTest, AFailedSaveLosesNothingAndEndsOnceSaved)
{
    service.autoTranscribe = true;
    makeSession();
    playAndSelect(6);
    await(session->start(), 60s);
    ASSERT_TRUE(session->running());
    ASSERT_TRUE(waitUntil([&] { return view.rows()->count() >= 1; }, 60s));

    library.failWritesTo(QStringLiteral("pending_writes"));
    LogCapture log;
    await(session->stop(), 60s);
    // The screen stays on the stopped session with Stop available.
    EXPECT_TRUE(session->running());
    EXPECT_FALSE(session->stopping());
    EXPECT_FALSE(session->reviewMode());
    ASSERT_FALSE(notices.isEmpty());
    EXPECT_EQ(notices.last().left(13), QStringLiteral("Save failed: ")) << notices.last().toStdString();
    EXPECT_TRUE(notices.last().contains(QStringLiteral("database or disk is full"))) << notices.last().toStdString();
    EXPECT_TRUE(session->sessionNotes().contains(QStringLiteral("[warn] Save failed: ")));
    EXPECT_TRUE(library->summaries().isEmpty());
    ASSERT_EQ(library->drafts().size(), 1);
    EXPECT_EQ(library->drafts()[0].session.rows, view.rows()->rows()); // kept on this computer
    // Nothing is captured any more: the time stands still and there is nothing to pause.
    EXPECT_TRUE(session->awaitingSave());
    const qint64 stoppedAt = session->elapsedMs();
    session->pause();
    EXPECT_FALSE(session->paused());
    waitUntil([] { return false; }, 1200ms);
    EXPECT_EQ(session->elapsedMs(), stoppedAt);

    library.stopFailing();
    await(session->stop(), 90s);
    EXPECT_TRUE(session->reviewMode());
    EXPECT_FALSE(session->running());
    EXPECT_FALSE(session->awaitingSave());
    EXPECT_EQ(session->elapsedMs(), stoppedAt);
    // The session's own time, not the seconds its save then waited.
    const QStringList complete = log.lines(nullptr).filter(QStringLiteral("[STOP] Complete. totalMs="));
    ASSERT_EQ(complete.size(), 1);
    EXPECT_TRUE(complete[0].endsWith(QStringLiteral("[STOP] Complete. totalMs=%1").arg(stoppedAt))) << complete[0].toStdString();
    const auto saved = savedDocuments();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(savedTexts(saved[0]), shownTexts());
    EXPECT_TRUE(library->drafts().isEmpty());

    // A later Stop has nothing to end; nothing is written twice.
    await(session->stop(), 30s);
    EXPECT_EQ(savedDocuments().size(), 1u);
    EXPECT_EQ(library->pendingCount(), 1);
}

TEST_F(LiveSessionTest, ADroppedServiceSessionIsShownAndRecovers)
{
    service.autoTranscribe = true;
    makeSession();
    playAndSelect(10);
    await(session->start(), 60s);
    ASSERT_TRUE(session->running());
    ASSERT_TRUE(waitUntil([&] { return view.rows()->count() >= 1; }, 60s));

    service.closeClient();
    ASSERT_TRUE(waitUntil([&] { return session->reconnecting(); }, 30s));
    EXPECT_TRUE(notices.contains(QStringLiteral("Connection to the transcription service lost. Reconnecting\u2026")));
    // Recovered from by itself: a warning in the notes, never an error.
    EXPECT_TRUE(session->sessionNotes().startsWith(QStringLiteral("[warn] Lost the live transcription session: ")))
        << session->sessionNotes().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !session->reconnecting(); }, 30s));
    EXPECT_TRUE(notices.contains(QStringLiteral("Reconnected to the transcription service")));
    EXPECT_TRUE(session->sessionNotes().endsWith(QStringLiteral("[info] Reconnected to the transcription service; the session goes on.\n")))
        << session->sessionNotes().toStdString();
    EXPECT_FALSE(session->sessionNotes().contains(QStringLiteral("[error]")));
    const int rows = view.rows()->count();
    EXPECT_TRUE(waitUntil([&] { return view.rows()->count() > rows; }, 30s)); // rows keep coming
    EXPECT_TRUE(session->running());
}

// A player moves from one file to the next while the session runs: each file is a new stream
// of the application, begun while the UI thread is busy. Both files reach the recording and
// the service whole.
TEST_F(LiveSessionTest, EveryFileAPlayerMovesToIsRecordedAndSentWhole)
{
    service.autoTranscribe = true;
    makeSession();
    QProcess *lead = audio.play(kApp, audio.tone(440, 3, 0.0)); // silence: the application is there at Start
    ASSERT_TRUE(waitUntil(
        [&] {
            await(sources.loadSources());
            const auto &list = sources.sources();
            const auto app = std::find_if(list.begin(), list.end(), [](const capture::AudioSourceInfo &s) { return s.label == kApp; });
            if (app != list.end())
                sources.select(int(app - list.begin()));
            return app != list.end();
        },
        20s));
    session->setRecordEnabled(true);
    await(session->start(), 60s);
    ASSERT_TRUE(session->running()) << session->sessionNotes().toStdString();
    ASSERT_TRUE(waitUntil([&] { return lead->state() == QProcess::NotRunning; }, 15s));

    const double pitches[] = {440, 660};
    for (double hz : pitches) {
        QProcess *player = audio.playWithServerBuffer(kApp, audio.tone(int(hz), 10));
        std::this_thread::sleep_for(300ms); // the UI thread is busy as the stream begins
        ASSERT_TRUE(waitUntil([&] { return player->state() == QProcess::NotRunning; }, 30s));
    }
    waitUntil([] { return false; }, 2500ms); // what the server still holds of the last file
    await(session->stop(), 60s);

    ASSERT_EQ(handedOff.size(), 1u);
    QFile wav(handedOff[0].wavPath);
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    const auto recorded = samplesOf(wav.readAll().mid(44));
    QByteArray sentPcm;
    for (const QByteArray &piece : service.appendedAudio())
        sentPcm += piece;
    const auto sent = samplesOf(sentPcm);
    double recordedSeconds = 0, sentSeconds = 0;
    for (double hz : pitches) {
        recordedSeconds += secondsOfTone(recorded, hz);
        sentSeconds += secondsOfTone(sent, hz);
    }
    std::printf("of 20 s played: %.2f s recorded, %.2f s sent to the service\n", recordedSeconds, sentSeconds);
    EXPECT_GE(recordedSeconds, 19.8);
    EXPECT_GE(sentSeconds, 19.8);
}

// The screen moves on (a transcription is opened) while Start waits for the service, and the
// other way round: afterwards exactly one of them is on screen, never a session running over
// the opened rows.
TEST_F(LiveSessionTest, OpeningATranscriptionAndStartingNeverRunTogether)
{
    makeSession();
    playAndSelect(10);
    const Json greeting{{"type", "session.created"}, {"session", Json::object()}};

    // Open while Start waits: the start is cancelled and its worker ends, also when the
    // service answers right after.
    service.greeting = FakeRealtimeService::Greeting::Silent;
    auto starting = session->start();
    ASSERT_TRUE(waitUntil([&] { return service.clientConnected(); }, 30s));
    ASSERT_TRUE(session->starting());
    openDocument(QStringLiteral("a"), QStringLiteral("opened a"));
    EXPECT_FALSE(session->starting());
    service.send(greeting);
    await(std::move(starting), 30s);
    waitUntil([] { return false; }, 1500ms);
    EXPECT_FALSE(session->running());
    EXPECT_TRUE(session->reviewMode());
    EXPECT_FALSE(session->capturing());
    EXPECT_EQ(shownTexts(), QStringList{QStringLiteral("opened a")});
    EXPECT_TRUE(waitUntil([&] { return !service.clientConnected(); }, 10s)); // the worker ended

    // Start pressed once the transcription is open: nothing starts over it.
    service.greeting = FakeRealtimeService::Greeting::Created;
    const int connections = service.connectionCount();
    await(session->start(), 30s);
    waitUntil([] { return false; }, 500ms);
    EXPECT_FALSE(session->running());
    EXPECT_TRUE(session->reviewMode());
    EXPECT_EQ(service.connectionCount(), connections);
    EXPECT_EQ(shownTexts(), QStringList{QStringLiteral("opened a")});

    // Nothing of either reached the library.
    await(session->stop(), 30s);
    EXPECT_TRUE(savedDocuments().empty());
    EXPECT_TRUE(handedOff.empty());
}

// The home screen goes (sign-out, the sign-in gate switching) while Start waits for the
// service: the waits end with it and read nothing of the session afterwards (checked under
// AddressSanitizer), and its worker ends.
TEST_F(LiveSessionTest, TheSessionDestroyedWhileStartWaitsIsNotReadAgain)
{
    service.greeting = FakeRealtimeService::Greeting::Silent;
    timings.sessionReadyWait = 300ms;
    makeSession();
    await(sources.loadSources());
    sources.select(0);
    auto starting = session->start();
    ASSERT_TRUE(waitUntil([&] { return service.clientConnected(); }, 30s));
    session.reset();
    await(std::move(starting), 5s);
    waitUntil([] { return false; }, 500ms); // past the wait's own time limit
    EXPECT_TRUE(waitUntil([&] { return !service.clientConnected(); }, 10s));
}
