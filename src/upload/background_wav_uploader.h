#pragma once

#include "cloud/model/document_write.h"
#include "cloud/model/recording_stamp.h"
#include "store/library_hub.h"
#include "upload/upload_queue_file.h"
#include "upload/upload_queue_item.h"
#include "upload/uploader_timings.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace nolv::cloud {
class FirebaseAuth;
class Storage;
} // namespace nolv::cloud

namespace nolv::upload {

// Uploads finished WAV recordings to Storage in the background, one at a time, and survives
// restarts: the queue is kept in "nolv_upload_queue.json" in `queueDirectory` and reloaded by
// bootstrap(). For each recording it keeps the user's recording status document
// ("users/<uid>/recordings/<stamp>") up to date with merge writes into that user's library
// (which, in cloud mode, pushes them to Firestore): "queued" at enqueue, "uploading", then
// "uploaded", "failed" or "empty". An upload is tried five times, with a
// pause of 2 × attempt seconds after each failure; the entry at the head of the queue waits,
// blocking those behind it, until its own user is signed in. That user is checked before
// every attempt: when they sign out during an upload, the entry stays at the head for them
// (an attempt that failed because of the sign-out is not counted) and goes on once they are
// back. Entries read back from the queue file must name a file inside the recordings
// directory; any other is dropped.
//
// One uploader lives for the whole process, owned by the composition root. Everything runs
// on the thread that owns it; at most one pass over the queue runs at a time. The services
// must outlive it and any upload it has started. Every line is logged under "nolv.upload".
class BackgroundWavUploader : public QObject
{
    Q_OBJECT

public:
    // `auth` tells who is signed in; `libraries` reaches that user's library and `storage`
    // speaks for them. `recordingsDirectory` is where the recorder writes: the only place a
    // queue file may send the uploader to read and delete files.
    BackgroundWavUploader(cloud::FirebaseAuth &auth, store::LibraryLookup libraries, cloud::Storage &storage, QString queueDirectory,
                          QString recordingsDirectory, UploaderTimings timings = {}, QObject *parent = nullptr);
    ~BackgroundWavUploader() override;

    // Where the application keeps the queue file: the per-user application data directory
    // (QStandardPaths::AppDataLocation, e.g. ~/.local/share/nolv/nolv).
    static QString defaultQueueDirectory();

    // Loads the queue file and starts a pass over what it held. Only the first call does
    // anything.
    void bootstrap();

    // Adds a finished recording. A path where no file exists is only logged: nothing is
    // queued and nothing is written. Otherwise the status document is marked "queued" (a
    // failure is logged and the recording queued anyway), the entry joins the end of the
    // queue, the queue file is saved and a pass is started. Runs to its end even when the
    // returned task is dropped; never throws. Before bootstrap() it bootstraps first, so that
    // the entries already in the file are kept.
    QCoro::Task<> enqueue(QString wavPath, QString uid, cloud::model::RecordingStamp stamp, QString sourceId, QString languageCode);

    const QList<UploadQueueItem> &queue() const { return m_queue; }
    bool isBootstrapped() const { return m_bootstrapped; }
    // A pass over the queue is under way.
    bool isPumping() const { return m_pumping; }
    QString queueFilePath() const { return m_file.path(); }

    static constexpr int maxAttempts = 5;
    // Files of this many bytes or fewer hold no audio worth keeping and are not uploaded.
    static constexpr qint64 emptyFileMaxBytes = 100;

Q_SIGNALS:
    // An entry has left the queue; `status` is what its status document was last set to:
    // "uploaded", "failed" or "empty".
    void itemSettled(const QString &stamp, const QString &status);

private:
    void pump();
    void passEnded();
    QCoro::Task<> runOne();
    enum class HeadUpload {
        Uploaded,
        Failed,    // every attempt failed
        OwnerAway, // its user signed out (or another signed in); the entry waits for them
    };
    // The head's upload attempts, each started only while the entry's own user is signed in.
    QCoro::Task<HeadUpload> uploadHead();
    bool isOwnerSignedIn(const UploadQueueItem &item) const;
    void removeHead(const QString &status);
    void save();
    void load();
    QString queueFile();
    // Writes to the entry's status document in its user's library; returns the failure's
    // text, if any (the user's library is not open while they are signed out).
    std::optional<QString> writeStatus(const QString &uid, const cloud::model::DocumentWrite &write);
    QCoro::Task<> wait(std::chrono::milliseconds duration);

    cloud::FirebaseAuth &m_auth;
    store::LibraryLookup m_libraries;
    cloud::Storage &m_storage;
    UploadQueueFile m_file;
    QString m_recordingsDirectory;
    UploaderTimings m_timings;
    QList<UploadQueueItem> m_queue;
    bool m_bootstrapped = false;
    bool m_pumping = false;
};

} // namespace nolv::upload
