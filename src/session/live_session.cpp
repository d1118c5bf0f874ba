/*
 * Drives one live transcription at a time. Start spawns the realtime worker, waits for it to
 * initialise and open its service session, starts system audio capture and optionally a WAV
 * recorder, then opens a library draft. Capture chunks feed the worker, the recorder's bus and the
 * level meter, while worker finals become transcript rows that are also kept in the draft. Stop
 * asks the worker to close, stops capture and recorder, hands the recording off, waits for the
 * last finals and saves the rows as transcript parts. Flags for starting, stopping, running,
 * paused, review and awaiting-save gate every entry point, and each coroutine step rechecks after
 * its waits that the session still exists and is not disposed.
 */
#include "session/live_session.h"

#include "cloud/model/paths.h"
#include "core/document_id.h"
#include "core/exception.h"
#include "core/pcm_format.h"
#include "recorder/pcm_wav_recorder.h"
#include "session/error_text.h"
#include "session/final_row.h"
#include "session/input_level.h"
#include "session/partial_batcher.h"
#include "session/session_log.h"
#include "session/transcript_parts.h"
#include "store/store_error.h"
#include "sources/source_list.h"
#include "transcript/transcript_view.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace nolv::session {

namespace {

// Tags for sessionLog lines by area: start, stop, PCM flow, recording, the realtime worker, and
// the capture stop.
const QString kStart = QStringLiteral("START");
const QString kStop = QStringLiteral("STOP");
const QString kPcm = QStringLiteral("PCM");
const QString kRec = QStringLiteral("REC");
const QString kRt = QStringLiteral("RT");
const QString kPlug = QStringLiteral("PLUG");

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

std::shared_ptr<recorder::PcmWavRecorder> defaultRecorder()
{
    // The default recorder writes the same PCM format the worker is told about; Services can
    // supply another through makeRecorder.
    return std::make_shared<recorder::PcmWavRecorder>(pcm::kSampleRate, pcm::kChannels, pcm::kBitsPerSample);
}

// Completes a recording that nobody waits for any more: the header is written, the file
// closed. The recorder lives until then.
QCoro::Task<> finishDetached(std::shared_ptr<recorder::PcmWavRecorder> recorder, bool complete)
{
    // Only a recording that was still active is stopped first; dispose runs either way. Both steps
    // swallow errors because no caller is waiting for them.
    if (complete) {
        try {
            co_await recorder->stop();
        } catch (...) {
        }
    }
    try {
        co_await recorder->dispose();
    } catch (...) {
    }
}

// Ends a recording nobody asked for and removes its file.
QCoro::Task<> discardDetached(std::shared_ptr<recorder::PcmWavRecorder> recorder)
{
    std::optional<QString> path;
    try {
        // The path only comes from a stop that succeeded; without it, no file is removed.
        path = co_await recorder->stop();
    } catch (...) {
    }
    try {
        co_await recorder->dispose();
    } catch (...) {
    }
    if (path)
        QFile::remove(*path);
}

// Capture stop errors are ignored, and the shared pointer keeps the capture alive until the stop
// ends.
QCoro::Task<> stopCaptureDetached(std::shared_ptr<capture::SystemAudioCapture> capture)
{
    try {
        co_await capture->stop();
    } catch (...) {
    }
}

} // namespace

