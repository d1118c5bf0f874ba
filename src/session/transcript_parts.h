#pragma once

#include "cloud/model/fields.h"
#include "store/library_types.h"

#include <functional>

namespace nolv::session {

// Firestore's limit on the stored size of one document.
inline constexpr qint64 kMaxDocumentBytes = 1024 * 1024;
// What one part may take by our estimate: the limit less a margin for the service's own
// accounting.
inline constexpr qint64 kDocumentBudgetBytes = 1000 * 1000;

// Stored size of a document as Firestore counts it: the name (each collection and document id
// as a string, plus 16), each field name and value (strings: UTF-8 bytes + 1; numbers and time
// stamps: 8; booleans and null: 1; maps: their keys and values; arrays: their values), plus 32.
qint64 storedDocumentSize(const QString &path, const cloud::FieldMap &fields);
qint64 storedValueSize(const cloud::FieldValue &value);

// What Stop saves: one session's rows and what they were made from.
struct SessionTranscript
{
    QString uid;
    QString languageCode;
    std::optional<QString> sourceId;
    QList<TranscriptRow> rows;
    std::optional<cloud::model::RecordingStamp> recordingStamp;
    QString title = QString(cloud::model::transcript::defaultTitle); // of the whole session
};

// The title of part `index` (from 1) of `count`: `title` when there is one part, else e.g.
// "New Transcription (part 2 of 3)".
QString partTitle(const QString &title, int index, int count);

// The transcripts that hold `session`: one, or as many consecutive parts as keep each under
// `budgetBytes`, each with all the session's other fields and its part title. The first part
// has the id `firstId` (the session's draft), each later one a new id from `newId`.
QList<store::SessionPart> transcriptParts(const SessionTranscript &session, const QString &firstId, const std::function<QString()> &newId,
                                          qint64 budgetBytes = kDocumentBudgetBytes);

} // namespace nolv::session
