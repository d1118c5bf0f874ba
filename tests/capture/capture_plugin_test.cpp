// The capture plug-in and its client against a private audio server with a null sink as the
// default output: CTest runs this program once on PulseAudio and once on PipeWire's Pulse
// server (PULSE_SERVER, from the fixture's server.env, and NOLV_AUDIO_SERVER_SCRIPT to start a
// server of the same kind).

#include "audio_fixture.h"
#include "capture_test_support.h"
#include "support/await.h"

#include "capture/capture_plugin.h"
#include "capture/system_audio_capture.h"
#include "recorder/pcm_wav_recorder.h"
#include "core/exception.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace std::chrono_literals;
using nolv::capture::AudioSourceInfo;
using nolv::capture::AudioSourceList;
using nolv::capture::CapturePlugin;
using nolv::capture::SystemAudioCapture;
using nolv::test::await;
using nolv::test::Collector;
using nolv::test::pactl;
using nolv::test::waitUntil;

namespace {

double decibels(double ratio)
{
    return 10.0 * std::log10(ratio);
}

// Tone power (as tonePower gives it) of a full chunk of a sine peaking at `volume` of full scale.
double chunkPowerOfTone(double volume)
{
    const double amplitude = volume * 32767;
    return amplitude * amplitude * 2400 / 4;
}

int clippedSamples(const std::vector<qint16> &samples)
{
    return int(std::count_if(samples.begin(), samples.end(), [](qint16 s) { return s >= 32767 || s <= -32767; }));
}

int peakOf(const std::vector<qint16> &samples)
{
    int peak = 0;
    for (auto s : samples)
        peak = std::max(peak, std::abs(int(s)));
    return peak;
}

// Blocks the calling (UI) thread, as a long layout or a slow disk would.
void stallUiThread(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

void pause(std::chrono::milliseconds duration)
{
    waitUntil([] { return false; }, duration);
}

// The server's index of the sink input that application `name` plays, or -1.
int sinkInputOf(const QString &name)
{
    const auto inputs = QJsonDocument::fromJson(pactl({QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"), QStringLiteral("sink-inputs")}).toUtf8()).array();
    for (const auto &input : inputs) {
        const auto object = input.toObject();
        if (object.value(QStringLiteral("properties")).toObject().value(QStringLiteral("application.name")).toString() == name)
            return object.value(QStringLiteral("index")).toInt(-1);
    }
    return -1;
}

// How many record streams of this program's captures the server has.
int captureStreamsOnServer()
{
    const auto outputs = QJsonDocument::fromJson(pactl({QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"), QStringLiteral("source-outputs")}).toUtf8()).array();
    int count = 0;
    for (const auto &output : outputs) {
        const auto properties = output.toObject().value(QStringLiteral("properties")).toObject();
        if (properties.value(QStringLiteral("media.name")).toString() == QLatin1String("nolv capture")
            && properties.value(QStringLiteral("application.process.id")).toString() == QString::number(QCoreApplication::applicationPid()))
            ++count;
    }
    return count;
}

class CapturePluginTest : public nolv::test::CaptureTest
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("PULSE_SERVER")) << "run through ctest (pulse or pipewire fixture)";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("NOLV_AUDIO_SERVER_SCRIPT")) << "run through ctest";
        CaptureTest::SetUp();
    }

    static int countLabel(const AudioSourceList &sources, const QString &label)
    {
        return int(std::count_if(sources.begin(), sources.end(), [&](const AudioSourceInfo &s) { return s.label == label; }));
    }
};

TEST_F(CapturePluginTest, ListsSystemOutputFirstAndEachPlayingApplicationOnce)
{
    audio.play(QStringLiteral("Alpha"), audio.tone(440, 20));
    audio.play(QStringLiteral("Alpha"), audio.tone(660, 20));
    audio.play(QStringLiteral("Beta"), audio.tone(1500, 20));
    // A playback stream of this very process, which must never be offered.
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 24000, 1};
    int error = 0;
    pa_simple *own = pa_simple_new(nullptr, "OwnProcess", PA_STREAM_PLAYBACK, nullptr, "own playback", &spec, nullptr, nullptr, &error);
    ASSERT_NE(own, nullptr) << pa_strerror(error);

    const auto sources = listUntil([](const AudioSourceList &s) {
        return countLabel(s, QStringLiteral("Alpha")) && countLabel(s, QStringLiteral("Beta"));
    });
    pa_simple_free(own);

    ASSERT_FALSE(sources.isEmpty());
    EXPECT_TRUE(sources.first().id.startsWith(QLatin1String("system:")));
    EXPECT_EQ(sources.first().label, QStringLiteral("System Audio"));
    EXPECT_EQ(countLabel(sources, QStringLiteral("Alpha")), 1);
    EXPECT_EQ(countLabel(sources, QStringLiteral("Beta")), 1);
    EXPECT_EQ(countLabel(sources, QStringLiteral("OwnProcess")), 0);
    EXPECT_EQ(sources.size(), 3);

    // The ids stay the same from one refresh to the next while the applications run.
    EXPECT_EQ(await(client.listSources(), 10s), sources);
}

TEST_F(CapturePluginTest, ApplicationCaptureHoldsOnlyThatApplication)
{
    audio.play(QStringLiteral("Alpha"), audio.tone(440, 30));
    audio.play(QStringLiteral("Beta"), audio.tone(1500, 30));
    const auto sources = listUntil([](const AudioSourceList &s) {
        return countLabel(s, QStringLiteral("Alpha")) && countLabel(s, QStringLiteral("Beta"));
    });
    const auto alpha = std::find_if(sources.begin(), sources.end(), [](const auto &s) { return s.label == QLatin1String("Alpha"); });
    ASSERT_NE(alpha, sources.end());

    Collector app(client.pcmStream());
    await(client.start(alpha->id), 10s);
    ASSERT_TRUE(waitUntil([&] { const int i = app.firstLoud(); return i >= 0 && app.chunks.size() >= std::size_t(i + 15); }, 15s));
    await(client.stop(), 5s);
    const auto appWindow = app.samples(std::size_t(app.firstLoud() + 3), 10);

    Collector whole(client.pcmStream());
    await(client.start(sources.first().id), 10s);
    ASSERT_TRUE(waitUntil([&] { const int i = whole.firstLoud(); return i >= 0 && whole.chunks.size() >= std::size_t(i + 15); }, 15s));
    await(client.stop(), 5s);
    const auto wholeWindow = whole.samples(std::size_t(whole.firstLoud() + 3), 10);

    EXPECT_TRUE(app.allChunksExact());
    EXPECT_TRUE(whole.allChunksExact());
    EXPECT_TRUE(app.errors.isEmpty()) << app.errors.join(u'\n').toStdString();

    const double isolation = decibels(nolv::test::tonePower(appWindow, 440) / nolv::test::tonePower(appWindow, 1500));
    std::printf("isolation of Alpha against Beta: %.1f dB\n", isolation);
    EXPECT_GE(isolation, 40.0);
    // The whole output holds both tones at similar strength.
    const double balance = decibels(nolv::test::tonePower(wholeWindow, 440) / nolv::test::tonePower(wholeWindow, 1500));
    EXPECT_LT(std::abs(balance), 6.0);
}

TEST_F(CapturePluginTest, ApplicationCaptureOutlivesItsStreamsAndFollowsNewOnes)
{
    audio.play(QStringLiteral("Gamma"), audio.speech());
    listUntil([](const AudioSourceList &s) { return countLabel(s, QStringLiteral("Gamma")) > 0; });

    Collector collector(client.pcmStream());
    await(client.start(QStringLiteral("app:Gamma")), 10s);
    ASSERT_TRUE(waitUntil([&] { return collector.firstLoud(0, 300) >= 0; }, 15s)) << "no speech arrived";

    // The speech ends; the capture goes on and picks up the application's next stream.
    ASSERT_TRUE(waitUntil([&] { return listUntil([](const AudioSourceList &s) { return countLabel(s, QStringLiteral("Gamma")) == 0; }).size() == 1; }, 20s));
    // While the application plays nothing, nothing is made up: no chunks of silence that
    // would push what it plays next away from where the recording and transcript have got to.
    const auto atEnd = collector.chunks.size();
    pause(1500ms);
    EXPECT_LE(collector.chunks.size(), atEnd + 3);
    const auto afterEnd = collector.chunks.size();
    audio.play(QStringLiteral("Gamma"), audio.tone(880, 20));
    ASSERT_TRUE(waitUntil([&] {
        const int loud = collector.firstLoud(afterEnd);
        return loud >= 0 && collector.chunks.size() >= std::size_t(loud + 8);
    }, 15s)) << "the new stream was not captured";
    const auto window = collector.samples(std::size_t(collector.firstLoud(afterEnd) + 2), 5);
    EXPECT_GT(decibels(nolv::test::tonePower(window, 880) / nolv::test::tonePower(window, 1500)), 30.0);
    EXPECT_TRUE(collector.errors.isEmpty()) << collector.errors.join(u'\n').toStdString();
    EXPECT_TRUE(collector.allChunksExact());

    // stop ends the stream, and a second stop is harmless.
    await(client.stop(), 5s);
    const auto stoppedAt = collector.chunks.size();
    waitUntil([] { return false; }, 400ms);
    EXPECT_EQ(collector.chunks.size(), stoppedAt);
    EXPECT_NO_THROW(await(client.stop(), 5s));
}

// A player moving from one file to the next: every file is a new stream of the application,
// and the server may begin to play it before any capture hears of it. The UI thread is busy
// just as each stream begins, as it is whenever the application draws or saves.
TEST_F(CapturePluginTest, EveryNewStreamIsCapturedFromItsFirstSample)
{
    const QString app = QStringLiteral("Relay");
    // The application is playing (silence) when the capture starts; what counts comes after.
    QProcess *lead = audio.play(app, audio.tone(440, 3, 0.0));
    listUntil([&](const AudioSourceList &s) { return countLabel(s, app) > 0; });

    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> arrivalMs; // of each chunk
    auto stamping = client.pcmStream().listen([&](const QByteArray &) { arrivalMs.push_back(clock.elapsed()); });
    Collector collector(client.pcmStream());
    QTemporaryDir recordings;
    nolv::recorder::PcmWavRecorder recorder(24000, 1, 16);
    recorder.setDirectory(recordings.path());
    await(client.start(QStringLiteral("app:") + app), 10s);
    const QString wavPath = await(recorder.start(client.pcmStream()), 10s);
    ASSERT_TRUE(waitUntil([&] { return lead->state() == QProcess::NotRunning; }, 15s));

    // Two files of 10 s, told apart by their pitch.
    const double pitches[] = {440, 660};
    std::vector<qint64> playedAtMs;
    for (double hz : pitches) {
        playedAtMs.push_back(clock.elapsed());
        QProcess *player = audio.playWithServerBuffer(app, audio.tone(int(hz), 10));
        stallUiThread(300ms);
        ASSERT_TRUE(waitUntil([&] { return player->state() == QProcess::NotRunning; }, 30s));
    }
    // What the server still holds of the second file arrives after the player has ended.
    waitUntil([&] { const int last = collector.lastLoud(); return last >= 0 && collector.chunks.size() >= std::size_t(last + 10); }, 5s);
    await(client.stop(), 5s);
    await(recorder.stop(), 5s);

    QFile wav(wavPath);
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    const auto recorded = nolv::test::samplesOf(wav.readAll().mid(44));
    const auto captured = collector.all();
    double capturedSeconds = 0, recordedSeconds = 0;
    for (std::size_t file = 0; file < std::size(pitches); ++file) {
        const double hz = pitches[file];
        const double inCapture = nolv::test::secondsOfTone(captured, hz);
        capturedSeconds += inCapture;
        recordedSeconds += nolv::test::secondsOfTone(recorded, hz);
        // When its first sound reached this process, counted from the player's start.
        double onsetMs = -1;
        for (std::size_t i = 0; i < collector.chunks.size() && onsetMs < 0; ++i) {
            if (nolv::test::secondsOfTone(collector.samples(i, 1), hz) >= 0.05)
                onsetMs = double(arrivalMs[i] - playedAtMs[file]);
        }
        std::printf("stream %zu (%.0f Hz): first sound arrived %.0f ms after the player started; %.2f s of 10 s captured\n", file + 1, hz,
                    onsetMs, inCapture);
    }
    std::printf("captured %.2f s, recorded %.2f s of 20 s played\n", capturedSeconds, recordedSeconds);
    EXPECT_GE(capturedSeconds, 19.8);
    EXPECT_GE(recordedSeconds, 19.8);
    EXPECT_LE(capturedSeconds, 20.1) << "audio was made up";
    EXPECT_TRUE(collector.errors.isEmpty()) << collector.errors.join(u'\n').toStdString();
    EXPECT_TRUE(collector.allChunksExact());
}

// Started while the application plays: PulseAudio has already rendered what will be heard in
// the next second or two and handed it to the recorders connected then; none connected later
// receives it. The capture holds everything that an independent recorder of the whole output,
// connected at the same moment, receives.
TEST_F(CapturePluginTest, ACaptureStartedMidStreamHoldsWhatTheServerStillDelivers)
{
    const QString app = QStringLiteral("Midway");
    QElapsedTimer clock;
    clock.start();
    QProcess *player = audio.playWithServerBuffer(app, audio.tone(523, 8));
    listUntil([&](const AudioSourceList &s) { return countLabel(s, app) > 0; });
    pause(2s);

    Collector collector(client.pcmStream());
    const double startedAt = double(clock.elapsed()) / 1000;
    nolv::test::ReferenceCapture witness;
    await(client.start(QStringLiteral("app:") + app), 10s);
    ASSERT_TRUE(waitUntil([&] { return player->state() == QProcess::NotRunning; }, 20s));
    pause(1s);
    await(client.stop(), 5s);
    witness.stop();
    ASSERT_FALSE(witness.failed());

    const double captured = nolv::test::secondsOfTone(collector.all(), 523);
    const double witnessed = nolv::test::secondsOfTone(witness.samples(), 523);
    std::printf("started %.2f s into an 8 s tone: %.2f s left to hear, captured %.2f s, an independent recorder %.2f s\n", startedAt,
                8 - startedAt, captured, witnessed);
    EXPECT_GE(captured, witnessed - 0.1);
    EXPECT_TRUE(collector.allChunksExact());
}

TEST_F(CapturePluginTest, AStalledUiThreadLosesAndInsertsNothing)
{
    Collector collector(client.pcmStream());
    await(client.start(QStringLiteral("system:default")), 10s);
    ASSERT_TRUE(waitUntil([&] { return !collector.chunks.empty(); }, 15s)) << "no audio from the server";
    nolv::test::ReferenceCapture reference;
    audio.play(QStringLiteral("Sine"), audio.toneAfterLeadIn(437, 6));
    ASSERT_TRUE(waitUntil([&] { return collector.firstLoud() >= 0; }, 15s)) << "the tone was not captured";

    // Twice, the UI thread does nothing for 2 s while the tone plays on.
    stallUiThread(2s);
    pause(300ms);
    stallUiThread(2s);
    ASSERT_TRUE(waitUntil([&] { return collector.lastLoud() >= 0 && collector.chunks.size() > std::size_t(collector.lastLoud() + 5); }, 20s))
        << "the tone did not end";
    await(client.stop(), 5s);
    reference.stop();
    ASSERT_FALSE(reference.failed());
    EXPECT_TRUE(collector.allChunksExact());

    // The main tone is all there, sample for sample: as long as it was played, and unbroken
    // except where the server broke it for every client.
    struct Tone
    {
        double ms = 0;
        std::vector<double> breaksMs; // from the tone's start
    };
    const auto measure = [](const std::vector<qint16> &samples) -> std::optional<Tone> {
        const auto span = nolv::test::mainToneSpan(samples);
        if (!span)
            return std::nullopt;
        const auto [first, last] = *span;
        Tone tone{double(last - first + 1) / 24.0, {}};
        for (auto at : nolv::test::toneBreaks(samples, first + 100, last - 100, 437))
            tone.breaksMs.push_back(double(at - first) / 24.0);
        return tone;
    };
    const auto ours = measure(collector.all());
    const auto witness = measure(reference.samples());
    ASSERT_TRUE(ours) << "no main tone after the lead-in";
    ASSERT_TRUE(witness) << "the reference heard no main tone";
    const auto list = [](const std::vector<double> &values) {
        QStringList texts;
        for (double v : values)
            texts.append(QString::number(v, 'f', 1));
        return texts.join(QStringLiteral(", ")).toStdString();
    };
    std::printf("tone played 6000.0 ms, captured %.1f ms (reference %.1f ms); breaks at [%s] ms (reference [%s])\n", ours->ms,
                witness->ms, list(ours->breaksMs).c_str(), list(witness->breaksMs).c_str());
    EXPECT_LE(ours->ms, 6000.0 + 10.0) << "audio was inserted";
    EXPECT_GE(ours->ms, std::min(6000.0, witness->ms) - 10.0) << "audio was lost";
    for (double at : ours->breaksMs) {
        const bool shared = std::any_of(witness->breaksMs.begin(), witness->breaksMs.end(), [&](double w) { return std::abs(w - at) <= 20.0; });
        EXPECT_TRUE(shared) << "the capture broke the tone at " << at << " ms, the server did not";
    }
}

TEST_F(CapturePluginTest, StopHandsOutWhatWasCapturedBeforeIt)
{
    Collector collector(client.pcmStream());
    audio.play(QStringLiteral("Sine"), audio.tone(437, 20));
    await(client.start(QStringLiteral("system:default")), 10s);
    ASSERT_TRUE(waitUntil([&] { return collector.firstLoud() >= 0; }, 15s)) << "the tone was not captured";
    const auto beforeStall = collector.chunks.size();

    // The UI thread is busy for 1.5 s and then stops the capture at once: what was captured
    // meanwhile still arrives, before stop() completes.
    stallUiThread(1500ms);
    auto stopping = client.stop();
    const auto handedOut = collector.chunks.size() - beforeStall;
    await(std::move(stopping), 5s);
    std::printf("chunks handed out by stop after a 1.5 s stall: %zu\n", handedOut);
    EXPECT_GE(handedOut, 10u);
    EXPECT_TRUE(collector.allChunksExact());
    const auto stoppedAt = collector.chunks.size();
    pause(300ms);
    EXPECT_EQ(collector.chunks.size(), stoppedAt);
}

TEST_F(CapturePluginTest, ApplicationCaptureNeverRecordsAnotherApplication)
{
    const auto module = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=elsewhere")});
    auto unload = qScopeGuard([&] { pactl({QStringLiteral("unload-module"), module}); });

    audio.play(QStringLiteral("Beta"), audio.tone(1500, 40));
    audio.play(QStringLiteral("Alpha"), audio.tone(440, 7));
    listUntil([](const AudioSourceList &s) { return countLabel(s, QStringLiteral("Alpha")) && countLabel(s, QStringLiteral("Beta")); });

    Collector collector(client.pcmStream());
    await(client.start(QStringLiteral("app:Alpha")), 10s);
    ASSERT_TRUE(waitUntil([&] { return collector.firstLoud() >= 0; }, 15s)) << "Alpha was not captured";
    const auto beforeMove = collector.chunks.size();

    // Alpha's stream moves to another output: the capture follows Alpha, not the old sink.
    const int alpha = sinkInputOf(QStringLiteral("Alpha"));
    ASSERT_GE(alpha, 0);
    ASSERT_EQ(QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("move-sink-input"), QString::number(alpha), QStringLiteral("elsewhere")}), 0);
    ASSERT_TRUE(waitUntil([&] { return collector.firstLoud(beforeMove + 5) >= 0; }, 15s)) << "Alpha was lost after its move";

    // Alpha's stream ends while Beta plays on: the capture records nothing more.
    ASSERT_TRUE(waitUntil([&] { return sinkInputOf(QStringLiteral("Alpha")) < 0; }, 20s));
    pause(2s);
    await(client.stop(), 5s);

    // Beta shows as a line at 1500 Hz standing above its neighbourhood; where Alpha's tone
    // starts, stops or jumps, its spill is broad and spreads over the neighbourhood too.
    const double betaPower = chunkPowerOfTone(0.4);
    double worstDb = -1000;
    for (const auto &chunk : collector.chunks) {
        const auto samples = nolv::test::samplesOf(chunk);
        const double around = std::max(nolv::test::windowedTonePower(samples, 1400), nolv::test::windowedTonePower(samples, 1600));
        const double line = std::max(0.0, nolv::test::windowedTonePower(samples, 1500) - 2 * around);
        worstDb = std::max(worstDb, decibels(line / betaPower + 1e-30));
    }
    std::printf("loudest trace of Beta in Alpha's capture: %.1f dB\n", worstDb);
    EXPECT_LT(worstDb, -60.0);
    EXPECT_TRUE(collector.allChunksExact());
}

TEST_F(CapturePluginTest, LoudMixesDoNotClip)
{
    // Two applications at -6 dBFS each on the same output; one of them with a second stream.
    audio.play(QStringLiteral("LoudA"), audio.tone(440, 20, 0.5));
    audio.play(QStringLiteral("LoudB"), audio.tone(1500, 20, 0.5));
    audio.play(QStringLiteral("LoudB"), audio.tone(660, 20, 0.5));
    listUntil([](const AudioSourceList &s) { return countLabel(s, QStringLiteral("LoudA")) && countLabel(s, QStringLiteral("LoudB")); });

    for (const auto &source : {QStringLiteral("system:default"), QStringLiteral("app:LoudB")}) {
        SCOPED_TRACE(source.toStdString());
        Collector collector(client.pcmStream());
        await(client.start(source), 10s);
        ASSERT_TRUE(waitUntil([&] { const int i = collector.firstLoud(); return i >= 0 && collector.chunks.size() >= std::size_t(i + 32); }, 15s));
        await(client.stop(), 5s);
        const auto window = collector.samples(std::size_t(collector.firstLoud() + 2), 30);
        std::printf("%s: peak %d, clipped samples %d in 3 s\n", qPrintable(source), peakOf(window), clippedSamples(window));
        EXPECT_EQ(clippedSamples(window), 0);
        EXPECT_GT(peakOf(window), 16384); // still loud
    }
}

TEST_F(CapturePluginTest, SystemCaptureFollowsTheDefaultSink)
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=second")});
    ASSERT_TRUE(pactl.waitForFinished(5000));
    const auto module = QString::fromLatin1(pactl.readAllStandardOutput()).trimmed();
    auto restore = qScopeGuard([&] {
        QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), QStringLiteral("nullsink")});
        QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});
    });

    Collector collector(client.pcmStream());
    await(client.start(QStringLiteral("system:default")), 10s);
    ASSERT_EQ(QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), QStringLiteral("second")}), 0);
    audio.play(QStringLiteral("Delta"), audio.tone(440, 20), QStringLiteral("second"));
    ASSERT_TRUE(waitUntil([&] { const int i = collector.firstLoud(); return i >= 0 && collector.chunks.size() >= std::size_t(i + 5); }, 15s))
        << "the new default sink was not followed";
    EXPECT_TRUE(collector.allChunksExact());
}

