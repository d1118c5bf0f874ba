/*
 * Uploads recorded WAV files to cloud storage one at a time from a queue kept on disk, and records
 * each recording's progress in a status document in its owner's library. enqueue writes the queued
 * status, appends and saves the entry, then calls pump, which starts a single guarded pass;
 * passEnded starts the next pass while entries remain. A pass handles only the head: it waits
 * while the owner is signed out, settles missing or near-empty files at once, and otherwise lets
 * uploadHead retry with growing pauses. Each queue change is saved, and load admits only entries
 * inside the recordings folder.
 */
#include "upload/background_wav_uploader.h"

#include "cloud/auth/firebase_auth.h"
#include "cloud/cloud_error.h"
#include "cloud/model/fields.h"
#include "cloud/model/paths.h"
#include "cloud/model/recording_status_doc.h"
#include "cloud/storage/storage.h"
#include "store/store_error.h"
#include "core/exception.h"
#include "core/guarded_task.h"
#include "upload/upload_log.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <QCoroTimer>

namespace nolv::upload {
namespace {

namespace model = cloud::model;
namespace recording = cloud::model::recording;
using cloud::model::DocumentWrite;
using cloud::model::RecordingStamp;

// The plug-in names the Firebase clients give their failures.
constexpr QLatin1StringView kStoragePlugin{"firebase_storage"};

void info(const QString &line)
{
    qCInfo(lcUpload).noquote() << line;
}

void warn(const QString &line)
{
    qCWarning(lcUpload).noquote() << line;
}

// The lines are put together here, outside the coroutines, and writes are named before they
// are awaited: GCC 12 mishandles some temporaries inside coroutines (ENGINEERING.md §4).
namespace lines {

QString n(qint64 value)
{
    return QString::number(value);
}

QString enqueue(const QString &path, const QString &uid, const RecordingStamp &stamp, const QString &sourceId, const QString &languageCode)
{
    return QStringLiteral("[uploader] enqueue path=\"") + path + QStringLiteral("\" uid=") + uid + QStringLiteral(" stamp=") + stamp.toString()
        + QStringLiteral(" src=") + sourceId + QStringLiteral(" lang=") + languageCode;
}
QString fileDoesNotExist(const QString &path) { return QStringLiteral("[uploader][ERROR] file does not exist: ") + path; }
QString localFileSize(qint64 size) { return QStringLiteral("[uploader] local file size: ") + n(size) + u'B'; }
QString statusDocQueued(const RecordingStamp &stamp) { return QStringLiteral("[uploader] wrote/merged status doc for ") + stamp.toString() + QStringLiteral(" (queued)"); }
QString statusDocFailed(const QString &error) { return QStringLiteral("[uploader][WARN] failed to write status doc: ") + error; }
QString sizeAfterEnqueue(qsizetype size) { return QStringLiteral("[uploader] queue size after enqueue: ") + n(size); }

QString runOne(const UploadQueueItem &item) { return QStringLiteral("[uploader] _runOne(): stamp=") + item.stamp.toString() + QStringLiteral(", path=") + item.wavPath; }
QString authUid(const std::optional<cloud::User> &user) { return QStringLiteral("[auth] uid=") + (user ? user->uid : QStringLiteral("null")); }
QString noUser() { return QStringLiteral("[uploader][WARN] no signed-in user; will retry later"); }
QString otherUser(const QString &current, const QString &owner)
{
    return QStringLiteral("[uploader][WARN] signed-in uid=") + current + QStringLiteral(" != item.uid=") + owner + QStringLiteral("; will retry later");
}
QString missingLocalFile(const QString &path) { return QStringLiteral("[uploader][ERROR] missing local file: ") + path; }
QString markFailedFailed(const QString &error) { return QStringLiteral("[uploader][WARN] failed to mark failed in Firestore: ") + error; }
QString aboutToUpload(qint64 size) { return QStringLiteral("[uploader] about to upload, local size=") + n(size) + u'B'; }
QString tooSmall(qint64 size) { return QStringLiteral("[uploader] file too small (") + n(size) + QStringLiteral(" B); skipping upload"); }
QString statusUploading(const RecordingStamp &stamp) { return QStringLiteral("[uploader] status=uploading for ") + stamp.toString(); }
QString setUploadingFailed(const QString &error) { return QStringLiteral("[uploader][WARN] failed to set uploading in Firestore: ") + error; }
QString attempt(int attempts, const RecordingStamp &stamp)
{
    // Shows the count out of the limit, e.g. "attempt 2/N" on the second try, where N is
    // maxAttempts.
    return QStringLiteral("[uploader] attempt ") + n(attempts) + u'/' + n(BackgroundWavUploader::maxAttempts) + QStringLiteral(" for ") + stamp.toString();
}
QString putFile(const QString &object) { return QStringLiteral("[uploader] putFile → ") + object; }
QString putFileSuccess(const QString &object) { return QStringLiteral("[uploader] putFile success: ") + object; }
QString statusUploaded(const RecordingStamp &stamp) { return QStringLiteral("[uploader] status=uploaded for ") + stamp.toString(); }
QString markUploadedFailed(const QString &error) { return QStringLiteral("[uploader][WARN] failed to mark uploaded in Firestore: ") + error; }
QString localDeleted(const QString &path) { return QStringLiteral("[uploader] local file deleted: ") + path; }
QString localDeleteFailed(const QString &error) { return QStringLiteral("[uploader][WARN] local delete failed: ") + error; }
QString attemptNotCounted(int attempts, const RecordingStamp &stamp, const QString &owner)
{
    return QStringLiteral("[uploader][WARN] attempt ") + n(attempts) + QStringLiteral(" for ") + stamp.toString() + QStringLiteral(" not counted: uid=")
        + owner + QStringLiteral(" is no longer signed in; will retry later");
}
QString keptForOwner(const RecordingStamp &stamp, const QString &owner)
{
    return QStringLiteral("[uploader][WARN] ") + stamp.toString() + QStringLiteral(" kept until uid=") + owner + QStringLiteral(" signs in again");
}
// The printed seconds are twice the attempt count, e.g. "backoff 4s" after attempt 2.
QString backoff(int attempts) { return QStringLiteral("[uploader] backoff ") + n(2 * attempts) + QStringLiteral("s then retry…"); }
QString finalFailure(const RecordingStamp &stamp) { return QStringLiteral("[uploader][FINAL] failed all attempts for ") + stamp.toString(); }
QString itemRemoved(qsizetype remaining) { return QStringLiteral("[uploader] item removed; ") + n(remaining) + QStringLiteral(" remaining"); }
QString schedulingNext(qsizetype remaining) { return QStringLiteral("[uploader] pump(): scheduling next, remaining ") + n(remaining); }
QString allDone() { return QStringLiteral("[uploader] pump(): all done"); }

// Rethrows only to inspect the type: a CloudError is logged with its code, message and the storage
// plug-in name, and any other exception by its general description.
QString storageError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const cloud::CloudError &e) {
        return QStringLiteral("[uploader][STORAGE ERROR] code=") + e.code() + QStringLiteral(" message=") + e.message()
            + QStringLiteral(" plugin=") + kStoragePlugin;
    } catch (...) {
        return QStringLiteral("[uploader][STORAGE ERROR] ") + describeException(std::current_exception());
    }
}

} // namespace lines

