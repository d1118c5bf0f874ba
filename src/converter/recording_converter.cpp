/*
 * Follows users' recording status documents and turns each uploaded recording that has no MP3 into
 * one. follow() opens one listener per uid, and each added or modified document goes to
 * consider(). consider() queues it once under the key "<uid>/<stamp>" and starts drain() if no
 * drain is running. drain() takes the queue in order and awaits convert() for each entry;
 * convert() downloads the source into a temporary WAV, encodes it, uploads the MP3, fetches its
 * URL and merges both into the status document. The key stays in m_queuedOrDone after a success or
 * an unusable recording, and is dropped after any other failure so that the recording can be
 * queued again.
 */
#include "converter/recording_converter.h"

#include "cloud/cloud_error.h"
#include "cloud/firestore/firestore.h"
#include "cloud/model/paths.h"
#include "cloud/model/recording_stamp.h"
#include "cloud/model/recording_status_doc.h"
#include "cloud/storage/storage.h"
#include "converter/converter_log.h"
#include "converter/wav_to_mp3.h"
#include "core/exception.h"
#include "core/guarded_task.h"
#include "retranscribe/removed_on_exit.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>

namespace nolv::converter {
namespace {

using cloud::model::RecordingStamp;

// A uid that names one folder: document paths made from it stay under "users/".
bool isPlainId(const QString &id)
{
    // Rejects "", ".", "..", any uid holding '/' (e.g. "a/b" would add a level to the path) and
    // any uid holding a NUL character.
    return !id.isEmpty() && id != QLatin1String(".") && id != QLatin1String("..") && !id.contains(u'/') && !id.contains(QChar(0));
}

QString key(const QString &uid, const QString &stamp)
{
    // A plain uid has no '/', so the first '/' of the key always ends the uid and two users cannot
    // share a key.
    return uid + u'/' + stamp;
}

} // namespace

RecordingConverter::RecordingConverter(cloud::Firestore &firestore, cloud::Storage &storage, Options options, QObject *parent)
    : QObject(parent)
    , m_firestore(firestore)
    , m_storage(storage)
    , m_options(std::move(options))
{
}

RecordingConverter::RecordingConverter(cloud::Firestore &firestore, cloud::Storage &storage, QObject *parent)
    : RecordingConverter(firestore, storage, Options{}, parent)
{
}

RecordingConverter::~RecordingConverter() = default;

void RecordingConverter::follow(const QString &uid)
{
    // Following twice would open a second listener; a uid that is not plain is dropped without a
    // log line.
    if (m_listeners.contains(uid) || !isPlainId(uid))
        return;
    qCInfo(lcConverter).noquote() << "[converter] following the recordings of" << uid;
    // self lets the error callback check that the converter still exists before it removes the
    // listener.
    QPointer<RecordingConverter> self(this);
    m_listeners.insert(uid, m_firestore.listenQuery(
                                cloud::model::userDocPath(uid) + QStringLiteral("/recordings"), QStringLiteral("createdAt"), false,
                                [this, uid](const std::vector<cloud::DocumentChange> &changes, const cloud::QuerySnapshot &) {
                                    for (const cloud::DocumentChange &change : changes) {
                                        // Removed documents are passed over; every added or
                                        // modified one reaches consider().
                                        if (change.type != cloud::DocumentChange::Type::Removed)
                                            consider(uid, change.document.id, change.document.fields);
                                    }
                                },
                                [self, uid](const cloud::CloudError &error) {
                                    // A failed listener is forgotten, so a later follow() for the
                                    // same uid opens a new one; in local mode the user poll calls
                                    // follow() every few seconds.
                                    qCWarning(lcConverter).noquote() << "[converter] stopped following" << uid << "-" << error.message();
                                    if (self)
                                        self->m_listeners.remove(uid);
                                }));
}

void RecordingConverter::consider(const QString &uid, const QString &stamp, const cloud::FieldMap &fields)
{
    const cloud::model::RecordingStatusDoc status = cloud::model::RecordingStatusDoc::decode(fields);
    // Only documents whose status is exactly "uploaded" and that carry no mp3Path qualify. The
    // merge in convert() adds mp3Path, so the change it causes is turned away here.
    if (status.status != QLatin1String("uploaded") || status.mp3Path || m_queuedOrDone.contains(key(uid, stamp)))
        return;
    // Marked before queuing, so the same document seen again in a later snapshot is not queued
    // twice.
    m_queuedOrDone.insert(key(uid, stamp));
    m_pending.append(Pending{uid, stamp, fields});
    // A running drain() picks up entries appended while it awaits, so a second loop is never
    // started beside it.
    if (!m_draining)
        startGuarded(this, drain(), {});
}

QCoro::Task<> RecordingConverter::drain()
{
    m_draining = true;
    QPointer<RecordingConverter> self(this);
    // The converter may be destroyed during any co_await; self turns null then, and the loop stops
    // without touching members.
    while (self && !m_pending.isEmpty()) {
        // Taken out of the queue by value before the await, so the entry is kept whatever happens
        // to m_pending meanwhile.
        const Pending next = m_pending.takeFirst();
        try {
            const QString mp3Path = co_await convert(next.uid, next.stamp, next.fields);
            if (self)
                Q_EMIT converted(next.uid, next.stamp, mp3Path);
        } catch (const UnusableRecording &error) {
            // An unusable recording keeps its key in m_queuedOrDone, so it is not queued again
            // while the program runs.
            qCWarning(lcConverter).noquote() << QStringLiteral("[converter] left rec_%1 of %2 as it is: %3").arg(next.stamp, next.uid, error.message());
            if (self)
                Q_EMIT skipped(next.uid, next.stamp, error.message());
        } catch (...) {
            const QString reason = describeException(std::current_exception());
            qCWarning(lcConverter).noquote() << QStringLiteral("[converter] rec_%1 of %2 failed, tried again at its next change: %3").arg(next.stamp, next.uid, reason);
            if (self) {
                // Dropping the key lets consider() queue the recording again at the document's
                // next change.
                m_queuedOrDone.remove(key(next.uid, next.stamp));
                Q_EMIT failed(next.uid, next.stamp, reason);
            }
        }
    }
    // The flag is only reset while the object lives; otherwise it is gone with the object.
    if (self)
        m_draining = false;
}

QCoro::Task<QString> RecordingConverter::convert(QString uid, QString stamp, cloud::FieldMap statusFields)
{
    const std::optional<RecordingStamp> parsed = RecordingStamp::parse(stamp);
    // A stamp that does not parse, or a uid that is not plain, is unusable, so the recording is
    // skipped rather than retried.
    if (!parsed || !isPlainId(uid))
        throw UnusableRecording(QStringLiteral("not a recording of this application"));
    // Only the user's own source recording is ever read, whatever the document says.
    const cloud::model::RecordingStatusDoc status = cloud::model::RecordingStatusDoc::decode(statusFields);
    // A srcPath in the document is used only where ownStoragePath accepts it for this uid;
    // otherwise the standard source path built from the stamp is read.
    const std::optional<QString> own = status.srcPath ? cloud::model::ownStoragePath(uid, *status.srcPath) : std::nullopt;
    const QString srcPath = own.value_or(cloud::model::sourceRecordingPath(uid, *parsed));
    const QString mp3Path = cloud::model::convertedRecordingPath(uid, *parsed);

    const QDir temp(m_options.temporaryDirectory.isEmpty() ? QDir::tempPath() : m_options.temporaryDirectory);
    // Milliseconds since the epoch are appended, so two conversions of one stamp (e.g. one after a
    // retry) use different temporary names.
    const QString base = QStringLiteral("nolv_convert_%1_%2").arg(stamp).arg(QDateTime::currentMSecsSinceEpoch());
    const QString wav = temp.filePath(base + QStringLiteral(".wav"));
    const QString mp3 = temp.filePath(base + QStringLiteral(".mp3"));
    // Declared right after the names, so a throw from the download, the encoding or the upload
    // leaves through these guards.
    const retranscribe::detail::RemovedOnExit removeWav(wav);
    const retranscribe::detail::RemovedOnExit removeMp3(mp3);

    // The services and the bitrate are copied into locals before the first co_await, since the
    // body must not rely on the converter being alive afterwards.
    cloud::Storage &storage = m_storage;
    cloud::Firestore &firestore = m_firestore;
    const int bitrate = m_options.bitrateKbps;
    try {
        co_await storage.writeToFile(srcPath, wav);
    } catch (const cloud::CloudError &error) {
        // A missing source object is final and becomes UnusableRecording. Any other cloud error is
        // rethrown and counts as a retryable failure in drain().
        if (error.code() == QLatin1String("object-not-found"))
            throw UnusableRecording(QStringLiteral("%1 does not exist").arg(srcPath));
        throw;
    }
    const qint64 bytes = co_await encodeWavToMp3(wav, mp3, bitrate);
    // Upload, URL and merge run in this order, so the status document only gains mp3Path and
    // mp3Url once the MP3 is stored.
    co_await storage.putFile(mp3Path, mp3, QStringLiteral("audio/mpeg"));
    const QUrl url = co_await storage.downloadUrl(mp3Path);
    // Built before the co_await: GCC 12 cannot keep a braced list alive across one.
    cloud::FieldMap converted;
    converted.emplace(QStringLiteral("mp3Path"), mp3Path);
    converted.emplace(QStringLiteral("mp3Url"), url.toString());
    co_await firestore.merge(cloud::model::recordingStatusDocPath(uid, *parsed), converted);
    qCInfo(lcConverter).noquote() << QStringLiteral("[converter] rec_%1 of %2 converted: %3 bytes of MP3 at %4").arg(stamp, uid).arg(bytes).arg(mp3Path);
    co_return mp3Path;
}

} // namespace nolv::converter
