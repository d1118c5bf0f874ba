// The longest frame of the UI thread while the player seeks and while a Start fails: a timer
// on the UI thread ticks every 5 ms and the largest gap between two ticks is the longest the
// window could not redraw or take input.
//  - ten seeks in a one-hour recording (24 kHz mono WAV, 173 MB) streamed from the Storage
//    emulator by the inline player (HTTP with Range), and the same in a local file: one at a
//    time (each plays on before the next), and as a drag of the slider (ten seeks 50 ms apart);
//  - failed Starts of a live session: the service refuses the key; the service never answers
//    (the session gives up while the worker is still connecting); the chosen application has
//    quit (the worker's session is open when Start gives up).
// Needs the emulators (NOLV_EMULATOR_STATE) and an audio server (PULSE_SERVER), e.g.:
//
//   scripts/emulators.sh start /tmp/nolv-bench/emulators
//   scripts/pulse.sh start /tmp/nolv-bench/pulse
//   env NOLV_EMULATOR_STATE=/tmp/nolv-bench/emulators $(cat /tmp/nolv-bench/pulse/server.env)
//       build/bench/ui/ui_frame_bench [minutes=60] [seeks=10] [starts=3]
#include "audio_fixture.h"
#include "long_wav.h"
#include "support/await.h"
#include "support/emulator_accounts.h"
#include "support/emulators.h"

#include "capture/capture_plugin.h"
#include "capture/system_audio_capture.h"
#include "cloud/model/paths.h"
#include "cloud/storage/storage.h"
#include "cloud/token_source.h"
#include "player/inline_player.h"
#include "player/qt_media_backend.h"
#include "session/live_session.h"
#include "sources/source_list.h"
#include "transcript/transcript_view.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace nolv;
using namespace nolv::test;
using namespace std::chrono_literals;

namespace {

// Nanoseconds this thread has waited in the scheduler's queue for a CPU (from the kernel's
// schedstat): time in which it could have run but another process had the CPU.
qint64 queuedNs()
{
    QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().split(' ').value(1).toLongLong();
}

// The largest gap between two ticks of a 5 ms timer on the UI thread while it runs, and the
// largest such gap less the time the thread only waited for a CPU (what it would have been on
// an idle machine: the two cores here are shared with other work).
class FrameWatch
{
public:
    struct Frames
    {
        double longest = 0;
        double longestOwn = 0;
    };

    FrameWatch()
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_frames = {};
        m_clock.start();
        m_queued = queuedNs();
        m_ticker.start(5);
    }
    // Also counts the frame still open now.
    Frames stop()
    {
        tick();
        m_ticker.stop();
        return m_frames;
    }

private:
    void tick()
    {
        const double gap = double(m_clock.nsecsElapsed()) / 1e6;
        const qint64 queued = queuedNs();
        m_frames.longest = std::max(m_frames.longest, gap);
        m_frames.longestOwn = std::max(m_frames.longestOwn, gap - double(queued - m_queued) / 1e6);
        m_clock.restart();
        m_queued = queued;
    }

    QTimer m_ticker;
    QElapsedTimer m_clock;
    qint64 m_queued = 0;
    Frames m_frames;
};

void pause(std::chrono::milliseconds time)
{
    waitUntil([] { return false; }, time);
}

struct Figures
{
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    void print(const char *what) const
    {
        if (values.empty()) {
            std::printf("  %-52s (none)\n", what);
            return;
        }
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        std::printf("  %-52s p50 %5.0f ms  max %5.0f ms  (%zu)\n", what, sorted[sorted.size() / 2], sorted.back(), sorted.size());
    }
};

// Longest frames of several runs: as measured, and less the time the UI thread only waited
// for a CPU.
struct FrameFigures
{
    Figures longest, own;
    void add(FrameWatch::Frames frames)
    {
        longest.add(frames.longest);
        own.add(frames.longestOwn);
    }
    void print(const char *what) const
    {
        longest.print(what);
        own.print("  less the time it waited for a CPU");
    }
};