// A failed status write: the library's failure as "[store/<code>] <message>", anything else as
// its text.
QString describeFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const store::StoreError &e) {
        return QStringLiteral("[store/") + e.code() + QStringLiteral("] ") + e.message();
    } catch (...) {
        return describeException(std::current_exception());
    }
}

// Custom metadata stored with the uploaded object, copied from the queue entry.
cloud::CustomMetadata objectMetadata(const UploadQueueItem &item)
{
    return {{QStringLiteral("sourceId"), item.sourceId}, {QStringLiteral("languageCode"), item.languageCode}};
}

bool isFile(const QString &path)
{
    return QFileInfo(path).isFile();
}

// Where `path` really leads, links and ".." resolved; for a file that is gone, its folder
// resolved and its name kept. Empty when not even the folder exists.
QString resolvedPath(const QString &path)
{
    // An existing path is resolved whole. For a missing file only its folder is canonicalized and
    // the name appended, so "/rec/./a.wav" becomes "/rec/a.wav" when /rec exists; the result is
    // empty when the folder is gone too.
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QString() : folder + u'/' + info.fileName();
}

// Whether `path` leads to something inside `directory` (not the directory itself).
bool liesInside(const QString &path, const QString &directory)
{
    const QString root = QFileInfo(directory).canonicalFilePath();
    const QString resolved = resolvedPath(path);
    // The added "/" keeps "/rec-old/x.wav" from matching the root "/rec" and excludes the root
    // itself; a missing directory gives an empty root and rejects every path.
    return !root.isEmpty() && !resolved.isEmpty() && resolved.startsWith(root + u'/');
}

} // namespace

