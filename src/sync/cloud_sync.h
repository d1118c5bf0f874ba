#pragma once

#include "cloud/firestore/document.h"
#include "sync/pending_batch.h"

#include <QNetworkInformation>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <memory>

namespace nolv::cloud {
class CloudError;
class Firestore;
class ListenerRegistration;
class Storage;
} // namespace nolv::cloud

namespace nolv::store {
class Library;
}

namespace nolv::sync {

// Keeps one signed-in user's library on this computer (a store::Library in cloud mode) in step
// with the cloud, while started:
// - Follows the user's transcripts ("users/<uid>/transcriptions", newest first by "createdAt")
//   and stores every change the service sends (Library::applyRemote, one transaction per
//   snapshot). The first complete list of each start also removes the transcripts that were
//   deleted elsewhere meanwhile (Library::removeSavedNotIn); only then does pushing begin.
// - Pushes the library's queue of pending writes in order: a commit entry as one Firestore
//   commit of its writes (consecutive entries may share one commit), a storage-delete entry
//   as one Storage delete. A failing head blocks the entries behind it.
//   * Exactly once: a create whose document is already there was written by an earlier try
//     whose answer was lost, so it counts as done (the entry's other writes, which may or may
//     not have landed with it, are pushed again: they are idempotent); a Storage object that
//     is already gone counts as deleted.
//   * Transient failures (push_failure.h) leave the entry at the head and try again after a
//     pause (5 s, doubling up to 5 min), at once when the network comes back or new writes are
//     queued, or on retryNow().
//   * A write the cloud refuses for good is dropped (one "[sync]" line and writeRefused()),
//     and the documents it wrote are read from the service again, so the library shows the
//     cloud's version. An entry refused because a document it needs is missing ("not-found")
//     loses only the writes that need a document deleted elsewhere (the store's rule, as when
//     the listener brings the deletion first); the rest of it is pushed again.
// - A failed listener is followed again after the same pauses; the library keeps serving its
//   screens throughout.
//
// stop() (and the destructor) ends all of it at once: no callback runs afterwards and nothing
// left running touches this object or the library. A write that was on its way stays queued
// and is pushed again by the next start (a create lands once; the other writes are
// idempotent). The library, the Firestore client and the Storage client must outlive this
// object; Storage also its operations still running (Storage's own rule).
class CloudSync : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int pendingCount READ pendingCount NOTIFY pendingCountChanged)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)

public:
    enum class State {
        Stopped,    // not started
        Connecting, // waiting for the first complete list of the user's transcripts
        Syncing,    // pushing pending writes
        InSync,     // nothing left to push; following the cloud's changes
        // The service cannot be reached: the platform reports no network, or the last try failed
        // so (a commit made without a connection waits for one, up to the client's one-minute
        // deadline, and shows as Syncing meanwhile).
        Offline,
        Retrying,   // the last try failed otherwise; trying again after a pause
    };
    Q_ENUM(State)

    // `library` must be in cloud mode (else Exception is thrown); its user is the one followed.
    CloudSync(store::Library &library, cloud::Firestore &firestore, cloud::Storage &storage, QObject *parent = nullptr);
    ~CloudSync() override;

    void start();
    void stop();
    bool isRunning() const { return m_running; }
    // Tries a failing entry (or the listener) again now instead of after its pause.
    void retryNow();

    // The pauses between tries of a failing entry and between new subscriptions of a failed
    // listener: `first`, doubled after each failure, at most `max`.
    void setRetryDelays(std::chrono::milliseconds first, std::chrono::milliseconds max);
    // At most this many writes in one commit when consecutive entries share it; 1 pushes one
    // entry per commit.
    void setMaxWritesPerCommit(int writes);

    // Entries in the library's queue of pending writes.
    int pendingCount() const { return m_pendingCount; }
    State state() const { return m_state; }
    // "<code>: <message>" of the most recent failure (push, refusal or listener) since start();
    // empty when none. Meant to be shown with the Offline and Retrying states.
    QString lastError() const { return m_lastError; }

Q_SIGNALS:
    void pendingCountChanged();
    void stateChanged();
    void lastErrorChanged();
    // The cloud refused a pending write for good: it left the queue, and the documents it
    // wrote (`paths`) are read from the service again.
    void writeRefused(const QStringList &paths, const QString &error);

private:
    void halt();
    void subscribe();
    void onSnapshot(const std::vector<cloud::DocumentChange> &changes, const cloud::QuerySnapshot &snapshot);
    void onListenError(const cloud::CloudError &error);
    void onReachabilityChanged(QNetworkInformation::Reachability reachability);
    void onPendingWritesChanged();

    bool canPush() const;
    void schedulePush();
    void pushNext();
    void push(const PendingBatch &batch);
    void onPushed(const PendingBatch &batch);
    void onPushFailed(const PendingBatch &batch, const QString &code, const QString &message);
    void refuse(const PendingBatch &batch, const QString &error);
    void readAgainLater(const QStringList &paths);
    void readAgain(const QString &path);
    void onReadAgain(const cloud::Document &document);
    void failTransient(qint64 seq, const QString &code, const QString &message);
    void endFailureStreak();

    void setLastError(const QString &error);
    void refreshState();

    store::Library &m_library;
    cloud::Firestore &m_firestore;
    cloud::Storage &m_storage;

    bool m_running = false;
    quint64 m_run = 0; // a new value at each start() and stop(): callbacks of an older run do nothing
    std::unique_ptr<cloud::ListenerRegistration> m_listener;
    bool m_listed = false; // the current subscription's first snapshot is stored: pushing may go
    QSet<QString> m_createdSinceSubscribing; // transcripts whose creates the cloud acknowledged meanwhile
    QTimer m_listenRetry;
    bool m_listenFailing = false;
    QString m_listenFailureCode;

    bool m_inFlight = false; // a push or read is under way (of this run or of an earlier one)
    bool m_pushQueued = false;
    BatchRules m_batchRules;
    std::optional<qint64> m_checkedMissing; // the entry whose documents were read again after a not-found
    QStringList m_toReadAgain; // documents a refused write had changed, to read from the service
    QString m_reading;            // the one being read now
    bool m_readOvertaken = false; // the listener delivered it meanwhile
    QTimer m_pushRetry;
    std::chrono::milliseconds m_firstDelay{std::chrono::seconds(5)};
    std::chrono::milliseconds m_maxDelay{std::chrono::minutes(5)};
    std::chrono::milliseconds m_pushDelay = m_firstDelay;
    std::chrono::milliseconds m_listenDelay = m_firstDelay;
    int m_failedTries = 0; // of the current failure streak
    QString m_failureCode;

    bool m_networkDown = false;
    int m_pendingCount = 0;
    State m_state = State::Stopped;
    QString m_lastError;
};

} // namespace nolv::sync
