/*
 * Runs one realtime transcription session. connect() opens a SessionSocket and waits on a OneShot
 * for the first session event. Inbound frames go through InboundEvents into the SegmentLedger, and
 * each one rearms the stale timer and emits progressed(). Segments from the Segmenter are
 * registered in the ledger and, while the link is Ready, uploaded one per event-loop turn as an
 * append plus a commit. A drop while Ready moves the link through Waiting and Reconnecting on
 * back-off timers until a new session event resumes it and requeues the unsettled segments.
 * finishAndClose(), dispose() and abort() end the session with less and less waiting, and each
 * coroutine checks a QPointer after every await because the object may be gone by then.
 */
#include "realtime/realtime_transcriber.h"

#include "core/exception.h"
#include "realtime/one_shot.h"
#include "realtime/pcm_feed.h"
#include "realtime/session_socket.h"
#include "realtime/wire_messages.h"

#include <QCoroTimer>
#include <QHostAddress>
#include <QNetworkRequest>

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

QString describeDuration(std::chrono::milliseconds duration)
{
    // Whole minutes print as minutes, e.g. 10min gives "10 min"; anything else prints as seconds,
    // e.g. 1200ms gives "1.2 s" and 30s gives "30 s".
    if (duration >= 1min && duration % 1min == 0ms)
        return QString::number(duration / 1min) + QStringLiteral(" min");
    return QString::number(double(duration.count()) / 1000.0) + QStringLiteral(" s");
}

int timerInterval(std::chrono::milliseconds duration)
{
    // QTimer takes int milliseconds: a negative duration (a stale deadline already past) becomes 0
    // and fires on the next turn, and anything above INT_MAX is capped instead of wrapping.
    return int(std::clamp<qint64>(duration.count(), 0, std::numeric_limits<int>::max()));
}

} // namespace

// The ledger, inbound handler and segmenter call back through lambdas on this; user callbacks are
// tested at each call because abort() clears them. m_ledger is declared before m_events, so it
// exists when m_events takes its reference.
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
                   [this] { onSessionEvent(); },
                   [this](const QString &delta) {
                       if (onPartial)
                           onPartial(delta);
                   },
                   [this](const QString &eventText) { reportError(eventText); },
                   // The session does its work again: a later drop is a new one.
                   [this] { m_outage = false; },
               },
               [this] { return nowMs(); })
    , m_segmenter([this](Segmenter::Segment segment) { enqueueSegment(std::move(segment)); },
                  [this](const QString &line) { report(line); })
{
    // nowMs() counts from here, so every timestamp kept in the ledger is milliseconds since
    // construction.
    m_clock.start();
    m_staleTimer.setSingleShot(true);
    // Releases front segments overtaken longer than staleSegmentRelease ago, then afterInbound()
    // rearms the timer for the next deadline and wakes finishAndClose().
    QObject::connect(&m_staleTimer, &QTimer::timeout, this, [this] {
        m_ledger.releaseStale(nowMs(), m_timings.staleSegmentRelease.count());
        afterInbound();
    });
    m_reconnectTimer.setSingleShot(true);
    // startAttempt() ignores this shot unless the link is still Waiting.
    QObject::connect(&m_reconnectTimer, &QTimer::timeout, this, &RealtimeTranscriber::startAttempt);
    m_attemptTimer.setSingleShot(true);
    // No session event within connectTimeout counts as a failed but not refused attempt, so the
    // back-off goes on.
    QObject::connect(&m_attemptTimer, &QTimer::timeout, this, [this] {
        onAttemptFailed(QStringLiteral("no answer from the service within ") + describeDuration(m_timings.connectTimeout),
                        false);
    });
}

