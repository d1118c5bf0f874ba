#include "realtime/realtime_transcriber.h"

#include "core/exception.h"
#include "realtime/one_shot.h"
#include "realtime/pcm_feed.h"
#include "realtime/wire_messages.h"

#include <QCoroTimer>
#include <QHostAddress>
#include <QNetworkRequest>
#include <QWebSocket>

#include <algorithm>
#include <limits>

namespace nolv::realtime {

using namespace std::chrono_literals;

namespace {

// The bearer key travels only encrypted, except to this machine (local test peers).
bool isSafeForKey(const QUrl &url)
{
    if (url.scheme() == QLatin1String("wss"))
        return true;
    const QString host = url.host();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

QString describeSeconds(std::chrono::milliseconds duration)
{
    return QString::number(double(duration.count()) / 1000.0) + QStringLiteral(" s");
}

} // namespace

RealtimeTranscriber::RealtimeTranscriber(QString apiKey, std::optional<QString> language, QUrl baseUrl,
                                         RealtimeTimings timings, QObject *parent)
    : QObject(parent)
    , m_apiKey(std::move(apiKey))
    , m_language(std::move(language))
    , m_baseUrl(std::move(baseUrl))
    , m_timings(timings)
    , m_ledger(SegmentLedger::Callbacks{
          [this](const QString &line) { report(line); },
          [this](qint64 startMs, qint64 endMs, const QString &text) {
              if (onFinal)
                  onFinal(startMs, endMs, text);
          },
      })
    , m_events(m_ledger,
               InboundEvents::Callbacks{
                   [this](const QString &line) { report(line); },
                   [this] {
                       if (m_sessionReady)
                           m_sessionReady->complete();
                       if (m_connectSettled)
                           m_connectSettled->complete();
                   },
                   [this](const QString &delta) {
                       if (onPartial)
                           onPartial(delta);
                   },
                   [this](const QString &eventText) {
                       if (onError)
                           onError(eventText);
                   },
               },
               [this] { return nowMs(); })
    , m_segmenter([this](Segmenter::Segment segment) { enqueueSegment(std::move(segment)); },
                  [this](const QString &line) { report(line); })
{
    m_clock.start();
    m_sessionReady = new OneShot(this);
    m_staleTimer.setSingleShot(true);
    QObject::connect(&m_staleTimer, &QTimer::timeout, this, [this] {
        m_ledger.releaseStale(nowMs(), m_timings.staleSegmentRelease.count());
        afterInbound();
    });
}

RealtimeTranscriber::~RealtimeTranscriber()
{
    QObject::disconnect(m_pcmSubscription);
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket.data();
    }
}

void RealtimeTranscriber::report(const QString &line) const
{
    if (onLog)
        onLog(line);
}

void RealtimeTranscriber::reportError(const QString &text) const
{
    if (onError)
        onError(text);
}

// --- socket -------------------------------------------------------------------------------

QCoro::Task<> RealtimeTranscriber::connect()
{
    const QUrl url = realtimeEndpoint(m_baseUrl);
    report(QStringLiteral("[info] WS url: ") + url.toString());
    report(QStringLiteral("[info] WS headers: {Authorization: Bearer ***}"));
    if (!isSafeForKey(url))
        throw Exception(QStringLiteral("Could not open the realtime session: the key is only sent over wss, not to ")
                        + url.toString(QUrl::RemovePath | QUrl::RemoveQuery));

    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket = socket;
    m_connecting = true;
    m_connectFailure.reset();
    m_connectSettled = new OneShot(this);

    // Wired before open(): events sent right after the handshake must not be missed.
    QObject::connect(socket, &QWebSocket::connected, this, &RealtimeTranscriber::flushOutbox);
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        m_events.handleTextFrame(text);
        afterInbound();
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &bytes) {
        m_events.handleBinaryFrame(bytes);
        afterInbound();
    });
    QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                     &RealtimeTranscriber::onSocketError);
    QObject::connect(socket, &QWebSocket::disconnected, this, &RealtimeTranscriber::onSocketDisconnected);

    QNetworkRequest request(url);
    request.setRawHeader("Authorization", QByteArrayLiteral("Bearer ") + m_apiKey.toUtf8());
    socket->open(request);
    report(QStringLiteral("[info] Realtime connected."));

    send(QByteArray::fromStdString(sessionUpdate(m_model, m_sampleRate, m_language).dump()));

    QPointer<RealtimeTranscriber> self(this);
    OneShot *settled = m_connectSettled;
    const bool answered = co_await waitFor(settled, m_timings.connectTimeout);
    if (!self)
        co_return;
    m_connecting = false;

    if (!m_sessionReady->isDone()) {
        const QString reason = m_connectFailure.value_or(
            answered ? QStringLiteral("the connection closed")
                     : QStringLiteral("no answer from the service within ") + describeSeconds(m_timings.connectTimeout));
        dropSocket(false);
        throw Exception(QStringLiteral("Could not open the realtime session: ") + reason);
    }

    resetPipes();
    startUploader();
}