// Ten seeks while the recording plays: for each, the longest frame from the seek until it
// plays on from its target (a position just past it is reported), and that wait itself.
void seekWhilePlaying(const char *what, player::MediaBackend &backend, const std::function<qint64()> &duration,
                      const std::function<void(qint64)> &seek, int seeks)
{
    qint64 position = -1;
    auto connection = QObject::connect(&backend, &player::MediaBackend::positionReported, [&](qint64 ms) { position = ms; });
    if (!waitUntil([&] { return duration() > 0; }, 20s)) {
        std::printf("%s: no duration reported\n", what);
        return;
    }
    backend.play();
    waitUntil([&] { return position > 0; }, 10s);
    QRandomGenerator random(42);
    FrameFigures frames;
    Figures latencies;
    int missed = 0;
    FrameWatch watch;
    QElapsedTimer clock;
    for (int k = 0; k < seeks; ++k) {
        const qint64 target = qint64(random.bounded(double(duration() - 10'000)));
        position = -1;
        watch.start();
        clock.start();
        seek(target);
        const bool reached = waitUntil([&] { return position >= target + 100 && position < target + 2'000; }, 10s);
        const double latency = double(clock.nsecsElapsed()) / 1e6;
        pause(200ms); // a little playback after it
        frames.add(watch.stop());
        if (reached)
            latencies.add(latency);
        else
            ++missed;
    }
    // Dragging the slider: a seek every 50 ms, then the wait until it plays on from the last.
    FrameFigures dragFrames;
    Figures dragLatencies;
    int dragMissed = 0;
    for (int drag = 0; drag < 3; ++drag) {
        const qint64 from = qint64(random.bounded(double(duration() / 2)));
        qint64 target = from;
        watch.start();
        clock.start();
        for (int k = 0; k < seeks; ++k) {
            target = from + k * 30'000;
            position = -1;
            seek(target);
            pause(50ms);
        }
        const bool reached = waitUntil([&] { return position >= target + 100 && position < target + 2'000; }, 20s);
        const double latency = double(clock.nsecsElapsed()) / 1e6;
        pause(200ms);
        dragFrames.add(watch.stop());
        if (reached)
            dragLatencies.add(latency);
        else
            ++dragMissed;
    }
    backend.stop();
    QObject::disconnect(connection);
    std::printf("%s: %d seeks while playing, %d did not play on from the target within 10 s\n", what, seeks, missed);
    frames.print("longest UI-thread frame per seek");
    latencies.print("seek until it plays on from the target");
    std::printf("%s: 3 drags of %d seeks 50 ms apart, %d did not play on from the last target within 20 s\n", what, seeks, dragMissed);
    dragFrames.print("longest UI-thread frame per drag");
    dragLatencies.print("start of the drag until it plays on from the last");
}

class FailedStarts
{
public:
    explicit FailedStarts(QString serviceBin)
        : m_serviceBin(std::move(serviceBin))
    {
    }

    ~FailedStarts() { stopService(); }

    // Starts the service in `greeting` mode and a fresh session against it; `configure`
    // adjusts the timings.
    bool prepare(const char *greeting, realtime::RealtimeTimings realtimeTimings, session::SessionTimings timings)
    {
        m_session.reset();
        stopService();
        m_service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_service.start(m_serviceBin, {QString::fromLatin1(greeting)});
        if (!m_service.waitForReadyRead(30000))
            return false;
        session::LiveSession::Services services;
        services.apiKey = QStringLiteral("sk-bench");
        services.worker = realtime::WorkerConfig{QUrl(QString::fromUtf8(m_service.readLine().trimmed())), realtimeTimings};
        services.sources = &m_sources;
        services.view = &m_view;
        services.currentUid = [] { return std::optional<QString>(); };
        m_session = std::make_unique<session::LiveSession>(std::move(services), timings);
        return true;
    }

    // Selects the application `name` once it plays (empty: the whole output).
    bool select(const QString &name)
    {
        return waitUntil(
            [&] {
                await(m_sources.loadSources());
                for (int i = 0; i < m_sources.sources().size(); ++i) {
                    if (name.isEmpty() ? m_sources.sources()[i].id.startsWith(QLatin1String("system:")) : m_sources.sources()[i].label == name) {
                        m_sources.select(i);
                        return true;
                    }
                }
                return false;
            },
            20s);
    }

    // One Start that is expected to fail: the longest frame from Start until a second after it
    // gave up (whatever it left to end meanwhile), and how long Start took.
    void measure(FrameFigures &frames, Figures &durations)
    {
        FrameWatch watch;
        QElapsedTimer clock;
        watch.start();
        clock.start();
        await(m_session->start(), 120s);
        durations.add(double(clock.elapsed()));
        pause(1s);
        frames.add(watch.stop());
        if (m_session->running())
            std::printf("    (the Start did not fail)\n");
        if (qEnvironmentVariableIsSet("NOLV_BENCH_NOTES"))
            std::printf("    notes: %s\n", qPrintable(m_session->sessionNotes().trimmed()));
    }

    // Ends the session as the home screen's tear-down does.
    void tearDown(FrameFigures &frames)
    {
        FrameWatch watch;
        watch.start();
        m_session.reset();
        pause(1s);
        frames.add(watch.stop());
    }

    AudioFixture audio;

private:
    void stopService()
    {
        if (m_service.state() != QProcess::NotRunning) {
            m_service.terminate();
            if (!m_service.waitForFinished(5000))
                m_service.kill(), m_service.waitForFinished(5000);
        }
    }

    QString m_serviceBin;
    QProcess m_service;
    capture::SystemAudioCapture m_capture;
    sources::SourceList m_sources{[this] { return m_capture.listSources(); }};
    transcript::TranscriptView m_view;
    std::unique_ptr<session::LiveSession> m_session;
};

void failedStarts(int starts)
{
    capture::CapturePlugin::registerPlugin();
    FailedStarts bench(QCoreApplication::applicationDirPath() + QStringLiteral("/ui_frame_bench_service"));
    session::SessionTimings timings;
    realtime::RealtimeTimings realtimeTimings;
    realtimeTimings.closeGrace = 1ms;

    std::printf("failed Start (%d of each):\n", starts);
    const auto repeat = [&](const char *what, const char *greeting, session::SessionTimings sessionTimings) {
        FrameFigures frames;
        Figures durations;
        if (!bench.prepare(greeting, realtimeTimings, sessionTimings) || !bench.select({}))
            return void(std::printf("  cannot prepare: %s\n", what));
        for (int i = 0; i < starts; ++i)
            bench.measure(frames, durations);
        frames.print(qPrintable(QString::fromLatin1(what) + QStringLiteral(": longest frame")));
        durations.print("  Start took");
    };
    repeat("the service refuses the key", "reject", timings);
    session::SessionTimings quick = timings;
    quick.sessionReadyWait = 1s; // ends while the worker still connects (15 s)
    repeat("no answer, worker still connecting", "silent", quick);
    {
        FrameFigures frames, tearDowns;
        Figures durations;
        const QString app = QStringLiteral("nolv-bench-quits");
        for (int i = 0; i < starts; ++i) {
            if (!bench.prepare("created", realtimeTimings, timings))
                return void(std::printf("  cannot prepare: the application quits\n"));
            QProcess *player = bench.audio.play(app, bench.audio.tone(440, 60));
            if (!bench.select(app))
                return void(std::printf("  cannot prepare: %s does not play\n", qPrintable(app)));
            player->kill();
            player->waitForFinished(5000);
            pause(500ms);
            bench.measure(frames, durations);
            bench.tearDown(tearDowns);
        }
        frames.print("the chosen application has quit: longest frame");
        durations.print("  Start took");
        tearDowns.print("session torn down after it: longest frame");
    }
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int seeks = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const int starts = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        std::fprintf(stderr, "PULSE_SERVER is not set: start an audio server first (see the comment at the top)\n");
        return 1;
    }
    QLoggingCategory::setFilterRules(QStringLiteral("nolv.*.info=false\nnolv.*.debug=false"));

    // Seeks: the same recording streamed from Storage, then from a local file.
    const Emulators emulators = Emulators::running();
    const QString uid = QStringLiteral("ui-frame-bench");
    cloud::StaticTokenSource tokens(emulatorIdToken(uid));
    cloud::Storage storage(emulators.settings(), tokens);
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("long.wav"));
    if (!bench::writeLongWav(local, minutes))
        return 1;
    const QString stamp = QStringLiteral("1700000000000");
    const QString path = cloud::model::sourceRecordingPath(uid, *cloud::model::RecordingStamp::parse(stamp));
    await(storage.putFile(path, local, QStringLiteral("audio/wav")), 30min);
    std::printf("a %d-minute recording (%.0f MB), %d seeks\n", minutes, double(QFileInfo(local).size()) / 1e6, seeks);
    {
        player::InlinePlayer player(std::make_unique<player::QtMediaBackend>(),
                                    {[uid] { return std::optional<QString>(uid); }, [&storage](QString p) { return storage.downloadUrl(p); }});
        player.setReviewMode(true);
        await(player.loadPlaybackForDoc({{QStringLiteral("recordingStamp"), stamp}}), 60s);
        seekWhilePlaying("streamed from Storage (HTTP Range)", player.backend(), [&player] { return player.duration(); },
                         [&player](qint64 ms) { player.seek(double(ms)); }, seeks);
    }
    {
        // The screen goes away (sign-out) while a seek in the stream is still settling.
        FrameFigures frames;
        for (int i = 0; i < 3; ++i) {
            auto player = std::make_unique<player::InlinePlayer>(
                std::make_unique<player::QtMediaBackend>(),
                player::InlinePlayer::Services{[uid] { return std::optional<QString>(uid); }, [&storage](QString p) { return storage.downloadUrl(p); }});
            player->setReviewMode(true);
            await(player->loadPlaybackForDoc({{QStringLiteral("recordingStamp"), stamp}}), 60s);
            player->togglePlayPause();
            waitUntil([&] { return player->position() > 0; }, 10s);
            FrameWatch watch;
            watch.start();
            player->seek(double(player->duration() / 2 + i * 60'000));
            pause(50ms);
            player.reset();
            pause(500ms);
            frames.add(watch.stop());
        }
        std::printf("streamed from Storage (HTTP Range): the player closed while a seek settles\n");
        frames.print("longest UI-thread frame");
    }
    {
        player::QtMediaBackend backend;
        qint64 duration = 0;
        QObject::connect(&backend, &player::MediaBackend::durationReported, [&duration](qint64 ms) { duration = ms; });
        await(backend.load(QUrl::fromLocalFile(local)), 60s);
        seekWhilePlaying("local file", backend, [&duration] { return duration; }, [&backend](qint64 ms) { backend.seek(ms); }, seeks);
    }

    failedStarts(starts);
    return 0;
}
