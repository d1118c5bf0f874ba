#pragma once

#include "cloud/firestore/field_value.h"
#include "cloud/model/document_write.h"
#include "cloud/model/recording_stamp.h"

#include <optional>

namespace nolv::cloud::model {

// The recording status document "users/<uid>/recordings/<stamp>": the upload queue's hand-off
// to whatever produces the converted recording. The application only writes it.
struct RecordingStatusDoc
{
    std::optional<Timestamp> createdAt;
    QString status; // "" when missing or not text
    std::optional<QString> srcPath;
    std::optional<QString> mp3Path;
    std::optional<QString> mp3Url;
    std::optional<QString> languageCode;
    std::optional<QString> sourceId;
    std::optional<QString> error;

    static RecordingStatusDoc decode(const FieldMap &fields);
};

// The upload queue's writes, all merges so that fields written by others survive.
// Enqueued: "createdAt" (server time), "status" = "queued", "srcPath" = the source recording's
// path, "mp3Path" and "mp3Url" = null, "languageCode" and "sourceId" ("" when none). Enqueueing
// the same stamp again rewrites all of these.
DocumentWrite recordingEnqueuedWrite(const QString &uid, const RecordingStamp &stamp, const QString &languageCode,
                                     const QString &sourceId);
DocumentWrite recordingUploadingWrite(const QString &uid, const RecordingStamp &stamp);
// "status" = "uploaded" and "srcPath" = the uploaded object's full path.
DocumentWrite recordingUploadedWrite(const QString &uid, const RecordingStamp &stamp);
// Every upload attempt failed.
DocumentWrite recordingFailedWrite(const QString &uid, const RecordingStamp &stamp);
// The local file vanished before its turn: "status" = "failed", "error" = "local_file_missing".
DocumentWrite recordingFileMissingWrite(const QString &uid, const RecordingStamp &stamp);
// The file was too small to upload.
DocumentWrite recordingEmptyWrite(const QString &uid, const RecordingStamp &stamp);

} // namespace nolv::cloud::model
