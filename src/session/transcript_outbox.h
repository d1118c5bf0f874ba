#pragma once

#include "cloud/firestore/firestore.h"
#include "session/pending_transcript.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>


namespace nolv::session {

// Transcript documents on their way to the cloud, kept in a file until each is written.
// Every document has its id from the start and is created with "must not exist yet", so a
// write repeated after a lost answer finds it there and counts it as done: each is written
// exactly once. Unwritten documents are retried by themselves, with growing pauses, when the
// network comes back, and whenever flush() is called (at start and at sign-in); only
// documents of the user signed in at the time are written.
class TranscriptOutbox : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int size READ size NOTIFY sizeChanged)
public:
    using CurrentUid = std::function<std::optional<QString>()>;

    static constexpr auto fileName = "nolv_transcript_outbox.json";

    // `directory` holds the outbox file (the application's data directory).
    TranscriptOutbox(cloud::Firestore *firestore, CurrentUid currentUid, QString directory, QObject *parent = nullptr);
    ~TranscriptOutbox() override;

    // Pauses between automatic retries: the first, doubled after each failed pass, at most `max`.
    void setRetryDelays(std::chrono::milliseconds first, std::chrono::milliseconds max);

    QString filePath() const;
    // Reads what an earlier run left. A file that cannot be read is moved aside, never
    // overwritten, and reported in the log.
    void load();

    // Takes documents in: they are in the file before this returns (a failure to write the
    // file is logged and they are still written from memory).
    void add(const QList<PendingTranscript> &transcripts);
    bool contains(const QString &docId) const;
    int size() const { return int(m_entries.size()); }
    const QList<PendingTranscript> &entries() const { return m_entries; }

    // Writes every waiting document of the signed-in user (one pass at a time; a call during
    // a pass makes another pass follow it).
    QCoro::Task<> flush();
    // Writes `docIds` now and waits at most `timeout`; fails with the last error when any of
    // them is still unwritten then.
    QCoro::Task<> deliver(QStringList docIds, std::chrono::milliseconds timeout);

Q_SIGNALS:
    void sizeChanged();
    void written(const QString &docId);
    void passFinished();

private:
    QCoro::Task<> runPasses();
    QCoro::Task<> runPass();
    bool anyPending(const QStringList &docIds) const;
    void remove(const QString &docId);
    void save();
    void scheduleRetry();
    void watchNetwork();

    QPointer<cloud::Firestore> m_firestore;
    CurrentUid m_currentUid;
    QString m_directory;
    QList<PendingTranscript> m_entries;
    QHash<QString, QString> m_lastError; // by document id
    QTimer m_retryTimer;
    std::chrono::milliseconds m_firstRetry{std::chrono::seconds(5)};
    std::chrono::milliseconds m_maxRetry{std::chrono::minutes(5)};
    std::chrono::milliseconds m_nextRetry = m_firstRetry;
    bool m_passRunning = false;
    bool m_passAgain = false;
    quint64 m_passesDone = 0;
};

} // namespace nolv::session
