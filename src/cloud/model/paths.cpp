#include "cloud/model/paths.h"

#include <QRegularExpression>

namespace nolv::cloud::model {

QString userDocPath(const QString &uid)
{
    return QStringLiteral("users/") + uid;
}

QString transcriptionsPath(const QString &uid)
{
    return userDocPath(uid) + QStringLiteral("/transcriptions");
}

QString transcriptDocPath(const QString &uid, const QString &docId)
{
    return transcriptionsPath(uid) + u'/' + docId;
}

QString recordingStatusDocPath(const QString &uid, const QString &stamp)
{
    return userDocPath(uid) + QStringLiteral("/recordings/") + stamp;
}

QString sourceRecordingPath(const QString &uid, const QString &stamp)
{
    return userDocPath(uid) + QStringLiteral("/recordings_src/rec_") + stamp + QStringLiteral(".wav");
}

QString convertedRecordingPath(const QString &uid, const QString &stamp)
{
    return userDocPath(uid) + QStringLiteral("/recordings/rec_") + stamp + QStringLiteral(".mp3");
}

QString avatarMirrorPath(const QString &uid)
{
    return userDocPath(uid) + QStringLiteral("/profile/photo.jpg");
}

std::optional<QString> recordingStampFromPath(const QString &path)
{
    static const QRegularExpression digits(QStringLiteral("(\\d{10,})"));
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    const QRegularExpressionMatch match = digits.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

QString recordingStampFor(const QString &path, qint64 nowMs)
{
    return recordingStampFromPath(path).value_or(QString::number(nowMs));
}

RecordingCandidates recordingCandidates(const QString &uid, const QString &recordingStamp, const QString &recordingSrcPath)
{
    const QString stamp = recordingStamp.trimmed();
    const QString src = recordingSrcPath.trimmed();
    RecordingCandidates candidates;
    if (!stamp.isEmpty()) {
        candidates.converted = convertedRecordingPath(uid, stamp);
        candidates.source = src.isEmpty() ? sourceRecordingPath(uid, stamp) : src;
    } else if (!src.isEmpty()) {
        candidates.source = src;
    }
    return candidates;
}

} // namespace nolv::cloud::model
