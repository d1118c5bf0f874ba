#pragma once

#include "player/media_backend.h"

#include <QMediaPlayer>

#include <chrono>
#include <memory>
#include <optional>

class QThread;

namespace nolv::player {

class MediaPlayerEngine;

// The media backend on Qt Multimedia's QMediaPlayer (GStreamer here): streams the source from
// its HTTP(S) address (seeking uses HTTP range requests) to the default audio output.
//
// The QMediaPlayer lives on a thread of its own and is used only there: several of its calls
// wait for GStreamer's pipeline to settle (setPosition() waits up to a second for the previous
// seek's data, play(), pause() and stop() for the new state), and the UI thread must never
// wait. Calls are queued to that thread in order; reports come back as queued signals, in the
// order the player made them.
class QtMediaBackend : public MediaBackend
{
    Q_OBJECT
public:
    explicit QtMediaBackend(QObject *parent = nullptr);
    // Returns at once: the player is stopped and destroyed on its thread, which then ends.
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
    // A report of the source that load number `load` set.
    void onMediaStatus(quint64 load, QMediaPlayer::MediaStatus status, bool playing, const QString &errorText);
    void onError(quint64 load, const QString &errorText);
    // Ends the pending load: ready when `failure` is none.
    void settle(std::optional<QString> failure);
    // Runs `call` with the engine on the player's thread, after the calls queued before it.
    template<typename Call>
    void post(Call call);

    QThread *m_thread;
    MediaPlayerEngine *m_engine;
    std::shared_ptr<PendingLoad> m_pending;
    quint64 m_loads = 0; // numbers the loads: reports of an earlier source settle nothing
    std::chrono::milliseconds m_loadTimeout{30000};
    qint64 m_seekTarget = 0;
    bool m_seekScheduled = false;
};

} // namespace nolv::player
