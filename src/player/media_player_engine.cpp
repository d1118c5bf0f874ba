#include "player/media_player_engine.h"

#include "player/player_log.h"

#include <QAudioOutput>

namespace nolv::player {

void MediaPlayerEngine::start()
{
    m_player = new QMediaPlayer(this);
    m_player->setAudioOutput(new QAudioOutput(m_player));
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, &MediaPlayerEngine::reportStatus);
    connect(m_player, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString &text) { Q_EMIT errorReported(m_load, text); });
    connect(m_player, &QMediaPlayer::playbackStateChanged, this,
            [this](QMediaPlayer::PlaybackState state) { Q_EMIT playingReported(state == QMediaPlayer::PlayingState); });
    connect(m_player, &QMediaPlayer::durationChanged, this, &MediaPlayerEngine::durationReported);
    connect(m_player, &QMediaPlayer::positionChanged, this, &MediaPlayerEngine::positionReported);
}

void MediaPlayerEngine::load(quint64 load, const QUrl &url)
{
    m_load = load;
    // Through no source first: the same address again is loaded afresh, and no status of the
    // previous source can be taken for this one's.
    m_player->setSource(QUrl());
    m_player->setSource(url);
    reportStatus(m_player->mediaStatus());
}

void MediaPlayerEngine::reportStatus(QMediaPlayer::MediaStatus status)
{
    qCDebug(lcPlayer) << "[player] media status" << status << "state" << m_player->playbackState() << "position" << m_player->position();
    Q_EMIT statusReported(m_load, status, m_player->playbackState() == QMediaPlayer::PlayingState, m_player->errorString());
}

void MediaPlayerEngine::play()
{
    m_player->play();
}

void MediaPlayerEngine::pause()
{
    m_player->pause();
}

void MediaPlayerEngine::stop()
{
    m_player->stop();
}

bool MediaPlayerEngine::requestSeek(qint64 ms)
{
    m_seekTarget.store(ms);
    return !m_seekQueued.exchange(true);
}

void MediaPlayerEngine::seekToLatest()
{
    // Cleared before the target is read: a target set from now on queues a seek of its own.
    m_seekQueued.store(false);
    // Waits here, off the UI thread, while the previous seek's data is still on its way.
    m_player->setPosition(m_seekTarget.load());
}

} // namespace nolv::player
