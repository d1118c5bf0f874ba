// Seeking in a long recording streamed from the Storage emulator: a one-hour WAV (24 kHz mono
// 16-bit, 173 MB) is uploaded once, loaded by the inline player's Qt Multimedia backend, and
// sought to random places while it plays. For each seek: the time until it plays on from the
// target (a position past it is reported), and the longest the event loop was held up
// meanwhile. Prints figures. Needs the emulators
// (NOLV_EMULATOR_STATE) and an audio server (PULSE_SERVER), e.g. from scripts/emulators.sh and
// scripts/pulse.sh:
//
//   build/bench/player/player_seek_bench [minutes=60] [seeks=30]
#include "long_wav.h"

#include "cloud/model/paths.h"
#include "cloud/storage/storage.h"
#include "cloud/token_source.h"
#include "player/qt_media_backend.h"
#include "support/await.h"
#include "support/emulator_accounts.h"
#include "support/emulators.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace nolv;
using namespace std::chrono_literals;

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 60;
    const int seeks = argc > 2 ? std::atoi(argv[2]) : 30;

    const test::Emulators emulators = test::Emulators::running();
    const QString uid = QStringLiteral("seek-bench");
    cloud::StaticTokenSource tokens(test::emulatorIdToken(uid));
    cloud::Storage storage(emulators.settings(), tokens);
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("long.wav"));
    if (!bench::writeLongWav(local, minutes))
        return 1;
    const QString path = cloud::model::sourceRecordingPath(uid, cloud::model::RecordingStamp::fromEpochMs(1'700'000'000'000));
    QElapsedTimer timer;
    timer.start();
    test::await(storage.putFile(path, local, QStringLiteral("audio/wav")), 30min);
    std::printf("uploaded %d minutes (%.0f MB) in %.1f s\n", minutes, QFileInfo(local).size() / 1e6, timer.nsecsElapsed() / 1e9);
    const QUrl url = test::await(storage.downloadUrl(path));

    player::QtMediaBackend backend;
    qint64 position = -1, duration = 0;
    QObject::connect(&backend, &player::MediaBackend::positionReported, &app, [&](qint64 ms) { position = ms; });
    QObject::connect(&backend, &player::MediaBackend::durationReported, &app, [&](qint64 ms) { duration = ms; });
    timer.restart();
    test::await(backend.load(url));
    const double loadMs = timer.nsecsElapsed() / 1e6;
    test::waitUntil([&] { return duration > 0; }, 10s);
    std::printf("loaded in %.0f ms; duration %lld ms\n", loadMs, duration);

    backend.play();
    test::waitUntil([&] { return position > 0; }, 10s);
    {
        // How often the player reports its position while it plays.
        std::vector<qint64> reports;
        QElapsedTimer clock;
        clock.start();
        auto c = QObject::connect(&backend, &player::MediaBackend::positionReported, &app, [&](qint64) { reports.push_back(clock.elapsed()); });
        test::waitUntil([] { return false; }, 2s);
        QObject::disconnect(c);
        std::printf("position reports while playing: %zu in 2 s\n", reports.size());
    }
    QRandomGenerator random(42);
    std::vector<double> latencies, stalls;
    int missed = 0;
    for (int k = 0; k < seeks; ++k) {
        const qint64 target = qint64(random.bounded(double(duration - 10'000)));
        position = -1;
        timer.restart();
        // The longest time the event loop (the user interface) is held up meanwhile.
        QElapsedTimer tick;
        tick.start();
        qint64 stall = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, &app, [&] {
            stall = std::max(stall, tick.restart());
        });
        ticker.start(5);
        backend.seek(target);
        // Playing again from the target: a position past it, not the one the seek itself reports.
        const bool reached = test::waitUntil([&] { return position >= target + 100 && position < target + 2'000; }, 10s);
        ticker.stop();
        if (!reached) {
            ++missed;
            continue;
        }
        latencies.push_back(timer.nsecsElapsed() / 1e6);
        stalls.push_back(double(stall));
        test::waitUntil([] { return false; }, 200ms); // a little playback between seeks
    }
    backend.stop();
    if (latencies.empty()) {
        std::printf("no seek reached its target\n");
        return 1;
    }
    std::printf("seek while playing (%zu seeks, %d missed):\n", latencies.size(), missed);
    const auto report = [](const char *what, std::vector<double> ms) {
        std::sort(ms.begin(), ms.end());
        std::printf("  %-44s p50 %5.0f ms  p95 %5.0f ms  max %5.0f ms\n", what, ms[ms.size() / 2],
                    ms[std::min(ms.size() - 1, size_t(ms.size() * 0.95))], ms.back());
    };
    report("until it plays on from the target", latencies);
    report("longest hold-up of the event loop meanwhile", stalls);
    return 0;
}
