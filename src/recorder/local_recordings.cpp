/*
 * Maps recording stamps to file names in the local recordings folder and back, and maps cloud
 * storage paths to the local files that may hold them. Names are built only from a stamp's string
 * form. stampOfName rejects any name whose middle part RecordingStamp::parse does not accept as it
 * stands. keepAsLocalRecording gives a finished recorder file its rec_ name without overwriting
 * anything.
 */
#include "recorder/local_recordings.h"

#include "recorder/pcm_wav_recorder.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

namespace nolv::recorder {

using cloud::model::RecordingStamp;

QString localSourceRecordingPath(const QString &directory, const RecordingStamp &stamp)
{
    return directory + QStringLiteral("/rec_") + stamp.toString() + QStringLiteral(".wav");
}

QString localConvertedRecordingPath(const QString &directory, const RecordingStamp &stamp)
{
    return directory + QStringLiteral("/rec_") + stamp.toString() + QStringLiteral(".mp3");
}

Q_DECLARE_LOGGING_CATEGORY(lcRecorder) // pcm_wav_recorder.cpp

namespace {

// The stamp of "rec_<stamp><suffix>"; none for any other name.
std::optional<RecordingStamp> stampOfName(const QString &fileName, QLatin1String suffix)
{
    static const QLatin1String prefix("rec_");
    if (!fileName.startsWith(prefix) || !fileName.endsWith(suffix))
        return std::nullopt;
    // Keeps what lies between the prefix and the suffix, so "rec_123.wav" gives "123". The name
    // "rec_.wav" leaves an empty view, which is rejected next.
    const QStringView digits = QStringView(fileName).sliced(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    // parse() trims white space; a name with spaces around its digits is not ours.
    if (digits.isEmpty() || digits.front().isSpace() || digits.back().isSpace())
        return std::nullopt;
    return RecordingStamp::parse(digits);
}

} // namespace

std::optional<RecordingStamp> stampOfLocalSourceRecording(const QString &fileName)
{
    return stampOfName(fileName, QLatin1String(".wav"));
}

QStringList localFilesOf(const QString &directory, const QString &storagePath)
{
    const QStringList parts = storagePath.split(u'/');
    // Only a path of exactly four segments qualifies: users, a non-empty uid, a kind, and a file
    // name. The uid is checked but never used.
    if (parts.size() != 4 || parts[0] != QLatin1String("users") || parts[1].isEmpty())
        return {};
    if (parts[2] == QLatin1String("recordings")) {
        if (const std::optional<RecordingStamp> stamp = stampOfName(parts[3], QLatin1String(".mp3")))
            return {localConvertedRecordingPath(directory, *stamp)};
    } else if (parts[2] == QLatin1String("recordings_src")) {
        // A source path yields two candidates in this order: the rec_ name first, then the
        // recorder's nolv_ name built from the same stamp string.
        if (const std::optional<RecordingStamp> stamp = stampOfLocalSourceRecording(parts[3]))
            return {localSourceRecordingPath(directory, *stamp), PcmWavRecorder::recordingPath(directory, stamp->toString())};
    }
    return {};
}

std::optional<QString> localRecordingFile(const QString &directory, const QString &storagePath)
{
    for (const QString &file : localFilesOf(directory, storagePath)) {
        // isFile is false for directories and for missing paths, so a folder that happens to carry
        // the name is skipped.
        if (QFileInfo(file).isFile())
            return file;
    }
    return std::nullopt;
}

QString keepAsLocalRecording(const QString &wavPath, const QString &directory, const RecordingStamp &stamp)
{
    const QString localPath = localSourceRecordingPath(directory, stamp);
    // Comparing absolute paths turns a file that already has its local name into a no-op rather
    // than a failed rename.
    if (QFileInfo(wavPath).absoluteFilePath() == QFileInfo(localPath).absoluteFilePath())
        return wavPath;
    // QFile::rename never replaces an existing file.
    if (QFile::rename(wavPath, localPath))
        return localPath;
    // The log line says whether the target exists, which tells a name clash apart from other
    // rename failures.
    qCWarning(lcRecorder).noquote() << QStringLiteral("[rec] %1 keeps its name: it cannot become %2%3")
                                           .arg(wavPath, localPath, QFileInfo::exists(localPath) ? QStringLiteral(" (that file exists)") : QString());
    return wavPath;
}

} // namespace nolv::recorder