// Only stores its collaborators; no file is read and nothing is uploaded until bootstrap runs.
BackgroundWavUploader::BackgroundWavUploader(cloud::FirebaseAuth &auth, store::LibraryLookup libraries, cloud::Storage &storage,
                                             QString queueDirectory, QString recordingsDirectory, UploaderTimings timings, QObject *parent)
    : QObject(parent)
    , m_auth(auth)
    , m_libraries(std::move(libraries))
    , m_storage(storage)
    , m_file(std::move(queueDirectory))
    , m_recordingsDirectory(std::move(recordingsDirectory))
    , m_timings(timings)
{
}

BackgroundWavUploader::~BackgroundWavUploader() = default;

// The application data folder, used as the default location of the queue file.
QString BackgroundWavUploader::defaultQueueDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

void BackgroundWavUploader::bootstrap()
{
    // Runs once: the first call loads the saved queue and starts pumping, later calls return at
    // once.
    if (m_bootstrapped)
        return;
    m_bootstrapped = true;
    info(QStringLiteral("[uploader] storage bucket = ") + m_storage.bucket());
    info(QStringLiteral("[uploader] bootstrap()"));
    load();
    info(QStringLiteral("[uploader] queue size on boot: ") + lines::n(m_queue.size()));
    pump();
}

QCoro::Task<> BackgroundWavUploader::enqueue(QString wavPath, QString uid, RecordingStamp stamp, QString sourceId, QString languageCode)
{
    // Saving before the file was loaded would replace the entries it holds.
    bootstrap();
    info(lines::enqueue(wavPath, uid, stamp, sourceId, languageCode));
    // A file that is not there is not queued and gets no status document.
    if (!isFile(wavPath)) {
        warn(lines::fileDoesNotExist(wavPath));
        co_return;
    }
    info(lines::localFileSize(QFileInfo(wavPath).size()));

    const DocumentWrite queued = model::recordingEnqueuedWrite(uid, stamp, languageCode, sourceId);
    // A failed status write is logged only; the recording is queued either way.
    const std::optional<QString> failure = writeStatus(uid, queued);
    if (failure)
        warn(lines::statusDocFailed(*failure));
    else
        info(lines::statusDocQueued(stamp));

    // New entries start with zero attempts and go to the back; passes only ever take the head.
    UploadQueueItem item{wavPath, uid, stamp, sourceId, languageCode, 0};
    m_queue.append(std::move(item));
    // Saved before pumping, so the entry survives a restart even when its upload never begins.
    save();
    info(lines::sizeAfterEnqueue(m_queue.size()));
    pump();
}

void BackgroundWavUploader::pump()
{
    // m_pumping keeps one pass running at a time and is cleared only in passEnded, so the head
    // cannot be handled by two passes at once.
    if (m_pumping) {
        info(QStringLiteral("[uploader] pump(): already running"));
        return;
    }
    if (m_queue.isEmpty()) {
        info(QStringLiteral("[uploader] pump(): queue empty"));
        return;
    }
    m_pumping = true;
    info(QStringLiteral("[uploader] pump(): starting worker"));
    // The pass runs on by itself; its end (a failure too) starts the next one.
    startGuarded(
        this, runOne(), [this] { passEnded(); },
        [this](const std::exception_ptr &error) {
            warn(QStringLiteral("[uploader][WARN] pass failed: ") + describeException(error));
            passEnded();
        });
}

void BackgroundWavUploader::passEnded()
{
    m_pumping = false;
    // This also loops while the owner is signed out, because that pass first waited signInWait, so
    // the head is checked again at that interval and the entries behind it wait with it.
    if (!m_queue.isEmpty()) {
        info(lines::schedulingNext(m_queue.size()));
        pump();
    } else {
        info(lines::allDone());
    }
}

