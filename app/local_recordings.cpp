/*
 * Serves local mode's recordings from one folder, found by the storage paths that transcripts
 * name. Every lookup goes through recorder::localRecordingFile, so a path the folder does not hold
 * surfaces as a CloudError "object-not-found". Finished recordings take their local name and are
 * queued on the MP3 converter. When a conversion ends, dropOrphan deletes the MP3 if its source
 * recording is gone by then.
 */
#include "local_recordings.h"

#include "app_log.h"
#include "cloud/auth/user.h"
#include "cloud/cloud_error.h"
#include "cloud/model/paths.h"
#include "recorder/local_recordings.h"
#include "retranscribe/off_thread.h"

#include <QFile>
#include <QFileInfo>

namespace nolv::app {
namespace {

// Used by both url() and the re-transcriber's download, so both report a missing recording the
// same way.
cloud::CloudError notHere(const QString &storagePath)
{
    return cloud::CloudError(QStringLiteral("object-not-found"), QStringLiteral("No recording %1 on this computer").arg(storagePath));
}

// Free coroutines with value parameters: the functions that start them may be copied or go
// away while they wait.
QCoro::Task<QUrl> fileUrl(QString directory, QString storagePath)
{
    const std::optional<QString> file = recorder::localRecordingFile(directory, storagePath);
    if (!file)
        throw notHere(storagePath);
    co_return QUrl::fromLocalFile(*file);
}

QCoro::Task<qint64> copyOf(QString directory, QString storagePath, QString localFile)
{
    // The lookup and the copy both run on the worker thread, so a recording deleted in the
    // meantime still throws notHere there. The lambda holds its own copies of the strings for that
    // thread.
    std::function<qint64()> copy = [directory, storagePath, localFile] {
        const std::optional<QString> file = recorder::localRecordingFile(directory, storagePath);
        if (!file)
            throw notHere(storagePath);
        // QFile::copy writes a temporary file and renames it: the copy appears whole or not at all.
        QFile source(*file);
        // QFile::copy does not overwrite, so an existing localFile makes this throw "unknown".
        if (!source.copy(localFile))
            throw cloud::CloudError(QStringLiteral("unknown"), QStringLiteral("Cannot copy %1: %2").arg(*file, source.errorString()));
        // The size read back from the copy is the download's result.
        return QFileInfo(localFile).size();
    };
    co_return co_await retranscribe::detail::offThread(std::move(copy));
}

QCoro::Task<bool> isHere(QString directory, QString storagePath)
{
    // Never throws: a missing recording only yields false.
    co_return recorder::localRecordingFile(directory, storagePath).has_value();
}

} // namespace

// m_converter is built from m_directory, so m_directory must stay declared before it.
LocalRecordings::LocalRecordings(QString directory)
    : m_directory(std::move(directory))
    , m_converter(m_directory)
{
    // The converter is the connection's context, so the lambda goes when the converter, a member
    // of this object, is destroyed.
    QObject::connect(&m_converter, &converter::LocalMp3Converter::converted, &m_converter,
                     [this](const QString &stamp, const QString &mp3Path) { dropOrphan(stamp, mp3Path); });
}

void LocalRecordings::convertWaiting()
{
    // Logs only when the scan queued at least one recording.
    if (const int queued = m_converter.scan(); queued > 0)
        qCInfo(lcApp).noquote() << QStringLiteral("[app] %1 recording(s) waiting for their MP3").arg(queued);
}

session::RecordingHandOff LocalRecordings::handOff()
{
    return [this](const session::FinishedRecording &recording) {
        // Captures this, so this object must outlive every hand-off it returns.
        m_converter.enqueue(recorder::keepAsLocalRecording(recording.wavPath, m_directory, recording.stamp));
    };
}

QCoro::Task<QUrl> LocalRecordings::url(QString storagePath) const
{
    // The directory is passed by value, so the returned task does not refer to this object.
    return fileUrl(m_directory, std::move(storagePath));
}

retranscribe::RecordingAccess LocalRecordings::access() const
{
    retranscribe::RecordingAccess access;
    access.download = [directory = m_directory](QString path, QString localFile) {
        return copyOf(directory, std::move(path), std::move(localFile));
    };
    access.exists = [directory = m_directory](QString path) { return isHere(directory, std::move(path)); };
    return access;
}

void LocalRecordings::remove(const QStringList &storagePaths) const
{
    for (const QString &path : storagePaths) {
        for (const QString &file : recorder::localFilesOf(m_directory, path)) {
            // A file already gone is skipped. One that cannot be deleted is only logged, and the
            // remaining files are still deleted.
            if (QFileInfo::exists(file) && !QFile::remove(file))
                qCWarning(lcApp).noquote() << "[app] could not delete the recording file" << file;
        }
    }
}

void LocalRecordings::dropOrphan(const QString &stamp, const QString &mp3Path) const
{
    const std::optional<cloud::model::RecordingStamp> parsed = cloud::model::RecordingStamp::parse(stamp);
    // An unparsable stamp leaves the MP3 in place.
    if (!parsed)
        return;
    // The source path is built for the local profile's uid.
    const QString source = cloud::model::sourceRecordingPath(QString::fromLatin1(cloud::kLocalProfileUid), *parsed);
    if (!recorder::localRecordingFile(m_directory, source))
        QFile::remove(mp3Path);
}

} // namespace nolv::app