LiveSession::LiveSession(Services services, SessionTimings timings, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_timings(timings)
    , m_capture(std::make_shared<capture::SystemAudioCapture>())
    , m_worker(new realtime::TranscribeWorkerHandle(this))
    , m_partials(new PartialBatcher(
          [this](const QString &text) {
              // Partials flushed after dispose, or with no view, are dropped.
              if (m_disposed || !m_services.view)
                  return;
              m_services.view->appendLiveText(text);
              m_services.view->scrollToEnd();
          },
          timings.partialFlush, this))
{
    // A missing makeRecorder is filled in, so later code calls it without checking.
    if (!m_services.makeRecorder)
        m_services.makeRecorder = defaultRecorder;
    connect(m_worker, &realtime::TranscribeWorkerHandle::portOpened, this, &LiveSession::onWorkerPortOpened);
    connect(m_worker, &realtime::TranscribeWorkerHandle::message, this, &LiveSession::onWorkerMessage);
    // When the worker ends, a Start still waiting for readiness fails with a note for failStart,
    // and a Stop waiting for the session's close is released.
    connect(m_worker, &realtime::TranscribeWorkerHandle::ended, this, [this] {
        m_sessionOpen = false;
        if (m_sessionReady && !m_sessionReady->isDone()) {
            m_startError = QStringLiteral("[error] The transcription worker ended before its session was ready\n");
            m_sessionReady->complete(true);
        }
        if (m_sessionClosed)
            m_sessionClosed->complete();
    });
    // The tick only makes the UI read elapsedMs again; the time itself comes from m_stopwatch.
    m_elapsedTick.setInterval(m_timings.elapsedTick);
    connect(&m_elapsedTick, &QTimer::timeout, this, &LiveSession::elapsedChanged);
}

LiveSession::~LiveSession()
{
    dispose();
}

qint64 LiveSession::elapsedMs() const
{
    // While running, the stopwatch is read live; once stopped or waiting for a save, the value
    // frozen in m_stoppedAtMs is shown.
    return m_running && !m_awaitingSave && m_stopwatch.isValid() ? m_stopwatch.elapsed() : m_stoppedAtMs;
}

void LiveSession::setRecordEnabled(bool enabled)
{
    // Recording and language are fixed for a session, so changes made while starting or running
    // are ignored.
    if (m_running || m_starting || enabled == m_recordEnabled)
        return;
    m_recordEnabled = enabled;
    Q_EMIT recordEnabledChanged();
}

void LiveSession::setLanguageCode(const QString &code)
{
    if (m_running || m_starting || code == m_languageCode)
        return;
    m_languageCode = code;
    Q_EMIT languageCodeChanged();
}

void LiveSession::appendText(const QString &text)
{
    if (m_disposed)
        return;
    // Notes only grow until enterReview or resetForNewTranscription clears them.
    m_sessionNotes += text;
    Q_EMIT sessionNotesChanged();
    if (m_services.view)
        m_services.view->scrollToEnd();
}

void LiveSession::setFlags(bool running, bool paused, bool reviewMode)
{
    // All three flags are set in one call, so stateChanged fires once per transition.
    if (running == m_running && paused == m_paused && reviewMode == m_reviewMode)
        return;
    const bool wasRunning = m_running;
    m_running = running;
    m_paused = paused;
    m_reviewMode = reviewMode;
    if (running && !wasRunning)
        m_elapsedTick.start();
    if (!running && wasRunning) {
        m_elapsedTick.stop();
        // A session that waited for its save has ended its time already.
        if (!m_awaitingSave)
            m_stoppedAtMs = m_stopwatch.isValid() ? m_stopwatch.elapsed() : 0;
        m_awaitingSave = false;
        Q_EMIT elapsedChanged();
    }
    Q_EMIT stateChanged();
}

void LiveSession::setBusy(bool starting, bool stopping)
{
    if (starting == m_starting && stopping == m_stopping)
        return;
    m_starting = starting;
    m_stopping = stopping;
    Q_EMIT stateChanged();
}

void LiveSession::setInputLevel(double level)
{
    // Adding 1 to both sides keeps qFuzzyCompare usable near 0, where it cannot compare against
    // zero. Tiny changes emit nothing.
    if (qFuzzyCompare(level + 1, m_inputLevel + 1))
        return;
    m_inputLevel = level;
    Q_EMIT inputLevelChanged();
}

void LiveSession::setReconnecting(bool reconnecting)
{
    if (reconnecting == m_reconnecting)
        return;
    m_reconnecting = reconnecting;
    Q_EMIT reconnectingChanged();
}

void LiveSession::enterReview()
{
    if (m_services.view)
        m_services.view->clearLiveText();
    // A session whose save failed is given up here; its draft (the rows it kept) comes back
    // as an interrupted recording when the library opens next.
    m_draftId.clear();
    m_pendingParts.clear();
    if (!m_sessionNotes.isEmpty()) {
        m_sessionNotes.clear();
        Q_EMIT sessionNotesChanged();
    }
    // The session leaves running, keeps its paused flag and goes into review, so Start refuses
    // until resetForNewTranscription.
    setFlags(false, m_paused, true);
}

void LiveSession::resetForNewTranscription()
{
    m_draftId.clear();
    m_pendingParts.clear();
    // Unlike enterReview, this also drops the recording stamp and source path, so the next save
    // does not carry the previous session's recording.
    m_recordingStamp.reset();
    m_recordingSrcPath.reset();
    if (!m_sessionNotes.isEmpty()) {
        m_sessionNotes.clear();
        Q_EMIT sessionNotesChanged();
    }
    setFlags(false, false, false);
}

// ---- Start -----------------------------------------------------------------------------------

QCoro::Task<> LiveSession::start()
{
    // A screen showing a finished or opened transcript starts nothing: "New transcription"
    // comes first.
    if (m_disposed || m_starting || m_stopping || m_running || m_reviewMode)
        co_return;
    // After each wait, the QPointer tells whether the session was destroyed meanwhile; members are
    // touched only while it is set.
    QPointer<LiveSession> self(this);
    m_startCancelled = false;
    // Busy is set before the first wait, so a second Start, a Stop, or changes to recording or
    // language are refused while Start runs.
    setBusy(true, false);
    QString failure;
    try {
        co_await runStart();
    } catch (...) {
        // Exceptions from runStart become one error note instead of propagating to the caller.
        failure = errorText(std::current_exception());
    }
    if (!self)
        co_return;
    if (!failure.isEmpty())
        appendText(QStringLiteral("[error] ") + failure + u'\n');
    // Cleared again, so a cancel aimed at this Start cannot affect the next one.
    m_startCancelled = false;
    setBusy(false, m_stopping);
}

QCoro::Task<> LiveSession::runStart()
{
    QPointer<LiveSession> self(this);
    // The source is read once and used for the log, the empty check and the capture.
    const std::optional<capture::AudioSourceInfo> source = m_services.sources ? m_services.sources->selectedSource() : std::nullopt;
    const QString null = QStringLiteral("null");
    sessionLog(kStart, QStringLiteral("Begin. apiKey=") + yesNo(!m_services.apiKey.isEmpty()) + QStringLiteral(", selected=")
                           + (source ? source->id : null) + u'/' + (source ? source->label : null) + QStringLiteral(", lang=")
                           + m_languageCode + QStringLiteral(", record=") + yesNo(m_recordEnabled));
    // Restarted at the beginning of Start, so the elapsed time includes the setup waits.
    m_stopwatch.restart();
    m_pcmChunkCount = 0;
    m_pcmByteCount = 0;
    m_lastPcmLogMs = 0;

    // Every wait below may end with the session gone, disposed, or its start cancelled.
    const auto abandoned = [&] {
        // abandoned rolls back what Start had begun before returning true, but only while the
        // session still exists; a destroyed session is left alone.
        if (self && (m_disposed || m_startCancelled))
            abandonStart();
        return !self || m_disposed || m_startCancelled;
    };

    // A failure of stopPlayer does not block Start.
    if (m_services.stopPlayer) {
        try {
            QCoro::Task<> stopping = m_services.stopPlayer();
            co_await std::move(stopping);
        } catch (...) {
        }
        if (abandoned())
            co_return;
    }

    // These early returns come before any worker or capture exists, so nothing needs undoing.
    if (m_services.apiKey.isEmpty()) {
        appendText(QStringLiteral("\n[error] Missing OPENAI_API_KEY in env/.env.local\n"));
        co_return;
    }
    if (!source) {
        appendText(QStringLiteral("\n[warn] No audio source available\n"));
        co_return;
    }

    // A worker left from an earlier session is ended before a new one is spawned on the same
    // handle.
    co_await endEarlierWorker();
    if (abandoned())
        co_return;

    // Both one-shots are children of the session and are reachable through m_workerInit and
    // m_sessionReady. That way the port-open, ready, error and ended handlers, and cancelStart,
    // can complete them.
    auto *workerInit = new realtime::OneShot(this);
    auto *sessionReady = new realtime::OneShot(this);
    m_workerInit = workerInit;
    m_sessionReady = sessionReady;
    m_startError.clear();
    m_worker->spawn(m_services.worker);
    sessionLog(kStart, QStringLiteral("Worker spawned; waiting for worker init and session readiness..."));

    // workerInit completes once onWorkerPortOpened has sent TWInit; cancelStart completes it
    // early, and abandoned() then catches the cancel.
    const bool initDone = co_await realtime::waitFor(workerInit, m_timings.workerInitWait);
    if (abandoned())
        co_return;
    if (!initDone) {
        failStart(QStringLiteral("[error] The transcription worker did not start\n"));
        co_return;
    }
    const bool readyInTime = co_await realtime::waitFor(sessionReady, m_timings.sessionReadyWait);
    if (abandoned())
        co_return;
    // failed() follows complete(true), which comes from a worker error or the worker ending here,
    // since a cancel was already caught by abandoned().
    if (!readyInTime || sessionReady->failed()) {
        // A service error went to the notes when it arrived.
        if (!readyInTime)
            failStart(QStringLiteral("[error] The transcription service did not answer within %1 s\n")
                          .arg(double(m_timings.sessionReadyWait.count()) / 1000.0));
        else
            failStart(m_startError);
        co_return;
    }
    // No longer needed once the session is ready; the QPointers in m_workerInit and m_sessionReady
    // become null when the objects are deleted.
    workerInit->deleteLater();
    sessionReady->deleteLater();

    sessionLog(kStart, QStringLiteral("Realtime ready → starting SystemAudioCapture..."));
    // A local copy of the shared pointer keeps the capture alive across the wait even if the
    // session is destroyed, so it can still be stopped.
    std::shared_ptr<capture::SystemAudioCapture> capture = m_capture;
    const QString sourceId = source->id;
    QString captureError;
    try {
        co_await capture->start(sourceId);
    } catch (...) {
        captureError = errorText(std::current_exception());
    }
    // With the session gone, a capture that did start is stopped in the background, because
    // nothing else would stop it.
    if (!self) {
        if (captureError.isEmpty())
            stopCaptureDetached(capture);
        co_return;
    }
    // Set before the abandon check, so abandonStart knows whether to stop the capture.
    m_capturing = captureError.isEmpty();
    if (abandoned())
        co_return;
    if (!captureError.isEmpty()) {
        // Nothing will use the worker's session: it ends rather than idle until the next Start.
        failStart(QStringLiteral("[error] Failed to start capture: ") + captureError + u'\n');
        co_return;
    }

    // A fresh bus for each session: onChunk feeds it and the recorder listens to it.
    m_pcmBus = std::make_unique<capture::StreamController<QByteArray>>();
    // Statistics are counted only for the subscription made at Start; resume subscribes without
    // them.
    subscribePcm(true);
    // Source auto-refresh stays off while the session runs and restarts at Stop or when Start is
    // abandoned.
    if (m_services.sources)
        m_services.sources->stopSourceAutoRefresh();

    std::optional<cloud::model::RecordingStamp> recordingStamp;
    if (m_recordEnabled) {
        QString recorderError;
        try {
            // A recorder left from before is disposed without completing its file before the new
            // one replaces it.
            if (std::shared_ptr<recorder::PcmWavRecorder> earlier = std::exchange(m_recorder, nullptr))
                finishDetached(earlier, false);
            std::shared_ptr<recorder::PcmWavRecorder> recorder = m_services.makeRecorder();
            m_recorder = recorder;
            // A failed write on disk is told once, in the notes.
            connect(recorder.get(), &recorder::PcmWavRecorder::noteAppended, this, &LiveSession::appendText);
            capture::PcmStream bus = m_pcmBus->stream();
            // The recorder listens to the bus, which is fed by onChunk; onChunk skips audio that
            // arrives while paused.
            const QString path = co_await recorder->start(bus);
            if (abandoned())
                co_return;
            sessionLog(kRec, QStringLiteral("recording=ON (24k/mono/16). Path pending until stop()."));
            m_recordingActive = true;
            // The stamp goes into the draft, where recovery of an interrupted session looks up the
            // recording.
            recordingStamp = cloud::model::RecordingStamp::forFile(path, QDateTime::currentMSecsSinceEpoch());
            plainLog(QStringLiteral("[rec] recording to: ") + path);
            Q_EMIT notice(QStringLiteral("Recording started"));
        } catch (...) {
            recorderError = errorText(std::current_exception());
        }
        if (abandoned())
            co_return;
        // A recorder failure only warns; the session runs on without a recording.
        if (!recorderError.isEmpty()) {
            appendText(QStringLiteral("[warn] Recorder start failed: ") + recorderError + u'\n');
            m_recordingActive = false;
        }
    }

    // The stamp goes into the draft only when recording really began.
    beginDraft(m_recordingActive ? recordingStamp : std::nullopt);
    sessionLog(kStart, QStringLiteral("UI running=true; paused=false; source refresh stopped."));
    if (m_services.sources)
        m_services.sources->setRunning(true);
    // running is set last, so the UI only sees a fully started session as running.
    setFlags(true, false, false);
}

// Serves real failures and, with an empty note, abandonStart: it ends the worker and schedules
// both one-shots for deletion.
void LiveSession::failStart(const QString &note)
{
    if (!note.isEmpty())
        appendText(note);
    endWorker();
    for (realtime::OneShot *shot : {m_workerInit.data(), m_sessionReady.data()}) {
        if (shot)
            shot->deleteLater();
    }
}

void LiveSession::cancelStart()
{
    if (!m_starting || m_startCancelled)
        return;
    // Start sees the flag at its next abandoned() check and rolls back then; cancelStart itself
    // undoes nothing.
    m_startCancelled = true;
    sessionLog(kStart, QStringLiteral("Cancelled while starting."));
    // The waits for the worker end now; Start then undoes what it began.
    for (realtime::OneShot *shot : {m_workerInit.data(), m_sessionReady.data()}) {
        if (shot)
            shot->complete(true);
    }
}

// Undoes whatever Start may have reached: worker, PCM feed, capture, recorder and source refresh.
// Each step checks its own state, so the call fits any point of Start.
void LiveSession::abandonStart()
{
    failStart(QString());
    m_pcmSubscription.cancel();
    m_pcmBus.reset();
    setInputLevel(0);
    if (m_capturing) {
        stopCaptureDetached(m_capture);
        m_capturing = false;
    }
    // A recording begun for a session that never ran holds nothing anyone asked for.
    m_recordingActive = false;
    if (std::shared_ptr<recorder::PcmWavRecorder> recorder = std::exchange(m_recorder, nullptr))
        discardDetached(recorder);
    // After dispose, the sources are left alone.
    if (!m_disposed && m_services.sources)
        m_services.sources->startSourceAutoRefresh();
}

QCoro::Task<> LiveSession::endEarlierWorker()
{
    if (!m_worker->isRunning())
        co_return;
    // Asked to end first, so that it closes its realtime session properly; killed if it
    // does not end soon.
    QPointer<realtime::TranscribeWorkerHandle> worker = m_worker;
    // Without a port the worker cannot receive TWDispose, so it is killed directly.
    if (m_worker->hasPort()) {
        m_worker->send(realtime::TWDispose{});
        co_await realtime::waitForSignal(worker.data(), &realtime::TranscribeWorkerHandle::ended, std::chrono::seconds(2));
    }
    // The QPointer covers the handle being deleted during the wait of up to 2 s.
    if (worker)
        worker->kill();
    m_sessionOpen = false;
}

void LiveSession::endWorker()
{
    // Unlike endEarlierWorker, the dispose request is sent but not waited for, and the worker is
    // killed at once.
    if (m_worker->hasPort())
        m_worker->send(realtime::TWDispose{});
    m_worker->kill();
    m_sessionOpen = false;
}

// ---- Worker messages -------------------------------------------------------------------------

void LiveSession::onWorkerPortOpened()
{
    if (m_disposed)
        return;
    // Sent as soon as the port opens: the key, a fixed model, the PCM sample rate, and the
    // language unless it is "auto", in which case the field stays unset.
    realtime::TWInit init;
    init.apiKey = m_services.apiKey;
    init.model = QStringLiteral("gpt-4o-mini-transcribe");
    init.sampleRate = pcm::kSampleRate;
    if (m_languageCode != QLatin1String("auto"))
        init.language = m_languageCode;
    m_worker->send(std::move(init));
    // Completing workerInit lets Start move on to waiting for readiness.
    if (m_workerInit)
        m_workerInit->complete();
}

void LiveSession::onWorkerMessage(const realtime::TWOut &message)
{
    if (m_disposed)
        return;
    // TWReady marks the service session open; runStop sends TWStop only while it is open.
    if (std::holds_alternative<realtime::TWReady>(message)) {
        m_sessionOpen = true;
        if (m_sessionReady)
            m_sessionReady->complete();
        sessionLog(kRt, QStringLiteral("Worker session ready (TWReady)."));
    } else if (auto *log = std::get_if<realtime::TWLog>(&message)) {
        sessionLog(kRt, log->line);
    } else if (auto *error = std::get_if<realtime::TWError>(&message)) {
        sessionLog(kRt, QStringLiteral("error ") + error->message);
        plainLog(QStringLiteral("[worker error] ") + error->message);
        appendText(QStringLiteral("[error] ") + error->message + u'\n');
        // Before the session is ready an error ends Start: the client has given up. While
        // reconnecting, an error means the service refused the new session.
        if (m_sessionReady && !m_sessionReady->isDone()) {
            m_startError.clear();
            m_sessionReady->complete(true);
        }
        setReconnecting(false);
    } else if (auto *partial = std::get_if<realtime::TWPartial>(&message)) {
        // Partials go to the batcher, which later passes text to the lambda given in the
        // constructor.
        m_partials->add(partial->delta);
    } else if (auto *final = std::get_if<realtime::TWFinal>(&message)) {
        onFinal(*final);
    } else if (auto *reconnecting = std::get_if<realtime::TWReconnecting>(&message)) {
        // A drop the worker recovers from by itself: a warning, and "Reconnecting…" while away.
        sessionLog(kRt, QStringLiteral("reconnecting: attempt %1 in %2ms").arg(reconnecting->attempt).arg(reconnecting->retryInMs));
        if (!reconnecting->warning.isEmpty())
            appendText(QStringLiteral("[warn] ") + reconnecting->warning + u'\n');
        // The notice fires only on the first reconnecting message of a drop; later attempts only
        // log and warn.
        if (!m_reconnecting)
            Q_EMIT notice(QStringLiteral("Connection to the transcription service lost. Reconnecting\u2026"));
        setReconnecting(true);
    } else if (auto *reconnected = std::get_if<realtime::TWReconnected>(&message)) {
        sessionLog(kRt, QStringLiteral("reconnected; %1 segments sent again").arg(reconnected->resentSegments));
        // A reconnect with no reconnecting state before it is only logged.
        if (m_reconnecting) {
            appendText(QStringLiteral("[info] Reconnected to the transcription service; the session goes on.\n"));
            Q_EMIT notice(QStringLiteral("Reconnected to the transcription service"));
        }
        setReconnecting(false);
    } else if (std::holds_alternative<realtime::TWClosed>(message)) {
        sessionLog(kRt, QStringLiteral("closed"));
        // Partials still pending at the close are dropped.
        m_partials->discard();
        setReconnecting(false);
        m_sessionOpen = false;
        // Completes the one-shot that Stop waits on for the last finals.
        if (m_sessionClosed)
            m_sessionClosed->complete();
    }
}

void LiveSession::onFinal(const realtime::TWFinal &final)
{
    sessionLog(kRt, QStringLiteral("final %1 chars [%2..%3]").arg(final.text.size()).arg(final.startMs).arg(final.endMs));
    transcript::TranscriptView *view = m_services.view;
    // Without a view, lastEnd is 0, so fallback times start at the beginning of the recording.
    const qint64 lastEnd = view ? view->rows()->lastEnd() : 0;
    std::optional<TranscriptRow> row = rowForFinal(final.startMs, final.endMs, final.text, lastEnd);
    // A blank final leaves the live text and pending partials as they are.
    if (!row)
        return;
    // The final replaces the partial text that led up to it: pending partials and the live text
    // are cleared before the row is added.
    m_partials->discard();
    if (!view)
        return;
    view->clearLiveText();
    // The row is written to the draft before the view takes it by move.
    keepDraftRow(*row);
    view->appendRow(std::move(*row));
    view->scrollToEnd();
}

// ---- PCM -------------------------------------------------------------------------------------

void LiveSession::subscribePcm(bool countStatistics)
{
    m_pcmSubscription.cancel();
    // What goes wrong in the capture while it runs (a microphone unplugged, the audio server
    // gone) is the user's to know; the session and its rows go on.
    m_pcmSubscription = m_capture->pcmStream().listen([this, countStatistics](const QByteArray &chunk) { onChunk(chunk, countStatistics); },
                                                      [this](const QString &message) { appendText(QStringLiteral("[warn] ") + message + u'\n'); });
}

void LiveSession::onChunk(const QByteArray &chunk, bool countStatistics)
{
    // A chunk that arrives while paused is dropped; pause also cancels the subscription.
    if (m_disposed || m_paused)
        return;
    if (m_pcmBus)
        m_pcmBus->add(chunk);
    // Audio goes to the worker only while it has a port.
    if (m_worker->hasPort() && !chunk.isEmpty())
        m_worker->send(realtime::TWPcm{chunk}); // shares the chunk's buffer; nothing is copied
    setInputLevel(session::inputLevel(chunk));
    if (!countStatistics)
        return;
    m_pcmChunkCount += 1;
    m_pcmByteCount += chunk.size();
    const qint64 now = m_stopwatch.elapsed();
    // The counts are totals since Start, and a line is logged at most once per 1000 ms of
    // stopwatch time.
    if (now - m_lastPcmLogMs >= 1000) {
        sessionLog(kPcm, QStringLiteral("recv %1 chunks, %2KB in %3ms")
                             .arg(m_pcmChunkCount)
                             .arg(QString::number(double(m_pcmByteCount) / 1024.0, 'f', 1))
                             .arg(now));
        m_lastPcmLogMs = now;
    }
}

void LiveSession::pause()
{
    // Only a running, unpaused session that is neither stopping nor waiting for a save can pause.
    if (m_disposed || !m_running || m_paused || m_stopping || m_awaitingSave)
        return;
    // The capture goes on and the worker's session stays open; the paused audio is neither
    // transcribed nor recorded.
    m_pcmSubscription.cancel();
    setInputLevel(0);
    setFlags(true, true, m_reviewMode);
    Q_EMIT notice(QStringLiteral("Paused"));
}

void LiveSession::resume()
{
    if (m_disposed || !m_running || !m_paused || m_stopping || m_awaitingSave)
        return;
    // The new subscription counts no statistics, so the PCM log stays quiet after a pause.
    subscribePcm(false);
    setFlags(true, false, m_reviewMode);
    Q_EMIT notice(QStringLiteral("Resumed"));
}

// ---- Stop ------------------------------------------------------------------------------------

QCoro::Task<> LiveSession::stop()
{
    if (m_disposed || m_starting || m_stopping || !m_running)
        co_return;
    QPointer<LiveSession> self(this);
    setBusy(false, true);
    QString failure;
    try {
        co_await runStop();
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self)
        co_return;
    if (!failure.isEmpty())
        sessionLog(kStop, QStringLiteral("Failed: ") + failure);
    setBusy(false, false);
}

QCoro::Task<> LiveSession::runStop()
{
    QPointer<LiveSession> self(this);
    transcript::TranscriptView *view = m_services.view;

    sessionLog(kStop, QStringLiteral("Begin. sending stop..."));
    QPointer<realtime::OneShot> closed;
    // TWStop goes only to an open session; without one there is no close to wait for, and closed
    // stays null.
    if (m_worker->hasPort() && m_sessionOpen) {
        closed = new realtime::OneShot(this);
        m_sessionClosed = closed;
        m_worker->send(realtime::TWStop{});
    }

    // Each wait is followed by the self and disposed check, because dispose may already have torn
    // everything down.
    co_await QCoro::sleepFor(m_timings.stopPause);
    if (!self || m_disposed)
        co_return;

    m_partials->discard();
    if (view)
        view->clearLiveText();

    if (m_capturing) {
        std::shared_ptr<capture::SystemAudioCapture> capture = m_capture;
        bool stopped = false;
        try {
            co_await capture->stop();
            stopped = true;
        } catch (...) {
        }
        if (!self || m_disposed)
            co_return;
        if (stopped)
            sessionLog(kPlug, QStringLiteral("SystemAudioCapture.stop ok."));
        // Cleared even when the stop threw, so nothing tries to stop the capture again.
        m_capturing = false;
    }

    co_await QCoro::sleepFor(m_timings.stopPause);
    if (!self || m_disposed)
        co_return;

    // The recording is handed off before the save, so m_recordingStamp is set when the transcript
    // parts are built.
    co_await handOffRecording();
    if (!self || m_disposed)
        co_return;

    m_pcmSubscription.cancel();
    m_pcmBus.reset();
    setInputLevel(0);
    sessionLog(kPcm, QStringLiteral("Detached platform stream + closed bus."));

    // The last words: the worker's final rows arrive until it reports its session closed.
    if (closed && !closed->isDone()) {
        // waitFor gives false when closedWait runs out; the save then goes ahead with the rows
        // received so far.
        const bool inTime = co_await realtime::waitFor(closed.data(), m_timings.closedWait);
        if (!self || m_disposed)
            co_return;
        if (!inTime)
            sessionLog(kStop, QStringLiteral("The worker did not confirm the end of its session in time; saving the rows so far."));
    }
    if (closed)
        closed->deleteLater();

    QString saveError;
    try {
        // saveTranscriptionToFirestore only calls the synchronous saveTranscript, whose exceptions
        // reach this catch.
        co_await saveTranscriptionToFirestore();
    } catch (...) {
        saveError = errorText(std::current_exception());
    }
    if (!self || m_disposed)
        co_return;
    if (!saveError.isEmpty()) {
        // Stop stays available and tries again; the rows stay on screen meanwhile.
        sessionLog(kStop, QStringLiteral("Save failed: ") + saveError);
        appendText(QStringLiteral("[warn] Save failed: ") + saveError
                   + QStringLiteral(". The transcript is kept on this computer and not saved yet: \u201CRetry save\u201D tries "
                                    "again.\n"));
        Q_EMIT notice(QStringLiteral("Save failed: ") + saveError);
        // running stays true, so Stop can run again; awaitSave freezes the elapsed time.
        awaitSave();
        co_return;
    }
    finishStop();
}

void LiveSession::awaitSave()
{
    if (m_awaitingSave)
        return;
    m_awaitingSave = true;
    m_elapsedTick.stop();
    m_stoppedAtMs = m_stopwatch.isValid() ? m_stopwatch.elapsed() : 0;
    Q_EMIT elapsedChanged();
    Q_EMIT stateChanged();
}

void LiveSession::finishStop()
{
    transcript::TranscriptView *view = m_services.view;
    const int rowCount = view ? view->rows()->count() : 0;
    const qsizetype liveLength = view ? view->liveText().size() : 0;
    sessionLog(kStop, QStringLiteral("Saved transcript: rows=%1, liveLen=%2.").arg(rowCount).arg(liveLength));

    if (view)
        view->clearLiveText();
    // The session's time, not the time its save then waited for the cloud (awaitSave kept it).
    const qint64 totalMs = m_awaitingSave ? m_stoppedAtMs : m_stopwatch.elapsed();
    // setFlags clears m_awaitingSave, which is why totalMs is read before it.
    setFlags(false, false, true);

    if (m_services.sources) {
        m_services.sources->setRunning(false);
        m_services.sources->startSourceAutoRefresh();
    }

    sessionLog(kStop, QStringLiteral("Complete. totalMs=%1").arg(totalMs));
}

QCoro::Task<> LiveSession::handOffRecording()
{
    // Nothing to do without an active recording; m_recordingActive is cleared once the recorder
    // has stopped.
    if (!m_recordingActive || !m_recorder)
        co_return;
    QPointer<LiveSession> self(this);
    std::shared_ptr<recorder::PcmWavRecorder> recorder = m_recorder;
    QString failure;
    try {
        sessionLog(kRec, QStringLiteral("Stopping recorder..."));
        const std::optional<QString> path = co_await recorder->stop();
        if (!self || m_disposed)
            co_return;
        sessionLog(kRec, QStringLiteral("Recorder stopped. path=") + path.value_or(QStringLiteral("<null>")));
        m_recordingActive = false;
        // The recording is handed off only when its file exists and a user is signed in; otherwise
        // it stays where the recorder left it.
        const std::optional<QString> uid = m_services.currentUid ? m_services.currentUid() : std::nullopt;
        if (path && QFileInfo::exists(*path) && uid) {
            const cloud::model::RecordingStamp stamp = cloud::model::RecordingStamp::forFile(*path, QDateTime::currentMSecsSinceEpoch());
            m_recordingStamp = stamp;
            m_recordingSrcPath = cloud::model::sourceRecordingPath(*uid, stamp);
            plainLog(QStringLiteral("[stop] enqueue recording: stamp=") + stamp.toString() + QStringLiteral(" path=") + *path
                     + QStringLiteral(" user=") + *uid);
            const std::optional<capture::AudioSourceInfo> source =
                m_services.sources ? m_services.sources->selectedSource() : std::nullopt;
            if (m_services.handOff)
                m_services.handOff(FinishedRecording{*path, *uid, stamp, source ? source->id : QString(), m_languageCode});
        }
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        sessionLog(kRec, QStringLiteral("Recorder stop failed: ") + failure);
        appendText(QStringLiteral("[warn] finalize/enqueue failed: ") + failure + u'\n');
    }
    try {
        co_await recorder->dispose();
    } catch (...) {
    }
    // m_recorder is cleared only if no newer recorder replaced it during the waits.
    if (self && m_recorder == recorder)
        m_recorder.reset();
}

// ---- The library: the draft and the save ---------------------------------------------------

store::Library *LiveSession::userLibrary() const
{
    store::Library *library = m_services.library;
    const std::optional<QString> uid = m_services.currentUid ? m_services.currentUid() : std::nullopt;
    // The library counts only when it belongs to the current user; otherwise drafts are skipped
    // and saveTranscript throws.
    return library && uid && library->uid() == *uid ? library : nullptr;
}

void LiveSession::beginDraft(const std::optional<cloud::model::RecordingStamp> &stamp)
{
    m_draftId.clear();
    m_draftFailing = false;
    m_pendingParts.clear();
    store::Library *library = userLibrary();
    if (!library)
        return;
    const std::optional<capture::AudioSourceInfo> source = m_services.sources ? m_services.sources->selectedSource() : std::nullopt;
    // The draft starts with no rows; they follow one by one through keepDraftRow.
    const cloud::model::NewTranscript session{m_languageCode, source ? std::optional<QString>(source->id) : std::nullopt, {}, stamp, std::nullopt};
    try {
        m_draftId = library->beginDraft(session);
    } catch (...) {
        const QString why = errorText(std::current_exception());
        sessionLog(kStart, QStringLiteral("The rows cannot be kept on this computer as they arrive: ") + why);
        appendText(QStringLiteral("[warn] The rows are not kept on this computer as they arrive (") + why
                   + QStringLiteral("): they are saved at Stop.\n"));
        m_draftFailing = true;
    }
}

void LiveSession::keepDraftRow(const TranscriptRow &row)
{
    store::Library *library = userLibrary();
    if (m_draftId.isEmpty() || !library)
        return;
    try {
        library->appendDraftRow(m_draftId, row);
    } catch (...) {
        // The rows stay on screen and the save at Stop writes them all; told once.
        if (!std::exchange(m_draftFailing, true)) {
            const QString why = errorText(std::current_exception());
            sessionLog(kRt, QStringLiteral("A row cannot be kept on this computer: ") + why);
            appendText(QStringLiteral("[warn] The rows are not kept on this computer as they arrive (") + why
                       + QStringLiteral("): they are saved at Stop.\n"));
        }
    }
}

QCoro::Task<> LiveSession::saveTranscriptionToFirestore()
{
    saveTranscript();
    co_return;
}

void LiveSession::saveTranscript()
{
    transcript::TranscriptView *view = m_services.view;
    const std::optional<QString> uid = m_services.currentUid ? m_services.currentUid() : std::nullopt;
    // Nobody signed in: nothing is saved (a draft stays with its user's library).
    if (!uid || !view)
        return;
    store::Library *library = userLibrary();
    if (!library)
        throw Exception(QStringLiteral("the library of ") + *uid + QStringLiteral(" is not open"));
    const QList<TranscriptRow> rows = view->rows()->rows();
    // A session with no draft and no rows saves nothing and counts as a success.
    if (m_draftId.isEmpty()) {
        if (rows.isEmpty())
            return;
        // No draft was kept while the session ran: one is made now, with every row.
        m_draftId = library->beginDraft(cloud::model::NewTranscript{m_languageCode, std::nullopt, rows, std::nullopt, std::nullopt});
        m_pendingParts.clear();
    }
    if (m_pendingParts.isEmpty()) {
        // Decided once: a repeated Stop saves these same transcripts, never new ones.
        SessionTranscript session;
        session.uid = *uid;
        session.languageCode = m_languageCode;
        const std::optional<capture::AudioSourceInfo> source = m_services.sources ? m_services.sources->selectedSource() : std::nullopt;
        if (source)
            session.sourceId = source->id;
        session.rows = rows;
        session.recordingStamp = m_recordingStamp;
        // The not-found branch below looks for the part that carries m_draftId as its id.
        m_pendingParts = transcriptParts(session, m_draftId, &newDocumentId);
    }
    try {
        library->finishDraft(m_draftId, m_pendingParts);
    } catch (const store::StoreError &error) {
        // Any other store error propagates to runStop, which waits for a retry with m_draftId and
        // m_pendingParts kept.
        if (error.code() != QLatin1String("not-found"))
            throw;
        // The draft is gone (another nolv recovered it as an interrupted recording): these
        // rows are saved under a draft of their own.
        const QString again = library->beginDraft(cloud::model::NewTranscript{m_languageCode, std::nullopt, rows, std::nullopt, std::nullopt});
        // Only the part that carried the lost draft's id is renamed; the others keep theirs, so a
        // retry still saves the same transcripts.
        for (store::SessionPart &part : m_pendingParts) {
            if (part.id == m_draftId)
                part.id = again;
        }
        m_draftId = again;
        // If this second attempt fails, the failure propagates as well.
        library->finishDraft(m_draftId, m_pendingParts);
    }
    // Cleared only after a successful save, so a retry reuses them.
    m_draftId.clear();
    m_pendingParts.clear();
}

QCoro::Task<> LiveSession::forceStopIfRunning(std::chrono::milliseconds bound)
{
    // A Start under way is cancelled (the caller's screen replaces it), a Stop under way is
    // waited for, and a running session is stopped once; afterwards no Start or Stop is
    // under way unless the bound ran out.
    QPointer<LiveSession> self(this);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool stopAsked = m_stopping; // a Stop under way counts as the one stop
    while (self && !m_disposed) {
        if (m_starting) {
            cancelStart();
        } else if (m_running && !m_stopping && !stopAsked) {
            stopAsked = true;
            // Not awaited here: its progress is followed through stateChanged and the flags.
            stop(); // runs on by itself; waited for below, within the bound
        }
        if (!m_starting && !m_stopping)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0))
            break;
        // Woken by each stateChanged or by the deadline, after which the loop reads the flags
        // again.
        co_await realtime::waitForSignal(this, &LiveSession::stateChanged, left);
    }
}

// ---- Tear-down -------------------------------------------------------------------------------

void LiveSession::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_partials->discard();
    endWorker();
    // Read before it is cleared: only a recorder that was still active is completed as a whole WAV
    // below.
    const bool recording = m_recordingActive && m_recorder;
    m_recordingActive = false;
    if (m_services.sources)
        m_services.sources->stopSourceAutoRefresh();
    if (m_capturing) {
        stopCaptureDetached(m_capture);
        m_capturing = false;
    }
    // A recording still open is completed, so that the file is a whole WAV.
    if (std::shared_ptr<recorder::PcmWavRecorder> recorder = std::exchange(m_recorder, nullptr))
        finishDetached(recorder, recording);
    m_pcmSubscription.cancel();
    m_pcmBus.reset();
    m_elapsedTick.stop();
}

} // namespace nolv::session