TEST_F(CapturePluginTest, FailuresAreErrorsOfTheCall)
{
    EXPECT_THROW(await(client.start(QStringLiteral("app:NobodyPlaysThis")), 10s), nolv::Exception);
    EXPECT_THROW(await(client.start(QStringLiteral("bogus")), 10s), nolv::Exception);
    EXPECT_NO_THROW(await(client.stop(), 5s));

    // A stop before the start was seen to complete cancels it, however quickly the server
    // answered: the start fails (it neither hangs nor reports success) and leaves no stream.
    for (int round = 0; round < 3; ++round) {
        auto starting = client.start(QStringLiteral("system:default"));
        await(client.stop(), 5s);
        try {
            await(std::move(starting), 10s);
            ADD_FAILURE() << "a start cancelled by a stop succeeded";
        } catch (const nolv::Exception &e) {
            EXPECT_EQ(e.message(), QStringLiteral("The capture was stopped while starting"));
        }
        EXPECT_TRUE(waitUntil([] { return captureStreamsOnServer() == 0; }, 10s)) << "a cancelled start left a stream";
    }
    // The same start and stop, once the start was seen to complete: one stream, then none.
    await(client.start(QStringLiteral("system:default")), 10s);
    EXPECT_EQ(captureStreamsOnServer(), 1);
    await(client.stop(), 5s);
    EXPECT_TRUE(waitUntil([] { return captureStreamsOnServer() == 0; }, 10s));

    // No server: a fresh plug-in pointed at a socket nobody serves.
    delete plugin;
    const auto server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/nolv-test-socket");
    plugin = new CapturePlugin(QCoreApplication::instance());
    try {
        await(client.listSources(), 10s);
        ADD_FAILURE() << "listSources succeeded without a server";
    } catch (const nolv::Exception &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("audio server"))) << e.message().toStdString();
    }
    EXPECT_THROW(await(client.start(QStringLiteral("system:default")), 10s), nolv::Exception);
    qputenv("PULSE_SERVER", server);
}

