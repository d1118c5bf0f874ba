/*
 * Reads and writes the "reTx" map that tracks a re-transcription job on a transcript document. The
 * queued, running and failed stages share statusMerge, which nests status, message and updatedAt
 * under reTx in a MergeExisting write. Success instead replaces segments and reTx together in one
 * Update.
 */
#include "cloud/model/retx_status.h"

#include "cloud/model/field_readers.h"
#include "cloud/model/fields.h"
#include "cloud/model/paths.h"
#include "cloud/model/segments.h"

namespace nolv::cloud::model {
namespace {

DocumentWrite statusMerge(const QString &uid, const QString &docId, QLatin1StringView status, const std::optional<QString> &message)
{
    // message is always included, as null when there is none, so a later queued or running stage
    // clears the text a failed stage left.
    FieldMap map{{retx::status, QString(status)}, {retx::message, FieldValue(message)}, {retx::updatedAt, FieldValue::serverTimestamp()}};
    return DocumentWrite{DocumentWrite::Kind::MergeExisting, transcriptDocPath(uid, docId), FieldMap{{transcript::reTx, std::move(map)}}};
}

} // namespace

bool ReTxStatus::inProgress() const
{
    // Only these two exact strings count. decode trims first, so " queued " counts but "Queued"
    // does not.
    return status == retx::queued || status == retx::running;
}

ReTxStatus ReTxStatus::decode(const FieldValue &reTx)
{
    ReTxStatus result;
    result.status = reTx.value(retx::status).toString().trimmed();
    result.message = detail::stringOf(reTx.value(retx::message));
    result.updatedAt = detail::timestampOf(reTx.value(retx::updatedAt));
    result.completedAt = detail::timestampOf(reTx.value(retx::completedAt));
    return result;
}

DocumentWrite reTxQueuedWrite(const QString &uid, const QString &docId)
{
    return statusMerge(uid, docId, retx::queued, std::nullopt);
}

DocumentWrite reTxRunningWrite(const QString &uid, const QString &docId)
{
    return statusMerge(uid, docId, retx::running, std::nullopt);
}

DocumentWrite reTxFailedWrite(const QString &uid, const QString &docId, const QString &message)
{
    return statusMerge(uid, docId, retx::failed, message);
}

DocumentWrite reTxSucceededWrite(const QString &uid, const QString &docId, const QList<TranscriptRow> &rows)
{
    // A fresh map for reTx in an Update replaces the stored map whole, unlike the merges above.
    FieldMap status{{retx::status, QString(retx::succeeded)}, {retx::completedAt, FieldValue::serverTimestamp()}};
    // New rows and the success status go in the same write, so a reader never sees one without the
    // other.
    FieldMap fields{{transcript::segments, writeSegments(rows)}, {transcript::reTx, std::move(status)}};
    return DocumentWrite{DocumentWrite::Kind::Update, transcriptDocPath(uid, docId), std::move(fields)};
}

} // namespace nolv::cloud::model
