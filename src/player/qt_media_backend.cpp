#include "player/qt_media_backend.h"

#include "core/exception.h"
#include "core/thread_reaper.h"
#include "player/media_player_engine.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include <coroutine>
#include <optional>

namespace nolv::player {

// One load in flight. Settled once: ready (no failure) or failed. The waiting coroutine is
// resumed from the event loop, never inside a media signal, and holds only this state, so
// settling after the backend is gone touches nothing freed.
struct QtMediaBackend::PendingLoad
{
    bool settled = false;
    std::optional<QString> failure;
    std::coroutine_handle<> waiter;

    void settle(std::optional<QString> why)
    {
        if (settled)
            return;
        settled = true;
        failure = std::move(why);
        if (waiter) {
            const std::coroutine_handle<> handle = waiter;
            QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }
};

namespace {

QString cannotPlay()
{
    return QStringLiteral("The recording cannot be played.");
}

struct LoadAwaiter
{
    bool *settled;
    std::coroutine_handle<> *waiter;

    bool await_ready() const noexcept { return *settled; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { *waiter = handle; }
    void await_resume() const noexcept {}
};

} // namespace

template<typename Call>
void QtMediaBackend::post(Call call)
{
    MediaPlayerEngine *engine = m_engine; // lives until its thread has finished, after `this`
    QMetaObject::invokeMethod(engine, [engine, call] { call(*engine); }, Qt::QueuedConnection);
}

QtMediaBackend::QtMediaBackend(QObject *parent)
    : MediaBackend(parent)
    , m_thread(new QThread)
    , m_engine(new MediaPlayerEngine)
{
    // Qt Multimedia makes its list of devices, which follows them for the whole process, on
    // first use: here, on the UI thread, not on a player thread that ends with its player.
    QMediaDevices::defaultAudioOutput();
    m_thread->setObjectName(QStringLiteral("media-player"));
    m_engine->moveToThread(m_thread);
    connect(m_engine, &MediaPlayerEngine::statusReported, this, &QtMediaBackend::onMediaStatus);
    connect(m_engine, &MediaPlayerEngine::errorReported, this, &QtMediaBackend::onError);
    connect(m_engine, &MediaPlayerEngine::playingReported, this, [this](bool playing) { Q_EMIT stateReported(playing, false); });
    connect(m_engine, &MediaPlayerEngine::durationReported, this, &MediaBackend::durationReported);
    connect(m_engine, &MediaPlayerEngine::positionReported, this, &MediaBackend::positionReported);
    m_thread->start();
    post([](MediaPlayerEngine &engine) { engine.start(); });
}

QtMediaBackend::~QtMediaBackend()
{
    if (m_pending)
        m_pending->settle(QStringLiteral("The player was closed."));
    m_engine->disconnect(this);
    // The player is stopped and destroyed on its own thread, which then ends.
    connect(m_engine, &QObject::destroyed, m_thread, &QThread::quit, Qt::DirectConnection);
    post([](MediaPlayerEngine &engine) { engine.deleteLater(); });
    reapWhenFinished(m_thread);
}

QCoro::Task<> QtMediaBackend::load(QUrl url)
{
    if (m_pending)
        m_pending->settle(QStringLiteral("Another recording was loaded."));
    auto pending = std::make_shared<PendingLoad>();
    m_pending = pending;
    const quint64 load = ++m_loads;
    QTimer::singleShot(m_loadTimeout, this, [this, weak = std::weak_ptr<PendingLoad>(pending)] {
        if (auto pendingLoad = weak.lock(); pendingLoad && pendingLoad == m_pending)
            settle(QStringLiteral("The recording did not load in time."));
    });
    post([load, url](MediaPlayerEngine &engine) { engine.load(load, url); });
    // Only `pending` is used from here on: the backend may be gone when this resumes.
    co_await LoadAwaiter{&pending->settled, &pending->waiter};
    if (pending->failure)
        throw Exception(*pending->failure);
}

void QtMediaBackend::settle(std::optional<QString> failure)
{
    if (!m_pending)
        return;
    const std::shared_ptr<PendingLoad> pending = std::move(m_pending);
    pending->settle(std::move(failure));
}

void QtMediaBackend::onMediaStatus(quint64 load, QMediaPlayer::MediaStatus status, bool playing, const QString &errorText)
{
    if (load != m_loads)
        return; // a source that a later load replaced
    switch (status) {
    case QMediaPlayer::LoadedMedia:
        settle(std::nullopt);
        break;
    case QMediaPlayer::InvalidMedia:
        settle(errorText.isEmpty() ? cannotPlay() : errorText);
        break;
    case QMediaPlayer::EndOfMedia:
        settle(std::nullopt);
        Q_EMIT stateReported(playing, true);
        break;
    case QMediaPlayer::NoMedia:
    case QMediaPlayer::LoadingMedia:
    case QMediaPlayer::StalledMedia:
    case QMediaPlayer::BufferingMedia: // also while the source is still being probed
    case QMediaPlayer::BufferedMedia:
        break;
    }
}

void QtMediaBackend::onError(quint64 load, const QString &errorText)
{
    if (load == m_loads)
        settle(errorText.isEmpty() ? cannotPlay() : errorText);
}

void QtMediaBackend::play()
{
    post([](MediaPlayerEngine &engine) { engine.play(); });
}

void QtMediaBackend::pause()
{
    post([](MediaPlayerEngine &engine) { engine.pause(); });
}

void QtMediaBackend::stop()
{
    if (m_pending)
        settle(QStringLiteral("The player was stopped."));
    post([](MediaPlayerEngine &engine) { engine.stop(); });
}

void QtMediaBackend::seek(qint64 ms)
{
    // Seeks asked for in one turn of the event loop (the slider moved several times) come down
    // to the last one; the player's thread merges those that arrive while it is still busy.
    m_seekTarget = ms;
    if (m_seekScheduled)
        return;
    m_seekScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_seekScheduled = false;
            if (m_engine->requestSeek(m_seekTarget))
                post([](MediaPlayerEngine &engine) { engine.seekToLatest(); });
        },
        Qt::QueuedConnection);
}

} // namespace nolv::player
