/*
 * Builds the upload queue's writes to a recording's status document and decodes that document back
 * into a struct. Every write goes through statusMerge, which derives the document path from the
 * user id and the stamp and sends a merge. Each stage (enqueued, uploading, uploaded, failed,
 * missing file, empty) therefore names only the fields it sets. Decoding reads each field on its
 * own, so one badly typed field leaves the others intact.
 */
#include "cloud/model/recording_status_doc.h"

#include "cloud/model/field_readers.h"
#include "cloud/model/fields.h"
#include "cloud/model/paths.h"

namespace nolv::cloud::model {
namespace {

// One place for the document path and the merge kind, so no stage can write to another document or
// replace fields it does not name.
DocumentWrite statusMerge(const QString &uid, const RecordingStamp &stamp, FieldMap fields)
{
    return DocumentWrite{DocumentWrite::Kind::Merge, recordingStatusDocPath(uid, stamp), std::move(fields)};
}

} // namespace

RecordingStatusDoc RecordingStatusDoc::decode(const FieldMap &fields)
{
    RecordingStatusDoc doc;
    doc.createdAt = detail::timestampOf(fieldOf(fields, recording::createdAt));
    // Kept as a plain string rather than optional, so callers can compare it with the status
    // constants directly.
    doc.status = fieldOf(fields, recording::status).toString();
    doc.srcPath = detail::stringOf(fieldOf(fields, recording::srcPath));
    doc.mp3Path = detail::stringOf(fieldOf(fields, recording::mp3Path));
    doc.mp3Url = detail::stringOf(fieldOf(fields, recording::mp3Url));
    doc.languageCode = detail::stringOf(fieldOf(fields, recording::languageCode));
    doc.sourceId = detail::stringOf(fieldOf(fields, recording::sourceId));
    doc.error = detail::stringOf(fieldOf(fields, recording::error));
    return doc;
}

DocumentWrite recordingEnqueuedWrite(const QString &uid, const RecordingStamp &stamp, const QString &languageCode,
                                     const QString &sourceId)
{
    // srcPath is already written at enqueue, so the document names its object before any upload
    // runs. mp3Path and mp3Url are written as explicit nulls, so re-enqueueing a stamp also clears
    // results left by an earlier conversion.
    return statusMerge(uid, stamp,
                       FieldMap{
                           {recording::createdAt, FieldValue::serverTimestamp()},
                           {recording::status, QString(recording::statusQueued)},
                           {recording::srcPath, sourceRecordingPath(uid, stamp)},
                           {recording::mp3Path, nullptr},
                           {recording::mp3Url, nullptr},
                           {recording::languageCode, languageCode},
                           {recording::sourceId, sourceId},
                       });
}

DocumentWrite recordingUploadingWrite(const QString &uid, const RecordingStamp &stamp)
{
    return statusMerge(uid, stamp, FieldMap{{recording::status, QString(recording::statusUploading)}});
}

DocumentWrite recordingUploadedWrite(const QString &uid, const RecordingStamp &stamp)
{
    // srcPath is written again with the same path as at enqueue, so the document names the
    // uploaded object even when it got no enqueue write.
    return statusMerge(uid, stamp,
                       FieldMap{{recording::status, QString(recording::statusUploaded)}, {recording::srcPath, sourceRecordingPath(uid, stamp)}});
}

DocumentWrite recordingFailedWrite(const QString &uid, const RecordingStamp &stamp)
{
    return statusMerge(uid, stamp, FieldMap{{recording::status, QString(recording::statusFailed)}});
}

DocumentWrite recordingFileMissingWrite(const QString &uid, const RecordingStamp &stamp)
{
    // Same "failed" status as recordingFailedWrite; only the error field tells a vanished local
    // file apart from failed uploads.
    return statusMerge(uid, stamp,
                       FieldMap{{recording::status, QString(recording::statusFailed)}, {recording::error, QString(recording::localFileMissing)}});
}

DocumentWrite recordingEmptyWrite(const QString &uid, const RecordingStamp &stamp)
{
    // Only the status changes; srcPath and the other fields keep whatever the enqueue wrote.
    return statusMerge(uid, stamp, FieldMap{{recording::status, QString(recording::statusEmpty)}});
}

} // namespace nolv::cloud::model
