/*
 * Builds every Firestore document path and Storage object path under a user's "users/<uid>"
 * subtree by string concatenation, with each builder reusing userDocPath so the root is spelled in
 * one place. ownStoragePath checks paths read from documents. recordingCandidates combines that
 * check with the stamp-based builders to list where a transcript's audio may be found.
 */
#include "cloud/model/paths.h"

#include <QStringList>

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

QString recordingStatusDocPath(const QString &uid, const RecordingStamp &stamp)
{
    return userDocPath(uid) + QStringLiteral("/recordings/") + stamp.toString();
}

QString sourceRecordingPath(const QString &uid, const RecordingStamp &stamp)
{
    // With uid "u1" and stamp "0123456789" this gives
    // "users/u1/recordings_src/rec_0123456789.wav".
    return userDocPath(uid) + QStringLiteral("/recordings_src/rec_") + stamp.toString() + QStringLiteral(".wav");
}

QString convertedRecordingPath(const QString &uid, const RecordingStamp &stamp)
{
    return userDocPath(uid) + QStringLiteral("/recordings/rec_") + stamp.toString() + QStringLiteral(".mp3");
}

QString avatarMirrorPath(const QString &uid)
{
    return userDocPath(uid) + QStringLiteral("/profile/photo.jpg");
}

std::optional<QString> ownStoragePath(const QString &uid, const QString &path)
{
    const QString trimmed = path.trimmed();
    const QString root = userDocPath(uid) + u'/';
    // An empty uid is refused outright; otherwise the root would be "users//" and would match
    // paths no user owns.
    if (uid.isEmpty() || !trimmed.startsWith(root))
        return std::nullopt;
    const QStringView rest = QStringView(trimmed).mid(root.size());
    // Each segment is checked, so "users/u1/../u2/x", "users/u1//x" and a bare "users/u1/" (one
    // empty segment) all give none.
    for (QStringView segment : rest.split(u'/')) {
        if (segment.isEmpty() || segment == u"." || segment == u"..")
            return std::nullopt;
    }
    // The trimmed text is returned, so spaces around the stored path never reach Storage.
    return trimmed;
}

std::optional<QString> recordingStampFromPath(const QString &path)
{
    if (const auto stamp = RecordingStamp::fromFilePath(path))
        return stamp->toString();
    return std::nullopt;
}

QString recordingStampFor(const QString &path, qint64 nowMs)
{
    return RecordingStamp::forFile(path, nowMs).toString();
}

RecordingCandidates recordingCandidates(const QString &uid, const std::optional<RecordingStamp> &stamp,
                                        const std::optional<QString> &recordingSrcPath)
{
    RecordingCandidates candidates;
    // A stored source path outside the subtree is dropped here, before the stamp is considered.
    const std::optional<QString> src = recordingSrcPath ? ownStoragePath(uid, *recordingSrcPath) : std::nullopt;
    if (stamp) {
        candidates.stamp = stamp;
        candidates.converted = convertedRecordingPath(uid, *stamp);
        // A valid stored source path takes precedence over the one derived from the stamp.
        candidates.source = src ? *src : sourceRecordingPath(uid, *stamp);
    } else {
        // Without a stamp there is no converted candidate, and source stays none unless the stored
        // path passed the check.
        candidates.source = src;
    }
    return candidates;
}

RecordingCandidates recordingCandidates(const QString &uid, const QString &recordingStamp, const QString &recordingSrcPath)
{
    // The QString converts to an engaged optional even when blank, but a blank path then fails
    // ownStoragePath, just as a blank stamp fails RecordingStamp::parse.
    return recordingCandidates(uid, RecordingStamp::parse(recordingStamp), recordingSrcPath);
}

} // namespace nolv::cloud::model