void RealtimeTranscriber::onSocketError()
{
    if (!m_socket)
        return;
    const QString text = m_socket->errorString();
    reportError(text);
    report(QStringLiteral("[error] ") + text);
    if (m_connecting && !m_connectFailure)
        m_connectFailure = text;
    if (m_connecting && m_connectSettled)
        m_connectSettled->complete();
}

void RealtimeTranscriber::onSocketDisconnected()
{
    if (m_connecting && m_connectSettled)
        m_connectSettled->complete();
    Q_EMIT progressed();
}

void RealtimeTranscriber::send(const QByteArray &json)
{
    if (!m_socket)
        return;
    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        flushOutbox();
        m_socket->sendTextMessage(QString::fromUtf8(json));
    } else if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        m_outbox.push_back(json); // still opening: goes out once the socket is open
    }
}

void RealtimeTranscriber::sendAudioChunk(const QByteArray &bytes)
{
    send(appendFrame(bytes));
}

void RealtimeTranscriber::flushOutbox()
{
    while (m_socket && !m_outbox.empty()) {
        const QByteArray frame = std::move(m_outbox.front());
        m_outbox.pop_front();
        m_socket->sendTextMessage(QString::fromUtf8(frame));
    }
}

void RealtimeTranscriber::dropSocket(bool waitedForClose)
{
    m_outbox.clear();
    if (!m_socket)
        return;
    QWebSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    if (!waitedForClose)
        socket->abort();
    socket->deleteLater();
}

void RealtimeTranscriber::afterInbound()
{
    armStaleTimer();
    Q_EMIT progressed();
}

void RealtimeTranscriber::armStaleTimer()
{
    const auto deadline = m_ledger.nextStaleDeadline(m_timings.staleSegmentRelease.count());
    if (!deadline) {
        m_staleTimer.stop();
        return;
    }
    m_staleTimer.start(int(std::clamp<qint64>(*deadline - nowMs(), 0, std::numeric_limits<int>::max())));
}

// --- segmentation and upload --------------------------------------------------------------

void RealtimeTranscriber::attach(PcmFeed *feed)
{
    m_segmenter.reset();
    m_ledger.clear();
    QObject::disconnect(m_pcmSubscription);
    m_pcmSubscription = QObject::connect(feed, &PcmFeed::chunkArrived, this,
                                         [this](const QByteArray &chunk) { m_segmenter.addChunk(chunk); });
}

void RealtimeTranscriber::cancelPcmSubscription()
{
    QObject::disconnect(m_pcmSubscription);
    m_pcmSubscription = {};
}

void RealtimeTranscriber::enqueueSegment(Segmenter::Segment segment)
{
    m_ledger.registerSegment(segment.slot, segment.startMs, segment.durMs);
    if (!m_uploadQueue || m_uploadQueue->closed) {
        m_ledger.markUnsent(segment.slot, nowMs());
        return;
    }
    m_uploadQueue->segments.push_back(std::move(segment));
    scheduleUpload();
}

void RealtimeTranscriber::resetPipes()
{
    if (m_uploadQueue)
        m_uploadQueue->closed = true;
    m_uploadQueue = std::make_unique<UploadQueue>();
    m_uploaderDone = new OneShot(this);
    m_uploaderRunning = false;
}

void RealtimeTranscriber::startUploader()
{
    if (m_uploaderRunning)
        return;
    if (!m_uploadQueue)
        resetPipes();
    m_uploaderRunning = true;
    scheduleUpload();
}

void RealtimeTranscriber::closeUploadQueue()
{
    if (!m_uploadQueue || m_uploadQueue->closed)
        return;
    m_uploadQueue->closed = true;
    scheduleUpload();
}

