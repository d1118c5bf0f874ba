// A live session of a microphone end to end, on an audio server of this program's own: the
// real capture, recorder and transcription worker against the fake realtime service, and the
// save in the user's library. The headset is unplugged while the session runs.

#include "audio_fixture.h"
#include "fake_realtime_service.h"
#include "support/await.h"
#include "support/test_library.h"

#include "capture/capture_plugin.h"
#include "recorder/pcm_wav_recorder.h"
#include "session/live_session.h"
#include "sources/source_list.h"
#include "transcript/transcript_view.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nolv;
using namespace nolv::test;
using namespace std::chrono_literals;

namespace {

// Runs one live microphone session end to end against a private audio server and a fake realtime
// service, then checks what reached the recording, the service and the library. The global
// environment below starts the server and registers the capture plug-in before any test runs, so
// the source list can find the fake microphone. The test wires a LiveSession's services to its own
// library, view, source list and a recorder that writes into a temporary directory. It then
// selects the fake microphone, starts, unplugs and replugs it, and stops.
class ServerEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        server = std::make_unique<PrivateAudioServer>();
        ASSERT_TRUE(server->start());
        capture::CapturePlugin::registerPlugin();
    }
    void TearDown() override { server.reset(); }

    std::unique_ptr<PrivateAudioServer> server;
};

// Registering at static initialisation makes gtest run SetUp once before every test and TearDown
// after the last one.
[[maybe_unused]] const auto *environment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

TEST(MicrophoneSessionTest, AMicrophoneIsRecordedSentAndSavedAndItsUnpluggingKeepsTheSession)
{
    QTemporaryDir dir;
    TestLibrary library;
    AudioFixture audio;
    FakeRealtimeService service;
    // The fake service answers appended audio with transcript rows by itself, so rows appear
    // without scripted replies.
    service.autoTranscribe = true;
    capture::SystemAudioCapture captureClient;
    sources::SourceList sources([&] { return captureClient.listSources(); });
    transcript::TranscriptView view;
    const std::optional<QString> signedIn = library.uid();
    std::vector<session::FinishedRecording> handedOff;
    session::LiveSession::Services services;
    services.apiKey = QStringLiteral("sk-test");
    realtime::RealtimeTimings realtimeTimings;
    // A 1 ms close grace keeps the worker's shutdown from stretching the stop at the end.
    realtimeTimings.closeGrace = 1ms;
    services.worker = realtime::WorkerConfig{service.baseUrl(), realtimeTimings};
    services.sources = &sources;
    services.view = &view;
    services.library = &library.library();
    services.currentUid = [&] { return signedIn; };
    services.handOff = [&](const session::FinishedRecording &recording) { handedOff.push_back(recording); };
    // Each recording is 24 kHz, mono, 16-bit PCM, the same format as the audio sent to the
    // service, written under the temporary directory.
    services.makeRecorder = [&] {
        auto recorder = std::make_shared<recorder::PcmWavRecorder>(24000, 1, 16);
        recorder->setDirectory(dir.filePath(QStringLiteral("recordings")));
        return recorder;
    };
    session::LiveSession session(std::move(services));

    FakeMicrophone microphone;
    // A 60 s, 440 Hz tone played into the fake microphone's sink is what the microphone hears for
    // the whole test.
    audio.play(QStringLiteral("Voice"), audio.tone(440, 60, 0.1), FakeMicrophone::sink);
    // Reloads the list until the microphone's label shows up; while it is missing `at` is -1 and
    // the poll repeats.
    ASSERT_TRUE(waitUntil(
        [&] {
            await(sources.loadSources());
            const int at = sources.displayLabels().indexOf(QStringLiteral("Microphone: Fake_Microphone"));
            sources.select(at);
            return at >= 0;
        },
        20s));
    EXPECT_EQ(sources.selectedSource()->id, QStringLiteral("mic:fake_mic"));

    session.setRecordEnabled(true);
    await(session.start(), 60s);
    ASSERT_TRUE(session.running()) << session.sessionNotes().toStdString();
    // Two rows show the service has already been answering before the microphone is unplugged.
    ASSERT_TRUE(waitUntil([&] { return view.rows()->count() >= 2; }, 60s));

    // The headset is unplugged: a note, and the session with its rows goes on.
    microphone.unplug();
    ASSERT_TRUE(waitUntil([&] { return session.sessionNotes().contains(QStringLiteral("[warn] The microphone \"Fake_Microphone\" was disconnected")); }, 15s))
        << session.sessionNotes().toStdString();
    const int rowsAtUnplug = view.rows()->count();
    // A predicate that never holds makes this a 2 s pause that still runs the event loop.
    waitUntil([] { return false; }, 2s);
    EXPECT_TRUE(session.running());
    EXPECT_GE(view.rows()->count(), rowsAtUnplug);

    // Plugged in again, it is heard again.
    microphone.plugIn();
    const int rowsAtReturn = view.rows()->count();
    // New rows after the plug-in prove the microphone's part of the capture resumed.
    EXPECT_TRUE(waitUntil([&] { return view.rows()->count() > rowsAtReturn; }, 30s)) << "nothing more was transcribed";
    await(session.stop(), 60s);
    EXPECT_TRUE(session.reviewMode());

    // What the microphone heard went to the recording and to the service.
    ASSERT_EQ(handedOff.size(), 1u);
    EXPECT_EQ(handedOff[0].sourceId, QStringLiteral("mic:fake_mic"));
    QFile wav(handedOff[0].wavPath);
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    // Skipping 44 bytes drops the standard PCM WAV header, leaving only samples for the tone
    // measure.
    const double recorded = secondsOfTone(samplesOf(wav.readAll().mid(44)), 440);
    QByteArray sentPcm;
    for (const QByteArray &piece : service.appendedAudio())
        sentPcm += piece;
    const double sent = secondsOfTone(samplesOf(sentPcm), 440);
    std::printf("the microphone's tone: %.1f s recorded, %.1f s sent; %d rows\n", recorded, sent, view.rows()->count());
    EXPECT_GT(recorded, 3.0);
    EXPECT_GT(sent, 3.0);

    // And the transcript was saved with every row shown.
    const QList<store::TranscriptSummary> saved = library->summaries();
    // Exactly one saved transcript: the whole session, unplugging included, is stored as one.
    ASSERT_EQ(saved.size(), 1);
    const std::optional<store::StoredTranscript> transcript = library->transcript(saved[0].id);
    EXPECT_EQ(transcript->fields.at(QStringLiteral("sourceId")).toString(), QStringLiteral("mic:fake_mic"));
    EXPECT_EQ(transcript->rows, view.rows()->rows());
    // Disposing at the end releases the session while the test's services it refers to are still
    // alive.
    session.dispose();
}

} // namespace
