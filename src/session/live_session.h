#pragma once

#include "capture/stream.h"
#include "capture/system_audio_capture.h"
#include "cloud/model/recording_stamp.h"
#include "realtime/one_shot.h"
#include "realtime/transcribe_worker.h"
#include "session/recording_hand_off.h"
#include "session/session_timings.h"
#include "store/library.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace nolv::recorder {
class PcmWavRecorder;
}
namespace nolv::sources {
class SourceList;
}
namespace nolv::transcript {
class TranscriptView;
}

namespace nolv::session {

class PartialBatcher;

// One live transcription from Start to Stop: spawns the transcription worker, starts the
// capture of the chosen source once the worker's realtime session is ready, forwards every
// PCM chunk to the worker and (with recording on) to the WAV recorder, and turns the worker's
// partial and final texts into the live line and rows of the transcript view. Stop finishes
// the worker's session, stops the capture, hands the recording to the upload queue and saves
// the transcript in the user's library (which, in cloud mode, brings it to the cloud).
//
// Nothing is lost to a crash: once the session runs, its rows go into a draft in the library
// as they arrive (one small transaction each), and the save at Stop turns the draft into the
// saved transcript (or its parts). A draft left by a session that never reached its save is
// recovered at the next opening of the library (interrupted_sessions.h). A save fails only
// when the library cannot write (a full disk): the session then stays stopped but not ended,
// with its rows on screen and Stop ("Retry save") to try again.
//
// Start and Stop are guarded: a press while either is under way does nothing. The session
// notes collect the errors and warnings the user should see.
class LiveSession : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY stateChanged)
    Q_PROPERTY(bool paused READ paused NOTIFY stateChanged)
    Q_PROPERTY(bool reviewMode READ reviewMode NOTIFY stateChanged)
    Q_PROPERTY(bool starting READ starting NOTIFY stateChanged)
    Q_PROPERTY(bool stopping READ stopping NOTIFY stateChanged)
    Q_PROPERTY(bool awaitingSave READ awaitingSave NOTIFY stateChanged)
    Q_PROPERTY(bool recordEnabled READ recordEnabled WRITE setRecordEnabled NOTIFY recordEnabledChanged)
    Q_PROPERTY(QString languageCode READ languageCode WRITE setLanguageCode NOTIFY languageCodeChanged)
    Q_PROPERTY(QString sessionNotes READ sessionNotes NOTIFY sessionNotesChanged)
    Q_PROPERTY(double inputLevel READ inputLevel NOTIFY inputLevelChanged)
    Q_PROPERTY(qint64 elapsedMs READ elapsedMs NOTIFY elapsedChanged)
    Q_PROPERTY(bool reconnecting READ reconnecting NOTIFY reconnectingChanged)

public:
    using RecorderFactory = std::function<std::shared_ptr<recorder::PcmWavRecorder>()>;
    using CurrentUid = std::function<std::optional<QString>()>;

    // What a session works with. The pointers must outlive the session.
    struct Services
    {
        QString apiKey;                     // empty: not configured, Start refuses
        realtime::WorkerConfig worker;      // where the realtime service is
        sources::SourceList *sources = nullptr;
        transcript::TranscriptView *view = nullptr;
        QPointer<store::Library> library;   // the signed-in user's; where transcripts are kept
        CurrentUid currentUid;              // the signed-in user, if any
        RecordingHandOff handOff;           // the upload queue's enqueue
        RecorderFactory makeRecorder;       // default: 24 kHz mono 16-bit recorder
        std::function<QCoro::Task<>()> stopPlayer; // stops the inline player before a capture
    };

    explicit LiveSession(Services services, SessionTimings timings = {}, QObject *parent = nullptr);
    ~LiveSession() override;

    // Operations, each safe to call at any time: one that does not apply does nothing (Start
    // applies only to a live screen, not in review mode).
    QCoro::Task<> start();
    void pause();
    void resume();
    QCoro::Task<> stop();
    // Makes way for the caller's own action (opening a transcription, a new one, sign-out,
    // closing): a Start under way is cancelled and undone, and a running session is stopped
    // and saved, swallowing every failure, within `bound` at most.
    QCoro::Task<> forceStopIfRunning(std::chrono::milliseconds bound = std::chrono::seconds(30));
    // Saves the rows as new transcripts of the signed-in user in their library, from where
    // they reach Firestore (nothing when nobody is signed in; no rows: the draft is
    // discarded). Fails when the library cannot write; the rows stay on screen (and, as far as
    // they got, in the draft) and a repeated call saves the same transcripts.
    QCoro::Task<> saveTranscriptionToFirestore();
    // Tear-down: ends the worker, the capture and the recorder without saving; afterwards
    // no message, chunk or timer changes anything.
    void dispose();

    bool running() const { return m_running; }
    bool paused() const { return m_paused; }
    bool reviewMode() const { return m_reviewMode; }
    bool starting() const { return m_starting; }
    bool stopping() const { return m_stopping; }
    // Stopped but not ended: the capture is over and the save failed; only Stop applies (it
    // tries the save again) and the elapsed time stays where the stop left it.
    bool awaitingSave() const { return m_awaitingSave; }
    bool capturing() const { return m_capturing; }
    bool recordingActive() const { return m_recordingActive; }
    bool recordEnabled() const { return m_recordEnabled; }
    // Changeable only while no session runs.
    void setRecordEnabled(bool enabled);
    const QString &languageCode() const { return m_languageCode; }
    void setLanguageCode(const QString &code);
    const QString &sessionNotes() const { return m_sessionNotes; }
    double inputLevel() const { return m_inputLevel; }
    // The service dropped the session and the worker is opening a new one; audio is kept.
    bool reconnecting() const { return m_reconnecting; }
    qint64 elapsedMs() const;
    const std::optional<cloud::model::RecordingStamp> &recordingStamp() const { return m_recordingStamp; }
    const std::optional<QString> &recordingSrcPath() const { return m_recordingSrcPath; }

    // Appends `text` unchanged to the session notes.
    void appendText(const QString &text);
    // The screen shows a saved transcription: review mode, notes emptied, not running.
    void enterReview();
    // A fresh screen for a new transcription: idle, no notes, no recording of the last session.
    void resetForNewTranscription();

