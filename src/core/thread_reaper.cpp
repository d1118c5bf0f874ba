#include "core/thread_reaper.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QThread>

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

} // namespace

void reapWhenFinished(QThread *thread)
{
    if (!thread)
        return;
    {
        std::lock_guard lock(reaper().mutex);
        reaper().threads.push_back(thread);
        if (!reaper().exitHooked && QCoreApplication::instance()) {
            qAddPostRoutine(reapAtExit);
            reaper().exitHooked = true;
        }
    }
    // Connected before isFinished() is asked, so that an end in between is not missed; the
    // one that takes the thread from the list deletes it.
    QObject::connect(thread, &QThread::finished, thread, [thread] {
        if (reaper().take(thread))
            thread->deleteLater();
    });
    if (thread->isFinished() || !thread->isRunning()) {
        if (reaper().take(thread))
            delete thread;
    }
}

int threadsBeingReaped()
{
    std::lock_guard lock(reaper().mutex);
    return int(reaper().threads.size());
}

} // namespace nolv
