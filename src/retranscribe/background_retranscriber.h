#pragma once

#include "retranscribe/recording_access.h"
#include "retranscribe/retranscribe_job.h"
#include "retranscribe/retranscribe_queue_file.h"
#include "retranscribe/retranscriber_options.h"
#include "retranscribe/transcription_client.h"

#include "cloud/model/document_write.h"
#include "cloud/model/transcript_row.h"
#include "store/library_hub.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace nolv::cloud {
class UserSource;
}

namespace nolv::retranscribe {

// Re-transcribes saved recordings with speaker labels, in the background, one job at a time,
// and survives restarts: the queue is kept in "nolv_retranscribe_queue.json" (never the key)
// in `queueDirectory`. For each job it downloads the recording to a temporary file, sends it
// to the diarizing transcription service, and replaces the transcript document's "segments"
// and "reTx" together; the job's progress is kept in "reTx" ("queued", "running", then
// "succeeded", or "failed" with the failure's text). The transcript is read from, and every
// write goes into, its user's library on this computer (which, in cloud mode, pushes them to
// Firestore), so the screen shows each step at once.
//
// Beyond a single request: a recording longer than the piece limit, or larger than the
// service takes, is sent as consecutive MP3 pieces cut at pauses, with each piece's times
// moved onto the recording's timeline and the voices kept under the same labels (clips of the
// voices heard so far go along with every later piece); the rows are written once, when every
// piece is done, and a failed piece fails the job. Decoding and encoding run on a worker
// thread, one piece at a time.
//
// Jobs run only while their own user is signed in; the others wait in the queue (in order)
// until that user signs in again. A job whose user signs out while it runs stays queued and
// sends nothing more to the service; it runs again, from the start, once they are back. A
// job whose transcript document was deleted ends with one line and writes nothing: its
// status writes only ever merge into a document that still exists.
//
// One re-transcriber lives for the whole process, owned by the composition root, on the
// thread that owns it. The services must outlive it and every job it has started. Every line
// is logged under "nolv.retranscribe" and begins with "[reTx]"; the key never appears.
class BackgroundRetranscriber : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application's services")

public:
    using KeyProvider = std::function<QString()>;

    // `users` tells who is signed in; `libraries` reaches that user's library and `recordings`
    // their recordings (a cloud::Storage, or local mode's folder). `configuredKey` gives the key
    // that jobs read back from the queue file are sent with.
    BackgroundRetranscriber(cloud::UserSource &users, store::LibraryLookup libraries, RecordingAccess recordings, QUrl transcriptionBaseUrl,
                            QString queueDirectory, KeyProvider configuredKey, RetranscriberOptions options = {},
                            QObject *parent = nullptr);
    ~BackgroundRetranscriber() override;

    // The application's data directory (QStandardPaths::AppDataLocation), where the upload
    // queue lives too.
    static QString defaultQueueDirectory();

    // Loads the queue file (only the first call does anything), gives the jobs read back the
    // configured key, and starts the loop for those of the signed-in user.
    void bootstrap();

    // Marks the document "queued", appends a job, saves the queue file and starts the loop.
    // Fails with "Not signed in" when nobody is signed in (nothing is queued, nothing
    // written), and with the library's failure when the "queued" write fails (nothing is
    // queued).
    QCoro::Task<> enqueue(QString apiKey, QString docId, QString languageCode, QString storagePath);

    // The uid of the signed-in user, if any, and where their recordings are read.
    std::optional<QString> signedInUid() const;
    const RecordingAccess &recordings() const { return m_recordings; }

    const QList<RetranscribeJob> &queue() const { return m_queue; }
    bool isBootstrapped() const { return m_bootstrapped; }
    bool isPumping() const { return m_pumping; }
    QString queueFilePath() const { return m_file.path(); }

Q_SIGNALS:
    // A job has left the queue with "succeeded" or "failed", or "deleted" when its transcript
    // document was deleted before the job was done.
    void jobSettled(const QString &docId, const QString &status);
    // The loop has stopped: no job of the signed-in user is left.
    void pumpIdle();

private:
    // How one run of a job ended.
    struct Outcome
    {
        enum Kind { Succeeded, Failed, Deleted, OwnerAway } kind;
        QString failure; // the failure's text, for Failed and OwnerAway
        QString status() const;
    };

    void pump();
    QCoro::Task<> runLoop();
    // Runs the job and, when it fails, writes "failed" into its document.
    QCoro::Task<Outcome> runAndRecord(RetranscribeJob job);
    QCoro::Task<> runOne(RetranscribeJob job);
    // Throws "Not signed in" when the job's user is no longer the signed-in one.
    void requireOwner(const RetranscribeJob &job) const;
    QCoro::Task<QList<TranscriptRow>> transcribe(RetranscribeJob job, QString localFile, QString name, QString mime, qint64 size);
    QCoro::Task<QList<TranscriptRow>> transcribeInPieces(RetranscribeJob job, QString localFile, QString name);
    void markFirestoreStatus(const QString &docId, const std::optional<QString> &message, const QString &status, const QString &uid);
    // The library of `uid`; throws "Not signed in" when it is not open (they signed out).
    store::Library &libraryOf(const QString &uid) const;
    // Applies `write` in the library of `uid`; throws as libraryOf(), and the library's failure
    // ("not-found" for a transcript deleted meanwhile).
    void writeToLibrary(const QString &uid, const cloud::model::DocumentWrite &write);
    std::optional<qsizetype> nextRunnableJob() const;
    void saveQueue();

    cloud::UserSource &m_users;
    store::LibraryLookup m_libraries;
    RecordingAccess m_recordings;
    TranscriptionClient m_client;
    RetranscribeQueueFile m_file;
    KeyProvider m_configuredKey;
    RetranscriberOptions m_options;
    QList<RetranscribeJob> m_queue;
    bool m_bootstrapped = false;
    bool m_pumping = false;
};

} // namespace nolv::retranscribe
