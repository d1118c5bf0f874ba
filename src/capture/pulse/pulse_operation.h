#pragma once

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
#include <utility>

namespace nolv::capture::pulse {

// Awaiting one libpulse operation from a coroutine. The operation's callbacks fill `result`
// and call finish(); the coroutine resumes from the event loop afterwards, never from inside
// a libpulse callback. An operation that the server cancels (lost connection) or that takes
// longer than the timeout fails with an error of the awaiting call.
template<typename T>
struct OperationState
{
    T result{};
    QString error;
    bool finished = false;
    pa_operation *operation = nullptr;
    std::coroutine_handle<> waiter;

    ~OperationState()
    {
        if (auto op = std::exchange(operation, nullptr))
            QMetaObject::invokeMethod(QCoreApplication::instance(), [op] { pa_operation_unref(op); }, Qt::QueuedConnection);
    }

    void finish(QString failure = {})
    {
        if (finished)
            return;
        finished = true;
        error = std::move(failure);
        if (auto handle = std::exchange(waiter, {}))
            QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
};

// What libpulse gets as `userdata`: a strong reference that lives until the operation ends.
template<typename T>
using OperationRef = std::shared_ptr<OperationState<T>>;

template<typename T>
class OperationAwaiter
{
public:
    explicit OperationAwaiter(OperationRef<T> state, std::chrono::milliseconds timeout)
        : m_state(std::move(state))
        , m_timeout(timeout)
    {
    }

    bool await_ready() const noexcept { return m_state->finished; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_state->waiter = handle;
        std::weak_ptr<OperationState<T>> weak = m_state;
        QTimer::singleShot(m_timeout, QCoreApplication::instance(), [weak] {
            auto s = weak.lock();
            if (!s || s->finished)
                return;
            s->finish(QStringLiteral("the audio server did not answer in time"));
            if (s->operation)
                pa_operation_cancel(s->operation);
        });
    }
    T await_resume()
    {
        if (!m_state->error.isEmpty())
            throw Exception(m_state->error);
        return std::move(m_state->result);
    }

private:
    OperationRef<T> m_state;
    std::chrono::milliseconds m_timeout;
};

// Starts watching `op` (the value of a pa_context_* call made with `holder` as userdata).
// Takes ownership of `holder`; throws when libpulse refused to start the operation.
template<typename T>
OperationAwaiter<T> awaitOperation(pa_context *context, pa_operation *op, OperationRef<T> *holder,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    auto state = *holder;
    if (!op) {
        delete holder;
        throw Exception(QStringLiteral("Audio server request failed: %1").arg(QString::fromUtf8(pa_strerror(pa_context_errno(context)))));
    }
    state->operation = op; // our reference, released with the state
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
    return OperationAwaiter<T>(std::move(state), timeout);
}

} // namespace nolv::capture::pulse