// The queue delivers one segment per turn of the event loop, so incoming events are handled
// between segments and never between an append and its commit.
void RealtimeTranscriber::scheduleUpload()
{
    if (!m_uploaderRunning || m_uploadScheduled || !m_uploadQueue)
        return;
    if (m_uploadQueue->segments.empty() && !m_uploadQueue->closed)
        return;
    m_uploadScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_uploadScheduled = false;
        uploadStep();
    });
}

void RealtimeTranscriber::uploadStep()
{
    if (!m_uploaderRunning || !m_uploadQueue)
        return;
    if (!m_uploadQueue->segments.empty()) {
        const Segmenter::Segment segment = std::move(m_uploadQueue->segments.front());
        m_uploadQueue->segments.pop_front();
        uploadSegment(segment);
        scheduleUpload();
        return;
    }
    if (m_uploadQueue->closed) {
        m_uploaderRunning = false;
        if (m_uploaderDone)
            m_uploaderDone->complete();
        report(QStringLiteral("[uploader] done"));
    }
}

void RealtimeTranscriber::uploadSegment(const Segmenter::Segment &segment)
{
    const qsizetype length = segment.bytes.size();
    if (length < kMinUploadBytes) {
        report(QStringLiteral("[uploader] skip small seg %1B (<%2)").arg(length).arg(kMinUploadBytes));
        // Never sent, so no item will name it: it must neither take another segment's item
        // nor hold back the finals after it.
        m_ledger.markUnsent(segment.slot, nowMs());
        afterInbound();
        return;
    }
    try {
        report(QStringLiteral("[uploader] APPEND %1B then COMMIT").arg(length));
        sendAudioChunk(segment.bytes);
        send(commitFrame());
    } catch (const std::exception &e) {
        const QString text = describeException(std::current_exception());
        reportError(text);
        report(QStringLiteral("[uploader error] ") + text);
        m_ledger.markUnsent(segment.slot, nowMs());
        afterInbound();
    }
}

// --- ending -------------------------------------------------------------------------------

QCoro::Task<> RealtimeTranscriber::finishAndClose()
{
    QPointer<RealtimeTranscriber> self(this);
    const qint64 deadline = nowMs() + m_timings.finishCompletionWait.count();
    auto remaining = [&] { return std::chrono::milliseconds(std::max<qint64>(0, deadline - nowMs())); };

    cancelPcmSubscription();
    // The last words: what is still buffered goes out as a last segment.
    m_segmenter.flush();
    closeUploadQueue();

    if (m_uploaderDone) {
        const bool drained = co_await waitFor(m_uploaderDone, std::min(m_timings.finishUploaderWait, remaining()));
        if (!self)
            co_return;
        if (!drained || m_uploaderDone->failed())
            report(QStringLiteral("[finish] uploader timeout; closing anyway"));
    }

    // Transcripts already on their way are waited for while the session is open.
    while (m_socket && m_socket->state() == QAbstractSocket::ConnectedState && !m_ledger.allSettled()
           && remaining() > 0ms) {
        co_await waitForSignal(this, &RealtimeTranscriber::progressed, remaining());
        if (!self)
            co_return;
    }
    m_ledger.releaseAllCompleted();
    m_staleTimer.stop();

    co_await QCoro::sleepFor(m_timings.closeGrace);
    if (!self)
        co_return;

    if (m_socket) {
        QPointer<QWebSocket> socket = m_socket.data();
        socket->disconnect(this);
        if (socket->state() != QAbstractSocket::UnconnectedState) {
            socket->close();
            if (socket->state() != QAbstractSocket::UnconnectedState)
                co_await waitForSignal(socket.data(), &QWebSocket::disconnected, m_timings.closeHandshakeWait);
            if (!self)
                co_return;
        }
        dropSocket(socket && socket->state() == QAbstractSocket::UnconnectedState);
    }
    m_ledger.clear();
}

QCoro::Task<> RealtimeTranscriber::dispose()
{
    QPointer<RealtimeTranscriber> self(this);
    cancelPcmSubscription();
    closeUploadQueue();
    if (m_uploaderDone) {
        co_await waitFor(m_uploaderDone, m_timings.disposeUploaderWait);
        if (!self)
            co_return;
    }
    co_await QCoro::sleepFor(m_timings.closeGrace);
    if (!self)
        co_return;

    m_staleTimer.stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->close();
    }
    dropSocket(true);
    m_uploaderRunning = false;
    if (m_uploadQueue)
        m_uploadQueue->segments.clear();
    m_ledger.clear();
}

} // namespace nolv::realtime
