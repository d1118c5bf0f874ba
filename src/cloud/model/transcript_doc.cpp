/*
 * Decodes transcript documents into TranscriptDoc and builds the writes that create, rename and
 * correct them. newTranscriptCreate reuses newTranscriptWrite and only changes an Add on the
 * collection into a Create at a chosen id, so both carry identical fields. Reading and renaming
 * both go through titleOrDefault, so a blank title shows and saves as the default title.
 */
#include "cloud/model/transcript_doc.h"

#include "cloud/model/field_readers.h"
#include "cloud/model/fields.h"
#include "cloud/model/segments.h"

namespace nolv::cloud::model {
namespace {

// Text trimmed of white space, or none when the value is not text. Blank text stays an empty
// string here; callers decide what that means.
std::optional<QString> trimmedString(const FieldValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString().trimmed();
}

// Example: "  Meeting " becomes "Meeting", and "   " becomes the default title.
QString titleOrDefault(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? QString(transcript::defaultTitle) : trimmed;
}

} // namespace

TranscriptDoc TranscriptDoc::decode(const FieldMap &fields)
{
    TranscriptDoc doc;
    doc.title = detail::stringOf(fieldOf(fields, transcript::title));
    doc.createdAt = transcriptCreatedAt(fields);
    doc.languageCode = trimmedString(fieldOf(fields, transcript::languageCode));
    doc.sourceId = detail::stringOf(fieldOf(fields, transcript::sourceId));
    doc.segments = readSegments(fieldOf(fields, transcript::segments));
    // A stamp stored as non-text, or as text that RecordingStamp::parse rejects, leaves
    // recordingStamp none rather than naming a wrong object.
    const FieldValue &stamp = fieldOf(fields, transcript::recordingStamp);
    if (stamp.isString())
        doc.recordingStamp = RecordingStamp::parse(stamp.toString());
    doc.recordingSrcPath = trimmedString(fieldOf(fields, transcript::recordingSrcPath));
    // A blank source path becomes none, so recording() gets either a non-empty path or nothing.
    if (doc.recordingSrcPath && doc.recordingSrcPath->isEmpty())
        doc.recordingSrcPath.reset();
    doc.reTx = ReTxStatus::decode(fieldOf(fields, transcript::reTx));
    return doc;
}

QString TranscriptDoc::displayTitle() const
{
    // A missing title takes the same default as a blank one.
    return titleOrDefault(title.value_or(QString()));
}

RecordingCandidates TranscriptDoc::recording(const QString &uid) const
{
    return recordingCandidates(uid, recordingStamp, recordingSrcPath);
}

DocumentWrite newTranscriptWrite(const QString &uid, const NewTranscript &session)
{
    const QString language = session.languageCode.trimmed();
    // The session's title is saved as given, untrimmed. Only the language is trimmed, and a blank
    // one is saved as the auto language.
    FieldMap fields{
        {transcript::title, session.title.value_or(QString(transcript::defaultTitle))},
        {transcript::createdAt, FieldValue::serverTimestamp()},
        {transcript::languageCode, language.isEmpty() ? QString(transcript::autoLanguage) : language},
        {transcript::sourceId, FieldValue(session.sourceId)},
        {transcript::segments, writeSegments(session.rows)},
    };
    // Stamp and source path are written together or not at all. The path is derived from the
    // stamp, never taken from the session.
    if (session.recordingStamp) {
        fields.emplace(transcript::recordingStamp, session.recordingStamp->toString());
        fields.emplace(transcript::recordingSrcPath, sourceRecordingPath(uid, *session.recordingStamp));
    }
    return DocumentWrite{DocumentWrite::Kind::Add, transcriptionsPath(uid), std::move(fields)};
}

DocumentWrite newTranscriptCreate(const QString &uid, const QString &docId, const NewTranscript &session)
{
    DocumentWrite write = newTranscriptWrite(uid, session);
    // Only kind and path change, so the fields are exactly those of the Add.
    write.kind = DocumentWrite::Kind::Create;
    write.path = transcriptDocPath(uid, docId);
    return write;
}

DocumentWrite transcriptTitleWrite(const QString &uid, const QString &docId, const QString &title)
{
    // A rename follows the same rule as displayTitle, so what is stored is what is shown.
    return DocumentWrite{DocumentWrite::Kind::Update, transcriptDocPath(uid, docId), FieldMap{{transcript::title, titleOrDefault(title)}}};
}

DocumentWrite transcriptSegmentsWrite(const QString &uid, const QString &docId, const QList<TranscriptRow> &rows)
{
    return DocumentWrite{DocumentWrite::Kind::Update, transcriptDocPath(uid, docId), FieldMap{{transcript::segments, writeSegments(rows)}}};
}

QString transcriptDisplayTitle(const FieldMap &fields)
{
    // Works on raw fields, so a list reader gets the title without decoding segments.
    return titleOrDefault(fieldOf(fields, transcript::title).toString());
}

std::optional<Timestamp> transcriptCreatedAt(const FieldMap &fields)
{
    return detail::timestampOf(fieldOf(fields, transcript::createdAt));
}

} // namespace nolv::cloud::model