RealtimeTranscriber::~RealtimeTranscriber()
{
    // The PCM connection is cut and the socket deleted here, while the members their lambdas use
    // still exist; a null QPointer makes the delete a no-op.
    QObject::disconnect(m_pcmSubscription);
    delete m_socket.data();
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

// --- the link to the service --------------------------------------------------------------

QCoro::Task<> RealtimeTranscriber::connect()
{
    const QUrl url = realtimeEndpoint(m_baseUrl);
    report(QStringLiteral("[info] WS url: ") + url.toString());
    report(QStringLiteral("[info] WS headers: {Authorization: Bearer ***}"));
    // The key check happens before any state changes, so a rejected URL leaves the link Idle with
    // no socket open.
    if (!isSafeForKey(url))
        throw Exception(QStringLiteral("Could not open the realtime session: the key is only sent over wss, not to ")
                        + url.toString(QUrl::RemovePath | QUrl::RemoveQuery));

    // A fresh OneShot per connect: onSessionEvent() completes it on the first event,
    // onSessionEnded() on an end while Connecting, and abort() with failure.
    m_link = Link::Connecting;
    m_connectFailure.reset();
    m_connectSettled = new OneShot(this);
    openSocket();
    // Logged as soon as the socket is opening; the wait below decides whether the session really
    // is ready.
    report(QStringLiteral("[info] Realtime connected."));

    // After each co_await the QPointer tells whether this object was destroyed meanwhile; if so
    // nothing else may be touched.
    QPointer<RealtimeTranscriber> self(this);
    OneShot *settled = m_connectSettled;
    const bool answered = co_await waitFor(settled, m_timings.connectTimeout);
    if (!self)
        co_return;

    // abort() completes the OneShot, so a cancelled connect lands here and throws instead of going
    // on.
    if (m_aborted)
        throw Exception(QStringLiteral("Could not open the realtime session: it was cancelled"));
    // Still Connecting means the socket ended or the wait ran out: a recorded end reason wins,
    // otherwise answered picks "the connection closed" or the timeout text.
    if (m_link == Link::Connecting) {
        // Failures while connecting are reported once, by the exception, not as socket errors.
        const QString reason = m_connectFailure.value_or(
            answered ? QStringLiteral("the connection closed")
                     : QStringLiteral("no answer from the service within ") + describeDuration(m_timings.connectTimeout));
        // Socket dropped and link back to Idle before throwing, so a later connect() starts clean.
        dropSocket();
        m_link = Link::Idle;
        throw Exception(QStringLiteral("Could not open the realtime session: ") + reason);
    }

    // Ready (or already trying to get a dropped session back).
    resetPipes();
    startUploader();
}

void RealtimeTranscriber::openSocket()
{
    // A previous socket is aborted with its signals cut first, so its late frames or end never
    // reach this object.
    dropSocket();
    auto *socket = new SessionSocket(this);
    m_socket = socket;
    QObject::connect(socket, &SessionSocket::textFrame, this, [this](const QString &text) {
        m_events.handleTextFrame(text);
        afterInbound();
    });
    QObject::connect(socket, &SessionSocket::binaryFrame, this, [this](const QByteArray &bytes) {
        m_events.handleBinaryFrame(bytes);
        afterInbound();
    });
    QObject::connect(socket, &SessionSocket::errorOccurred, this, [this](const QString &text) {
        reportError(text);
        report(QStringLiteral("[error] ") + text);
    });
    // onSessionEnded() decides by m_link whether an end is a failed connect, a lost link or a
    // failed attempt.
    QObject::connect(socket, &SessionSocket::ended, this, &RealtimeTranscriber::onSessionEnded);

    QNetworkRequest request(realtimeEndpoint(m_baseUrl));
    request.setRawHeader("Authorization", QByteArrayLiteral("Bearer ") + m_apiKey.toUtf8());
    socket->open(request);
    // The session configuration is the first message on every socket, reconnects included, so each
    // new session is set up the same way.
    socket->send(QByteArray::fromStdString(sessionUpdate(m_model, m_sampleRate, m_language).dump()));
}

void RealtimeTranscriber::dropSocket(bool abort)
{
    // A no-op without a socket, so callers drop unconditionally.
    if (!m_socket)
        return;
    SessionSocket *socket = m_socket;
    m_socket = nullptr;
    // Signals are cut before abort() so the socket's own end cannot re-enter onSessionEnded();
    // deleteLater() defers deletion because this often runs inside one of that socket's signal
    // handlers.
    socket->disconnect(this);
    if (abort)
        socket->abort();
    socket->deleteLater();
}

void RealtimeTranscriber::send(const QByteArray &json)
{
    // Without a socket the frame is not sent.
    if (m_socket)
        m_socket->send(json);
}

void RealtimeTranscriber::onSessionEvent()
{
    // The first session event completes connect(); in Reconnecting it proves the new session; in
    // any other state it changes nothing here.
    if (m_link == Link::Connecting) {
        m_link = Link::Ready;
        if (m_connectSettled)
            m_connectSettled->complete();
    } else if (m_link == Link::Reconnecting) {
        onResumed();
    }
}

void RealtimeTranscriber::onSessionEnded(const SessionEnd &end)
{
    // The link state at the moment of the end decides; progressed() follows in every case so
    // finishAndClose() rechecks mayStillDeliver().
    switch (m_link) {
    case Link::Connecting:
        // Only the first reason is kept; connect() puts it in its exception.
        if (!m_connectFailure)
            m_connectFailure = end.reason;
        if (m_connectSettled)
            m_connectSettled->complete();
        break;
    case Link::Ready:
        onLinkLost(end);
        break;
    case Link::Reconnecting:
        onAttemptFailed(end.reason, end.refused);
        break;
    // In Idle, Waiting, Refused or Closing an end only needs the socket dropped.
    default:
        dropSocket();
        break;
    }
    Q_EMIT progressed();
}

void RealtimeTranscriber::onLinkLost(const SessionEnd &end)
{
    dropSocket();
    // A new session that drops again before it did any work continues the same outage: the
    // user has been told already.
    const bool sameOutage = m_outage && nowMs() - m_resumedAtMs < m_timings.reconnectMaxDelay.count();
    // A drop the client recovers from is a warning, not an error: nothing is lost and nobody
    // has to act.
    QString warning;
    // sameOutage example: with a 30 s reconnectMaxDelay, a session resumed at 100000 ms that drops
    // at 120000 ms continues the outage (20000 < 30000); a drop at 140000 ms, or after the session
    // did work and cleared m_outage, starts a new outage with a new warning.
    if (sameOutage) {
        report(QStringLiteral("[info] the new session ended too: ") + end.reason);
    } else {
        // Back-off starts again at reconnectFirstDelay for a new outage.
        m_attempt = 0;
        warning = QStringLiteral("Lost the live transcription session: ") + end.reason
            + QStringLiteral(". Reconnecting; audio not yet transcribed will be sent again.");
        report(QStringLiteral("[warn] ") + warning);
    }
    // Set on every drop; only the InboundEvents callback clears it, once the new session does
    // work.
    m_outage = true;
    scheduleReconnect(warning);
}

void RealtimeTranscriber::scheduleReconnect(const QString &warning)
{
    // With the default timings attempt 1 waits 1 s, 2 waits 2 s, 3 waits 4 s; attempt 6 would be
    // 32 s and is capped to 30 s like every later one.
    ++m_attempt;
    const std::chrono::milliseconds delay = reconnectDelay(m_attempt, m_timings);
    // Waiting keeps mayStillDeliver() true while scheduleUpload() sends nothing, so segments pile
    // up in the ledger during the pause.
    m_link = Link::Waiting;
    report(QStringLiteral("[info] reconnecting in %1 (attempt %2)").arg(describeDuration(delay)).arg(m_attempt));
    if (onReconnecting)
        onReconnecting(m_attempt, delay.count(), warning);
    m_reconnectTimer.start(timerInterval(delay));
}

void RealtimeTranscriber::startAttempt()
{
    // Drops a timer shot that fires after stopReconnecting() or giveUp() has changed the link.
    if (m_link != Link::Waiting)
        return;
    m_link = Link::Reconnecting;
    openSocket();
    // onResumed() or onAttemptFailed() stops this bound on the attempt.
    m_attemptTimer.start(timerInterval(m_timings.connectTimeout));
}

void RealtimeTranscriber::onAttemptFailed(const QString &reason, bool refused)
{
    // A late timeout or end after the attempt resumed or was stopped is ignored.
    if (m_link != Link::Reconnecting)
        return;
    m_attemptTimer.stop();
    dropSocket();
    // A refused session ends all trying; any other failure schedules the next try, longer and
    // without a new warning.
    if (refused) {
        giveUp(reason);
        return;
    }
    report(QStringLiteral("[info] reconnect attempt %1 failed: ").arg(m_attempt) + reason);
    scheduleReconnect();
}

void RealtimeTranscriber::onResumed()
{
    m_attemptTimer.stop();
    m_link = Link::Ready;
    // m_resumedAtMs feeds the same-outage test in onLinkLost(); m_dropWarned is re-armed so a
    // later overflow of held audio warns again.
    m_resumedAtMs = nowMs();
    m_dropWarned = false;
    // Every segment not yet decided or given up becomes unsent again for the new session; the
    // count covers only those that had gone out before.
    const qint64 resent = m_ledger.requeueForNewSession();
    report(QStringLiteral("[info] realtime session resumed (attempt %1); sending again %2 segments without transcript")
               .arg(m_attempt)
               .arg(resent));
    if (onReconnected)
        onReconnected(resent);
    // Requeued segments lost their overtaken stamps, so the stale timer is rearmed;
    // scheduleUpload() starts sending now that the link is Ready.
    armStaleTimer();
    scheduleUpload();
    Q_EMIT progressed();
}

void RealtimeTranscriber::giveUp(const QString &reason)
{
    // Refused is final: startAttempt(), onAttemptFailed() and scheduleUpload() all ignore it, and
    // mayStillDeliver() is false.
    m_link = Link::Refused;
    m_reconnectTimer.stop();
    m_attemptTimer.stop();
    const QString text = QStringLiteral("The speech service refused a new live transcription session: ") + reason
        + QStringLiteral(". Check OPENAI_API_KEY; transcription has stopped for this session.");
    reportError(text);
    report(QStringLiteral("[error] ") + text);
    // Nothing captured from now on could be sent.
    cancelPcmSubscription();
    // Once the upload queue is closed, checkUploaderDone() lets the uploader finish despite unsent
    // segments, since under Refused they can never go out.
    checkUploaderDone();
    Q_EMIT progressed();
}

void RealtimeTranscriber::stopReconnecting()
{
    m_reconnectTimer.stop();
    m_attemptTimer.stop();
    // Only an attempt's socket is dropped; a Ready socket stays so finishAndClose() and dispose()
    // can close it properly.
    if (m_link == Link::Reconnecting)
        dropSocket();
    m_link = Link::Closing;
}

bool RealtimeTranscriber::mayStillDeliver() const
{
    // Waiting and Reconnecting count as able to deliver, so finishAndClose() keeps waiting through
    // a reconnect until its deadline.
    return m_link == Link::Ready || m_link == Link::Waiting || m_link == Link::Reconnecting;
}

void RealtimeTranscriber::afterInbound()
{
    armStaleTimer();
    Q_EMIT progressed();
}

void RealtimeTranscriber::armStaleTimer()
{
    // releaseStale() stops at the first segment not due, so one timer on the front's deadline is
    // enough; a deadline already past gives a 0 ms interval.
    const auto deadline = m_ledger.nextStaleDeadline(m_timings.staleSegmentRelease.count());
    if (!deadline) {
        m_staleTimer.stop();
        return;
    }
    m_staleTimer.start(timerInterval(std::chrono::milliseconds(*deadline - nowMs())));
}

// --- segmentation and upload --------------------------------------------------------------

void RealtimeTranscriber::attach(PcmFeed *feed)
{
    // Reattaching starts from an empty segmenter and ledger and replaces any previous
    // subscription.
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
    // The slot is read before the segment's bytes are moved into the ledger.
    const qint64 slot = segment.slot;
    m_ledger.registerSegment(slot, segment.startMs, segment.durMs, std::move(segment.bytes));
    // With the upload queue closed (before connect() or after ending), the segment is registered
    // and given up at once, so it never holds back later finals.
    if (!m_uploadOpen) {
        m_ledger.markUnsent(slot, nowMs());
        return;
    }
    // The bound is enforced on each new segment, even while the link is down.
    keepHeldAudioBounded();
    scheduleUpload();
}

void RealtimeTranscriber::keepHeldAudioBounded()
{
    qint64 droppedMs = 0;
    // E.g. with 600000 ms allowed and 600500 ms held, the oldest segment holding audio is given
    // up; the loop repeats until under the bound or nothing holds audio.
    while (m_ledger.heldAudioMs() > m_timings.maxHeldAudio.count()) {
        const std::optional<qint64> ms = m_ledger.dropOldestHeld();
        if (!ms)
            break;
        droppedMs += *ms;
    }
    // One warning per session, since onResumed() re-arms it; any drop wakes waiters because
    // given-up segments release rows.
    if (droppedMs > 0 && !m_dropWarned) {
        m_dropWarned = true;
        report(QStringLiteral("[warn] more than %1 of audio is waiting for the speech service; the oldest is dropped without rows")
                   .arg(describeDuration(m_timings.maxHeldAudio)));
    }
    if (droppedMs > 0)
        afterInbound();
}

void RealtimeTranscriber::resetPipes()
{
    // Each OneShot is parented to this, so earlier ones live until the transcriber is destroyed.
    m_uploadOpen = true;
    m_uploaderDone = new OneShot(this);
    m_uploaderRunning = false;
}

void RealtimeTranscriber::startUploader()
{
    // A second start while running does nothing; a missing OneShot is created first so the
    // uploader has one to complete.
    if (m_uploaderRunning)
        return;
    if (!m_uploaderDone)
        resetPipes();
    m_uploaderRunning = true;
    scheduleUpload();
}

void RealtimeTranscriber::closeUploadQueue()
{
    // Closing wakes the uploader for what remains and may finish it at once when nothing is
    // unsent.
    if (!m_uploadOpen)
        return;
    m_uploadOpen = false;
    scheduleUpload();
    checkUploaderDone();
}

// One segment per turn of the event loop, so incoming events are handled between segments and
// never between an append and its commit. Segments wait while the link is not ready.
void RealtimeTranscriber::scheduleUpload()
{
    // m_uploadScheduled allows one pending zero-timer, so many calls in one turn queue a single
    // step.
    if (!m_uploaderRunning || m_uploadScheduled || m_link != Link::Ready || !m_ledger.hasUnsent())
        return;
    m_uploadScheduled = true;
    // A zero-ms single shot runs on a later turn of the event loop, after events already queued.
    QTimer::singleShot(0, this, [this] {
        m_uploadScheduled = false;
        uploadStep();
    });
}

void RealtimeTranscriber::uploadStep()
{
    // The link may have changed since scheduling; onResumed() reschedules once it is Ready again.
    if (!m_uploaderRunning || m_link != Link::Ready)
        return;
    uploadNext();
    // The next segment is queued for the next turn before checking whether the uploader is done.
    scheduleUpload();
    checkUploaderDone();
}

void RealtimeTranscriber::uploadNext()
{
    const PendingSeg *seg = m_ledger.nextToSend();
    if (!seg)
        return;
    const qint64 slot = seg->slot;
    // The bytes are taken out before ledger calls that may pop or release the segment.
    const QByteArray bytes = seg->audio;
    const qsizetype length = bytes.size();
    // E.g. a 5000-byte segment, below 7680, is given up without being sent.
    if (length < kMinUploadBytes) {
        report(QStringLiteral("[uploader] skip small seg %1B (<%2)").arg(length).arg(kMinUploadBytes));
        // Never sent, so no item will name it: it must neither take another segment's item
        // nor hold back the finals after it.
        m_ledger.markUnsent(slot, nowMs());
        afterInbound();
        return;
    }
    try {
        report(QStringLiteral("[uploader] APPEND %1B then COMMIT").arg(length));
        // Append and commit go out in the same step, back to back; markSent() then binds any items
        // waiting for this audio.
        send(appendFrame(bytes));
        send(commitFrame());
        m_ledger.markSent(slot, nowMs());
    } catch (const std::exception &) {
        const QString text = describeException(std::current_exception());
        reportError(text);
        report(QStringLiteral("[uploader error] ") + text);
        m_ledger.markUnsent(slot, nowMs());
        afterInbound();
    }
}

void RealtimeTranscriber::checkUploaderDone()
{
    // The uploader ends only with the queue closed, while still running, and once per OneShot.
    if (m_uploadOpen || !m_uploaderRunning || !m_uploaderDone || m_uploaderDone->isDone())
        return;
    // Unsent segments keep it running, unless the link was refused and they never will be sent.
    if (m_ledger.hasUnsent() && m_link != Link::Refused)
        return;
    m_uploaderRunning = false;
    m_uploaderDone->complete();
    report(QStringLiteral("[uploader] done"));
}

// --- ending -------------------------------------------------------------------------------

QCoro::Task<> RealtimeTranscriber::finishAndClose()
{
    QPointer<RealtimeTranscriber> self(this);
    // One deadline bounds both the uploader wait and the transcript wait: by default 3 s in all,
    // of which the uploader gets at most 1.2 s; remaining() never drops below 0 ms.
    const qint64 deadline = nowMs() + m_timings.finishCompletionWait.count();
    auto remaining = [&] { return std::chrono::milliseconds(std::max<qint64>(0, deadline - nowMs())); };

    // The feed is cut before the flush so no chunk arrives after the last segment.
    cancelPcmSubscription();
    // The last words: what is still buffered goes out as a last segment.
    m_segmenter.flush();
    closeUploadQueue();

    if (m_uploaderDone) {
        const bool drained = co_await waitFor(m_uploaderDone, std::min(m_timings.finishUploaderWait, remaining()));
        if (!self)
            co_return;
        // Timeout and failure (abort) are both only logged; closing goes on either way.
        if (!drained || m_uploaderDone->failed())
            report(QStringLiteral("[finish] uploader timeout; closing anyway"));
    }

    // Transcripts on their way are waited for while the session is open or coming back.
    while (mayStillDeliver() && !m_ledger.allSettled() && remaining() > 0ms) {
        // Each progressed() wakes the loop to recheck; it ends once every segment has text, the
        // link can no longer deliver, or the deadline passes.
        co_await waitForSignal(this, &RealtimeTranscriber::progressed, remaining());
        if (!self)
            co_return;
    }
    // No more tries from here; whatever is left is released in order, and segments without text
    // produce no row.
    stopReconnecting();
    m_ledger.releaseAllCompleted();
    m_staleTimer.stop();

    // After abort() the grace pause is skipped so the coroutine ends quickly.
    if (!m_aborted)
        co_await QCoro::sleepFor(m_timings.closeGrace);
    if (!self)
        co_return;

    // The QPointer copy detects a socket deleted during the close handshake; cutting its signals
    // keeps its end away from onSessionEnded().
    if (QPointer<SessionSocket> socket = m_socket.data()) {
        socket->disconnect(this);
        co_await socket->close(m_timings.closeHandshakeWait);
        if (!self)
            co_return;
        dropSocket();
    }
    m_ledger.clear();
}

QCoro::Task<> RealtimeTranscriber::dispose()
{
    QPointer<RealtimeTranscriber> self(this);
    cancelPcmSubscription();
    // With reconnection stopped and the ledger cleared, no final is emitted from here on.
    stopReconnecting();
    // Nothing pending yields a final any more, and nothing queued is worth sending.
    m_ledger.clear();
    m_staleTimer.stop();
    closeUploadQueue();
    if (m_uploaderDone) {
        // The outcome is ignored: dispose goes on after disposeUploaderWait either way.
        co_await waitFor(m_uploaderDone, m_timings.disposeUploaderWait);
        if (!self)
            co_return;
    }
    if (!m_aborted)
        co_await QCoro::sleepFor(m_timings.closeGrace);
    if (!self)
        co_return;

    if (m_socket) {
        // The close frame goes out; its answer is not waited for.
        m_socket->closeNow();
        dropSocket(false);
    }
    m_uploaderRunning = false;
    m_ledger.clear();
}

void RealtimeTranscriber::abort()
{
    // Later calls do nothing.
    if (m_aborted)
        return;
    m_aborted = true;
    // Callbacks are cleared first, so neither the steps below nor any later event reach the owner.
    onPartial = nullptr;
    onError = nullptr;
    onLog = nullptr;
    onFinal = nullptr;
    onReconnecting = nullptr;
    onReconnected = nullptr;
    cancelPcmSubscription();
    stopReconnecting();
    dropSocket();
    m_staleTimer.stop();
    m_ledger.clear();
    m_uploadOpen = false;
    m_uploaderRunning = false;
    // The waits resume from the event loop, never from inside these calls.
    if (m_connectSettled)
        m_connectSettled->complete(true);
    if (m_uploaderDone)
        m_uploaderDone->complete(true);
    // Wakes a finishAndClose() waiting for transcripts; mayStillDeliver() is now false, so it
    // leaves its loop.
    Q_EMIT progressed();
}

} // namespace nolv::realtime
