// A thread handed over to reapWhenFinished() and still ending when the application object goes
// away. Exits 0 when the thread had ended by the time the application object was gone.
#include "core/thread_reaper.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cstdio>

int main(int argc, char **argv)
{
    std::atomic<bool> ended{false};
    {
        QCoreApplication app(argc, argv);
        QThread *thread = QThread::create([&ended] {
            QThread::msleep(300);
            ended = true;
        });
        thread->start();
        nolv::reapWhenFinished(thread);
    }
    std::printf("%s\n", ended ? "ended before the application object was gone" : "still running after the application object was gone");
    return ended ? 0 : 1;
}
