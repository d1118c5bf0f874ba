#pragma once

#include "player/media_backend.h"

#include <QAudioOutput>
#include <QMediaPlayer>

#include <chrono>
#include <memory>
#include <optional>

namespace nolv::player {

// The media backend on Qt Multimedia's QMediaPlayer (GStreamer here): streams the source from
// its HTTP(S) address (seeking uses HTTP range requests) to the default audio output.
class QtMediaBackend : public MediaBackend
{
    Q_OBJECT
public:
    explicit QtMediaBackend(QObject *parent = nullptr);
    ~QtMediaBackend() override;

    QCoro::Task<> load(QUrl url) override;
    void play() override;
    void pause() override;
    void stop() override;
    void seek(qint64 ms) override;

    // A load that is neither ready nor refused after this long fails (default 30 s).
    void setLoadTimeout(std::chrono::milliseconds timeout) { m_loadTimeout = timeout; }

private:
    struct PendingLoad;
    void onMediaStatus(QMediaPlayer::MediaStatus status);
    // Ends the pending load: ready when `failure` is none.
    void settle(std::optional<QString> failure);

    QMediaPlayer m_player;
    QAudioOutput m_output;
    std::shared_ptr<PendingLoad> m_pending;
    std::chrono::milliseconds m_loadTimeout{30000};
    qint64 m_seekTarget = 0;
    bool m_seekScheduled = false;
};

} // namespace nolv::player
