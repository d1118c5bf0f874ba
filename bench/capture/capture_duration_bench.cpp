// A long real-time capture, recorded to a WAV file as the application does, while the main
// thread stalls now and then. Prints how well the recording holds what was played:
//  - duration of the recorded tone against the played one (error in ms and per cent);
//  - breaks in the tone (samples lost or inserted), and which of them an independent
//    listener on the same server heard too (made by the server, not by the capture);
//  - chunks delivered and their sizes, the longest gap between deliveries.
// (capture_bench gives the CPU figures; the independent listener here would blur them.)
//
//   capture_duration_bench [minutes, default 30] [stall every N s, default 60] [stall ms, default 2000]
// Uses $PULSE_SERVER when set; otherwise starts its own server with the script named by
// $NOLV_AUDIO_SERVER_SCRIPT (scripts/pipewire.sh for PipeWire), by default scripts/pulse.sh.
// The tone is played by an application ("Metronome": sox into pacat) and captured as that
// application.

#include "capture/capture_plugin.h"
#include "capture/system_audio_capture.h"
#include "recorder/pcm_wav_recorder.h"
#include "audio_fixture.h"
#include "support/await.h"
#include "support/server_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

using nolv::capture::SystemAudioCapture;
using nolv::test::applyEnvFile;
using nolv::test::await;

constexpr int toneHz = 437;

