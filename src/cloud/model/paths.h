#pragma once

#include <QString>

#include <optional>

// Where everything the application keeps in the cloud lives: one signed-in user's subtree
// "users/<uid>" in Firestore and in Storage. Storage paths carry no leading "/".
namespace nolv::cloud::model {

QString userDocPath(const QString &uid);
QString transcriptionsPath(const QString &uid);
QString transcriptDocPath(const QString &uid, const QString &docId);
QString recordingStatusDocPath(const QString &uid, const QString &stamp);

QString sourceRecordingPath(const QString &uid, const QString &stamp);    // rec_<stamp>.wav
QString convertedRecordingPath(const QString &uid, const QString &stamp); // rec_<stamp>.mp3
QString avatarMirrorPath(const QString &uid);

// The recording stamp found in a WAV file's path: the first run of ten or more digits in the
// part after the last "/"; none when the name holds no such run.
std::optional<QString> recordingStampFromPath(const QString &path);

// The stamp of a recording: from its file's path, else the given epoch milliseconds.
QString recordingStampFor(const QString &path, qint64 nowMs);

// The storage objects to try, in order, for a transcript document's recording. Both inputs
// are the document's "recordingStamp" and "recordingSrcPath" as stored (null or blank counts
// as absent). `converted` is set only when there is a stamp; `source` is the fallback.
struct RecordingCandidates
{
    std::optional<QString> converted;
    std::optional<QString> source;

    bool hasRecording() const { return converted || source; }
};
RecordingCandidates recordingCandidates(const QString &uid, const QString &recordingStamp, const QString &recordingSrcPath);

} // namespace nolv::cloud::model
