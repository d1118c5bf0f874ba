#pragma once

#include <QMediaPlayer>
#include <QObject>
#include <QUrl>

#include <atomic>

namespace nolv::player {

// The QMediaPlayer of a QtMediaBackend, on the backend's player thread: made there by start(),
// called only there, and destroyed there with the engine before that thread ends. What the
// player reports leaves as signals, which reach the backend queued, in order.
class MediaPlayerEngine : public QObject
{
    Q_OBJECT
public:
    void start();
    // Sets the source and reports its status; later reports carry `load` so that the backend
    // can tell them from those of an earlier source.
    void load(quint64 load, const QUrl &url);
    void play();
    void pause();
    void stop();

    // Any thread: makes `ms` the target of the next seek. True when no seek is queued yet (the
    // caller then queues seekToLatest()); targets asked for while one is queued, or while the
    // player is still busy with the previous seek, come down to the latest.
    bool requestSeek(qint64 ms);
    void seekToLatest();

Q_SIGNALS:
    void statusReported(quint64 load, QMediaPlayer::MediaStatus status, bool playing, const QString &errorText);
    void errorReported(quint64 load, const QString &errorText);
    void playingReported(bool playing);
    void durationReported(qint64 ms);
    void positionReported(qint64 ms);

private:
    void reportStatus(QMediaPlayer::MediaStatus status);

    QMediaPlayer *m_player = nullptr;
    quint64 m_load = 0;
    std::atomic<qint64> m_seekTarget{0};
    std::atomic<bool> m_seekQueued{false};
};

} // namespace nolv::player
