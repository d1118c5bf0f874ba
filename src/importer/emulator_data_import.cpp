/*
 * Copies each given account's recordings and transcripts from the emulator clients into the one
 * local library. run() locks the recordings folder and clears leftovers, then importAccount()
 * handles each account: it gathers recordings from status documents and from the stamps
 * transcripts name, imports every recording, then imports the transcripts. Each recording or page
 * of transcripts is stored in one applyRemote call together with its meta notes, and anything
 * already noted is skipped, which lets a failed run be repeated. m_report accumulates counts
 * across all accounts and ends up as the value of the done note.
 */
#include "importer/emulator_data_import.h"

#include "cloud/auth/user.h"
#include "cloud/cloud_error.h"
#include "cloud/firestore/firestore.h"
#include "cloud/model/fields.h"
#include "cloud/model/paths.h"
#include "cloud/storage/storage.h"
#include "core/document_id.h"
#include "core/exception.h"
#include "importer/collection_pages.h"
#include "importer/import_notes.h"
#include "importer/importer_log.h"
#include "importer/recording_files.h"
#include "store/library.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>

namespace nolv::importer {

namespace model = cloud::model;
using model::RecordingStamp;

namespace {

// Progress is logged every 25 recordings and once at the last; for example, 60 recordings log at
// 25, 50 and 60.
constexpr int kProgressEvery = 25;

QString localUid()
{
    return QString::fromLatin1(cloud::kLocalProfileUid);
}

// Reads the stamp text as epoch milliseconds and adds one, so 1000 becomes 1001; text that is not
// a number, or the largest qint64, cannot move on and throws.
RecordingStamp nextStamp(const RecordingStamp &stamp)
{
    bool ok = false;
    const qint64 ms = stamp.toString().toLongLong(&ok);
    if (!ok || ms == std::numeric_limits<qint64>::max())
        throw Exception(QStringLiteral("no free stamp after %1").arg(stamp.toString()));
    return RecordingStamp::fromEpochMs(ms + 1);
}

// The recording a transcript names: its "recordingStamp", else the stamp in the name of its
// "recordingSrcPath" when that is one of the account's own objects.
std::optional<RecordingStamp> referencedStamp(const QString &uid, const cloud::FieldMap &fields)
{
    if (const auto stamp = RecordingStamp::parse(cloud::fieldOf(fields, model::transcript::recordingStamp).toString()))
        return stamp;
    if (const auto path = model::ownStoragePath(uid, cloud::fieldOf(fields, model::transcript::recordingSrcPath).toString()))
        return RecordingStamp::fromFilePath(*path);
    return std::nullopt;
}

// Builds the existing document handed to applyRemote, under a local path and the id chosen here.
cloud::Document localDocument(const QString &path, const QString &id, cloud::FieldMap fields)
{
    cloud::Document document;
    document.id = id;
    document.path = path;
    document.exists = true;
    document.fields = std::move(fields);
    return document;
}

} // namespace

// The finish time is taken when this is called, which run() does once, after the last account.
QByteArray ImportReport::toJson() const
{
    const QJsonObject object{{QStringLiteral("finishedAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
                             {QStringLiteral("accounts"), accounts},
                             {QStringLiteral("transcripts"), transcripts},
                             {QStringLiteral("transcriptsRenamed"), transcriptsRenamed},
                             {QStringLiteral("recordings"), recordings},
                             {QStringLiteral("recordingsRestamped"), recordingsRestamped},
                             {QStringLiteral("files"), files},
                             {QStringLiteral("skipped"), skipped}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

EmulatorDataImport::EmulatorDataImport(cloud::Firestore &firestore, cloud::Storage &storage, store::Library &library, Options options)
    : m_firestore(firestore)
    , m_storage(storage)
    , m_library(library)
    , m_options(std::move(options))
{
}

QCoro::Task<ImportReport> EmulatorDataImport::run(QStringList uids)
{
    const QString folder = m_options.recordingsDirectory;
    if (!QDir().mkpath(folder))
        throw Exception(QStringLiteral("cannot make the recordings folder %1").arg(folder));
    // One import at a time: the files of a recording wait in the folder under fixed names.
    // A lock of a process that died is taken over; a long import never counts as stale.
    QLockFile lock(folder + QStringLiteral("/.nolv-import.lock"));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0))
        throw Exception(QStringLiteral("another import into %1 is running").arg(folder));
    // Leftover download files are removed only once the lock is held, so no other run's files in
    // progress can be touched.
    RecordingFiles::removeLeftovers(folder);

    // The report counts only this run, so it is reset even when this object has run before.
    m_report = {};
    for (const QString &uid : std::as_const(uids))
        co_await importAccount(uid);
    // The done note is written only after every account succeeded; a throw earlier leaves it
    // unset.
    m_library.setMetaValue(QString::fromLatin1(notes::kDone), m_report.toJson());
    co_return ImportReport(m_report);
}

QCoro::Task<> EmulatorDataImport::importAccount(QString uid)
{
    Recordings recordings;
    co_await readStatusDocuments(uid, &recordings);
    // This first pass also counts the transcripts, so the later storing pass can log progress as N
    // of that total.
    const int transcripts = co_await readRecordingReferences(uid, &recordings);
    qCInfo(lcImporter).noquote() << QStringLiteral("[import] account %1: %2 transcripts, %3 recordings").arg(uid).arg(transcripts).arg(recordings.size());

    // Moves are kept per account, so one account's moved stamps never rehome another account's
    // documents.
    m_moves.clear();
    int done = 0;
    for (const Recording &recording : std::as_const(recordings)) {
        co_await importRecording(uid, recording);
        if (++done % kProgressEvery == 0 || done == recordings.size())
            qCInfo(lcImporter).noquote() << QStringLiteral("[import] account %1: recordings %2 of %3").arg(uid).arg(done).arg(recordings.size());
    }
    // Transcripts come after every recording, so m_moves already holds each moved stamp a
    // transcript may name when it is rehomed.
    co_await importTranscripts(uid, transcripts);
    ++m_report.accounts;
}

QCoro::Task<> EmulatorDataImport::readStatusDocuments(QString uid, Recordings *recordings)
{
    CollectionPages pages(m_firestore, model::userDocPath(uid) + QStringLiteral("/recordings"), m_options.pageSize);
    for (;;) {
        const std::vector<cloud::Document> page = co_await pages.next();
        if (page.empty())
            break;
        for (const cloud::Document &document : page) {
            const std::optional<RecordingStamp> stamp = RecordingStamp::parse(document.id);
            // The id must print back exactly as it parsed; otherwise it is not taken as a
            // recording's own name and counts in skipped.
            if (!stamp || stamp->toString() != document.id) {
                qCWarning(lcImporter).noquote() << QStringLiteral("[import] %1 is not named after a recording; left behind").arg(document.path);
                ++m_report.skipped;
                continue;
            }
            recordings->insert(document.id, Recording{*stamp, document.fields});
        }
    }
}

QCoro::Task<int> EmulatorDataImport::readRecordingReferences(QString uid, Recordings *recordings)
{
    CollectionPages pages(m_firestore, model::transcriptionsPath(uid), m_options.pageSize);
    int transcripts = 0;
    for (;;) {
        const std::vector<cloud::Document> page = co_await pages.next();
        if (page.empty())
            break;
        transcripts += int(page.size());
        for (const cloud::Document &document : page) {
            const std::optional<RecordingStamp> stamp = referencedStamp(uid, document.fields);
            // A stamp that only transcripts name becomes a recording with no status; a stamp
            // already read from a status document keeps its fields.
            if (stamp && !recordings->contains(stamp->toString()))
                recordings->insert(stamp->toString(), Recording{*stamp, std::nullopt});
        }
    }
    co_return transcripts;
}

QCoro::Task<> EmulatorDataImport::importRecording(QString uid, Recording recording)
{
    const QString stamp = recording.stamp.toString();
    const QString noteKey = notes::recordingKey(uid, stamp);
    // Noted by an earlier run: nothing is downloaded again, but when the note holds a different
    // stamp the move is put back into m_moves, so this run's transcripts are still rehomed to it.
    if (const std::optional<QByteArray> noted = m_library.metaValue(noteKey)) {
        if (QString::fromUtf8(*noted) != stamp)
            m_moves.insert(stamp, QString::fromUtf8(*noted));
        co_return;
    }

    RecordingFiles files(m_options.recordingsDirectory, recording.stamp);
    const QString wavObject = model::sourceRecordingPath(uid, recording.stamp);
    const QString wavFile = files.downloadPath(RecordingFiles::Kind::Wav);
    // A missing object is not an error: download returns false and that kind simply stays
    // unmarked.
    if (co_await download(wavObject, wavFile))
        files.setDownloaded(RecordingFiles::Kind::Wav);
    const QString mp3Object = model::convertedRecordingPath(uid, recording.stamp);
    const QString mp3File = files.downloadPath(RecordingFiles::Kind::Mp3);
    if (co_await download(mp3Object, mp3File))
        files.setDownloaded(RecordingFiles::Kind::Mp3);

    // The stamp moves on a millisecond at a time until the library and the folder leave it free;
    // for example, with 1000 taken and 1001 free, the recording is stored as 1001.
    RecordingStamp here = recording.stamp;
    while (!stampFree(here, files))
        here = nextStamp(here);
    const int written = files.placeAt(here);
    if (here != recording.stamp) {
        m_moves.insert(stamp, here.toString());
        ++m_report.recordingsRestamped;
        qCWarning(lcImporter).noquote() << QStringLiteral("[import] recording %1 of account %2 is stored as %3: its stamp is taken here").arg(stamp, uid, here.toString());
    }

    std::vector<cloud::Document> documents;
    if (recording.status) {
        documents.push_back(localDocument(model::recordingStatusDocPath(localUid(), here), here.toString(),
                                          rehomedRecordingStatus(uid, *recording.status, m_moves)));
    }
    // The reverse note maps the local stamp to its source, account and stamp joined by '/', so
    // stampFree counts the stamp as taken from now on; both notes go in the same applyRemote call
    // as the status document.
    const QByteArray origin = (uid + u'/' + stamp).toUtf8();
    m_library.applyRemote(documents, {{noteKey, here.toString().toUtf8()}, {notes::stampKey(here.toString()), origin}});
    // A recording counts only when it brought a status document or at least one file; a stamp with
    // neither still gets its notes, so it is not retried.
    if (recording.status || written > 0)
        ++m_report.recordings;
    m_report.files += written;
    qCDebug(lcImporter).noquote() << QStringLiteral("[import] recording %1 of account %2: %3 files written, stamp %4 here").arg(stamp, uid).arg(written).arg(here.toString());
}

QCoro::Task<bool> EmulatorDataImport::download(QString object, QString file)
{
    bool found = true;
    try {
        co_await m_storage.writeToFile(object, file);
    } catch (const cloud::CloudError &error) {
        // Only "object-not-found" means the object is absent; any other cloud error propagates and
        // ends the run.
        if (error.code() != QLatin1String("object-not-found"))
            throw;
        found = false;
    }
    co_return found;
}

// Checked against the whole library and folder, not just this account, because all accounts share
// one library and one recordings folder.
bool EmulatorDataImport::stampFree(const RecordingStamp &stamp, const RecordingFiles &files) const
{
    const QString text = stamp.toString();
    return !m_library.metaValue(notes::stampKey(text)) && !m_library.recordingStatus(text) && m_library.transcriptIdsWithStamp(text).isEmpty()
        && files.fitAt(stamp);
}

// An id is taken when the library holds fields for it, whichever account or local session stored
// it.
bool EmulatorDataImport::idTaken(const QString &id) const
{
    return m_library.fields(id).has_value();
}

// Reads the transcripts collection a second time, now storing them; total comes from the first
// pass and feeds only the progress line.
QCoro::Task<> EmulatorDataImport::importTranscripts(QString uid, int total)
{
    CollectionPages pages(m_firestore, model::transcriptionsPath(uid), m_options.pageSize);
    int seen = 0;
    for (;;) {
        const std::vector<cloud::Document> page = co_await pages.next();
        if (page.empty())
            break;
        std::vector<cloud::Document> documents;
        QList<std::pair<QString, QByteArray>> noted;
        for (const cloud::Document &remote : page) {
            const QString key = notes::transcriptKey(uid, remote.id);
            // A transcript noted by an earlier run is left exactly as the library holds it now.
            if (m_library.metaValue(key))
                continue;
            QString id = remote.id;
            // Fresh ids are drawn until one is free; the note keeps the id used, keyed by the
            // account and the remote id.
            if (idTaken(id)) {
                do
                    id = newDocumentId();
                while (idTaken(id));
                ++m_report.transcriptsRenamed;
                qCWarning(lcImporter).noquote() << QStringLiteral("[import] transcript %1 of account %2 is stored as %3: its id is taken here").arg(remote.id, uid, id);
            }
            documents.push_back(localDocument(model::transcriptDocPath(localUid(), id), id, rehomedTranscript(uid, remote.fields, m_moves)));
            noted.append({key, id.toUtf8()});
        }
        // Each page is stored with its notes in one call, so an interruption never leaves a stored
        // transcript without its note.
        if (!documents.empty())
            m_library.applyRemote(documents, noted);
        // Only documents stored in this run are counted, while seen counts every document read,
        // noted or not.
        m_report.transcripts += int(documents.size());
        seen += int(page.size());
        qCInfo(lcImporter).noquote() << QStringLiteral("[import] account %1: transcripts %2 of %3").arg(uid).arg(seen).arg(total);
    }
}

} // namespace nolv::importer
