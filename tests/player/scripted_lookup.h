/*
 * Stands in for the player's download-address lookup. function() hands out a callable whose tasks
 * record each requested path, then either answer from the urls table or throw an
 * "object-not-found" CloudError. While hold is set, each new request parks as a suspended
 * coroutine in m_waiting. release() clears hold and resumes the parked requests on later
 * event-loop turns, so a test can observe the player in the middle of a lookup.
 */
#pragma once

#include "cloud/cloud_error.h"

#include <QCoroTask>
#include <QHash>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <coroutine>
#include <memory>
#include <vector>

namespace nolv::test {

// Download addresses of storage objects as a table: a path not in it is "object-not-found".
// While `hold` is set, each request waits until release().
class ScriptedLookup
{
public:
    QHash<QString, QUrl> urls;
    QStringList requested;
    bool hold = false;

    std::function<QCoro::Task<QUrl>(QString)> function()
    {
        return [this](QString path) { return lookUp(std::move(path)); };
    }

    void release()
    {
        hold = false;
        // Emptying m_waiting before scheduling lets a later hold start with an empty list;
        // resumption is queued, so release() returns before any lookup goes on.
        auto waiting = std::move(m_waiting);
        for (const std::coroutine_handle<> handle : waiting)
            QTimer::singleShot(0, [handle] { handle.resume(); });
    }

private:
    struct Gate
    {
        ScriptedLookup *owner;
        bool await_ready() const noexcept { return !owner->hold; }
        void await_suspend(std::coroutine_handle<> h) { owner->m_waiting.push_back(h); }
        void await_resume() const noexcept {}
    };

    QCoro::Task<QUrl> lookUp(QString path)
    {
        // Recorded before the gate, so requested lists a path even while its answer is held.
        requested << path;
        co_await Gate{this};
        const auto found = urls.constFind(path);
        if (found == urls.cend())
            throw cloud::CloudError(QStringLiteral("object-not-found"), QStringLiteral("Object '%1' does not exist.").arg(path));
        co_return *found;
    }

    std::vector<std::coroutine_handle<>> m_waiting;
};

} // namespace nolv::test
