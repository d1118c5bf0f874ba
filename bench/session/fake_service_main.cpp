// The fake realtime service in a process of its own, so that the session benchmark measures
// only the session's CPU and memory. Answers each commit with its item and a delta at once
// and with the completion after the given latency; the completion's text carries the time it
// was sent (steady clock, microseconds), which the benchmark reads back from the row.
//
//   session_bench_service LATENCY_MS   (prints the service's base URL on its first line)
#include "fake_realtime_service.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>

using namespace nolv::test;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int latencyMs = argc > 1 ? std::max(0, atoi(argv[1])) : 300;
    FakeRealtimeService service;
    int commits = 0;
    service.onClientMessage = [&](const Json &message) {
        if (message.value("type", "") != "input_audio_buffer.commit")
            return;
        const QString id = QStringLiteral("item_%1").arg(commits++);
        service.send(Json{{"type", "input_audio_buffer.committed"}, {"item_id", id.toStdString()}});
        service.send(FakeRealtimeService::itemAdded(id));
        service.send(FakeRealtimeService::delta(id, QStringLiteral("seg")));
        QTimer::singleShot(std::chrono::milliseconds(latencyMs), &service, [&service, id] {
            const auto now = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
            service.send(FakeRealtimeService::completed(id, QStringLiteral("sent %1").arg(now.count())));
        });
    };
    std::printf("%s\n", qPrintable(service.baseUrl().toString()));
    std::fflush(stdout);
    return app.exec();
}
