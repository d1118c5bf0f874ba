// Figures for a whole live session on a private PulseAudio daemon: a named application plays
// speech-like audio, the session captures it, records it and streams it through the real
// transcription worker to the fake realtime service, which answers each commit after a set
// latency. Prints:
//  - completion frame sent by the service → row in the transcript (p50, p99);
//  - end of a phrase's audio (its last loud chunk received) → its row (p50, p99);
//  - CPU seconds of this process per audio minute (capture, worker, recorder, rows; the fake
//    service runs in a process of its own);
//  - resident memory growth over the run, scaled to an hour.
//
//   session_bench [seconds, default 120] [service latency ms, default 300]
// Uses $PULSE_SERVER when set; otherwise starts its own daemon with scripts/pulse.sh.
#include "audio_fixture.h"
#include "speech_like.h"
#include "support/await.h"
#include "support/server_env.h"

#include "capture/capture_plugin.h"
#include "capture/system_audio_capture.h"
#include "recorder/pcm_wav_recorder.h"
#include "session/live_session.h"
#include "sources/source_list.h"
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
#include <cmath>
#include <cstdio>
#include <map>
#include <sys/resource.h>

using namespace nolv;
using namespace nolv::test;
using namespace std::chrono_literals;

namespace {

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// CPU seconds of each thread of this process, by name.
std::map<QString, double> threadCpuSeconds()
{
    std::map<QString, double> byName;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &tid : tasks) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromLatin1(stat.readAll());
        const QString name = text.section(u'(', 1).section(u')', 0, 0);
        const QStringList fields = text.mid(text.lastIndexOf(u')') + 2).split(u' ');
        if (fields.size() > 12)
            byName[name] += (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
    }
    return byName;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

void print(const char *title, const std::vector<double> &ms)
{
    std::printf("%s (%zu rows): p50 %.1f ms   p99 %.1f ms   max %.1f ms\n", title, ms.size(), percentile(ms, 0.5), percentile(ms, 0.99),
                percentile(ms, 1.0));
}

// The speech-like signal as a 48 kHz stereo WAV file, for paplay.
QString writeSpeechWav(const QString &path, int seconds)
{
    const QByteArray mono = bench::speechLikePcm(qint64(seconds) * 48000, 777);
    QByteArray stereo(mono.size() * 4, Qt::Uninitialized);
    for (qsizetype i = 0; i < mono.size() / 2; ++i) {
        const auto sample = qFromLittleEndian<qint16>(mono.constData() + 2 * i);
        for (int k = 0; k < 4; ++k)
            qToLittleEndian<qint16>(sample, stereo.data() + 8 * i + 2 * k);
    }
    QByteArray header = recorder::PcmWavRecorder::wavHeader(quint32(stereo.size()));
    // The recorder's header is 24 kHz mono; this file is 48 kHz stereo.
    qToLittleEndian<quint16>(2, header.data() + 22);
    qToLittleEndian<quint32>(48000, header.data() + 24);
    qToLittleEndian<quint32>(192000, header.data() + 28);
    qToLittleEndian<quint16>(4, header.data() + 32);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(header);
    file.write(stereo);
    return path;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(20, atoi(argv[1])) : 120;
    const int latencyMs = argc > 2 ? std::max(0, atoi(argv[2])) : 300;

    QTemporaryDir work;
    // Stops the daemon this run started, on every way out of main (before `work` goes).
    struct OwnAudioServer
    {
        QString stateDir;
        ~OwnAudioServer()
        {
            if (!stateDir.isEmpty())
                QProcess::execute(QStringLiteral(NOLV_PULSE_SCRIPT), {QStringLiteral("stop"), stateDir});
        }
    } ownServer;
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        if (QProcess::execute(QStringLiteral(NOLV_PULSE_SCRIPT), {QStringLiteral("start"), work.path()}) != 0) {
            std::fprintf(stderr, "cannot start the audio server\n");
            return 1;
        }
        ownServer.stateDir = work.path();
        applyEnvFile(work.filePath(QStringLiteral("server.env"))); // PULSE_SERVER
    }
    // Session lines would flood the output.
    QLoggingCategory::setFilterRules(QStringLiteral("nolv.*.info=false\nnolv.*.debug=false"));

