#pragma once

#include "cloud/firestore/field_value.h"
#include "cloud/model/recording_stamp.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace nolv::cloud {
class Firestore;
class Storage;
} // namespace nolv::cloud

namespace nolv::sidebar {

// What deleting one transcription touches, read from its document's fields at the moment of
// deletion.
struct DeletionPlan
{
    QString docId;
    // "recordingStamp" as stored, trimmed; blank counts as none. Used as a value only (to find
    // the transcriptions that share the recording), never in a path.
    std::optional<QString> stampText;
    // The stamp when it is a valid one: only then are the status document and the converted
    // recording deleted, and the source path made from it.
    std::optional<cloud::model::RecordingStamp> stamp;
    std::optional<QString> convertedPath; // users/<uid>/recordings/rec_<stamp>.mp3
    std::optional<QString> sourcePath;    // "recordingSrcPath" inside the user's subtree, else from the stamp

    static DeletionPlan of(const QString &uid, const QString &docId, const cloud::FieldMap &fields);
};

// Deletes one transcription with its recordings when no other transcription of the user
// shares them:
//  1. when the document carries a stamp, reads the user's transcriptions with that
//     "recordingStamp"; the recording is shared when any of them is another document;
//  2. one batch deletes the transcript document and, when not shared, the recording status
//     document "users/<uid>/recordings/<stamp>";
//  3. when not shared, deletes the converted and then the source recording from Storage.
// A failure of steps 1 and 2 is logged ("[sidebar] delete failed: " + error) and deletes
// nothing. Each storage deletion handles its own failure: a missing object is no failure and
// is not logged; another storage error is logged as "[sidebar] mp3 delete failed: " (or
// "wav") + code + " " + message, and the next step still runs. Never throws.
QCoro::Task<> deleteTranscription(cloud::Firestore &firestore, cloud::Storage &storage, QString uid, DeletionPlan plan);

} // namespace nolv::sidebar
