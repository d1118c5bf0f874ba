// A long live session in real time, the way a meeting is recorded: an application ("Lecture")
// plays speech-like audio on a loop on a private PulseAudio daemon; the session captures it,
// records it and streams it through the real transcription worker to the fake realtime
// service (a process of its own), while the main thread stalls now and then and the service
// closes the session once. Prints whether anything heard was lost:
//  - the recording's duration against the played one (between two marker tones the player
//    puts around the measured stretch);
//  - rows against the segments the service completed: same count, each once, in order;
//  - each row's time span against the audio the service was sent for it (the audio is looked
//    up in the recording: the largest deviation of its start and of its length);
//  - CPU seconds of this process per audio minute, resident memory growth per hour.
//
//   long_session_bench [minutes, default 2] [stall every N s, default 60] [stall ms, default 2000]
//                      [close after N s, default half the run; 0: none] [service latency ms, default 300]
//                      [close | drop, default close: a close frame, or the connection dropped without one]
// Uses $PULSE_SERVER when set; otherwise starts its own daemon with scripts/pulse.sh.
// With NOLV_BENCH_WITNESS=1 an independent listener on the server measures the played length
// too (it tells the server's own padding from the capture's); its thread and buffer then count
// in the CPU and memory figures, so those are taken from runs without it.
#include "audio_fixture.h"
#include "speech_like.h"
#include "support/await.h"
#include "support/server_env.h"

#include "capture/capture_plugin.h"
#include "capture/system_audio_capture.h"
#include "recorder/pcm_wav_recorder.h"
#include "session/live_session.h"
#include "sources/source_list.h"
#include "transcript/transcript_rows_model.h"
#include "transcript/transcript_view.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <sys/resource.h>
#include <thread>

using namespace nolv;
using namespace nolv::test;
using namespace std::chrono_literals;

