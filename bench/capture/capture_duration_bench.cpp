// A long real-time capture, recorded to a WAV file as the application does, while the main
// thread stalls now and then. Prints how well the recording holds what was played:
//  - duration of the recorded tone against the played one (error in ms and per cent);
//  - the worst departure from an unbroken tone (samples lost or inserted show as hundreds);
//  - chunks delivered and their sizes, the longest gap between deliveries, CPU seconds of this
//    process per minute of audio.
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

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <sys/resource.h>

namespace {

using nolv::capture::SystemAudioCapture;
using nolv::test::await;

constexpr int toneHz = 437;

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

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
        sink.start(QStringLiteral("pacat"), {QStringLiteral("--raw"), QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                                             QStringLiteral("--channels=2"), QStringLiteral("--client-name=Metronome"),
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
        qputenv("PULSE_SERVER", ("unix:" + work.filePath(QStringLiteral("server")) + "/native").toUtf8());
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

        std::printf("capturing %d min of a %d Hz tone from application Metronome, stalling the main thread %d ms every %d s\n",
                    minutes, toneHz, stallMs, stallEvery);
        std::fflush(stdout);
        const double cpuBefore = processCpuSeconds();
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
        const double cpu = processCpuSeconds() - cpuBefore;
        counting.cancel();

        QFile wav(path);
        if (!wav.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read the recording");
        const auto samples = nolv::test::samplesOf(wav.readAll().mid(44));
        const auto span = nolv::test::mainToneSpan(samples);
        if (!span)
            throw std::runtime_error("the recording holds no main tone");
        const auto [first, last] = *span;
        const double playedMs = seconds * 1000.0;
        const double recordedMs = double(last - first + 1) / 24.0;
        const double residual = nolv::test::worstToneResidual(samples, first + 100, last - 100, toneHz);
        const double audioMinutes = double(samples.size()) / 24000.0 / 60.0;

        std::printf("main-thread stalls:           %d of %d ms\n", stalls, stallMs);
        std::printf("tone played:                  %.1f ms\n", playedMs);
        std::printf("tone recorded:                %.1f ms (error %+.1f ms, %+.5f %%)\n", recordedMs, recordedMs - playedMs,
                    100.0 * (recordedMs - playedMs) / playedMs);
        std::printf("worst departure from tone:    %.0f (an unbroken tone stays within a few units)\n", residual);
        std::printf("chunks:                       %zu (wrong size: %zu), longest gap between deliveries %lld ms\n", chunks, wrongSize,
                    static_cast<long long>(longestGapMs));
        std::printf("CPU, capture + recorder:      %.3f s per minute of audio\n", audioMinutes > 0 ? cpu / audioMinutes : 0.0);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        status = 1;
    }

    player.reset();
    if (ownServer)
        QProcess::execute(script, {QStringLiteral("stop"), work.filePath(QStringLiteral("server"))});
    return status;
}
