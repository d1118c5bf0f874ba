/*
 * Runs queued re-transcription jobs, one at a time, for whoever is signed in. enqueue() and
 * bootstrap() fill m_queue and call pump(), which starts runLoop(). The loop takes the first job
 * of the signed-in user, runs it through runAndRecord() and runOne(), then removes it or keeps it
 * according to its Outcome, saves the queue file and emits jobSettled(). runOne() checks that the
 * transcript exists, marks it running, downloads the recording to a temporary file and calls
 * transcribe(), which sends the file whole or passes it to transcribeInPieces() for splitting, MP3
 * encoding and speaker relabelling. Every status and result goes through writeToLibrary(), and
 * requireOwner() runs before each request so work stops once the job's user is gone.
 */
#include "retranscribe/background_retranscriber.h"

#include "audiofile/pcm_source.h"
#include "cloud/auth/user_source.h"
#include "cloud/cloud_error.h"
#include "cloud/model/fields.h"
#include "cloud/model/paths.h"
#include "cloud/model/retx_status.h"
#include "cloud/cloud_error.h"
#include "core/exception.h"
#include "retranscribe/off_thread.h"
#include "retranscribe/recording_splitter.h"
#include "retranscribe/removed_on_exit.h"
#include "retranscribe/retranscribe_log.h"
#include "retranscribe/speaker_continuity.h"
#include "retranscribe/transcription_answer.h"
#include "store/store_error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>

#include <memory>

