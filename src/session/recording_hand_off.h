#pragma once

#include "cloud/model/recording_stamp.h"

#include <QString>

#include <functional>

namespace nolv::session {

// A finished recording that Stop hands to the upload queue.
struct FinishedRecording
{
    QString wavPath;
    QString uid;
    cloud::model::RecordingStamp stamp;
    QString sourceId; // "" when no source was selected
    QString languageCode;
};

// Takes a recording over; called once per recording and not waited for.
using RecordingHandOff = std::function<void(const FinishedRecording &recording)>;

} // namespace nolv::session
