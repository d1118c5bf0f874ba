#pragma once

#include "cloud/model/recording_stamp.h"

#include <QString>

#include <optional>

// Where everything the application keeps in the cloud lives: one signed-in user's subtree
// "users/<uid>" in Firestore and in Storage. Storage paths carry no leading "/". Builders that
// name a recording take a RecordingStamp, so no text read from a document reaches a path
// unchecked.
namespace nolv::cloud::model {

QString userDocPath(const QString &uid);
QString transcriptionsPath(const QString &uid);
QString transcriptDocPath(const QString &uid, const QString &docId);
QString recordingStatusDocPath(const QString &uid, const RecordingStamp &stamp);

QString sourceRecordingPath(const QString &uid, const RecordingStamp &stamp);    // rec_<stamp>.wav
QString convertedRecordingPath(const QString &uid, const RecordingStamp &stamp); // rec_<stamp>.mp3
QString avatarMirrorPath(const QString &uid);

// A storage path read from a document (a transcript's "recordingSrcPath"), trimmed, when it
// names an object inside the user's own subtree: "users/<uid>/" followed by segments that are
// neither empty, "." nor "..". None otherwise: such a path would let a document steer playback,
// re-transcription or deletion to objects it does not own.
std::optional<QString> ownStoragePath(const QString &uid, const QString &path);

// Older string forms of RecordingStamp::fromFilePath and RecordingStamp::forFile.
std::optional<QString> recordingStampFromPath(const QString &path);
QString recordingStampFor(const QString &path, qint64 nowMs);

// The storage objects to try, in order, for a transcript document's recording: the converted
// recording when there is a stamp, then the source (the document's own source path, else the
// one made from the stamp). `stamp` is kept for the readers that also need the recording's
// status document or the documents sharing it. A stamp that is not valid counts as none and a
// source path outside the user's subtree as absent.
struct RecordingCandidates
{
    std::optional<RecordingStamp> stamp;
    std::optional<QString> converted;
    std::optional<QString> source;

    bool hasRecording() const { return converted || source; }
};
RecordingCandidates recordingCandidates(const QString &uid, const std::optional<RecordingStamp> &stamp,
                                        const std::optional<QString> &recordingSrcPath);
// The same from the document's "recordingStamp" and "recordingSrcPath" as stored (blank counts
// as absent).
RecordingCandidates recordingCandidates(const QString &uid, const QString &recordingStamp, const QString &recordingSrcPath);

} // namespace nolv::cloud::model