void spin(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// Five seconds of tone (time to find the player and start capturing it), half a second of
// silence, then `seconds` of tone, as raw s16le 48 kHz
// stereo, made on the fly by sox and played by pacat at the server's pace.
struct Player
{
    QProcess source;
    QProcess sink;

    explicit Player(int seconds)
    {
        source.setStandardOutputProcess(&sink);
        source.setProcessChannelMode(QProcess::SeparateChannels);
        sink.setProcessChannelMode(QProcess::ForwardedChannels);
        const QStringList raw{QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
                              QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"), QStringLiteral("signed-integer"),
                              QStringLiteral("-")};
        source.start(QStringLiteral("sox"),
                     QStringList{QStringLiteral("-n")} + raw
                         + QStringList{QStringLiteral("synth"), QStringLiteral("5"), QStringLiteral("sine"), QString::number(toneHz),
                                       QStringLiteral("vol"), QStringLiteral("0.4"), QStringLiteral("pad"), QStringLiteral("0"), QStringLiteral("0.5"),
                                       QStringLiteral(":"), QStringLiteral("synth"), QString::number(seconds), QStringLiteral("sine"),
                                       QString::number(toneHz), QStringLiteral("vol"), QStringLiteral("0.4")});
        // A deep buffer, so that a player starved of CPU does not run dry (see AudioFixture::play).
        sink.start(QStringLiteral("pacat"), {QStringLiteral("--raw"), QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                                             QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=2000"), QStringLiteral("--client-name=Metronome"),
                                             QStringLiteral("--property=application.name=Metronome")});
    }
    ~Player()
    {
        for (auto *process : {&source, &sink}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }
    bool playing() const { return sink.state() != QProcess::NotRunning; }
};

struct Tone
{
    double ms = 0;                // from the main tone's first loud sample to its last
    std::vector<double> breaksMs; // where it breaks, from its start
};

Tone measureTone(const std::vector<qint16> &samples)
{
    const auto span = nolv::test::mainToneSpan(samples);
    if (!span)
        throw std::runtime_error("a capture holds no main tone");
    const auto [first, last] = *span;
    Tone tone{double(last - first + 1) / 24.0, {}};
    for (auto at : nolv::test::toneBreaks(samples, first + 100, last - 100, toneHz))
        tone.breaksMs.push_back(double(at - first) / 24.0);
    return tone;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("nolv.recorder.info=false"));
    const int minutes = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    const int stallEvery = argc > 2 ? std::max(5, atoi(argv[2])) : 60;
    const int stallMs = argc > 3 ? std::max(0, atoi(argv[3])) : 2000;
    const int seconds = minutes * 60;

    QTemporaryDir work;
    const QString script = qEnvironmentVariableIsEmpty("NOLV_AUDIO_SERVER_SCRIPT") ? QStringLiteral(NOLV_PULSE_SCRIPT)
                                                                                    : qEnvironmentVariable("NOLV_AUDIO_SERVER_SCRIPT");
    const bool ownServer = qEnvironmentVariableIsEmpty("PULSE_SERVER");
    if (ownServer) {
        if (QProcess::execute(script, {QStringLiteral("start"), work.filePath(QStringLiteral("server"))}) != 0) {
            std::fprintf(stderr, "cannot start the audio server\n");
            return 1;
        }
        applyEnvFile(work.filePath(QStringLiteral("server/server.env"))); // PULSE_SERVER
    }

    int status = 0;
    auto player = std::make_unique<Player>(seconds);
    nolv::capture::CapturePlugin::registerPlugin();
    SystemAudioCapture client;
    nolv::recorder::PcmWavRecorder recorder(24000, 1, 16);
    recorder.setDirectory(work.filePath(QStringLiteral("recordings")));
    try {
        bool listed = false;
        for (int i = 0; i < 100 && !listed; ++i) {
            const auto sources = await(client.listSources());
            listed = std::any_of(sources.begin(), sources.end(), [](const auto &s) { return s.label == QLatin1String("Metronome"); });
            if (!listed)
                spin(std::chrono::milliseconds(100));
        }
        if (!listed)
            throw std::runtime_error("the player never appeared");

        std::size_t chunks = 0, wrongSize = 0;
        qint64 longestGapMs = 0, lastNs = -1;
        QElapsedTimer clock;
        clock.start();
        auto counting = client.pcmStream().listen([&](const QByteArray &chunk) {
            ++chunks;
            wrongSize += chunk.size() != 4800;
            const qint64 now = clock.nsecsElapsed();
            if (lastNs >= 0)
                longestGapMs = std::max(longestGapMs, (now - lastNs) / 1000000);
            lastNs = now;
        });

        // A second listener, independent of the application's capture: breaks that it hears
        // too were made by the server (PipeWire's graph misses cycles on a starved machine).
        nolv::test::ReferenceCapture reference;
        std::printf("capturing %d min of a %d Hz tone from application Metronome, stalling the main thread %d ms every %d s\n",
                    minutes, toneHz, stallMs, stallEvery);
        std::fflush(stdout);
        await(client.start(QStringLiteral("app:Metronome")));
        const auto path = await(recorder.start(client.pcmStream()));
        int stalls = 0;
        QElapsedTimer sinceStall;
        sinceStall.start();
        while (player->playing()) {
            spin(std::chrono::milliseconds(200));
            if (stallMs > 0 && sinceStall.elapsed() >= stallEvery * 1000) {
                std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
                ++stalls;
                sinceStall.restart();
            }
        }
        spin(std::chrono::seconds(3));
        await(client.stop());
        await(recorder.stop());
        reference.stop();
        counting.cancel();

        QFile wav(path);
        if (!wav.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read the recording");
        const Tone recorded = measureTone(nolv::test::samplesOf(wav.readAll().mid(44)));
        const Tone witnessed = measureTone(reference.samples());
        const double playedMs = seconds * 1000.0;
        std::size_t shared = 0;
        for (double at : recorded.breaksMs)
            shared += std::any_of(witnessed.breaksMs.begin(), witnessed.breaksMs.end(), [&](double w) { return std::abs(w - at) <= 20.0; });

        std::printf("main-thread stalls:           %d of %d ms\n", stalls, stallMs);
        std::printf("tone played:                  %.1f ms\n", playedMs);
        std::printf("tone recorded:                %.1f ms (error %+.1f ms, %+.5f %%)\n", recorded.ms, recorded.ms - playedMs,
                    100.0 * (recorded.ms - playedMs) / playedMs);
        std::printf("tone heard by the reference:  %.1f ms (error %+.1f ms)\n", witnessed.ms, witnessed.ms - playedMs);
        std::printf("breaks in the recorded tone:  %zu, of which %zu also in the reference (the server's)\n", recorded.breaksMs.size(), shared);
        std::printf("breaks in the reference:      %zu\n", witnessed.breaksMs.size());
        std::printf("chunks:                       %zu (wrong size: %zu), longest gap between deliveries %lld ms\n", chunks, wrongSize,
                    static_cast<long long>(longestGapMs));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        status = 1;
    }

    player.reset();
    if (ownServer)
        QProcess::execute(script, {QStringLiteral("stop"), work.filePath(QStringLiteral("server"))});
    return status;
}
