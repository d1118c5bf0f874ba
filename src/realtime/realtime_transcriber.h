#pragma once

#include "core/pcm_format.h"
#include "realtime/inbound_events.h"
#include "realtime/realtime_timings.h"
#include "realtime/segment_ledger.h"
#include "realtime/segmenter.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <optional>

namespace nolv::realtime {

class OneShot;
class PcmFeed;
class SessionSocket;
struct SessionEnd;

// One transcription session with the realtime speech-to-text service over a WebSocket. It
// configures the session, segments the PCM stream it is attached to, uploads each segment as
// one append followed by one commit, binds the service's conversation items to the segments by
// the order of commits, and reports partial deltas as they arrive and final texts per segment,
// in segment order, with each segment's span on the sent-audio timeline.
//
// When the service drops the session while streaming, the drop is reported once and new
// sessions are tried with a growing back-off; meanwhile segmentation goes on and its segments
// wait. Each segment keeps its audio until its transcript has arrived, so a new session gets
// the audio of every segment still without one and no row is lost or moved in time. A key the
// service refuses ends the trying with one error.
//
// Lives on one thread; all of its work runs on that thread's event loop.
class RealtimeTranscriber : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype kMinUploadBytes = pcm::bytesForMs(Segmenter::kMinHeadMs); // 7680

    enum class Link {
        Idle,         // before connect()
        Connecting,   // connect() waits for the first session event
        Ready,        // the session is open and takes audio
        Waiting,      // the session dropped; the next try starts after the back-off
        Reconnecting, // a new session is being opened
        Refused,      // the service refused the key for a new session; nothing more is sent
        Closing,      // finishing or disposing: no more tries
    };

    RealtimeTranscriber(QString apiKey, std::optional<QString> language, QUrl baseUrl,
                        RealtimeTimings timings = {}, QObject *parent = nullptr);
    ~RealtimeTranscriber() override;

    std::function<void(const QString &)> onPartial;
    // The text form of a socket error, an uploader error, a whole service "error" event or a
    // refused new session.
    std::function<void(const QString &)> onError;
    std::function<void(const QString &)> onLog;
    std::function<void(qint64 startMs, qint64 endMs, const QString &text)> onFinal;
    // The session dropped and try number `attempt` starts in `retryInMs`. `warning` tells the
    // user of the drop, once per outage (on its first try); empty on later tries.
    std::function<void(qint64 attempt, qint64 retryInMs, const QString &warning)> onReconnecting;
    // A new session replaced the dropped one; `resentSegments` segments go out again.
    std::function<void(qint64 resentSegments)> onReconnected;

    // Completes once the session is ready and the uploader runs. Throws nolv::Exception when
    // the socket fails or no session event arrives within RealtimeTimings::connectTimeout.
    // The failure is reported only through the exception.
    QCoro::Task<> connect();
    // Starts segmenting `feed`; once per session, after connect().
    void attach(PcmFeed *feed);
    // Sends the audio still buffered, waits (bounded) for the outstanding transcripts, releases
    // the finals and closes the session. Never fails.
    QCoro::Task<> finishAndClose();
    // Stops at once: pending transcripts produce no finals. Never fails.
    QCoro::Task<> dispose();
    // Gives up without a goodbye: the connection is dropped, nothing more is sent or reported,
    // and whatever connect(), finishAndClose() or dispose() is waiting for ends at the next turn
    // of the event loop (connect() then fails). For an owner that must end its coroutines now.
    void abort();

    const QString &model() const { return m_model; }
    qint64 sampleRate() const { return m_sampleRate; }
    const std::optional<QString> &language() const { return m_language; }
    const Segmenter &segmenter() const { return m_segmenter; }
    const SegmentLedger &ledger() const { return m_ledger; }
    Link link() const { return m_link; }

Q_SIGNALS:
    // The ledger or the link changed: finishAndClose() looks again.
    void progressed();

private:
    void report(const QString &line) const;
    void reportError(const QString &text) const;
    void send(const QByteArray &json);

    void openSocket();
    void dropSocket(bool abort = true);
    void onSessionEvent();
    void onSessionEnded(const SessionEnd &end);
    void onLinkLost(const SessionEnd &end);
    void scheduleReconnect(const QString &warning = {});
    void startAttempt();
    void onAttemptFailed(const QString &reason, bool refused);
    void onResumed();
    void giveUp(const QString &reason);
    void stopReconnecting();
    bool mayStillDeliver() const;

    void afterInbound();
    void armStaleTimer();

    void enqueueSegment(Segmenter::Segment segment);
    void keepHeldAudioBounded();
    void resetPipes();
    void startUploader();
    void closeUploadQueue();
    void scheduleUpload();
    void uploadStep();
    void uploadNext();
    void checkUploaderDone();
    void cancelPcmSubscription();

    qint64 nowMs() const { return m_clock.elapsed(); }

    QString m_apiKey;
    QString m_model = QStringLiteral("gpt-4o-mini-transcribe");
    qint64 m_sampleRate = pcm::kSampleRate;
    std::optional<QString> m_language;
    QUrl m_baseUrl;
    RealtimeTimings m_timings;

    Link m_link = Link::Idle;
    bool m_aborted = false;
    QPointer<SessionSocket> m_socket;
    std::optional<QString> m_connectFailure;
    OneShot *m_connectSettled = nullptr;

    // Reconnecting.
    QTimer m_reconnectTimer;
    QTimer m_attemptTimer;
    qint64 m_attempt = 0;
    bool m_outage = false;          // a drop was reported and the session has not proved itself since
    bool m_workSinceResume = false; // the new session announced an item
    qint64 m_resumedAtMs = 0;
    bool m_dropWarned = false;

    QMetaObject::Connection m_pcmSubscription;

    QElapsedTimer m_clock;
    SegmentLedger m_ledger;
    InboundEvents m_events;
    Segmenter m_segmenter;
    QTimer m_staleTimer;

    // The upload queue is the ledger's segments not yet sent on the current session.
    bool m_uploadOpen = false;
    OneShot *m_uploaderDone = nullptr;
    bool m_uploaderRunning = false;
    bool m_uploadScheduled = false;
};

} // namespace nolv::realtime
