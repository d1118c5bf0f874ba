#pragma once

#include "cloud/firestore/field_value.h"
#include "cloud/model/document_write.h"
#include "cloud/model/paths.h"
#include "cloud/model/recording_stamp.h"
#include "cloud/model/retx_status.h"
#include "cloud/model/transcript_row.h"

#include <QList>

#include <optional>

namespace nolv::cloud::model {

// A transcript document "users/<uid>/transcriptions/<docId>" as read.
struct TranscriptDoc
{
    std::optional<QString> title; // as stored
    std::optional<Timestamp> createdAt; // none until the service has set it
    std::optional<QString> languageCode; // trimmed
    std::optional<QString> sourceId;
    QList<TranscriptRow> segments;
    std::optional<RecordingStamp> recordingStamp; // none when missing or not a valid stamp
    std::optional<QString> recordingSrcPath; // trimmed; none when missing or blank
    ReTxStatus reTx;

    // Missing, null or wrong-typed fields read as none (segments: as readSegments()).
    static TranscriptDoc decode(const FieldMap &fields);

    // The title as shown: trimmed, "New Transcription" when missing or blank.
    QString displayTitle() const;
    bool reTxInProgress() const { return reTx.inProgress(); }
    // Where this document's recording is; a source path outside the user's subtree is ignored.
    RecordingCandidates recording(const QString &uid) const;
};

// The transcript of a stopped session, as saved.
struct NewTranscript
{
    QString languageCode; // blank is saved as "auto"
    std::optional<QString> sourceId; // saved as null when none
    QList<TranscriptRow> rows;
    std::optional<RecordingStamp> recordingStamp; // adds "recordingStamp" and "recordingSrcPath"
    // "New Transcription" when none; a long session saved in parts, or one a crash interrupted,
    // says so in its title.
    std::optional<QString> title;
};

// The add of a new transcript document to "users/<uid>/transcriptions": "title" = "New
// Transcription" (or the session's own title), "createdAt" = server time stamp,
// "languageCode", "sourceId" (always present), "segments", and, only with a stamp,
// "recordingStamp" and "recordingSrcPath" = "users/<uid>/recordings_src/rec_<stamp>.wav".
DocumentWrite newTranscriptWrite(const QString &uid, const NewTranscript &session);
// The same fields as a Create of "users/<uid>/transcriptions/<docId>", an id the writer chose
// (nolv::newDocumentId()): a retried create lands once ("already-exists" on a retry).
DocumentWrite newTranscriptCreate(const QString &uid, const QString &docId, const NewTranscript &session);

// Rename: an update of "title" alone with the trimmed text, or "New Transcription" when that
// is blank. Fails when the document no longer exists (a rename never recreates it).
DocumentWrite transcriptTitleWrite(const QString &uid, const QString &docId, const QString &title);

// Lines corrected by hand: an update of "segments" alone, the whole list as writeSegments()
// makes it from `rows`. Fails when the document no longer exists, so a retried correction
// never brings back a transcript deleted meanwhile.
DocumentWrite transcriptSegmentsWrite(const QString &uid, const QString &docId, const QList<TranscriptRow> &rows);

// Single fields of a transcript document, for readers that need them from many documents
// (the sidebar list) without reading every row. The title as shown: trimmed, "New
// Transcription" when missing, null, not text or blank. "createdAt": none until the service
// has set it.
QString transcriptDisplayTitle(const FieldMap &fields);
std::optional<Timestamp> transcriptCreatedAt(const FieldMap &fields);

} // namespace nolv::cloud::model