TEST_F(CapturePluginTest, ServerLossIsAStreamErrorAndTheNextCallReconnects)
{
    delete plugin;
    nolv::test::PrivateAudioServer server; // of this test's own, so that it can be stopped and started again
    ASSERT_TRUE(server.start());
    plugin = new CapturePlugin(QCoreApplication::instance());

    Collector collector(client.pcmStream());
    audio.play(QStringLiteral("Epsilon"), audio.tone(440, 20));
    await(client.start(QStringLiteral("system:default")), 10s);
    ASSERT_TRUE(waitUntil([&] { return collector.firstLoud() >= 0; }, 15s));

    server.stop();
    ASSERT_TRUE(waitUntil([&] { return !collector.errors.isEmpty(); }, 10s));
    const auto chunksAtLoss = collector.chunks.size();
    EXPECT_THROW(await(client.listSources(), 10s), nolv::Exception);
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(collector.chunks.size(), chunksAtLoss); // the capture ended with the server

    ASSERT_TRUE(server.start());
    EXPECT_EQ(await(client.listSources(), 10s).value(0).label, QStringLiteral("System Audio"));
    audio.stopAll();
}

TEST(CaptureClientTest, NoPluginIsAnErrorOfTheCall)
{
    SystemAudioCapture client;
    EXPECT_THROW(await(client.listSources(), 5s), nolv::Exception);
}

