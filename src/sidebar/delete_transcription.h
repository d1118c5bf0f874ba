#pragma once

#include "cloud/firestore/field_value.h"
#include "cloud/model/recording_stamp.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace nolv::store {
class Library;
}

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

// Deletes one transcription of the library's user with its recordings when no other saved
// transcription of the user shares them, as one write of the library (applied at once; in
// cloud mode pushed to the cloud in this order):
//  1. when the document carries a stamp, the library is asked for the transcriptions with that
//     "recordingStamp"; the recording is shared when any of them is another document;
//  2. the transcript document and, when not shared, the recording status document
//     "users/<uid>/recordings/<stamp>" are deleted together;
//  3. when not shared, the converted and then the source recording are deleted from Storage
//     (a missing object counts as deleted); with a `removeRecordings` (local mode), it is
//     handed their paths once the write has committed.
// A failure (the library cannot write) is logged ("[sidebar] delete failed: " + error) and
// deletes nothing. Never throws.
using RecordingRemover = std::function<void(const QStringList &storagePaths)>;
void deleteTranscription(store::Library &library, const DeletionPlan &plan, const RecordingRemover &removeRecordings = {});

} // namespace nolv::sidebar
