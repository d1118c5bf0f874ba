#pragma once

#include "core/exception.h"
#include "player/media_backend.h"

#include <QStringList>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <optional>

namespace nolv::test {

// A media backend without sound: records what it is asked to do, and finishes each load when
// the test says so (or at once when `autoLoad` holds).
class FakeBackend : public player::MediaBackend
{
    Q_OBJECT
public:
    QStringList calls;            // "load <url>", "play", "pause", "stop", "seek <ms>"
    bool autoLoad = true;         // finish every load at once, as ready
    std::optional<QString> refuse; // finish the loads with this failure

    QCoro::Task<> load(QUrl url) override
    {
        calls << QStringLiteral("load ") + url.toString();
        auto pending = std::make_shared<Pending>();
        m_pending = pending;
        if (autoLoad)
            finishLoad();
        if (!pending->done)
            co_await Waiter{pending.get()};
        if (pending->failure)
            throw Exception(*pending->failure);
    }
    void play() override
    {
        calls << QStringLiteral("play");
        Q_EMIT stateReported(true, false);
    }
    void pause() override
    {
        calls << QStringLiteral("pause");
        Q_EMIT stateReported(false, false);
    }
    void stop() override
    {
        calls << QStringLiteral("stop");
        if (m_pending)
            finishLoad(QStringLiteral("stopped"));
    }
    void seek(qint64 ms) override { calls << QStringLiteral("seek %1").arg(ms); }

    // Ends the load in flight: ready, or failed with `failure` (else `refuse`).
    void finishLoad(std::optional<QString> failure = std::nullopt)
    {
        const std::shared_ptr<Pending> pending = std::move(m_pending);
        if (!pending)
            return;
        pending->done = true;
        pending->failure = failure ? failure : refuse;
        if (pending->handle)
            QTimer::singleShot(0, [handle = pending->handle] { handle.resume(); });
    }
    bool loading() const { return m_pending != nullptr; }

    void reportState(bool playing, bool end) { Q_EMIT stateReported(playing, end); }
    void reportDuration(qint64 ms) { Q_EMIT durationReported(ms); }
    void reportPosition(qint64 ms) { Q_EMIT positionReported(ms); }

private:
    struct Pending
    {
        bool done = false;
        std::optional<QString> failure;
        std::coroutine_handle<> handle;
    };
    struct Waiter
    {
        Pending *pending;
        bool await_ready() const noexcept { return pending->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { pending->handle = h; }
        void await_resume() const noexcept {}
    };
    std::shared_ptr<Pending> m_pending;
};

} // namespace nolv::test