namespace nolv::retranscribe {
namespace {

namespace retx = cloud::model::retx;
using audiofile::PcmSource;

// Turns a retx status constant into a QString, so it can be logged and passed to
// markFirestoreStatus().
QString statusText(QLatin1StringView status)
{
    return QString(status);
}

// Any 2xx status counts as success: 200 and 204 pass, while 199 and 300 lead to serviceFailure().
bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// The library's answer to a write into a transcript that no longer exists (a status merge
// carries the precondition that it exists, the success is an update). Storage reports a
// missing object as "object-not-found", and the download turns that into a failure of its own.
bool isDeletedDocument(const std::exception_ptr &error)
{
    // Rethrows the stored exception to test its type. Only a store::StoreError whose code is
    // "not-found" gives true; every other type gives false.
    try {
        std::rethrow_exception(error);
    } catch (const store::StoreError &e) {
        return e.code() == QLatin1String("not-found");
    } catch (...) {
        return false;
    }
}

// The text carries the HTTP status and then the raw response body. For example, status 429 gives
// "... failed: 429 " followed by the body.
Exception serviceFailure(const TranscriptionClient::Answer &answer)
{
    return Exception(QStringLiteral("OpenAI failed: %1 ").arg(answer.status) + answer.body);
}

// "rec_1.wav" -> "rec_1_part03of18.mp3"
QString pieceName(const QString &name, qsizetype index, qsizetype count)
{
    // Only a dot after the first character ends the base, so a name like ".wav" keeps its whole
    // text as the base.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = dot > 0 ? name.left(dot) : name;
    // The piece number is zero-padded to as many digits as the count has. With 18 pieces the width
    // is 2, so index 2 becomes "03"; with 5 pieces there is no padding.
    const int width = int(QString::number(count).size());
    // Adding 1 to index makes piece numbers start at 1. The original extension is always replaced
    // by .mp3, because every piece is encoded as MP3.
    return QStringLiteral("%1_part%2of%3.mp3").arg(base).arg(index + 1, width, 10, QLatin1Char('0')).arg(count);
}

} // namespace

// m_client reads options.requestInactivityTimeout before options is moved into m_options. This
// works because m_client is declared before m_options, and members are initialized in declaration
// order.
BackgroundRetranscriber::BackgroundRetranscriber(cloud::UserSource &users, store::LibraryLookup libraries, RecordingAccess recordings,
                                                 QUrl transcriptionBaseUrl, QString queueDirectory, KeyProvider configuredKey,
                                                 RetranscriberOptions options, QObject *parent)
    : QObject(parent)
    , m_users(users)
    , m_libraries(std::move(libraries))
    , m_recordings(std::move(recordings))
    , m_client(std::move(transcriptionBaseUrl), options.requestInactivityTimeout)
    , m_file(std::move(queueDirectory))
    , m_configuredKey(std::move(configuredKey))
    , m_options(std::move(options))
{
    // A job that waited for its user runs when that user signs in.
    m_users.subscribeAuthState(this, [this](const std::optional<cloud::User> &user) {
        // A sign-out passes an empty user and never pumps. A sign-in before bootstrap() does
        // nothing, because the queue file is not loaded yet. pump() ignores the call while a loop
        // already runs.
        if (user && m_bootstrapped && nextRunnableJob())
            pump();
    });
}

BackgroundRetranscriber::~BackgroundRetranscriber() = default;

QString BackgroundRetranscriber::defaultQueueDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

std::optional<QString> BackgroundRetranscriber::signedInUid() const
{
    // Empty when nobody is signed in. Callers compare it with a job's uid, so in that state no job
    // ever matches.
    if (const auto user = m_users.currentUser())
        return user->uid;
    return std::nullopt;
}

// Returns the first index, in queue order, whose uid is the signed-in one; jobs of other users are
// skipped but kept. For example, with queue [A, B, A] and A signed in, the result is index 0.
std::optional<qsizetype> BackgroundRetranscriber::nextRunnableJob() const
{
    const std::optional<QString> uid = signedInUid();
    if (!uid)
        return std::nullopt;
    for (qsizetype i = 0; i < m_queue.size(); ++i) {
        if (m_queue[i].uid == *uid)
            return i;
    }
    return std::nullopt;
}

void BackgroundRetranscriber::bootstrap()
{
    // Loading the file a second time would append every stored job again.
    if (m_bootstrapped)
        return;
    RetranscribeQueueFile::Contents contents = m_file.read();
    // A partly read file still gives the jobs read before the error; the error is only logged.
    if (contents.error)
        qCInfo(lcReTx).noquote() << "[reTx] queue file only partly read: " + *contents.error;
    // The key is read once and given to every restored job. With no provider, each job gets an
    // empty string.
    const QString key = m_configuredKey ? m_configuredKey() : QString();
    for (RetranscribeJob &job : contents.jobs) {
        job.apiKey = key;
        m_queue.append(std::move(job));
    }
    // Set before pumping, so the auth callback and later calls treat the queue as loaded.
    m_bootstrapped = true;
    if (!m_queue.isEmpty()) {
        qCInfo(lcReTx).noquote() << QStringLiteral("[reTx] restored %1 queued jobs").arg(m_queue.size());
        // Pumps only when a job of the signed-in user exists; the others wait for that user's
        // sign-in callback.
        if (nextRunnableJob())
            pump();
    }
}

QCoro::Task<> BackgroundRetranscriber::enqueue(QString apiKey, QString docId, QString languageCode, QString storagePath)
{
    const std::optional<QString> uid = signedInUid();
    if (!uid)
        throw Exception(QStringLiteral("Not signed in"));
    // The queue file must read back: an id or path it would refuse never joins the queue.
    if (!isPlainId(docId) || cloud::model::ownStoragePath(*uid, storagePath) != storagePath)
        throw Exception(QStringLiteral("Cannot re-transcribe %1 from %2").arg(docId, storagePath));
    // Jobs already in the file are read before this one is saved over them.
    bootstrap();

    const QString uidValue = *uid;
    const QString queued = statusText(retx::queued);
    const std::optional<QString> noMessage;
    // The "queued" write comes before the append. If it throws, nothing is queued or saved.
    markFirestoreStatus(docId, noMessage, queued, uidValue);
    m_queue.append(RetranscribeJob{uidValue, docId, apiKey, languageCode, storagePath, QDateTime::currentMSecsSinceEpoch()});
    // saveQueue() logs a failure instead of throwing, so a job whose file write failed still runs
    // in this process.
    saveQueue();
    qCInfo(lcReTx).noquote() << QStringLiteral("[reTx] enqueued docId=%1; queue=%2").arg(docId).arg(m_queue.size());
    // Returns at once when a loop already runs. That loop still reaches this job, because it calls
    // nextRunnableJob() on every pass.
    pump();
    co_return;
}

void BackgroundRetranscriber::pump()
{
    // A second loop would run the same job at the same time.
    if (m_pumping)
        return;
    m_pumping = true;
    qCInfo(lcReTx).noquote() << QStringLiteral("[reTx] pump start; queue=%1").arg(m_queue.size());
    // The returned task is not awaited. It resumes after each of its awaits, and m_pumping stays
    // true until it ends.
    runLoop(); // runs on by itself; it never throws
}

QCoro::Task<> BackgroundRetranscriber::runLoop()
{
    // The object can be destroyed during an await; the QPointer is then null, and the loop stops
    // without touching members.
    QPointer<BackgroundRetranscriber> self(this);
    while (const std::optional<qsizetype> index = nextRunnableJob()) {
        // The job is copied, not referenced, because enqueue() may append during the await and the
        // list may reallocate.
        const RetranscribeJob job = m_queue[*index];
        const Outcome outcome = co_await runAndRecord(job);
        if (!self)
            co_return;
        if (outcome.kind == Outcome::OwnerAway) {
            // Nothing could be written for it: it runs again when its user is back.
            qCInfo(lcReTx).noquote() << QStringLiteral("[reTx] job kept until its user signs in again; docId=%1; err=%2").arg(job.docId, outcome.failure);
            // The next pass calls nextRunnableJob() again. It then finds the newly signed-in
            // user's job, if any, or ends the loop.
            continue;
        }
        // Only this loop removes jobs and enqueue() only appends: the job is still at *index.
        m_queue.removeAt(*index);
        switch (outcome.kind) {
        case Outcome::Succeeded:
            qCInfo(lcReTx).noquote() << QStringLiteral("[reTx] job removed; queue now=%1").arg(m_queue.size());
            break;
        case Outcome::Failed:
            qCInfo(lcReTx).noquote() << QStringLiteral("[reTx] job failed & removed; queue now=%1; err=%2").arg(m_queue.size()).arg(outcome.failure);
            break;
        case Outcome::Deleted:
            qCInfo(lcReTx).noquote() << QStringLiteral("[reTx] transcript deleted; job dropped docId=%1; queue now=%2").arg(job.docId).arg(m_queue.size());
            break;
        case Outcome::OwnerAway:
            break;
        }
        // Saved after every settled job, so a restart does not run that job again.
        saveQueue();
        // The signal is sent after the removal and the save, so a listener already sees the
        // shorter queue.
        Q_EMIT jobSettled(job.docId, outcome.status());
    }
    m_pumping = false;
    qCInfo(lcReTx).noquote() << "[reTx] pump idle";
    Q_EMIT pumpIdle();
}

QString BackgroundRetranscriber::Outcome::status() const
{
    // OwnerAway has no status text, because such a job never settles and is never emitted.
    switch (kind) {
    case Succeeded:
        return statusText(retx::succeeded);
    case Failed:
        return statusText(retx::failed);
    case Deleted:
        return QStringLiteral("deleted");
    case OwnerAway:
        break;
    }
    return QString();
}

QCoro::Task<BackgroundRetranscriber::Outcome> BackgroundRetranscriber::runAndRecord(RetranscribeJob job)
{
    QPointer<BackgroundRetranscriber> self(this);
    std::exception_ptr error;
    try {
        co_await runOne(job);
    } catch (...) {
        // Every exception is kept, so the outcome is decided below in one place.
        error = std::current_exception();
    }
    // (A re-transcriber that is gone ends its loop without looking at the outcome.)
    if (!error || !self)
        co_return Outcome{Outcome::Succeeded, {}};
    // A transcript deleted meanwhile is left deleted: writing "failed" into it would bring it
    // back as a document holding only "reTx".
    if (isDeletedDocument(error))
        co_return Outcome{Outcome::Deleted, {}};
    // Computed before the sign-in check, so an OwnerAway outcome also carries the text for the
    // log.
    const QString failure = describeException(error);
    // The user's library is no longer reachable, so nothing is written and the job stays queued.
    if (signedInUid() != job.uid)
        co_return Outcome{Outcome::OwnerAway, failure};

    try {
        const QString failed = statusText(retx::failed);
        // Writes "failed" and the failure text into the document. This write can itself fail,
        // which the handler below sorts by cause.
        markFirestoreStatus(job.docId, failure, failed, job.uid);
    } catch (...) {
        error = std::current_exception();
        if (!self)
            co_return Outcome{Outcome::Failed, failure};
        if (isDeletedDocument(error))
            co_return Outcome{Outcome::Deleted, {}};
        // Its user signed out while the failure was written: the job stays for them, so that
        // its document does not read "running" for good.
        if (signedInUid() != job.uid)
            co_return Outcome{Outcome::OwnerAway, failure};
        // The loop goes on: a job whose failure cannot be recorded must not stop the others.
        qCWarning(lcReTx).noquote() << "[reTx] could not mark the job failed: " + describeException(error);
    }
    // Reached both after a recorded failure and after one that could not be recorded.
    co_return Outcome{Outcome::Failed, failure};
}

void BackgroundRetranscriber::requireOwner(const RetranscribeJob &job) const
{
    // The answer could be written nowhere: the job waits for its user instead of paying for a
    // request whose result would be lost.
    if (signedInUid() != job.uid)
        throw Exception(QStringLiteral("Not signed in"));
}

QCoro::Task<> BackgroundRetranscriber::runOne(RetranscribeJob job)
{
    // The log line shows the uid and storage path, but never the key.
    qCInfo(lcReTx).noquote() << "[reTx] START job docId=" + job.docId + " uid=" + job.uid + " path=" + job.storagePath;
    const QString running = statusText(retx::running);
    const std::optional<QString> noMessage;
    // The transcript as this computer holds it: a job whose transcript is gone ends here.
    if (!libraryOf(job.uid).fields(job.docId))
        throw store::StoreError(QStringLiteral("not-found"), QStringLiteral("No transcript ") + job.docId);
    // "running" is written only after the transcript is found, so this write never lands on a
    // deleted document.
    markFirestoreStatus(job.docId, noMessage, running, job.uid);

    // An empty option means the system's temporary directory.
    const QString directory = m_options.temporaryDirectory.isEmpty() ? QDir::tempPath() : m_options.temporaryDirectory;
    // The name is "retrx_<docId>_<epoch ms>", so two runs of the same job get different files.
    const QString localFile = directory + QStringLiteral("/retrx_") + job.docId + u'_' + QString::number(QDateTime::currentMSecsSinceEpoch());
    // The download is removed after the job, whatever its outcome.
    const detail::RemovedOnExit removeDownload(localFile);
    qint64 size = 0;
    try {
        size = co_await m_recordings.download(job.storagePath, localFile);
    } catch (const cloud::CloudError &error) {
        // Only a CloudError becomes a plain Exception carrying the download message; other
        // exception types pass on unchanged.
        throw Exception(QStringLiteral("Download failed: ") + error.message());
    }

    // The name and content type come from the storage path, because the temporary file has no
    // extension.
    const QString name = TranscriptionRequest::fileNameOf(job.storagePath);
    const QString mime = TranscriptionRequest::contentTypeFor(name);
    qCInfo(lcReTx).noquote() << QStringLiteral("[reTx] file ready name=%1 bytes=%2 mime=%3").arg(name).arg(size).arg(mime);

    const QList<TranscriptRow> rows = co_await transcribe(job, localFile, name, mime, size);

    qCInfo(lcReTx).noquote() << QStringLiteral("[reTx] writing %1 segments to Firestore for %2").arg(rows.size()).arg(job.docId);
    // After this write the job counts as succeeded. If it throws, runAndRecord() records the job
    // as failed or deleted.
    writeToLibrary(job.uid, cloud::model::reTxSucceededWrite(job.uid, job.docId, rows));
    qCInfo(lcReTx).noquote() << "[reTx] DONE docId=" + job.docId;
}

QCoro::Task<QList<TranscriptRow>> BackgroundRetranscriber::transcribe(RetranscribeJob job, QString localFile, QString name, QString mime,
                                                                     qint64 size)
{
    // A recording this code can read and that is too long or too large for one request goes
    // in pieces; anything else goes whole, as it is.
    std::optional<qint64> durationMs;
    // The duration is read on a worker thread. Only AudioFileError is caught; it leaves durationMs
    // empty, so the file goes whole.
    try {
        std::function<qint64()> probe = [localFile] { return audiofile::openPcmSource(localFile)->durationMs(); };
        durationMs = co_await detail::offThread(std::move(probe));
    } catch (const audiofile::AudioFileError &error) {
        qCInfo(lcReTx).noquote() << "[reTx] recording not decoded here, sent as it is: " + error.message();
    }
    // For example, with a piece limit of 600000 ms, a 900000 ms recording is split. A file that
    // cannot be decoded here is never split, whatever its size.
    if (durationMs && (*durationMs > m_options.pieceLimitMs || size > m_options.maxFileBytes))
        co_return co_await transcribeInPieces(job, localFile, name);

    // Checked right before the request, so nothing is paid for once the user has gone.
    requireOwner(job);
    // This request names the file on disk and leaves the in-memory bytes empty; the piece requests
    // do the reverse.
    TranscriptionRequest request{job.apiKey, job.languageCode, name, mime, localFile, {}, size, {}};
    const TranscriptionClient::Answer answer = co_await m_client.send(request);
    if (!isSuccess(answer.status))
        throw serviceFailure(answer);
    const nlohmann::json segments = segmentsOfAnswer(answer.body);
    // An answer without segments and segments that give no rows produce different error texts.
    if (segments.empty())
        throw Exception(QStringLiteral("No segments returned"));
    QList<TranscriptRow> rows = rowsOfSegments(segments);
    if (rows.isEmpty())
        throw Exception(QStringLiteral("Parsed empty rows"));
    co_return rows;
}

QCoro::Task<QList<TranscriptRow>> BackgroundRetranscriber::transcribeInPieces(RetranscribeJob job, QString localFile, QString name)
{
    const int bitrate = m_options.pieceBitrateKbps;
    // Every piece must also fit the service's size limit.
    const qint64 fittingMs = m_options.maxFileBytes * 8 / bitrate * 95 / 100;
    SplitOptions split;
    // The smaller of the time limit and the length derived from the size bounds every piece.
    split.maxPieceMs = std::min(m_options.pieceLimitMs, fittingMs);

    // A shared_ptr lets the planning, encoding and clipping lambdas all hold the same decoded
    // source across awaits.
    std::function<std::shared_ptr<PcmSource>()> open = [localFile] { return std::shared_ptr<PcmSource>(audiofile::openPcmSource(localFile)); };
    const std::shared_ptr<PcmSource> source = co_await detail::offThread(std::move(open));
    std::function<QList<PieceSpan>()> plan = [source, split] { return planPieces(*source, split); };
    const QList<PieceSpan> pieces = co_await detail::offThread(std::move(plan));
    qCInfo(lcReTx).noquote() << QStringLiteral("[reTx] long recording: %1 ms in %2 pieces of at most %3 ms")
                                    .arg(source->durationMs())
                                    .arg(pieces.size())
                                    .arg(split.maxPieceMs);

    // One SpeakerContinuity spans all pieces, so labels found in earlier pieces carry into later
    // ones.
    SpeakerContinuity speakers;
    QList<TranscriptRow> rows;
    // Kept apart from rows, so a recording of silence and one whose segments parse to nothing give
    // different errors.
    bool anySegments = false;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const PieceSpan span = pieces[i];
        // The piece's start on the recording's timeline. For example, a piece starting at 600000
        // ms turns a row at 1500 ms into 601500 ms.
        const qint64 offsetMs = source->msAtFrame(span.startFrame);
        std::function<QByteArray()> encode = [source, span, bitrate] { return encodePiece(*source, span, bitrate); };
        // Each encode is awaited before the next piece, so only one piece is encoded at a time.
        const QByteArray mp3 = co_await detail::offThread(std::move(encode));
        const QString piece = pieceName(name, i, pieces.size());
        qCInfo(lcReTx).noquote() << QStringLiteral("[reTx] piece %1/%2 from=%3ms to=%4ms")
                                        .arg(i + 1)
                                        .arg(pieces.size())
                                        .arg(offsetMs)
                                        .arg(source->msAtFrame(span.endFrame));
        qCInfo(lcReTx).noquote() << QStringLiteral("[reTx] file ready name=%1 bytes=%2 mime=audio/mpeg").arg(piece).arg(mp3.size());

        // Checked before every piece, so a sign-out stops the job between pieces.
        requireOwner(job);
        // Sends the MP3 bytes from memory, with the reference clips of the speakers known so far.
        TranscriptionRequest request{job.apiKey, job.languageCode, piece, QStringLiteral("audio/mpeg"), {}, mp3, mp3.size(), speakers.knownSpeakers()};
        const TranscriptionClient::Answer answer = co_await m_client.send(request);
        if (!isSuccess(answer.status))
            throw serviceFailure(answer);
        const nlohmann::json segments = segmentsOfAnswer(answer.body);
        if (segments.empty()) {
            // A quiet stretch: nothing was said in this piece.
            qCInfo(lcReTx).noquote() << QStringLiteral("[reTx] piece %1/%2: no segments").arg(i + 1).arg(pieces.size());
            // A piece with no segments is skipped rather than failing the job.
            continue;
        }
        anySegments = true;
        QList<TranscriptRow> pieceRows = rowsOfSegments(segments);
        for (TranscriptRow &row : pieceRows) {
            row.startMs += offsetMs;
            row.endMs += offsetMs;
        }
        // Relabelled after the shift, so the clips asked for below carry times on the recording's
        // timeline, which clipDataUrl() cuts from the same source.
        pieceRows = speakers.relabel(std::move(pieceRows));
        // Clips of newly heard speakers become references, so the next piece's request carries
        // them.
        for (const SpeakerContinuity::Clip &clip : speakers.clipsWanted(pieceRows)) {
            std::function<QByteArray()> cut = [source, clip, bitrate] { return clipDataUrl(*source, clip.startMs, clip.endMs, bitrate); };
            QByteArray dataUrl = co_await detail::offThread(std::move(cut));
            speakers.addReference(clip.label, std::move(dataUrl));
        }
        rows += pieceRows;
    }
    if (!anySegments)
        throw Exception(QStringLiteral("No segments returned"));
    if (rows.isEmpty())
        throw Exception(QStringLiteral("Parsed empty rows"));
    co_return rows;
}