namespace {

constexpr int playRate = 48000;
constexpr int markerHz = 3000;
constexpr double markerSeconds = 0.3;
constexpr double quietSeconds = 0.5;

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds()
{
    timespec spent{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
    return double(spent.tv_sec) + double(spent.tv_nsec) / 1e9;
}

double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(u' ', 0, 2) : QString();
}

void spin(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// Plays, as application "Lecture" (pacat with a deep buffer, at the server's pace): speech
// on a loop until go() is called, then quiet, marker A, `seconds` of speech on a loop, quiet,
// marker B, and two seconds of quiet. From marker A's onset to marker B's onset is
// playedSeconds() of audio.
class LoopingPlayer
{
public:
    explicit LoopingPlayer(int seconds)
        : m_seconds(seconds)
    {
        // 37 s of speech-like audio at 24 kHz, the loop, played at 48 kHz stereo.
        const QByteArray mono = bench::speechLikePcm(qint64(37) * 24000 * 2, 777);
        for (qsizetype i = 0; i + 1 < mono.size(); i += 2)
            m_loop.push_back(qFromLittleEndian<qint16>(mono.constData() + i));
        m_pipe = popen("exec pacat --raw --format=s16le --rate=48000 --channels=2 --latency-msec=2000 --client-name=Lecture "
                       "--property=application.name=Lecture",
                       "w");
        if (m_pipe)
            m_thread = std::thread([this] { run(); });
    }
    ~LoopingPlayer()
    {
        m_go = true;
        m_abort = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool started() const { return m_pipe != nullptr; }
    void go() { m_go = true; }
    bool finished() const { return m_finished; }
    // CPU seconds the player's thread has spent since go(): the benchmark's own work, not the
    // session's.
    double cpuSinceGo() const { return m_cpuSinceGo; }

private:
    // Writes `frames` of 48 kHz mono samples from `sample(i)` as stereo; false once aborted.
    template<typename F>
    bool write(qint64 frames, F sample)
    {
        std::vector<qint16> block;
        for (qint64 at = 0; at < frames && !m_abort;) {
            const qint64 n = std::min<qint64>(4800, frames - at);
            block.resize(size_t(2 * n));
            for (qint64 k = 0; k < n; ++k)
                block[size_t(2 * k)] = block[size_t(2 * k + 1)] = sample(at + k);
            if (fwrite(block.data(), sizeof(qint16), block.size(), m_pipe) != block.size())
                return false;
            at += n;
        }
        return !m_abort;
    }
    // The loop's 24 kHz samples, each played twice (linear steps would be finer; the
    // benchmark measures lengths, not sound).
    // A faint running dither makes each pass of the loop different audio, so that a segment
    // sent twice can be told from the same words heard again.
    qint16 speechAt(qint64 frame)
    {
        m_dither = m_dither * 1664525u + 1013904223u;
        const int sample = m_loop[size_t((m_loopCursor + frame / 2) % qint64(m_loop.size()))] + int(m_dither >> 30) - 1;
        return qint16(std::clamp(sample, -32768, 32767));
    }
    void run()
    {
        const auto speech = [this](qint64 frames) {
            const bool ok = write(frames, [this](qint64 i) { return speechAt(i); });
            m_loopCursor += frames / 2;
            return ok;
        };
        const auto quiet = [this](double seconds) { return write(qint64(seconds * playRate), [](qint64) { return qint16(0); }); };
        const auto marker = [this] {
            return write(qint64(markerSeconds * playRate),
                         [](qint64 i) { return qint16(std::lround(16000.0 * std::sin(2 * M_PI * markerHz * double(i) / playRate))); });
        };
        bool ok = true;
        while (ok && !m_go)
            ok = speech(playRate / 10);
        const double cpu0 = threadCpuSeconds();
        ok = ok && quiet(quietSeconds) && marker() && speech(qint64(m_seconds) * playRate) && quiet(quietSeconds) && marker() && quiet(2.0);
        m_cpuSinceGo = threadCpuSeconds() - cpu0;
        pclose(m_pipe); // pacat plays what it holds, then exits
        m_finished = true;
    }

    int m_seconds;
    std::vector<qint16> m_loop;
    qint64 m_loopCursor = 0;
    std::uint32_t m_dither = 1;
    FILE *m_pipe = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_go{false};
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_finished{false};
    std::atomic<double> m_cpuSinceGo{0};
};

// Onsets (sample index) of the marker tones in 24 kHz samples: each is the first loud sample
// after a quiet stretch, in a 10 ms window where the marker's frequency dominates.
std::vector<size_t> markerOnsets(const std::vector<qint16> &samples)
{
    std::vector<size_t> onsets;
    constexpr size_t window = 240;
    const double coefficient = 2 * std::cos(2 * M_PI * markerHz / 24000.0);
    for (size_t start = 0; start + window <= samples.size(); start += window) {
        double s1 = 0, s2 = 0, energy = 0;
        for (size_t k = 0; k < window; ++k) {
            const double x = samples[start + k];
            const double s0 = x + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
            energy += x * x;
        }
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2; // ≈ (A·N/2)²
        const double amplitude = 2 * std::sqrt(std::max(0.0, power)) / window;
        if (amplitude < 8000 || amplitude * amplitude / 2 < 0.8 * energy / window)
            continue;
        // Back to the quiet before it: the onset is the first sample above the noise.
        size_t at = start;
        while (at > 0 && std::abs(int(samples[at - 1])) >= 200)
            --at;
        if (onsets.empty() || at > onsets.back() + size_t(24000 * markerSeconds * 2))
            onsets.push_back(at);
        start = std::max(start, at + size_t(24000 * markerSeconds));
    }
    return onsets;
}

struct Completion
{
    int item = -1;
    qint64 bytes = 0;
    QByteArray hash;
    qint64 probeOffset = 0;
    QByteArray probe;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int minutes = argc > 1 ? std::max(1, atoi(argv[1])) : 2;
    const int stallEvery = argc > 2 ? std::max(5, atoi(argv[2])) : 60;
    const int stallMs = argc > 3 ? std::max(0, atoi(argv[3])) : 2000;
    const int closeAt = argc > 4 ? std::max(0, atoi(argv[4])) : minutes * 30;
    const int latencyMs = argc > 5 ? std::max(0, atoi(argv[5])) : 300;
    const QByteArray closeHow = argc > 6 && QByteArray(argv[6]) == "drop" ? "drop" : "close";
    const int seconds = minutes * 60;

    QTemporaryDir work;
    const bool ownServer = qEnvironmentVariableIsEmpty("PULSE_SERVER");
    if (ownServer) {
        if (QProcess::execute(QStringLiteral(NOLV_PULSE_SCRIPT), {QStringLiteral("start"), work.filePath(QStringLiteral("server"))}) != 0) {
            std::fprintf(stderr, "cannot start the audio server\n");
            return 1;
        }
        applyEnvFile(work.filePath(QStringLiteral("server/server.env"))); // PULSE_SERVER
    }
    const auto stopServer = [&] {
        if (ownServer)
            QProcess::execute(QStringLiteral(NOLV_PULSE_SCRIPT), {QStringLiteral("stop"), work.filePath(QStringLiteral("server"))});
    };
    // Session lines would flood the output; warnings and errors stay.
    QLoggingCategory::setFilterRules(QStringLiteral("nolv.*.info=false\nnolv.*.debug=false"));

    QProcess serviceProcess;
    serviceProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    serviceProcess.start(QCoreApplication::applicationDirPath() + QStringLiteral("/long_session_service"), {QString::number(latencyMs)});
    if (!serviceProcess.waitForReadyRead(30000)) {
        std::fprintf(stderr, "the fake service did not start\n");
        stopServer();
        return 1;
    }
    const QUrl serviceUrl(QString::fromUtf8(serviceProcess.readLine().trimmed()));
    std::vector<Completion> completions;
    const auto readCompletions = [&] {
        while (serviceProcess.canReadLine()) {
            const QList<QByteArray> f = serviceProcess.readLine().trimmed().split(' ');
            if (f.size() == 6 && f[0] == "done")
                completions.push_back(Completion{f[1].toInt(), f[2].toLongLong(), f[3], f[4].toLongLong(), QByteArray::fromHex(f[5])});
        }
    };
    QObject::connect(&serviceProcess, &QProcess::readyReadStandardOutput, readCompletions);

    capture::CapturePlugin::registerPlugin();
    capture::SystemAudioCapture captureClient;
    sources::SourceList sources([&] { return captureClient.listSources(); });
    transcript::TranscriptView view;
    session::LiveSession::Services services;
    services.apiKey = QStringLiteral("sk-bench");
    services.worker = realtime::WorkerConfig{serviceUrl, realtime::RealtimeTimings{}};
    services.sources = &sources;
    services.view = &view;
    services.currentUid = [] { return std::optional<QString>(); }; // nothing is saved
    const QString recordings = work.filePath(QStringLiteral("recordings"));
    services.makeRecorder = [&] {
        auto recorder = std::make_shared<recorder::PcmWavRecorder>(24000, 1, 16);
        recorder->setDirectory(recordings);
        return recorder;
    };
    session::LiveSession live(std::move(services));
    live.setRecordEnabled(true);

    std::atomic<qint64> chunks{0};
    capture::Subscription counter = captureClient.pcmStream().listen([&](const QByteArray &) { ++chunks; });

    int status = 0;
    auto player = std::make_unique<LoopingPlayer>(seconds);
    const auto fail = [&](const char *why) {
        std::fprintf(stderr, "%s\n", why);
        player.reset();
        serviceProcess.kill();
        serviceProcess.waitForFinished(5000);
        stopServer();
        return 1;
    };
    if (!player->started())
        return fail("the player did not start");
    for (int i = 0; i < 100 && !sources.selectedSource(); ++i) {
        await(sources.loadSources());
        for (int k = 0; k < sources.sources().size(); ++k) {
            if (sources.sources()[k].label == QLatin1String("Lecture"))
                sources.select(k);
        }
        if (sources.selectedSource() && sources.selectedSource()->label != QLatin1String("Lecture"))
            sources.select(-1);
        spin(100ms);
    }
    if (!sources.selectedSource())
        return fail("the player did not appear");

    std::printf("live session of %d min from application Lecture; main thread stalls %d ms every %d s; service ends the session at %d s (%s);"
                " service latency %d ms; load %s\n",
                minutes, stallMs, stallEvery, closeAt, closeHow.constData(), latencyMs, qPrintable(loadAverage()));
    std::fflush(stdout);
    await(live.start(), 60s);
    if (!live.running())
        return fail(qPrintable(QStringLiteral("the session did not start: ") + live.sessionNotes()));
    spin(1s); // the recorder is attached just after the session reports running
    // An independent listener on the same server: a length error that it hears too was made
    // by the server (a player starved of CPU runs dry and is padded), not by the capture.
    std::optional<ReferenceCapture> reference;
    if (qEnvironmentVariableIntValue("NOLV_BENCH_WITNESS") == 1)
        reference.emplace();
    player->go();

    const double cpu0 = processCpuSeconds();
    const qint64 chunks0 = chunks;
    QElapsedTimer clock;
    clock.start();
    int stalls = 0;
    QTimer stallTimer;
    stallTimer.setInterval(std::chrono::seconds(stallEvery));
    QObject::connect(&stallTimer, &QTimer::timeout, [&] {
        if (stallMs <= 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
        ++stalls;
    });
    stallTimer.start();
    bool closed = false;
    if (closeAt > 0) {
        QTimer::singleShot(std::chrono::seconds(closeAt), [&] {
            serviceProcess.write(closeHow + '\n');
            closed = true;
            std::printf("  %6.1f s: service ends the session (%zu completions so far), load %s\n", double(clock.elapsed()) / 1000.0,
                        completions.size(), qPrintable(loadAverage()));
            std::fflush(stdout);
        });
    }
    // Memory is measured after a warm-up (buffers, pools and caches that fill once).
    const qint64 warmUpMs = std::min<qint64>(60000, seconds * 1000 / 3);
    double rss0 = -1;
    qint64 chunksAtWarm = 0;
    QTimer progress;
    progress.setInterval(60s);
    QObject::connect(&progress, &QTimer::timeout, [&] {
        std::printf("  %6.1f s: %lld chunks, %d rows, %zu completions, RSS %.1f MiB, load %s\n", double(clock.elapsed()) / 1000.0,
                    static_cast<long long>(chunks.load()), view.rows()->count(), completions.size(), residentMiB(), qPrintable(loadAverage()));
        std::fflush(stdout);
    });
    progress.start();
    QTimer::singleShot(std::chrono::milliseconds(warmUpMs), [&] {
        rss0 = residentMiB();
        chunksAtWarm = chunks;
    });
    while (!player->finished())
        spin(500ms);
    spin(3s);
    stallTimer.stop();
    progress.stop();
    const double cpu = processCpuSeconds() - cpu0 - player->cpuSinceGo();
    const double rss = residentMiB() - rss0;
    const double audioMinutes = double(chunks - chunks0) / 600.0;
    const double measuredMinutes = double(chunks - chunksAtWarm) / 600.0;
    await(live.stop(), 120s);
    spin(2s);
    readCompletions();
    serviceProcess.closeWriteChannel();
    serviceProcess.waitForFinished(5000);
    if (serviceProcess.state() != QProcess::NotRunning) {
        serviceProcess.kill();
        serviceProcess.waitForFinished(5000);
    }
    readCompletions();
    if (reference)
        reference->stop();
    player.reset();
    stopServer();

    // The recording.
    const QStringList wavs = QDir(recordings).entryList({QStringLiteral("*.wav")}, QDir::Files, QDir::Time);
    QByteArray pcm;
    if (!wavs.isEmpty()) {
        QFile wav(QDir(recordings).filePath(wavs.first()));
        if (wav.open(QIODevice::ReadOnly))
            pcm = wav.readAll().mid(44);
    }
    std::vector<qint16> samples(size_t(pcm.size() / 2));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = qFromLittleEndian<qint16>(pcm.constData() + 2 * i);

    std::printf("\nlive session of %d min, %d stalls of %d ms, service-side end of the session %s; load at the end %s\n", minutes, stalls, stallMs,
                closed ? "sent" : "not sent", qPrintable(loadAverage()));
    const std::vector<size_t> onsets = markerOnsets(samples);
    const double playedMs = 1000.0 * (seconds + markerSeconds + quietSeconds);
    if (onsets.size() == 2) {
        const double recordedMs = double(onsets[1] - onsets[0]) / 24.0;
        std::printf("recording: %.1f s in all; between the markers %.1f ms recorded vs %.1f ms played (error %+.1f ms, %+.4f %%)\n",
                    double(samples.size()) / 24000.0, recordedMs, playedMs, recordedMs - playedMs, 100.0 * (recordedMs - playedMs) / playedMs);
    } else {
        std::printf("recording: %.1f s in all; MISMATCH: %zu marker tones found (2 expected)\n", double(samples.size()) / 24000.0, onsets.size());
        status = 1;
    }
    const std::vector<size_t> heard = reference ? markerOnsets(reference->samples()) : std::vector<size_t>{};
    if (!reference) {
        std::printf("independent listener: not run (NOLV_BENCH_WITNESS=1 runs it)\n");
    } else if (heard.size() == 2) {
        const double heardMs = double(heard[1] - heard[0]) / 24.0;
        std::printf("independent listener: %.1f ms between the markers (error %+.1f ms: what the server itself added or dropped)\n", heardMs,
                    heardMs - playedMs);
    } else {
        std::printf("independent listener: %zu marker tones heard%s\n", heard.size(), reference->failed() ? " (it failed)" : "");
    }

    // Rows against the service's completions, in order.
    const QList<TranscriptRow> &rows = view.rows()->rows();
    std::map<int, const Completion *> byItem;
    std::set<QByteArray> audioSeen;
    int duplicateAudio = 0;
    for (const Completion &c : completions) {
        byItem[c.item] = &c;
        duplicateAudio += !audioSeen.insert(c.hash).second;
    }
    QStringList problems;
    std::set<int> rowItems;
    int previousItem = -1;
    qint64 previousStart = -1;
    double maxLengthDeviation = 0;
    std::vector<std::pair<double, QString>> deviations; // start deviation, which row
    int located = 0, notLocated = 0, quiet = 0;
    qint64 gapMs = 0, overlapMs = 0, previousEnd = -1;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const TranscriptRow &row = rows[r];
        bool numbered = false;
        const int item = row.text.startsWith(QStringLiteral("seg ")) ? row.text.mid(4).toInt(&numbered) : -1;
        if (!numbered) {
            problems << QStringLiteral("row %1 \"%2\" is no segment's").arg(r).arg(row.text.left(40));
            continue;
        }
        if (!rowItems.insert(item).second)
            problems << QStringLiteral("row %1: item %2 again").arg(r).arg(item);
        if (item < previousItem)
            problems << QStringLiteral("row %1: item %2 after item %3").arg(r).arg(item).arg(previousItem);
        if (row.startMs < previousStart)
            problems << QStringLiteral("row %1 starts at %2 ms, before the row above (%3 ms)").arg(r).arg(row.startMs).arg(previousStart);
        previousItem = item;
        previousStart = row.startMs;
        if (previousEnd >= 0) {
            gapMs += std::max<qint64>(0, row.startMs - previousEnd);
            overlapMs += std::max<qint64>(0, previousEnd - row.startMs);
        }
        previousEnd = row.endMs;
        const auto found = byItem.find(item);
        if (found == byItem.end()) {
            problems << QStringLiteral("row %1: item %2 was never completed by the service").arg(r).arg(item);
            continue;
        }
        const Completion &c = *found->second;
        maxLengthDeviation = std::max(maxLengthDeviation, std::abs(double(row.endMs - row.startMs) - double(c.bytes) / 48.0));
        // Where the item's loudest 32 bytes are in the recording, near the row's start.
        const qint64 expected = (row.startMs * 48 + c.probeOffset) & ~qint64(1);
        const qint64 from = std::max<qint64>(0, expected - 48 * 20000);
        qint64 at = pcm.indexOf(c.probe, from);
        while (at >= 0 && (at & 1))
            at = pcm.indexOf(c.probe, at + 1);
        const auto peak = [&c] {
            int peak = 0;
            for (qsizetype i = 0; i + 1 < c.probe.size(); i += 2)
                peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(c.probe.constData() + i))));
            return peak;
        };
        if (peak() < 200) {
            ++quiet; // nothing but the room's hush, found anywhere
        } else if (c.probe.size() == 32 && at >= 0 && at < expected + 48 * 20000) {
            const double deviation = double(at - expected) / 48.0;
            deviations.emplace_back(deviation, QStringLiteral("row %1 (item %2, %3..%4 ms)").arg(r).arg(item).arg(row.startMs).arg(row.endMs));
            ++located;
        } else {
            ++notLocated;
        }
    }
    for (const Completion &c : completions) {
        if (!rowItems.count(c.item))
            problems << QStringLiteral("item %1 (%2 ms of audio) completed but has no row").arg(c.item).arg(double(c.bytes) / 48.0, 0, 'f', 0);
    }
    if (duplicateAudio > 0)
        problems << QStringLiteral("%1 completions for audio already completed").arg(duplicateAudio);
    std::printf("rows: %lld released, %zu segments completed by the service: %s\n", static_cast<long long>(rows.size()), completions.size(),
                problems.isEmpty() ? "OK (each once, in order)" : "MISMATCH");
    for (qsizetype i = 0; i < std::min<qsizetype>(problems.size(), 20); ++i)
        std::printf("  %s\n", qPrintable(problems[i]));
    if (problems.size() > 20)
        std::printf("  … and %lld more\n", static_cast<long long>(problems.size() - 20));
    if (!problems.isEmpty())
        status = 1;
    // The recording begins a moment after the worker's timeline (the recorder is attached
    // once the session runs): a constant offset, the median; what matters is the departure
    // from it.
    std::vector<double> sorted;
    for (const auto &d : deviations)
        sorted.push_back(d.first);
    std::sort(sorted.begin(), sorted.end());
    const double offset = sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
    std::sort(deviations.begin(), deviations.end(),
              [offset](const auto &a, const auto &b) { return std::abs(a.first - offset) > std::abs(b.first - offset); });
    int lastItem = -1;
    qint64 completedBytes = 0;
    for (const Completion &c : completions) {
        lastItem = std::max(lastItem, c.item);
        completedBytes += c.bytes;
    }
    std::printf("service: %d items committed, %lld of them never completed (their session ended first; the audio was sent again)\n",
                lastItem + 1, static_cast<long long>(lastItem + 1 - qsizetype(completions.size())));
    std::printf("audio in completed segments: %.1f ms; recording %.1f ms; rows leave %lld ms uncovered and overlap by %lld ms\n",
                double(completedBytes) / 48.0, double(pcm.size()) / 48.0, static_cast<long long>(gapMs), static_cast<long long>(overlapMs));
    std::printf("time spans: %d rows located in the recording (%d not, %d quiet); row start vs where its audio is: offset (median) %+.1f ms, "
                "largest departure from it %.1f ms; row length vs its audio: largest deviation %.1f ms\n",
                located, notLocated, quiet, offset, deviations.empty() ? 0.0 : std::abs(deviations.front().first - offset), maxLengthDeviation);
    for (size_t i = 0; i < std::min<size_t>(5, deviations.size()) && std::abs(deviations[i].first - offset) > 1.0; ++i)
        std::printf("  %s: %+.1f ms from the offset\n", qPrintable(deviations[i].second), deviations[i].first - offset);
    std::printf("CPU: %.3f s per audio minute (%.1f audio minutes)\n", cpu / audioMinutes, audioMinutes);
    std::printf("memory after %.0f s of warm-up: %+.2f MiB over %.1f minutes, %+.2f MiB per live hour\n", double(warmUpMs) / 1000.0, rss,
                measuredMinutes, measuredMinutes > 0 ? rss * 60.0 / measuredMinutes : 0.0);
    const QStringList notes = live.sessionNotes().split(u'\n', Qt::SkipEmptyParts);
    for (const QString &note : notes) {
        if (note.startsWith(QStringLiteral("[warn]")) || note.startsWith(QStringLiteral("[error]")))
            std::printf("  note: %s\n", qPrintable(note));
    }
    return status;
}
