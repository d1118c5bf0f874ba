#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace nolv::capture {

// A handle on one listener of a `Stream`. Cancelling (or destroying the handle) removes the
// listener; cancelling twice, or after the stream is gone, does nothing.
class Subscription
{
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> canceller)
        : m_canceller(std::move(canceller))
    {
    }
    Subscription(Subscription &&other) noexcept
        : m_canceller(std::exchange(other.m_canceller, {}))
    {
    }
    Subscription &operator=(Subscription &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_canceller = std::exchange(other.m_canceller, {});
        }
        return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    ~Subscription() { cancel(); }

    bool isActive() const { return static_cast<bool>(m_canceller); }
    void cancel()
    {
        if (auto canceller = std::exchange(m_canceller, {}))
            canceller();
    }

private:
    std::function<void()> m_canceller;
};

template<typename T>
class StreamController;

namespace detail {

template<typename T>
struct StreamState
{
    struct Listener
    {
        std::function<void(const T &)> onData;
        std::function<void(const QString &)> onError;
    };
    std::map<std::uint64_t, Listener> listeners;
    std::uint64_t nextId = 1;
    std::function<void()> onListen;
    std::function<void()> onCancel;
};

} // namespace detail

// A broadcast stream of values: any number of listeners, each receiving every value and error
// delivered while it listens, synchronously and in order. The producer side is a
// `StreamController`. A copy of a stream is the same stream.
template<typename T>
class Stream
{
public:
    using DataHandler = std::function<void(const T &)>;
    using ErrorHandler = std::function<void(const QString &)>;

    Stream() = default;

    bool isValid() const { return static_cast<bool>(m_state); }

    [[nodiscard]] Subscription listen(DataHandler onData, ErrorHandler onError = {}) const
    {
        if (!m_state)
            return {};
        auto &state = *m_state;
        const auto id = state.nextId++;
        const bool first = state.listeners.empty();
        state.listeners.emplace(id, typename detail::StreamState<T>::Listener{std::move(onData), std::move(onError)});
        if (first && state.onListen)
            state.onListen();
        std::weak_ptr<detail::StreamState<T>> weak = m_state;
        return Subscription([weak, id] {
            auto s = weak.lock();
            if (!s || s->listeners.erase(id) == 0)
                return;
            if (s->listeners.empty() && s->onCancel)
                s->onCancel();
        });
    }

private:
    friend class StreamController<T>;
    explicit Stream(std::shared_ptr<detail::StreamState<T>> state)
        : m_state(std::move(state))
    {
    }
    std::shared_ptr<detail::StreamState<T>> m_state;
};

// The producing side of a broadcast `Stream`. `onListen` runs when the first listener arrives and
// `onCancel` when the last one leaves, so a producer can run only while somebody listens.
template<typename T>
class StreamController
{
public:
    StreamController()
        : m_state(std::make_shared<detail::StreamState<T>>())
    {
    }
    StreamController(const StreamController &) = delete;
    StreamController &operator=(const StreamController &) = delete;

    Stream<T> stream() const { return Stream<T>(m_state); }
    bool hasListener() const { return !m_state->listeners.empty(); }

    void setOnListen(std::function<void()> callback) { m_state->onListen = std::move(callback); }
    void setOnCancel(std::function<void()> callback) { m_state->onCancel = std::move(callback); }

    void add(const T &value) const
    {
        forEachListener([&](const auto &listener) {
            if (listener.onData)
                listener.onData(value);
        });
    }

    void addError(const QString &message) const
    {
        forEachListener([&](const auto &listener) {
            if (listener.onError)
                listener.onError(message);
        });
    }

private:
    // A listener may cancel itself or others while being called: walk by id, never by iterator.
    template<typename F>
    void forEachListener(F &&call) const
    {
        auto keepAlive = m_state;
        std::uint64_t next = 0;
        while (true) {
            auto it = keepAlive->listeners.lower_bound(next);
            if (it == keepAlive->listeners.end())
                return;
            next = it->first + 1;
            auto listener = it->second; // a copy: the call may erase the entry
            call(listener);
        }
    }

    std::shared_ptr<detail::StreamState<T>> m_state;
};

} // namespace nolv::capture