TEST(CaptureClientTest, NonBytesEventIsAStreamError)
{
    nolv::capture::EventChannel channel(QString::fromLatin1(SystemAudioCapture::pcmChannelName));
    nolv::capture::EventChannel::EventSink sink;
    channel.setStreamHandler({[&](const auto &s) { sink = s; }, [&] { sink = {}; }});
    SystemAudioCapture client;
    Collector collector(client.pcmStream());
    ASSERT_TRUE(sink.success);
    sink.success(QByteArray(4800, '\0'));
    sink.success(QStringLiteral("not pcm"));
    EXPECT_EQ(collector.chunks.size(), 1u);
    EXPECT_EQ(collector.errors.size(), 1);
    collector.subscription.cancel();
    EXPECT_FALSE(sink.success); // the last listener left
    channel.setStreamHandler({});
}

TEST(AudioSourceInfoTest, FromMapTextForms)
{
    const auto info = AudioSourceInfo::fromMap({{QStringLiteral("id"), 42}});
    EXPECT_EQ(info.id, QStringLiteral("42"));
    EXPECT_EQ(info.label, QStringLiteral("null"));
    const auto named = AudioSourceInfo::fromMap({{QStringLiteral("id"), QStringLiteral("app:x")}, {QStringLiteral("label"), QVariant()}});
    EXPECT_EQ(named.label, QStringLiteral("null"));
}

} // namespace