QCoro::Task<> BackgroundWavUploader::runOne()
{
    // The queue may have been emptied by the time the pass starts.
    if (m_queue.isEmpty())
        co_return;
    // Watches for the uploader being destroyed while the pass is suspended; after such an await,
    // members are not touched.
    QPointer<BackgroundWavUploader> self(this);
    // A copy: the list may grow (enqueue) while this pass waits.
    const UploadQueueItem item = m_queue.first();
    info(lines::runOne(item));

    const std::optional<cloud::User> user = m_auth.currentUser();
    info(lines::authUid(user));
    if (!isOwnerSignedIn(item)) {
        warn(user ? lines::otherUser(user->uid, item.uid) : lines::noUser());
        // The entry stays at the head; ending the pass lets passEnded schedule the next check.
        co_await wait(m_timings.signInWait);
        co_return;
    }

    // A missing file is settled as failed at once, without using attempts.
    if (!isFile(item.wavPath)) {
        warn(lines::missingLocalFile(item.wavPath));
        const DocumentWrite missing = model::recordingFileMissingWrite(item.uid, item.stamp);
        const std::optional<QString> failure = writeStatus(item.uid, missing);
        if (failure)
            warn(lines::markFailedFailed(*failure));
        removeHead(QString(recording::statusFailed));
        co_return;
    }

    const qint64 size = QFileInfo(item.wavPath).size();
    info(lines::aboutToUpload(size));
    // A file at or under emptyFileMaxBytes counts as empty: its status is set, the local file
    // deleted and the entry dropped without uploading.
    if (size <= emptyFileMaxBytes) {
        info(lines::tooSmall(size));
        const DocumentWrite empty = model::recordingEmptyWrite(item.uid, item.stamp);
        writeStatus(item.uid, empty); // a failure here is not worth a line
        QFile::remove(item.wavPath);
        removeHead(QString(recording::statusEmpty));
        co_return;
    }

    const DocumentWrite uploading = model::recordingUploadingWrite(item.uid, item.stamp);
    // A failure to mark "uploading" is logged and the upload still goes ahead.
    const std::optional<QString> failure = writeStatus(item.uid, uploading);
    if (failure)
        warn(lines::setUploadingFailed(*failure));
    else
        info(lines::statusUploading(item.stamp));

    const HeadUpload result = co_await uploadHead();
    // An OwnerAway result keeps the entry and its attempt count for a later pass; a destroyed
    // uploader ends the pass without touching the queue.
    if (!self || result == HeadUpload::OwnerAway)
        co_return; // the entry stays at the head; the next pass waits for its user
    const bool uploaded = result == HeadUpload::Uploaded;
    if (!uploaded) {
        warn(lines::finalFailure(item.stamp));
        const DocumentWrite failed = model::recordingFailedWrite(item.uid, item.stamp);
        const std::optional<QString> markFailure = writeStatus(item.uid, failed);
        if (markFailure) {
            warn(lines::markFailedFailed(*markFailure));
            // Signed out meanwhile: the entry, its attempts used up, is marked "failed" at its
            // next turn instead of leaving the document at "uploading" with nothing queued.
            if (!isOwnerSignedIn(item)) {
                warn(lines::keptForOwner(item.stamp, item.uid));
                co_return;
            }
        }
    }
    // Reached after a successful upload, or after a failure whose status write succeeded or whose
    // owner is still signed in.
    removeHead(QString(uploaded ? recording::statusUploaded : recording::statusFailed));
    info(lines::itemRemoved(m_queue.size()));
}

bool BackgroundWavUploader::isOwnerSignedIn(const UploadQueueItem &item) const
{
    const std::optional<cloud::User> user = m_auth.currentUser();
    return user && user->uid == item.uid;
}

// Keeps the attempt count in the queue entry rather than in a local variable, so it carries over
// between passes and restarts. An entry whose count already equals maxAttempts skips the loop and
// comes back Failed at once, which is how an entry kept for its owner gets marked failed at its
// next turn.
QCoro::Task<BackgroundWavUploader::HeadUpload> BackgroundWavUploader::uploadHead()
{
    QPointer<BackgroundWavUploader> self(this);
    const UploadQueueItem item = m_queue.first();
    const QString object = model::sourceRecordingPath(item.uid, item.stamp);
    const QString contentType = QString(recording::wavContentType);
    const cloud::CustomMetadata metadata = objectMetadata(item);

    // Relies on the head staying the same entry throughout: enqueue only appends, and only the
    // single running pass removes entries.
    while (m_queue.first().attempts < maxAttempts) {
        // Its user may have signed out during the last pause: an attempt now could only fail,
        // and the entry would run out of attempts without its user ever being back.
        if (!isOwnerSignedIn(item))
            co_return HeadUpload::OwnerAway;
        // Increments the stored entry, not the local copy, so that save writes the new count.
        const int attempts = ++m_queue.first().attempts;
        save(); // the count is on disk before the attempt starts, so a restart goes on from it
        info(lines::attempt(attempts, item.stamp));

        std::exception_ptr error;
        try {
            info(lines::putFile(object));
            co_await m_storage.putFile(object, item.wavPath, contentType, metadata);
        } catch (...) {
            error = std::current_exception();
        }
        if (!self)
            co_return HeadUpload::Failed;

        // Upload success is final: failures to write the "uploaded" status or to delete the local
        // file are logged, and the result is still Uploaded.
        if (!error) {
            info(lines::putFileSuccess(object));
            const DocumentWrite uploaded = model::recordingUploadedWrite(item.uid, item.stamp);
            const std::optional<QString> failure = writeStatus(item.uid, uploaded);
            if (failure)
                warn(lines::markUploadedFailed(*failure));
            else
                info(lines::statusUploaded(item.stamp));
            QFile file(item.wavPath);
            if (file.remove())
                info(lines::localDeleted(item.wavPath));
            else
                warn(lines::localDeleteFailed(file.errorString()));
            co_return HeadUpload::Uploaded;
        }

        warn(lines::storageError(error));
        // Checks the owner again after a failure, to tell a sign-out from a failed recording.
        if (!isOwnerSignedIn(item)) {
            // The sign-out, not the recording, made this attempt fail: it is given back.
            --m_queue.first().attempts;
            save();
            warn(lines::attemptNotCounted(attempts, item.stamp, item.uid));
            co_return HeadUpload::OwnerAway;
        }
        info(lines::backoff(attempts));
        // The pause grows linearly: after attempt 3 it is three times backoffPerAttempt.
        co_await wait(attempts * m_timings.backoffPerAttempt);
        // The uploader may have been destroyed during the pause; the frame's own timer still fires
        // and lets the pass end here.
        if (!self)
            co_return HeadUpload::Failed;
    }
    co_return HeadUpload::Failed;
}

