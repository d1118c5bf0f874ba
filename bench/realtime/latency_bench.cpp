// Client-side latency of a final: from the moment the fake service writes a completion frame
// to the moment the UI thread receives the TWFinal the worker sent for it. The span includes
// the loopback socket and both thread hops, so it bounds the worker's own share from above.
// Prints figures; asserts nothing.
#include "fake_realtime_service.h"
#include "pcm.h"

#include "realtime/transcribe_worker.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace nolv::realtime;
using namespace nolv::test;
using Clock = std::chrono::steady_clock;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int iterations = argc > 1 ? std::max(10, atoi(argv[1])) : 1000;

    FakeRealtimeService service;
    TranscribeWorkerHandle worker;
    std::vector<double> micros;
    micros.reserve(size_t(iterations));
    Clock::time_point completionSentAt;
    int commits = 0;

    service.onClientMessage = [&](const Json &message) {
        if (message.value("type", "") != "input_audio_buffer.commit")
            return;
        const QString id = QStringLiteral("item_%1").arg(commits++);
        service.send(FakeRealtimeService::itemAdded(id));
        // Answer once the worker has gone idle again.
        QTimer::singleShot(2, &service, [&, id] {
            completionSentAt = Clock::now();
            service.send(FakeRealtimeService::completed(id, QStringLiteral("a sentence of ordinary length for one segment")));
        });
    };

    const QByteArray chunk = loud();
    auto sendSegment = [&] {
        for (int i = 0; i < 18; ++i) // 1800 ms: one hard-cap segment
            worker.send(TWPcm{chunk});
    };

    QObject::connect(&worker, &TranscribeWorkerHandle::message, [&](const TWOut &out) {
        if (std::holds_alternative<TWReady>(out)) {
            sendSegment();
        } else if (std::holds_alternative<TWFinal>(out)) {
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - completionSentAt).count());
            if (int(micros.size()) < iterations)
                sendSegment();
            else
                worker.send(TWDispose{});
        } else if (auto *error = std::get_if<TWError>(&out)) {
            std::fprintf(stderr, "worker error: %s\n", qPrintable(error->message));
        }
    });
    QObject::connect(&worker, &TranscribeWorkerHandle::ended, &app, &QCoreApplication::quit);

    RealtimeTimings timings;
    timings.closeGrace = std::chrono::milliseconds(1);
    worker.spawn(WorkerConfig{service.baseUrl(), timings});
    worker.send(TWInit{QStringLiteral("bench-key"), QStringLiteral("gpt-4o-mini-transcribe"), 24000, std::nullopt});
    QTimer::singleShot(std::chrono::minutes(5), &app, &QCoreApplication::quit);
    app.exec();

    if (micros.empty()) {
        std::printf("no finals received\n");
        return 1;
    }
    std::sort(micros.begin(), micros.end());
    auto percentile = [&](double p) { return micros[std::min(micros.size() - 1, size_t(p * double(micros.size())))]; };
    double sum = 0;
    for (double m : micros)
        sum += m;
    std::printf("completion frame written -> TWFinal on the UI thread, %zu finals:\n", micros.size());
    std::printf("  p50 %.0f us   p90 %.0f us   p99 %.0f us   max %.0f us   mean %.0f us\n", percentile(0.50),
                percentile(0.90), percentile(0.99), micros.back(), sum / double(micros.size()));
    return 0;
}