    // The service runs in a process of its own: its work is not the session's.
    QProcess serviceProcess;
    serviceProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    serviceProcess.start(QCoreApplication::applicationDirPath() + QStringLiteral("/session_bench_service"), {QString::number(latencyMs)});
    if (!serviceProcess.waitForReadyRead(30000)) {
        std::fprintf(stderr, "the fake service did not start\n");
        return 1;
    }
    const QUrl serviceUrl(QString::fromUtf8(serviceProcess.readLine().trimmed()));
    const auto steadyUs = [] {
        return qint64(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
    };

    capture::CapturePlugin::registerPlugin();
    capture::SystemAudioCapture captureClient;
    sources::SourceList sources([&] { return captureClient.listSources(); });
    transcript::TranscriptView view;
    session::LiveSession::Services services;
    services.apiKey = QStringLiteral("sk-bench");
    realtime::RealtimeTimings realtimeTimings;
    services.worker = realtime::WorkerConfig{serviceUrl, realtimeTimings};
    services.sources = &sources;
    services.view = &view;
    services.currentUid = [] { return std::optional<QString>(); }; // nothing is saved
    services.makeRecorder = [&] {
        auto recorder = std::make_shared<recorder::PcmWavRecorder>(24000, 1, 16);
        recorder->setDirectory(work.filePath(QStringLiteral("recordings")));
        return recorder;
    };
    session::LiveSession live(std::move(services));
    live.setRecordEnabled(true);

    // Chunk arrival times and loudness, from a listener of our own beside the session's.
    std::vector<qint64> chunkUs;
    std::vector<double> chunkRms;
    capture::Subscription probe = captureClient.pcmStream().listen([&](const QByteArray &chunk) {
        chunkUs.push_back(steadyUs());
        double sum = 0;
        for (qsizetype i = 0; i + 1 < chunk.size(); i += 2) {
            const double s = qFromLittleEndian<qint16>(chunk.constData() + i);
            sum += s * s;
        }
        chunkRms.push_back(std::sqrt(sum / std::max<double>(1, double(chunk.size() / 2))));
    });
    std::vector<double> frameToRowMs;
    std::vector<qint64> rowUs;
    QObject::connect(view.rows(), &QAbstractItemModel::rowsInserted, [&](const QModelIndex &, int first, int) {
        const qint64 now = steadyUs();
        const TranscriptRow &row = view.rows()->rows().at(first);
        if (row.text.startsWith(QStringLiteral("sent ")))
            frameToRowMs.push_back(double(now - row.text.mid(5).toLongLong()) / 1000.0);
        rowUs.push_back(now);
    });

    AudioFixture players;
    const QString wav = writeSpeechWav(work.filePath(QStringLiteral("speech.wav")), seconds + 30);
    players.play(QStringLiteral("Speaker"), wav);
    for (int i = 0; i < 100 && !sources.selectedSource(); ++i) {
        await(sources.loadSources());
        for (int k = 0; k < sources.sources().size(); ++k) {
            if (sources.sources()[k].label == QLatin1String("Speaker"))
                sources.select(k);
        }
        if (sources.selectedSource() && sources.selectedSource()->label != QLatin1String("Speaker"))
            sources.select(-1);
        waitUntil([] { return false; }, 100ms);
    }
    if (!sources.selectedSource()) {
        std::fprintf(stderr, "the player did not appear\n");
        return 1;
    }

    await(live.start(), 60s);
    if (!live.running()) {
        std::fprintf(stderr, "the session did not start: %s\n", qPrintable(live.sessionNotes()));
        return 1;
    }
    // Plain waiting: no polling of our own in the measured time.
    const auto wait = [](std::chrono::seconds duration) {
        QEventLoop loop;
        QTimer::singleShot(duration, &loop, &QEventLoop::quit);
        loop.exec();
    };
    const auto threads0 = threadCpuSeconds();
    const double cpu0 = processCpuSeconds();
    // Memory is measured after a warm-up (buffers, pools and caches that fill once).
    const auto warmUp = std::chrono::seconds(std::min(60, seconds / 3));
    wait(warmUp);
    const double rss0 = residentMiB();
    const size_t chunksAtWarm = chunkUs.size();
    wait(std::chrono::seconds(seconds) - warmUp);
    const double cpu = processCpuSeconds() - cpu0;
    const double rss = residentMiB() - rss0;
    const double audioMinutes = double(chunkUs.size()) / 600.0;
    const double measuredMinutes = double(chunkUs.size() - chunksAtWarm) / 600.0;
    await(live.stop(), 60s);
    serviceProcess.kill();
    serviceProcess.waitForFinished(5000);

    // The end of each phrase: a loud chunk followed by at least 400 ms of quiet (longer than
    // the pause that ends a segment). Its row is the last one to appear before the next
    // phrase could give one: phrases last at least a second, so the next phrase's first row
    // comes at least 1.3 s (plus the service's latency) after its start. Rows of the phrase's
    // earlier, capped segments come before it.
    std::vector<double> speechEndToRowMs;
    const auto loud = [&](size_t k) { return chunkRms[k] > 250; };
    for (size_t k = 0; k + 1 < chunkRms.size(); ++k) {
        if (!loud(k) || loud(k + 1))
            continue;
        size_t next = k + 1;
        while (next < chunkRms.size() && !loud(next))
            ++next;
        if (next - k - 1 < 4 || next >= chunkRms.size())
            continue;
        const qint64 end = chunkUs[k], horizon = chunkUs[next] + 1000000;
        qint64 last = -1;
        for (qint64 t : rowUs) {
            if (t > end && t < horizon)
                last = t;
        }
        if (last > 0)
            speechEndToRowMs.push_back(double(last - end) / 1000.0);
    }

    std::printf("live session of %d s, speech-like audio, service latency %d ms, recording on\n", seconds, latencyMs);
    print("completion frame -> row", frameToRowMs);
    print("end of speech -> row", speechEndToRowMs);
    std::printf("CPU: %.3f s per audio minute (%.1f audio minutes, %d chunks)\n", cpu / audioMinutes, audioMinutes, int(chunkUs.size()));
    for (const auto &[name, seconds] : threadCpuSeconds()) {
        const double spent = seconds - (threads0.count(name) ? threads0.at(name) : 0.0);
        if (spent > 0.005)
            std::printf("  thread %-20s %.3f s per audio minute\n", qPrintable(name), spent / audioMinutes);
    }
    std::printf("memory after %lld s of warm-up: %+.2f MiB over %.1f minutes, %+.2f MiB per live hour (%d rows)\n",
                qint64(warmUp.count()), rss, measuredMinutes, rss * 60.0 / measuredMinutes, view.rows()->count());
    return 0;
}
