#include "core/thread_reaper.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <vector>

namespace nolv {

Q_DECLARE_LOGGING_CATEGORY(lcCore)

namespace {

struct Reaper
{
    std::mutex mutex;
    std::vector<QThread *> threads;
    bool exitHooked = false;

    // Whoever takes a thread out of the list deletes it.
    bool take(QThread *thread)
    {
        std::lock_guard lock(mutex);
        const auto it = std::find(threads.begin(), threads.end(), thread);
        if (it == threads.end())
            return false;
        threads.erase(it);
        return true;
    }
};

Reaper &reaper()
{
    static Reaper instance;
    return instance;
}

// Runs while the QCoreApplication is destroyed: the event loop that would have deleted them
// has ended.
void reapAtExit()
{
    std::vector<QThread *> left;
    {
        std::lock_guard lock(reaper().mutex);
        left.swap(reaper().threads);
        reaper().exitHooked = false;
    }
    const QDeadlineTimer deadline(10000);
    for (QThread *thread : left) {
        if (thread->wait(deadline))
            delete thread;
        else
            qCWarning(lcCore).noquote() << "[core] the thread" << thread->objectName() << "did not end before the application did";
    }
}

// Deletes `thread` once it has ended altogether. QThread::finished comes while the thread is
// still ending (deleting objects left to it, its thread-local data): deleting the QThread then
// would wait for the rest, so the rest is waited out by polling instead.
void deleteOnceEnded(const QPointer<QThread> &thread)
{
    if (!thread)
        return;
    if (thread->wait(QDeadlineTimer(0))) {
        if (reaper().take(thread))
            delete thread.data();
    } else if (thread->isFinished()) {
        QTimer::singleShot(10, QCoreApplication::instance(), [thread] { deleteOnceEnded(thread); });
    }
}

} // namespace

void reapWhenFinished(QThread *thread)
{
    if (!thread)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        // No event loop to come back to: nothing here waits on a user.
        thread->wait();
        delete thread;
        return;
    }
    {
        std::lock_guard lock(reaper().mutex);
        reaper().threads.push_back(thread);
        if (!reaper().exitHooked) {
            qAddPostRoutine(reapAtExit);
            reaper().exitHooked = true;
        }
    }
    // Connected before the first look, so that an end in between is not missed.
    QObject::connect(thread, &QThread::finished, app, [guard = QPointer<QThread>(thread)] { deleteOnceEnded(guard); }, Qt::QueuedConnection);
    deleteOnceEnded(thread);
}

int threadsBeingReaped()
{
    std::lock_guard lock(reaper().mutex);
    return int(reaper().threads.size());
}

} // namespace nolv
