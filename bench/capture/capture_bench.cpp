// Figures for the capture path on a private audio server with a null sink:
//  - CPU seconds of this process (capture plug-in + client + WAV recorder) per minute of
//    captured audio, and of the audio server over the same time;
//  - the interval between delivered chunks (p50, p99, max) and the chunk sizes;
//  - isolation of one application's capture against another application playing meanwhile,
//    and of a microphone's capture against the output;
//  - the same for a microphone alone and for the system audio mixed with it (with the
//    server's echo canceller, whose work counts as the server's).
//
//   capture_bench [seconds per run, default 60]
// Uses $PULSE_SERVER when set; otherwise starts its own server with the script named by
// $NOLV_AUDIO_SERVER_SCRIPT (scripts/pipewire.sh for PipeWire), by default scripts/pulse.sh.

#include "capture/capture_plugin.h"
#include "capture/system_audio_capture.h"
#include "recorder/pcm_wav_recorder.h"
#include "audio_fixture.h"
#include "support/await.h"
#include "support/server_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using nolv::capture::SystemAudioCapture;
using nolv::test::applyEnvFile;
using nolv::test::await;

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// utime + stime of another process, from /proc.
std::optional<double> otherCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto text = QString::fromLatin1(stat.readAll());
    const auto fields = text.mid(text.lastIndexOf(u')') + 2).split(u' ');
    if (fields.size() < 13)
        return std::nullopt;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

