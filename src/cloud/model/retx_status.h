#pragma once

#include "cloud/firestore/field_value.h"
#include "cloud/model/document_write.h"
#include "cloud/model/transcript_row.h"

#include <QList>

#include <optional>

namespace nolv::cloud::model {

// The re-transcription status map "reTx" of a transcript document.
struct ReTxStatus
{
    QString status; // trimmed of white space; "" when missing or not text
    std::optional<QString> message;
    std::optional<Timestamp> updatedAt;
    std::optional<Timestamp> completedAt;

    // A job is queued or running: the status reads "queued" or "running".
    bool inProgress() const;

    // Reads the "reTx" value; anything but a map reads as an empty status.
    static ReTxStatus decode(const FieldValue &reTx);
};

// The writes of a re-transcription job on the transcript document "users/<uid>/
// transcriptions/<docId>". "queued", "running" and "failed" merge {"status", "message",
// "updatedAt"} into "reTx" (message null except for "failed"), so an earlier "completedAt"
// survives them. They merge only into a document that still exists and fail with
// "not-found" otherwise: a transcript deleted while its job waits must not come back as a
// document holding nothing but "reTx", which no list would show and nothing would remove.
DocumentWrite reTxQueuedWrite(const QString &uid, const QString &docId);
DocumentWrite reTxRunningWrite(const QString &uid, const QString &docId);
DocumentWrite reTxFailedWrite(const QString &uid, const QString &docId, const QString &message);

// Success: one update of "segments" (the new rows, replacing the list whole) and "reTx" =
// exactly {"status": "succeeded", "completedAt"}, which drops "message" and "updatedAt". Fails
// when the document was deleted meanwhile.
DocumentWrite reTxSucceededWrite(const QString &uid, const QString &docId, const QList<TranscriptRow> &rows);

} // namespace nolv::cloud::model
