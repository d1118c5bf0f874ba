#pragma once

#include "cloud/model/recording_stamp.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace nolv::upload {

// One recording waiting in the upload queue. Only `attempts` changes after it is made.
struct UploadQueueItem
{
    QString wavPath;      // absolute path of the local WAV file
    QString uid;          // the user who owns the recording
    cloud::model::RecordingStamp stamp;
    QString sourceId;     // the capture source's identifier, "" when there was none
    QString languageCode; // "auto" or a language code
    int attempts = 0;     // upload attempts started so far

    // {"wavPath","uid","stamp","sourceId","languageCode","attempts"}, in that order.
    nlohmann::ordered_json toJson() const;

    // Reads an entry as the queue file holds it: the three first keys must be strings, and
    // "stamp" a recording stamp (text that is not could address other paths);
    // "sourceId" and "languageCode" may be missing or null ("" and "auto"); "attempts" may be
    // missing or null (0) or any number, of which the integer part is taken, kept within
    // 0..INT_MAX. Throws nolv::Exception naming what is wrong.
    static UploadQueueItem fromJson(const nlohmann::ordered_json &json);

    friend bool operator==(const UploadQueueItem &, const UploadQueueItem &) = default;
};

} // namespace nolv::upload
