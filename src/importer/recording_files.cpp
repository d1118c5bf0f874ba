/*
 * Moves one recording's WAV and MP3 into the recordings folder. Each file is downloaded under a
 * hidden ".import-" name, and the code checks whether the final names under a stamp are free or
 * already hold the same bytes. It then renames the downloads into place without replacing
 * anything. setDownloaded() must follow each finished download before fitAt() or placeAt() take
 * that kind into account. The destructor deletes whatever download was not renamed away.
 */
#include "importer/recording_files.h"

#include "core/exception.h"
#include "recorder/local_recordings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace nolv::importer {

using cloud::model::RecordingStamp;

namespace {
constexpr auto kLeftoverPattern = ".import-*";
constexpr RecordingFiles::Kind kKinds[] = {RecordingFiles::Kind::Wav, RecordingFiles::Kind::Mp3};
// Files are compared one mebibyte at a time, so a large WAV is never read whole into memory.
constexpr qint64 kCompareChunk = 1 << 20;
} // namespace

RecordingFiles::RecordingFiles(QString directory, RecordingStamp stamp)
    : m_directory(std::move(directory))
    , m_stamp(std::move(stamp))
{
}

RecordingFiles::~RecordingFiles()
{
    // A download already renamed into place is gone from its hidden path, so only the unplaced
    // ones are removed here.
    for (const Kind kind : kKinds)
        QFile::remove(downloadPath(kind));
}

QString RecordingFiles::downloadPath(Kind kind) const
{
    return m_directory + QStringLiteral("/.import-") + QFileInfo(finalPath(kind, m_stamp)).fileName();
}

void RecordingFiles::setDownloaded(Kind kind)
{
    m_downloaded[int(kind)] = true;
}

QString RecordingFiles::finalPath(Kind kind, const RecordingStamp &stamp) const
{
    return kind == Kind::Wav ? recorder::localSourceRecordingPath(m_directory, stamp)
                             : recorder::localConvertedRecordingPath(m_directory, stamp);
}

bool RecordingFiles::fitAt(const RecordingStamp &stamp) const
{
    for (const Kind kind : kKinds) {
        const QString there = finalPath(kind, stamp);
        if (!QFileInfo::exists(there))
            continue;
        // An existing final file with no download of its kind, or with other bytes, belongs to
        // another recording, so the stamp is refused.
        if (!m_downloaded[int(kind)] || !sameContent(downloadPath(kind), there))
            return false;
        // Wav comes first in kKinds, so once the WAV matches, the MP3 beside it is never compared.
        if (kind == Kind::Wav)
            return true;
    }
    return true;
}

int RecordingFiles::placeAt(const RecordingStamp &stamp)
{
    int written = 0;
    for (const Kind kind : kKinds) {
        if (!m_downloaded[int(kind)])
            continue;
        const QString there = finalPath(kind, stamp);
        // QFile::rename never replaces a file: one already there (placed by an earlier run, or
        // the converter's MP3 of the same WAV) stays, and the download goes.
        if (QFile::rename(downloadPath(kind), there))
            ++written;
        else if (!QFileInfo::exists(there))
            throw Exception(QStringLiteral("cannot move %1 to %2").arg(downloadPath(kind), there));
    }
    return written;
}

void RecordingFiles::removeLeftovers(const QString &directory)
{
    const QDir folder(directory);
    // QDir::Hidden is needed because the leftover names start with a dot.
    for (const QString &name : folder.entryList({QString::fromLatin1(kLeftoverPattern)}, QDir::Files | QDir::Hidden))
        QFile::remove(folder.filePath(name));
}

bool sameContent(const QString &a, const QString &b)
{
    QFile first(a), second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) || first.size() != second.size())
        return false;
    while (!first.atEnd()) {
        const QByteArray chunk = first.read(kCompareChunk);
        if (chunk.isEmpty() || chunk != second.read(kCompareChunk))
            return false;
    }
    return true;
}

} // namespace nolv::importer