// Requires a non-empty queue. The stamp text is taken before removal so the signal can still name
// the settled recording.
void BackgroundWavUploader::removeHead(const QString &status)
{
    const QString stamp = m_queue.first().stamp.toString();
    m_queue.removeFirst();
    save();
    Q_EMIT itemSettled(stamp, status);
}

// Returns nothing on success and a readable reason otherwise, so callers decide whether to log it.
// The library is looked up per owner; with no lookup, or no library open for that uid, nothing is
// written.
std::optional<QString> BackgroundWavUploader::writeStatus(const QString &uid, const DocumentWrite &write)
{
    store::Library *library = m_libraries ? m_libraries(uid) : nullptr;
    if (!library)
        return QStringLiteral("the library of %1 is not open (signed out)").arg(uid);
    try {
        library->write({write});
    } catch (...) {
        return describeFailure(std::current_exception());
    }
    return std::nullopt;
}

QCoro::Task<> BackgroundWavUploader::wait(std::chrono::milliseconds duration)
{
    // The timer belongs to this frame, not to the uploader: it fires even when the uploader
    // is gone, and the pass then sees that and ends.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(duration);
    co_await timer;
}

// Logs the path on every save and load.
QString BackgroundWavUploader::queueFile()
{
    info(QStringLiteral("[uploader] queue file at: ") + m_file.path());
    return m_file.path();
}

// A failed save is logged, not thrown, so the in-memory queue keeps working even when the disk
// copy is stale.
void BackgroundWavUploader::save()
{
    queueFile();
    try {
        m_file.write(m_queue);
        info(QStringLiteral("[uploader] saved queue to disk (") + lines::n(m_queue.size()) + QStringLiteral(" items)"));
    } catch (...) {
        warn(QStringLiteral("[uploader][WARN] save queue failed: ") + describeException(std::current_exception()));
    }
}

void BackgroundWavUploader::load()
{
    queueFile();
    if (!m_file.exists()) {
        info(QStringLiteral("[uploader] no existing queue file"));
        return;
    }
    // The in-memory queue is replaced by what is read, after filtering.
    UploadQueueFile::Contents contents = m_file.read();
    // The file is outside input: an entry sends the uploader to read a file into the user's
    // storage and then delete it, so only recordings of the recorder's own folder are taken.
    const qsizetype read = contents.items.size();
    m_queue.clear();
    // Items are filtered even when the read also reports an error.
    for (UploadQueueItem &item : contents.items) {
        if (liesInside(item.wavPath, m_recordingsDirectory))
            m_queue.append(std::move(item));
        else
            warn(QStringLiteral("[uploader][WARN] dropped a queue entry outside the recordings folder: ") + item.wavPath);
    }
    if (contents.error)
        warn(QStringLiteral("[uploader][WARN] load queue failed: ") + *contents.error);
    else
        info(QStringLiteral("[uploader] loaded ") + lines::n(m_queue.size()) + QStringLiteral(" queued items"));
    // Rewrites the file only when entries were dropped, so the disk copy then holds only the
    // accepted ones.
    if (m_queue.size() != read)
        save();
}

} // namespace nolv::upload
