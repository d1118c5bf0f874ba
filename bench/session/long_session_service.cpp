// The fake realtime service of the long-session benchmark, in a process of its own. Each
// commit becomes an item as the service makes it (its own "committed" and item events); the
// completion follows after the given latency on the same connection, and is never sent once
// that connection has ended (as with the real service, a transcript in flight goes with its
// session).
//
//   long_session_service LATENCY_MS
// Prints the base URL on its first line, then one line per completion sent:
//   done <item> <audio bytes> <hash> <probe offset> <probe hex>
// where the probe is 32 bytes of the item's audio at its loudest point, which the benchmark
// looks up in the recording. Reads commands on stdin: "close" ends the session from the
// service's side with a close frame, "drop" drops the connection without one; either happens
// just after the next commit, so that its completion is still pending.
#include "fake_realtime_service.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QSocketNotifier>
#include <QTimer>
#include <QtEndian>

#include <chrono>
#include <cstdio>
#include <unistd.h>

using namespace nolv::test;

namespace {

// Offset (even, in bytes) of the 32-byte window of the largest absolute sample.
qsizetype loudestProbe(const QByteArray &audio)
{
    qsizetype best = 0;
    int peak = -1;
    for (qsizetype i = 0; i + 1 < audio.size(); i += 2) {
        const int sample = std::abs(int(qFromLittleEndian<qint16>(audio.constData() + i)));
        if (sample > peak) {
            peak = sample;
            best = i;
        }
    }
    return std::max<qsizetype>(0, std::min(best, audio.size() - 32) & ~qsizetype(1));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int latencyMs = argc > 1 ? std::max(0, atoi(argv[1])) : 300;
    FakeRealtimeService service;
    service.autoTranscribe = true;
    service.keepFrames = false;
    // Completions are sent here, after the latency, rather than by the fake itself.
    service.completes = [](int) { return false; };
    QByteArray endAfterCommit; // "close" or "drop"
    service.transcript = [&service, &endAfterCommit, latencyMs](const QByteArray &audio, int item) {
        const QString text = QStringLiteral("seg %1").arg(item);
        const qsizetype probe = loudestProbe(audio);
        const QByteArray line = QStringLiteral("done %1 %2 %3 %4 ")
                                    .arg(item)
                                    .arg(audio.size())
                                    .arg(QString::fromLatin1(QCryptographicHash::hash(audio, QCryptographicHash::Sha1).toHex().left(16)))
                                    .arg(probe)
                                    .toLatin1()
            + audio.mid(probe, 32).toHex() + '\n';
        const int connection = service.connectionCount();
        const QString id = QStringLiteral("item_%1").arg(item);
        QTimer::singleShot(std::chrono::milliseconds(latencyMs), &service, [&service, connection, id, text, line] {
            if (service.connectionCount() != connection || !service.clientConnected())
                return;
            service.send(FakeRealtimeService::delta(id, text.left(3)));
            service.send(FakeRealtimeService::completed(id, text));
            std::fputs(line.constData(), stdout);
            std::fflush(stdout);
        });
        if (!endAfterCommit.isEmpty()) {
            QTimer::singleShot(0, &service, [&service, how = std::exchange(endAfterCommit, {})] {
                if (how == "close")
                    service.closeClient();
                else
                    service.dropClient();
            });
        }
        return text;
    };

    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, &service, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            commands.setEnabled(false); // the benchmark has gone
            QCoreApplication::quit();
            return;
        }
        const QByteArray input(buffer, n);
        if (input.contains("close"))
            endAfterCommit = "close";
        else if (input.contains("drop"))
            endAfterCommit = "drop";
    });

    std::printf("%s\n", qPrintable(service.baseUrl().toString()));
    std::fflush(stdout);
    return app.exec();
}
