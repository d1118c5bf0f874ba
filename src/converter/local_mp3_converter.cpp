/*
 * Converts WAV recordings in one folder to MP3, one at a time, in the background. enqueue and scan
 * add jobs, and queue starts a single drain coroutine when none is running. drain takes jobs in
 * order, encodes each into a hidden temporary file and renames it to the final name. It emits
 * converted, skipped or failed for each job, then idle once the queue is empty. m_queuedOrSkipped
 * stops a WAV from being queued twice and stops unusable recordings from coming back. A QPointer
 * guards every step that follows an await.
 */
#include "converter/local_mp3_converter.h"

#include "converter/converter_log.h"
#include "converter/wav_to_mp3.h"
#include "core/guarded_task.h"
#include "recorder/local_recordings.h"
#include "retranscribe/removed_on_exit.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryFile>

#include <algorithm>

namespace nolv::converter {
namespace {

using cloud::model::RecordingStamp;

// Temporary files are hidden and do not end in ".mp3": nothing takes one for a recording.
QString temporaryPrefix(const QString &stamp)
{
    // For example, stamp "123" gives ".rec_123.mp3.", and QTemporaryFile replaces the trailing
    // XXXXXX with random characters. scan's ".rec_*.mp3.*" pattern finds these leftovers.
    return QStringLiteral(".rec_") + stamp + QStringLiteral(".mp3.");
}

// Encodes `wav` into a temporary file beside `mp3` and renames it to `mp3`. Returns the MP3's
// size, or 0 when `mp3` appeared meanwhile (another nolv made it; it is kept).
QCoro::Task<qint64> convertOne(QString wav, QString mp3, QString stamp, int bitrateKbps)
{
    // The temporary file sits in the MP3's own folder, so the final rename stays inside one
    // directory.
    const QString folder = QFileInfo(mp3).absolutePath();
    QString temporary;
    {
        QTemporaryFile file(folder + u'/' + temporaryPrefix(stamp) + QStringLiteral("XXXXXX"));
        // The file must outlive this block, because the encoder writes to it by name after it is
        // closed.
        file.setAutoRemove(false);
        if (!file.open())
            throw Exception(QStringLiteral("cannot write in %1: %2").arg(folder, file.errorString()));
        temporary = file.fileName();
    }
    const retranscribe::detail::RemovedOnExit removeTemporary(temporary);
    const qint64 bytes = co_await encodeWavToMp3(wav, temporary, bitrateKbps);
    // QFile::rename never replaces an existing file.
    if (!QFile::rename(temporary, mp3)) {
        // A failed rename while the MP3 exists means another nolv produced it first. Returning 0
        // keeps drain from emitting converted.
        if (QFileInfo::exists(mp3))
            co_return 0;
        throw Exception(QStringLiteral("cannot rename %1 to %2").arg(temporary, mp3));
    }
    co_return bytes;
}

} // namespace

LocalMp3Converter::LocalMp3Converter(QString directory, QObject *parent)
    : LocalMp3Converter(std::move(directory), Options{}, parent)
{
}

LocalMp3Converter::LocalMp3Converter(QString directory, Options options, QObject *parent)
    : QObject(parent)
    , m_directory(std::move(directory))
    , m_options(options)
{
}

LocalMp3Converter::~LocalMp3Converter() = default;

void LocalMp3Converter::enqueue(const RecordingStamp &stamp)
{
    queue(recorder::localSourceRecordingPath(m_directory, stamp));
}

void LocalMp3Converter::enqueue(const QString &wavPath)
{
    queue(wavPath);
}

bool LocalMp3Converter::queue(const QString &wavPath)
{
    const QFileInfo wav(wavPath);
    // Only names carrying a recording stamp are accepted; the stamp names both the MP3 and the
    // job.
    const std::optional<RecordingStamp> stamp = RecordingStamp::fromFilePath(wav.fileName());
    if (!stamp) {
        qCWarning(lcConverter).noquote() << "[converter] not a recording (no stamp in its name):" << wavPath;
        return false;
    }
    const QString mp3 = recorder::localConvertedRecordingPath(wav.absolutePath(), *stamp);
    // A WAV is refused when it is already queued, being converted, marked unusable, or already has
    // its MP3. Absolute paths make different spellings of one file compare equal.
    if (m_queuedOrSkipped.contains(wav.absoluteFilePath()) || QFileInfo::exists(mp3))
        return false;
    m_queuedOrSkipped.insert(wav.absoluteFilePath());
    m_queue.append(Job{stamp->toString(), wav.absoluteFilePath(), mp3});
    // drain sets m_draining before its first await, so later calls only append to the running
    // drain's queue.
    if (!m_draining)
        startGuarded(this, drain(), {});
    return true;
}

int LocalMp3Converter::scan()
{
    const QDir folder(m_directory);
    // Leftover temporaries older than an hour are removed. Newer ones may belong to a conversion
    // still running in another nolv.
    const QDateTime stale = QDateTime::currentDateTimeUtc().addSecs(-3600);
    const QFileInfoList leftovers = folder.entryInfoList({QStringLiteral(".rec_*.mp3.*")}, QDir::Files | QDir::Hidden);
    for (const QFileInfo &leftover : leftovers) {
        if (leftover.lastModified().toUTC() < stale)
            QFile::remove(leftover.filePath());
    }
    QList<RecordingStamp> waiting;
    for (const QString &name : folder.entryList({QStringLiteral("rec_*.wav")}, QDir::Files)) {
        const std::optional<RecordingStamp> stamp = recorder::stampOfLocalSourceRecording(name);
        // Only WAVs still lacking their MP3 are gathered. queue repeats this check and also
        // rejects ones already queued.
        if (stamp && !QFileInfo::exists(recorder::localConvertedRecordingPath(m_directory, *stamp)))
            waiting.append(*stamp);
    }
    // Oldest first: equal lengths compare as numbers.
    std::sort(waiting.begin(), waiting.end(), [](const RecordingStamp &a, const RecordingStamp &b) {
        // Length first, then text. For example "99" sorts before "100", which plain text order
        // would reverse.
        return std::pair(a.toString().size(), a.toString()) < std::pair(b.toString().size(), b.toString());
    });
    int queued = 0;
    for (const RecordingStamp &stamp : waiting)
        queued += queue(recorder::localSourceRecordingPath(m_directory, stamp)) ? 1 : 0;
    return queued;
}

QCoro::Task<> LocalMp3Converter::drain()
{
    m_draining = true;
    QPointer<LocalMp3Converter> self(this);
    const int bitrate = m_options.bitrateKbps;
    // The object may be destroyed while convertOne is suspended, so self is checked before members
    // are touched again.
    while (self && !m_queue.isEmpty()) {
        const Job job = m_queue.takeFirst();
        try {
            const qint64 bytes = co_await convertOne(job.wav, job.mp3, job.stamp, bitrate);
            if (!self)
                co_return;
            // After a success the WAV leaves the set; from then on its existing MP3 stops it from
            // being queued again.
            m_queuedOrSkipped.remove(job.wav);
            if (bytes > 0) {
                qCInfo(lcConverter).noquote() << QStringLiteral("[converter] rec_%1 converted: %2 bytes of MP3 at %3").arg(job.stamp).arg(bytes).arg(job.mp3);
                Q_EMIT converted(job.stamp, job.mp3);
            }
        } catch (const UnusableRecording &error) {
            qCWarning(lcConverter).noquote() << QStringLiteral("[converter] left %1 as it is: %2").arg(job.wav, error.message());
            if (self)
                Q_EMIT skipped(job.stamp, job.wav, error.message());
        } catch (...) {
            const QString reason = describeException(std::current_exception());
            qCWarning(lcConverter).noquote() << QStringLiteral("[converter] rec_%1 could not be converted, tried again when queued again: %2").arg(job.stamp, reason);
            if (self) {
                // Other failures release the WAV, so a later enqueue or scan tries it again.
                m_queuedOrSkipped.remove(job.wav);
                Q_EMIT failed(job.stamp, reason);
            }
        }
    }
    // After destruction nothing is touched. Otherwise the flag is cleared so the next queue call
    // starts a new drain.
    if (self) {
        m_draining = false;
        Q_EMIT idle();
    }
}

} // namespace nolv::converter
