#pragma once

#include <QMetaObject>
#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace nolv::realtime {

// One direction of the UI <-> worker link: a FIFO of message values that any thread may send
// into and one thread (the owner of `receiver`) takes out of. Values are moved in and out, so a
// QByteArray payload crosses without a copy. After close() sends are dropped.
template<typename T>
class MessagePort
{
public:
    // `receiver` lives on the receiving thread; `wake` runs there (queued) whenever the port
    // goes from empty to non-empty.
    MessagePort(QObject *receiver, std::function<void()> wake)
        : m_receiver(receiver)
        , m_wake(std::move(wake))
    {
    }

    // Returns false when the port is closed and the value was dropped.
    bool send(T value)
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
        const bool wasEmpty = m_queue.empty();
        m_queue.push_back(std::move(value));
        // Posting happens under the lock: close() takes the same lock before the receiver can
        // go away, so the receiver is alive here.
        if (wasEmpty && !m_wakePending) {
            m_wakePending = true;
            QMetaObject::invokeMethod(m_receiver, m_wake, Qt::QueuedConnection);
        }
        return true;
    }

    // Receiving thread only. Moves the oldest value into `out`; false when there is none.
    bool take(T &out)
    {
        std::lock_guard lock(m_mutex);
        m_wakePending = false;
        if (m_queue.empty())
            return false;
        out = std::move(m_queue.front());
        m_queue.pop_front();
        return true;
    }

    // Stops delivery: later sends are dropped, queued values are discarded. Receiving thread
    // only, before the receiver is destroyed.
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_queue.clear();
    }

    bool isClosed() const
    {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

private:
    mutable std::mutex m_mutex;
    std::deque<T> m_queue;
    QObject *m_receiver;
    std::function<void()> m_wake;
    bool m_closed = false;
    bool m_wakePending = false;
};

template<typename T>
using PortPtr = std::shared_ptr<MessagePort<T>>;

} // namespace nolv::realtime
