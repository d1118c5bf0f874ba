#pragma once

#include "cloud/model/recording_stamp.h"

#include <QString>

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

} // namespace nolv::recorder
