#include "recorder/local_recordings.h"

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

std::optional<RecordingStamp> stampOfLocalSourceRecording(const QString &fileName)
{
    static const QLatin1String prefix("rec_"), suffix(".wav");
    if (!fileName.startsWith(prefix) || !fileName.endsWith(suffix))
        return std::nullopt;
    const QStringView digits = QStringView(fileName).sliced(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    // parse() trims white space; a name with spaces around its digits is not ours.
    if (digits.isEmpty() || digits.front().isSpace() || digits.back().isSpace())
        return std::nullopt;
    return RecordingStamp::parse(digits);
}

} // namespace nolv::recorder
