// The fake realtime service in a process of its own for the UI frame benchmark: the session's
// worker talks to a peer that the benchmark's own UI thread cannot hold up.
//
//   ui_frame_bench_service created|silent|reject   (prints the base URL on its first line)
#include "fake_realtime_service.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

using namespace nolv::test;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    FakeRealtimeService service;
    const char *greeting = argc > 1 ? argv[1] : "created";
    if (std::strcmp(greeting, "silent") == 0)
        service.greeting = FakeRealtimeService::Greeting::Silent;
    else if (std::strcmp(greeting, "reject") == 0)
        service.greeting = FakeRealtimeService::Greeting::RejectKey;
    service.autoTranscribe = true;
    service.keepFrames = false;
    std::printf("%s\n", qPrintable(service.baseUrl().toString()));
    std::fflush(stdout);
    return app.exec();
}
