// Threads ended without waiting for them: deleted once they have finished, and waited for when
// the application object goes away before they have.
#include "core/thread_reaper.h"
#include "support/await.h"

#include <QPointer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace nolv;
using namespace std::chrono_literals;
using test::waitUntil;

// A running thread is kept and counted until it ends. Finished and never-started threads are
// deleted inside reapWhenFinished itself, before any event loop runs, which the checks right after
// the three calls rely on.
TEST(ThreadReaper, AThreadIsDeletedOnceItHasEnded)
{
    std::promise<void> endNow;
    // The future is shared so the lambda can hold its own copy; the thread blocks in wait until
    // set_value.
    std::shared_future<void> end = endNow.get_future().share();
    QPointer<QThread> running = QThread::create([end] { end.wait(); });
    running->start();
    QPointer<QThread> finished = QThread::create([] {});
    finished->start();
    ASSERT_TRUE(finished->wait(5000));
    QPointer<QThread> neverStarted = QThread::create([] {});

    const int before = threadsBeingReaped();
    reapWhenFinished(running);
    reapWhenFinished(finished);
    reapWhenFinished(neverStarted);
    EXPECT_TRUE(finished.isNull());
    EXPECT_TRUE(neverStarted.isNull());
    EXPECT_EQ(threadsBeingReaped(), before + 1);
    // A predicate that is never true just runs the event loop for 50 ms, long enough for a reaper
    // to act if it were going to.
    waitUntil([] { return false; }, 50ms);
    EXPECT_FALSE(running.isNull()); // still running: kept

    endNow.set_value();
    EXPECT_TRUE(waitUntil([&] { return running.isNull(); }, 10s));
    EXPECT_EQ(threadsBeingReaped(), before);
}

TEST(ThreadReaper, AThreadStillEndingAtExitIsWaitedFor)
{
    QProcess probe;
    // The probe runs as its own process because the check needs a QCoreApplication destroyed while
    // a reaped thread still runs; its exit code tells whether that thread had ended by then.
    probe.start(QStringLiteral(NOLV_REAPED_AT_EXIT_PROBE), {});
    ASSERT_TRUE(probe.waitForFinished(30000));
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardOutput().toStdString() << probe.readAllStandardError().toStdString();
}
