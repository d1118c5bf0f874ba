// The fake diarizing service in a process of its own, so that the re-transcription benchmark
// measures only the client's CPU time and memory. Prints its base URL on its first line, then
// one line "request <index> <bytes>" per request (the request body's size).
#include "fake_transcription_service.h"

#include <QCoreApplication>

#include <cstdio>

using namespace nolv::test;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    FakeTranscriptionService service;
    service.setKeepFiles(false);
    service.setHandler([](const FakeTranscriptionService::Received &request, int index) {
        qint64 bytes = 0;
        for (const FakeTranscriptionService::Part &part : request.parts)
            bytes += part.body.size() + part.name.size() + part.fileName.size() + part.contentType.size();
        std::printf("request %d %lld\n", index, static_cast<long long>(bytes));
        std::fflush(stdout);
        return FakeTranscriptionService::diarize(request);
    });
    std::printf("%s\n", qPrintable(service.baseUrl().toString()));
    std::fflush(stdout);
    return app.exec();
}
