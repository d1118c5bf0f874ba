#pragma once

#include "cloud/model/recording_stamp.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace nolv::recorder {

// Local mode keeps every recording in one folder (PcmWavRecorder::recordingsDirectory() by
// default) under the names its cloud objects have: "rec_<stamp>.wav", the recording as made,
// and "rec_<stamp>.mp3", its MP3 rendering. Stamps are digits only, so a name made here never
// leaves the folder.
QString localSourceRecordingPath(const QString &directory, const cloud::model::RecordingStamp &stamp);
QString localConvertedRecordingPath(const QString &directory, const cloud::model::RecordingStamp &stamp);

// The stamp of a file named "rec_<stamp>.wav" (the name only, no folder); none for any other.
std::optional<cloud::model::RecordingStamp> stampOfLocalSourceRecording(const QString &fileName);

// The files of `directory` that may hold the recording a storage path names, in the order to
// try them: "users/<uid>/recordings/rec_<stamp>.mp3" is "rec_<stamp>.mp3";
// "users/<uid>/recordings_src/rec_<stamp>.wav" is "rec_<stamp>.wav", else the recorder's own
// "nolv_<stamp>.wav" (a recording that could not be given its local name). Any other path
// names no local file. Only the stamp's digits reach the file names.
QStringList localFilesOf(const QString &directory, const QString &storagePath);
// The first of those files that exists; none when there is none.
std::optional<QString> localRecordingFile(const QString &directory, const QString &storagePath);

// Gives a finished recording of `directory` its local name, rec_<stamp>.wav, and returns the
// path it has now. A file of that name that exists already is never replaced: the recording
// then keeps its name, with one log line, as it does when the rename fails.
QString keepAsLocalRecording(const QString &wavPath, const QString &directory, const cloud::model::RecordingStamp &stamp);

} // namespace nolv::recorder