void spin(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

struct RunFigures
{
    double cpuPerMinute = 0;
    std::optional<double> serverCpuPerMinute;
    std::vector<double> intervalsMs;
    std::size_t chunks = 0;
    std::size_t wrongSize = 0;
    double worstIsolationDb = 0;
    qint64 wavBytes = 0;
};

// CPU seconds so far of the server's processes (their PID files in the server's state
// directory; the session bus of a PipeWire stack is not part of the audio path).
std::optional<double> serverCpuSeconds(const QString &stateDir)
{
    if (stateDir.isEmpty())
        return std::nullopt;
    double total = 0;
    bool any = false;
    for (const auto &name : QDir(stateDir).entryList({QStringLiteral("*.pid")}, QDir::Files)) {
        if (name == QLatin1String("dbus.pid"))
            continue;
        QFile file(stateDir + u'/' + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (const auto cpu = otherCpuSeconds(file.readAll().trimmed().toLongLong())) {
            total += *cpu;
            any = true;
        }
    }
    return any ? std::optional<double>(total) : std::nullopt;
}

// A tone to keep apart from others in the capture, measured from `fromSecond` on.
struct Isolation
{
    double wantedHz = 0;
    std::vector<double> otherHz;
    int fromSecond = 1;
};

RunFigures measure(SystemAudioCapture &client, const QString &sourceId, int seconds, const QString &serverState,
                   std::optional<Isolation> isolation = std::nullopt)
{
    RunFigures figures;
    std::vector<QByteArray> chunks;
    QElapsedTimer clock;
    clock.start();
    qint64 lastNs = -1;
    bool loud = false;

    auto subscription = client.pcmStream().listen([&](const QByteArray &chunk) {
        const auto now = clock.nsecsElapsed();
        if (lastNs >= 0)
            figures.intervalsMs.push_back(double(now - lastNs) / 1e6);
        lastNs = now;
        ++figures.chunks;
        if (chunk.size() != 4800)
            ++figures.wrongSize;
        if (isolation)
            chunks.push_back(chunk);
        loud = true;
    });
    nolv::recorder::PcmWavRecorder recorder(24000, 1, 16);
    QTemporaryDir recordings;
    recorder.setDirectory(recordings.path());

    const double cpuBefore = processCpuSeconds();
    const auto serverBefore = serverCpuSeconds(serverState);
    await(client.start(sourceId));
    const auto path = await(recorder.start(client.pcmStream()));
    spin(std::chrono::seconds(seconds));
    await(client.stop());
    const auto done = await(recorder.stop());
    const double cpu = processCpuSeconds() - cpuBefore;
    const auto serverAfter = serverCpuSeconds(serverState);
    subscription.cancel();

    const double capturedMinutes = double(figures.chunks) * 0.1 / 60.0;
    figures.cpuPerMinute = capturedMinutes > 0 ? cpu / capturedMinutes : 0;
    if (serverBefore && serverAfter && capturedMinutes > 0)
        figures.serverCpuPerMinute = (*serverAfter - *serverBefore) / capturedMinutes;
    if (done)
        figures.wavBytes = QFileInfo(*done).size();
    Q_UNUSED(path);

    if (isolation) {
        // One-second windows after the first seconds of sound.
        figures.worstIsolationDb = 1e9;
        for (std::size_t first = std::size_t(10 * isolation->fromSecond); first + 10 <= chunks.size(); first += 10) {
            QByteArray window;
            for (std::size_t i = first; i < first + 10; ++i)
                window += chunks[i];
            const std::vector<qint16> samples = nolv::test::samplesOf(window);
            const double wanted = nolv::test::tonePower(samples, isolation->wantedHz);
            if (wanted < 1e3)
                continue; // not yet playing
            for (double hz : isolation->otherHz) {
                const double other = nolv::test::tonePower(samples, hz);
                const double db = other > 0 ? 10 * std::log10(wanted / other) : 200.0;
                figures.worstIsolationDb = std::min(figures.worstIsolationDb, db);
            }
        }
    }
    return figures;
}

void print(const char *name, const RunFigures &f)
{
    std::printf("%s\n", name);
    std::printf("  chunks delivered:            %zu (wrong size: %zu)\n", f.chunks, f.wrongSize);
    std::printf("  CPU, capture + recorder:     %.3f s per minute of audio\n", f.cpuPerMinute);
    if (f.serverCpuPerMinute)
        std::printf("  CPU, audio server:           %.3f s per minute of audio\n", *f.serverCpuPerMinute);
    std::printf("  chunk interval:              p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", percentile(f.intervalsMs, 0.5),
                percentile(f.intervalsMs, 0.99), f.intervalsMs.empty() ? 0.0 : *std::max_element(f.intervalsMs.begin(), f.intervalsMs.end()));
    std::printf("  WAV file:                    %lld bytes\n", static_cast<long long>(f.wavBytes));
    if (f.worstIsolationDb > 0)
        std::printf("  isolation:                   %.1f dB (worst one-second window)\n", f.worstIsolationDb);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, atoi(argv[1])) : 60;

    QTemporaryDir work;
    QString serverState;
    const QString script = qEnvironmentVariableIsEmpty("NOLV_AUDIO_SERVER_SCRIPT") ? QStringLiteral(NOLV_PULSE_SCRIPT)
                                                                                    : qEnvironmentVariable("NOLV_AUDIO_SERVER_SCRIPT");
    const bool ownServer = qEnvironmentVariableIsEmpty("PULSE_SERVER");
    if (ownServer) {
        if (QProcess::execute(script, {QStringLiteral("start"), work.path()}) != 0) {
            std::fprintf(stderr, "cannot start the audio server\n");
            return 1;
        }
        applyEnvFile(work.filePath(QStringLiteral("server.env"))); // PULSE_SERVER
        serverState = work.path();
    }

    nolv::test::AudioFixture sounds;
    sounds.play(QStringLiteral("Alpha"), sounds.tone(440, 4 * seconds + 60));
    sounds.play(QStringLiteral("Beta"), sounds.tone(1500, 4 * seconds + 60));

    nolv::capture::CapturePlugin::registerPlugin();
    SystemAudioCapture client;
    int status = 0;
    try {
        // Wait until both players are listed.
        for (int i = 0; i < 100; ++i) {
            const auto sources = await(client.listSources());
            if (sources.size() >= 3)
                break;
            spin(std::chrono::milliseconds(100));
        }
        std::printf("capture of %d s per run, s16le 24 kHz mono, 4800-byte chunks\n", seconds);
        print("application Alpha, 440 Hz (Beta, 1500 Hz, playing meanwhile):",
              measure(client, QStringLiteral("app:Alpha"), seconds, serverState, Isolation{440, {1500}}));
        print("whole system output:", measure(client, QStringLiteral("system:default"), seconds, serverState));

        // A microphone hearing a voice (660 Hz) while Alpha and Beta play to the output.
        nolv::test::FakeMicrophone microphone;
        sounds.play(QStringLiteral("Voice"), sounds.tone(660, 2 * seconds + 30, 0.1), QString::fromLatin1(nolv::test::FakeMicrophone::sink));
        for (int i = 0; i < 100 && await(client.listSources()).size() < 5; ++i)
            spin(std::chrono::milliseconds(100));
        // From the fifth second: while the leveller raises the voice, the gain's movement
        // spreads a trace of the voice itself (about -85 dB) over nearby frequencies.
        print("microphone alone, 660 Hz (Alpha and Beta playing to the output):",
              measure(client, QStringLiteral("mic:fake_mic"), seconds, serverState, Isolation{660, {440, 1500}, 5}));
        print("system audio + microphone (echo cancelled by the server):",
              measure(client, QStringLiteral("mix:system+microphone"), seconds, serverState));
        delete nolv::capture::CapturePlugin::registerPlugin();
        new nolv::capture::CapturePlugin(&app, QString()); // no echo canceller
        print("system audio + microphone (no echo cancellation):", measure(client, QStringLiteral("mix:system+microphone"), seconds, serverState));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        status = 1;
    }

    sounds.stopAll();
    if (ownServer)
        QProcess::execute(script, {QStringLiteral("stop"), work.path()});
    return status;
}
