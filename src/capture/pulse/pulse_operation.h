#pragma once

#include "capture/pulse/threaded_loop.h"
#include "core/exception.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QTimer>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/operation.h>

#include <chrono>
#include <coroutine>
#include <memory>
#include <mutex>
#include <utility>

namespace nolv::capture::pulse {

// Awaiting one libpulse request from a coroutine on the application's main thread. The
// request's callbacks run on the audio thread: they add to the result with update() and end
// the wait with finish(); the coroutine then resumes from the main thread's event loop, never
// inside a libpulse callback. A request that the server cancels (lost connection) or that
// takes longer than its timeout fails with an error of the awaiting call.
template<typename T>
class OperationState
{
public:
    template<typename Change>
    void update(Change &&change)
    {
        std::lock_guard lock(m_mutex);
        if (!m_finished)
            change(m_result);
    }

    void finish(QString failure = {})
    {
        std::coroutine_handle<> waiter;
        {
            std::lock_guard lock(m_mutex);
            if (m_finished)
                return;
            m_finished = true;
            m_error = std::move(failure);
            waiter = std::exchange(m_waiter, {});
        }
        if (waiter)
            QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    // False when the request has already ended (the caller goes on at once).
    bool suspend(std::coroutine_handle<> waiter)
    {
        std::lock_guard lock(m_mutex);
        if (m_finished)
            return false;
        m_waiter = waiter;
        return true;
    }

    T take()
    {
        std::lock_guard lock(m_mutex);
        if (!m_error.isEmpty())
            throw Exception(m_error);
        return std::move(m_result);
    }

private:
    std::mutex m_mutex;
    T m_result{};
    QString m_error;
    bool m_finished = false;
    std::coroutine_handle<> m_waiter;
};

// What libpulse gets as `userdata`: a strong reference that lives until the request ends.
template<typename T>
using OperationRef = std::shared_ptr<OperationState<T>>;

template<typename T>
OperationState<T> &stateOf(void *userdata)
{
    return **static_cast<OperationRef<T> *>(userdata);
}

template<typename T>
class OperationAwaiter
{
public:
    OperationAwaiter(OperationRef<T> state, std::chrono::milliseconds timeout)
        : m_state(std::move(state))
        , m_timeout(timeout)
    {
    }

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle)
    {
        if (!m_state->suspend(handle))
            return false;
        std::weak_ptr<OperationState<T>> weak = m_state;
        QTimer::singleShot(m_timeout, QCoreApplication::instance(), [weak] {
            if (auto s = weak.lock())
                s->finish(QStringLiteral("the audio server did not answer in time"));
        });
        return true;
    }
    T await_resume() { return m_state->take(); }

private:
    OperationRef<T> m_state;
    std::chrono::milliseconds m_timeout;
};

// Sends one request: `issue(context, userdata)` is a pa_context_* call whose callbacks get
// `userdata` (use stateOf<T>(userdata) there). Takes the loop's lock for the call; throws when
// there is no connection or libpulse refuses the request. Keep the awaiter in a local
// before awaiting it: GCC 12 mishandles temporaries inside co_await expressions.
template<typename T, typename Issue>
OperationAwaiter<T> request(const ThreadedLoop &loop, pa_context *context, Issue issue,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    auto state = std::make_shared<OperationState<T>>();
    ThreadedLoop::Lock lock(loop);
    if (!context || pa_context_get_state(context) != PA_CONTEXT_READY)
        throw Exception(QStringLiteral("the connection to the audio server was lost"));
    auto holder = new OperationRef<T>(state);
    pa_operation *op = issue(context, static_cast<void *>(holder));
    if (!op) {
        delete holder;
        throw Exception(QStringLiteral("Audio server request failed: %1").arg(QString::fromUtf8(pa_strerror(pa_context_errno(context)))));
    }
    pa_operation_set_state_callback(
        op,
        [](pa_operation *o, void *userdata) {
            const auto st = pa_operation_get_state(o);
            if (st == PA_OPERATION_RUNNING)
                return;
            auto h = static_cast<OperationRef<T> *>(userdata);
            if (st == PA_OPERATION_CANCELLED)
                (*h)->finish(QStringLiteral("the connection to the audio server was lost"));
            else
                (*h)->finish();
            pa_operation_set_state_callback(o, nullptr, nullptr);
            delete h;
        },
        holder);
    // The context keeps the request alive until it ends.
    pa_operation_unref(op);
    return OperationAwaiter<T>(std::move(state), timeout);
}

} // namespace nolv::capture::pulse
