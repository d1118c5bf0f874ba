// Client-side latency of a final: from the moment the fake service writes a completion frame
// to the moment the UI thread receives the TWFinal the worker sent for it. The span includes
// the loopback socket and both thread hops, so it bounds the worker's own share from above.
// Prints figures; asserts nothing.
#include "fake_realtime_service.h"
#include "pcm.h"

#include "realtime/inbound_events.h"
#include "realtime/segment_ledger.h"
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

namespace {

void printPercentiles(const char *title, std::vector<double> micros)
{
    std::sort(micros.begin(), micros.end());
    auto percentile = [&](double p) { return micros[std::min(micros.size() - 1, size_t(p * double(micros.size())))]; };
    double sum = 0;
    for (double m : micros)
        sum += m;
    std::printf("%s, %zu finals:\n", title, micros.size());
    std::printf("  p50 %.1f us   p90 %.1f us   p99 %.1f us   max %.1f us   mean %.1f us\n", percentile(0.50),
                percentile(0.90), percentile(0.99), micros.back(), sum / double(micros.size()));
}

// The worker's own work for one completion, without sockets or thread switches: the frame's
// text read and logged, the final released, and the TWFinal put on the UI's port.
void measureHandlerOnly(int iterations)
{
    QObject receiver;
    MessagePort<UiMessage> uiPort(&receiver, [] {});
    SegmentLedger ledger{SegmentLedger::Callbacks{
        [&](const QString &line) { uiPort.send(TWOut(TWLog{line})); },
        [&](qint64 s, qint64 e, const QString &t) { uiPort.send(TWOut(TWFinal{s, e, t})); },
    }};
    InboundEvents events{ledger,
                         InboundEvents::Callbacks{[&](const QString &line) { uiPort.send(TWOut(TWLog{line})); }, {}, {}, {}},
                         [] { return qint64(0); }};
    std::vector<double> micros;
    micros.reserve(size_t(iterations));
    UiMessage drained;
    const QByteArray segmentAudio(86400, '\x01'); // kept until its transcript arrives
    for (int i = 0; i < iterations; ++i) {
        const QString id = QStringLiteral("item_%1").arg(i);
        ledger.registerSegment(i, qint64(i) * 1800, 1800, segmentAudio);
        ledger.markSent(i, 0);
        ledger.announceItem(id);
        const QString frame = QStringLiteral(R"({"type":"conversation.item.input_audio_transcription.completed","event_id":"event_123","item_id":")")
            + id + QStringLiteral(R"(","content_index":0,"transcript":"a sentence of ordinary length for one segment"})");
        const auto start = Clock::now();
        events.handleTextFrame(frame);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        while (uiPort.take(drained)) {
        }
    }
    printPercentiles("completion frame text -> TWFinal on the UI port (worker's own work, no I/O)", std::move(micros));
}

} // namespace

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
    printPercentiles("completion frame written by the service -> TWFinal received on the UI thread", std::move(micros));
    measureHandlerOnly(100000);
    return 0;
}
