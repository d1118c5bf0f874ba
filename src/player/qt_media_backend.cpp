#include "player/qt_media_backend.h"

#include "core/exception.h"
#include "player/player_log.h"

#include <QCoreApplication>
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

QtMediaBackend::QtMediaBackend(QObject *parent)
    : MediaBackend(parent)
{
    m_player.setAudioOutput(&m_output);
    connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, &QtMediaBackend::onMediaStatus);
    connect(&m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString &text) {
        settle(text.isEmpty() ? cannotPlay() : text);
    });
    connect(&m_player, &QMediaPlayer::playbackStateChanged, this,
            [this](QMediaPlayer::PlaybackState state) { Q_EMIT stateReported(state == QMediaPlayer::PlayingState, false); });
    connect(&m_player, &QMediaPlayer::durationChanged, this, &MediaBackend::durationReported);
    connect(&m_player, &QMediaPlayer::positionChanged, this, &MediaBackend::positionReported);
}

QtMediaBackend::~QtMediaBackend()
{
    if (m_pending)
        m_pending->settle(QStringLiteral("The player was closed."));
}

QCoro::Task<> QtMediaBackend::load(QUrl url)
{
    if (m_pending)
        m_pending->settle(QStringLiteral("Another recording was loaded."));
    auto pending = std::make_shared<PendingLoad>();
    m_pending = pending;
    QTimer::singleShot(m_loadTimeout, this, [this, weak = std::weak_ptr<PendingLoad>(pending)] {
        if (auto load = weak.lock(); load && load == m_pending)
            settle(QStringLiteral("The recording did not load in time."));
    });
    // Through no source first: the same address again is loaded afresh, and no status of
    // the previous source can be taken for this one's.
    m_player.setSource(QUrl());
    m_player.setSource(url);
    onMediaStatus(m_player.mediaStatus());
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

void QtMediaBackend::onMediaStatus(QMediaPlayer::MediaStatus status)
{
    qCDebug(lcPlayer) << "[player] media status" << status << "state" << m_player.playbackState() << "position" << m_player.position();
    switch (status) {
    case QMediaPlayer::LoadedMedia:
        settle(std::nullopt);
        break;
    case QMediaPlayer::InvalidMedia:
        settle(m_player.errorString().isEmpty() ? cannotPlay() : m_player.errorString());
        break;
    case QMediaPlayer::EndOfMedia:
        settle(std::nullopt);
        Q_EMIT stateReported(m_player.playbackState() == QMediaPlayer::PlayingState, true);
        break;
    case QMediaPlayer::NoMedia:
    case QMediaPlayer::LoadingMedia:
    case QMediaPlayer::StalledMedia:
    case QMediaPlayer::BufferingMedia: // also while the source is still being probed
    case QMediaPlayer::BufferedMedia:
        break;
    }
}

void QtMediaBackend::play()
{
    m_player.play();
}

void QtMediaBackend::pause()
{
    m_player.pause();
}

void QtMediaBackend::stop()
{
    if (m_pending)
        settle(QStringLiteral("The player was stopped."));
    m_player.stop();
}

void QtMediaBackend::seek(qint64 ms)
{
    // QMediaPlayer::setPosition blocks while the previous seek settles (about a second for a
    // streamed source here), so seeks asked for meanwhile are merged into the latest one:
    // dragging the slider never queues up seconds of waiting.
    m_seekTarget = ms;
    if (m_seekScheduled)
        return;
    m_seekScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_seekScheduled = false;
            m_player.setPosition(m_seekTarget);
        },
        Qt::QueuedConnection);
}

} // namespace nolv::player