void BackgroundRetranscriber::markFirestoreStatus(const QString &docId, const std::optional<QString> &message, const QString &status,
                                                  const QString &uid)
{
    qCInfo(lcReTx).noquote() << "[reTx] status " + status + " (doc=" + docId + ") msg=" + message.value_or(QStringLiteral("-"));
    // status is compared with the retx constants. Anything other than queued or running is written
    // as failed, and an absent message becomes an empty string.
    if (status == retx::queued)
        writeToLibrary(uid, cloud::model::reTxQueuedWrite(uid, docId));
    else if (status == retx::running)
        writeToLibrary(uid, cloud::model::reTxRunningWrite(uid, docId));
    else
        writeToLibrary(uid, cloud::model::reTxFailedWrite(uid, docId, message.value_or(QString())));
}

store::Library &BackgroundRetranscriber::libraryOf(const QString &uid) const
{
    // A missing lookup function and a null result both mean the library is not open.
    store::Library *library = m_libraries ? m_libraries(uid) : nullptr;
    if (!library)
        throw Exception(QStringLiteral("Not signed in"));
    return *library;
}

void BackgroundRetranscriber::writeToLibrary(const QString &uid, const cloud::model::DocumentWrite &write)
{
    // Each call writes one document write as a one-item batch.
    libraryOf(uid).write({write});
}

void BackgroundRetranscriber::saveQueue()
{
    // Only std::exception is caught and logged. A queue that cannot be saved stops neither the
    // loop nor enqueue(), but a restart then reads the older file.
    try {
        m_file.write(m_queue);
    } catch (const std::exception &) {
        qCWarning(lcReTx).noquote() << "[reTx] could not save the queue file: " + describeException(std::current_exception());
    }
}

} // namespace nolv::retranscribe
