// The speech services the application talks to, for the end-to-end tests: the fake realtime
// service and the fake diarizing service in one process on 127.0.0.1.
//
//   nolv_e2e_peers ENV_FILE [--reject-key] [--completion-lag N]
//
// Writes NOLV_REALTIME_BASE_URL=... (and NOLV_TRANSCRIPTION_BASE_URL=...) lines to ENV_FILE
// once listening, then serves until SIGTERM. With --reject-key the realtime service refuses
// every session as the service does for a wrong key; --completion-lag N holds each item's
// completion until N later items are committed, so that its partial text stays on screen.
#include "fake_realtime_service.h"
#include "fake_transcription_service.h"

#include <QCoreApplication>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QStringList>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2];

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(g_signalPipe[1], &byte, 1);
}

// Each item's words: numbered, so that rows, exports and the saved document can be compared.
QString spokenText(int item)
{
    return QStringLiteral("Spoken words, part %1.").arg(item + 1);
}

// Two voices taking turns every few seconds over the whole recording sent.
nolv::test::FakeTranscriptionService::Reply twoVoices(const nolv::test::FakeTranscriptionService::Received &request, int)
{
    const auto *file = request.file();
    const qsizetype pcmBytes = file ? std::max<qsizetype>(0, file->body.size() - 44) : 0;
    const double seconds = double(pcmBytes) / (24000 * 2);
    const int turns = std::max(2, int(seconds / 4));
    QList<nolv::test::FakeSegment> segments;
    for (int i = 0; i < turns; ++i)
        segments.append({seconds * i / turns, seconds * (i + 1) / turns, QStringLiteral("Turn %1 of the meeting.").arg(i + 1),
                         i % 2 == 0 ? QStringLiteral("A") : QStringLiteral("B")});
    return {200, nolv::test::diarizedJson(segments)};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: nolv_e2e_peers ENV_FILE [--reject-key] [--completion-lag N]\n");
        return 2;
    }

    nolv::test::FakeRealtimeService realtime;
    realtime.autoTranscribe = true;
    realtime.transcript = [](const QByteArray &, int item) { return spokenText(item); };
    if (args.contains(QStringLiteral("--reject-key")))
        realtime.greeting = nolv::test::FakeRealtimeService::Greeting::RejectKey;
    if (const qsizetype lag = args.indexOf(QStringLiteral("--completion-lag")); lag > 0 && lag + 1 < args.size())
        realtime.completionLag = args.at(lag + 1).toInt();

    nolv::test::FakeTranscriptionService diarizer;
    diarizer.setKeepFiles(false);
    diarizer.setHandler(twoVoices);

    QStringList lines{QStringLiteral("NOLV_REALTIME_BASE_URL=") + realtime.baseUrl().toString(),
                      QStringLiteral("NOLV_TRANSCRIPTION_BASE_URL=") + diarizer.baseUrl().toString()};

    QSaveFile env(args.at(1));
    if (!env.open(QIODevice::WriteOnly) || env.write(lines.join(u'\n').toUtf8() + '\n') < 0 || !env.commit()) {
        std::fprintf(stderr, "nolv_e2e_peers: cannot write %s\n", qPrintable(args.at(1)));
        return 1;
    }

    // SIGTERM ends the event loop through a pipe (a signal handler may only write).
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return 1;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    return app.exec();
}