Q_SIGNALS:
    void stateChanged();
    void recordEnabledChanged();
    void languageCodeChanged();
    void sessionNotesChanged();
    void inputLevelChanged();
    void elapsedChanged();
    void reconnectingChanged();
    // A transient notice for the bottom of the window.
    void notice(const QString &text);

private:
    QCoro::Task<> runStart();
    QCoro::Task<> runStop();
    void onWorkerPortOpened();
    void onWorkerMessage(const realtime::TWOut &message);
    void onFinal(const realtime::TWFinal &final);
    void onChunk(const QByteArray &chunk, bool countStatistics);
    void subscribePcm(bool countStatistics);
    QCoro::Task<> endEarlierWorker();
    void endWorker();
    void failStart(const QString &note);
    // Ends the waits of a Start under way; Start then undoes what it began (abandonStart).
    void cancelStart();
    // Undoes a Start that was cancelled or whose session was disposed meanwhile: the worker
    // ends, a capture begun is stopped and a recording begun is discarded.
    void abandonStart();
    void setFlags(bool running, bool paused, bool reviewMode);
    void setBusy(bool starting, bool stopping);
    void setInputLevel(double level);
    void setReconnecting(bool reconnecting);
    QCoro::Task<> handOffRecording();
    // The library of the signed-in user, when it is open; none otherwise.
    store::Library *userLibrary() const;
    // Once the session runs: its draft, kept row by row until the save.
    void beginDraft(const std::optional<cloud::model::RecordingStamp> &stamp);
    void keepDraftRow(const TranscriptRow &row);
    void saveTranscript();
    // After a failed save: the time stands still; Stop ("Retry save") tries again.
    void awaitSave();
    // The end of a stop once the transcript is saved: review mode, sources refreshed again.
    void finishStop();

    Services m_services;
    SessionTimings m_timings;
    std::shared_ptr<capture::SystemAudioCapture> m_capture;
    realtime::TranscribeWorkerHandle *m_worker;
    PartialBatcher *m_partials;

    QString m_languageCode = QStringLiteral("auto");
    bool m_recordEnabled = false;
    bool m_running = false;
    bool m_paused = false;
    bool m_reviewMode = false;
    bool m_starting = false;
    bool m_stopping = false;
    bool m_startCancelled = false;
    bool m_awaitingSave = false;
    bool m_capturing = false;
    bool m_recordingActive = false;
    bool m_disposed = false;
    QString m_sessionNotes;
    double m_inputLevel = 0;
    bool m_reconnecting = false;

    // The worker's session: its steps towards ready, and its end.
    QPointer<realtime::OneShot> m_workerInit;
    QPointer<realtime::OneShot> m_sessionReady;
    QPointer<realtime::OneShot> m_sessionClosed;
    bool m_sessionOpen = false;
    QString m_startError;

    capture::Subscription m_pcmSubscription;
    std::unique_ptr<capture::StreamController<QByteArray>> m_pcmBus;
    std::shared_ptr<recorder::PcmWavRecorder> m_recorder;
    std::optional<cloud::model::RecordingStamp> m_recordingStamp;
    std::optional<QString> m_recordingSrcPath;
    // The session's draft in the library; empty when it has none (nobody signed in, the
    // library could not write) or once it is saved.
    QString m_draftId;
    bool m_draftFailing = false; // a row could not be added to the draft (told once)
    // The transcripts the session is saved as, once decided (a repeated Stop saves these).
    QList<store::SessionPart> m_pendingParts;

    QElapsedTimer m_stopwatch;
    qint64 m_stoppedAtMs = 0;
    QTimer m_elapsedTick;
    qint64 m_pcmChunkCount = 0;
    qint64 m_pcmByteCount = 0;
    qint64 m_lastPcmLogMs = 0;
};

} // namespace nolv::session
