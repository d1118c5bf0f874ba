#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <utility>

namespace nolv::realtime {

// A signal that completes once; later completions are ignored.
class OneShot : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    bool isDone() const { return m_done; }
    bool failed() const { return m_failed; }

    void complete(bool failed = false)
    {
        if (m_done)
            return;
        m_done = true;
        m_failed = failed;
        Q_EMIT completed();
    }

Q_SIGNALS:
    void completed();

private:
    bool m_done = false;
    bool m_failed = false;
};

namespace detail {

// Awaits the next emission of a signal, or a timeout. Resumes from the event loop, never from
// inside the emission. Unlike a plain awaited signal it is safe against a signal emitted
// several times in one turn and against an emission that races the timeout: the queued
// callbacks hold only a shared state that records that the wait is over.
template<typename Sender, typename Signal>
class SignalWait
{
public:
    SignalWait(Sender *sender, Signal signal, std::chrono::milliseconds timeout)
        : m_sender(sender)
        , m_signal(signal)
        , m_timeout(timeout)
    {
    }
    SignalWait(SignalWait &&other) noexcept
        : m_sender(other.m_sender)
        , m_signal(other.m_signal)
        , m_timeout(other.m_timeout)
        , m_context(std::exchange(other.m_context, nullptr))
        , m_state(other.m_state)
    {
    }
    SignalWait(const SignalWait &) = delete;
    SignalWait &operator=(const SignalWait &) = delete;
    SignalWait &operator=(SignalWait &&) = delete;
    ~SignalWait()
    {
        if (m_context)
            m_context->deleteLater();
    }

    bool await_ready() const noexcept { return !m_sender; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        auto state = m_state;
        state->handle = handle;
        m_context = new QObject;
        auto finish = [state](bool emitted) {
            if (state->over)
                return;
            state->over = true;
            state->emitted = emitted;
            state->handle.resume();
        };
        QObject::connect(m_sender, m_signal, m_context, [finish] { finish(true); }, Qt::QueuedConnection);
        // A sender destroyed meanwhile will never emit: the wait ends then, as if it had.
        QObject::connect(m_sender, &QObject::destroyed, m_context, [finish] { finish(true); }, Qt::QueuedConnection);
        QTimer::singleShot(m_timeout, m_context, [finish] { finish(false); });
    }

    // True when the signal came before the timeout.
    bool await_resume() const noexcept { return m_state->emitted; }

private:
    struct State
    {
        std::coroutine_handle<> handle;
        bool over = false;
        bool emitted = false;
    };

    QPointer<Sender> m_sender;
    Signal m_signal;
    std::chrono::milliseconds m_timeout;
    QObject *m_context = nullptr;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace detail

// co_await waitForSignal(obj, &Obj::signal, 500ms): true when the signal came in time. A
// sender that is already gone counts as "came".
template<typename Sender, typename Signal>
detail::SignalWait<Sender, Signal> waitForSignal(Sender *sender, Signal signal, std::chrono::milliseconds timeout)
{
    return detail::SignalWait<Sender, Signal>(sender, signal, timeout);
}

// True when `shot` completed within `timeout`. The shot is held weakly: its owner may be
// destroyed during the wait (a screen closed while it waits), and the wait then ends at once
// with false, without reading the shot again.
struct OneShotWait
{
    QPointer<OneShot> shot;
    std::chrono::milliseconds timeout;
    detail::SignalWait<OneShot, void (OneShot::*)()> inner{shot.data(), &OneShot::completed, timeout};

    bool await_ready() const noexcept { return !shot || shot->isDone(); }
    void await_suspend(std::coroutine_handle<> handle) { inner.await_suspend(handle); }
    bool await_resume() const noexcept { return shot && shot->isDone(); }
};

inline OneShotWait waitFor(OneShot *shot, std::chrono::milliseconds timeout)
{
    return OneShotWait{QPointer<OneShot>(shot), timeout};
}

} // namespace nolv::realtime
