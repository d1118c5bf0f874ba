#pragma once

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

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace nolv::realtime {

class OneShot;
class PcmFeed;

// One transcription session with the realtime speech-to-text service over a WebSocket. It
// configures the session, segments the PCM stream it is attached to, uploads each segment as
// one append followed by one commit, binds the service's conversation items to the segments in
// send order, and reports partial deltas as they arrive and final texts per segment, in segment
// order, with each segment's span on the sent-audio timeline.
//
// Lives on one thread; all of its work runs on that thread's event loop.
class RealtimeTranscriber : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype kMinUploadBytes = 7680; // 160 ms

    RealtimeTranscriber(QString apiKey, std::optional<QString> language, QUrl baseUrl,
                        RealtimeTimings timings = {}, QObject *parent = nullptr);
    ~RealtimeTranscriber() override;

    std::function<void(const QString &)> onPartial;
    // The text form of a socket error, an uploader error or a whole service "error" event.
    std::function<void(const QString &)> onError;
    std::function<void(const QString &)> onLog;
    std::function<void(qint64 startMs, qint64 endMs, const QString &text)> onFinal;

    // Completes once the session is ready and the uploader runs. Throws nolv::Exception when
    // the socket fails or no session event arrives within RealtimeTimings::connectTimeout.
    QCoro::Task<> connect();
    // Starts segmenting `feed`; once per session, after connect().
    void attach(PcmFeed *feed);
    // Sends the audio still buffered, waits (bounded) for the outstanding transcripts, releases
    // the finals and closes the session. Never fails.
    QCoro::Task<> finishAndClose();
    // Stops at once: pending transcripts produce no finals. Never fails.
    QCoro::Task<> dispose();

    const QString &model() const { return m_model; }
    qint64 sampleRate() const { return m_sampleRate; }
    const std::optional<QString> &language() const { return m_language; }
    const Segmenter &segmenter() const { return m_segmenter; }
    const SegmentLedger &ledger() const { return m_ledger; }

Q_SIGNALS:
    // The ledger or the socket changed: finishAndClose() looks again.
    void progressed();

private:
    struct UploadQueue
    {
        std::deque<Segmenter::Segment> segments;
        bool closed = false;
    };

    void report(const QString &line) const;
    void reportError(const QString &text) const;
    void send(const QByteArray &json);
    void sendAudioChunk(const QByteArray &bytes);
    void flushOutbox();
    void dropSocket(bool waitedForClose);

    void onSocketError();
    void onSocketDisconnected();
    void afterInbound();
    void armStaleTimer();

    void enqueueSegment(Segmenter::Segment segment);
    void resetPipes();
    void startUploader();
    void closeUploadQueue();
    void scheduleUpload();
    void uploadStep();
    void uploadSegment(const Segmenter::Segment &segment);
    void cancelPcmSubscription();

    qint64 nowMs() const { return m_clock.elapsed(); }

    QString m_apiKey;
    QString m_model = QStringLiteral("gpt-4o-mini-transcribe");
    qint64 m_sampleRate = 24000;
    std::optional<QString> m_language;
    QUrl m_baseUrl;
    RealtimeTimings m_timings;

    QPointer<QWebSocket> m_socket;
    std::deque<QByteArray> m_outbox; // frames sent before the socket opened
    bool m_connecting = false;
    std::optional<QString> m_connectFailure;
    OneShot *m_sessionReady = nullptr;
    OneShot *m_connectSettled = nullptr;

    QMetaObject::Connection m_pcmSubscription;

    QElapsedTimer m_clock;
    SegmentLedger m_ledger;
    InboundEvents m_events;
    Segmenter m_segmenter;
    QTimer m_staleTimer;

    std::unique_ptr<UploadQueue> m_uploadQueue;
    OneShot *m_uploaderDone = nullptr;
    bool m_uploaderRunning = false;
    bool m_uploadScheduled = false;
};

} // namespace nolv::realtime
