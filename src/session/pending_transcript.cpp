/*
 * Converts a pending transcript between its outbox JSON form and its cloud form. toJson writes the
 * fields and rows under the segment field names. pendingTranscriptFromJson reads them back and
 * throws Exception on anything malformed. encodeNewTranscript and documentPath give the fields and
 * path for the create request. The helpers below require strings for text fields and accept
 * absence or null for optional ones.
 */
#include "session/pending_transcript.h"

#include "cloud/model/fields.h"
#include "cloud/model/paths.h"
#include "cloud/model/transcript_doc.h"
#include "core/exception.h"

namespace nolv::session {
namespace {

using Json = nlohmann::ordered_json;
namespace field = cloud::model::transcript;
namespace seg = cloud::model::segment;

std::string utf8(const QString &text)
{
    return text.toStdString();
}

std::string utf8(QLatin1StringView key)
{
    return std::string(key.data(), size_t(key.size()));
}

// Required text: a missing key or a non-string value, null included, throws rather than loading as
// an empty string.
QString text(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        throw Exception(QStringLiteral("outbox entry without text \"%1\"").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}

// Absent and null both read as no value. Any other non-string type throws, so a number where a
// speaker belongs is not silently dropped.
std::optional<QString> optionalText(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw Exception(QStringLiteral("outbox entry with a non-text \"%1\"").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

QString documentPath(const PendingTranscript &transcript)
{
    return cloud::model::transcriptDocPath(transcript.uid, transcript.docId);
}

cloud::FieldMap encodeNewTranscript(const PendingTranscript &transcript)
{
    const cloud::model::NewTranscript session{transcript.languageCode, transcript.sourceId, transcript.rows, transcript.recordingStamp};
    cloud::FieldMap fields = cloud::model::newTranscriptWrite(transcript.uid, session).fields;
    // Assigned after encoding, so this entry's own title replaces any title the model's write put
    // in the fields.
    fields[field::title] = transcript.title;
    return fields;
}

nlohmann::ordered_json toJson(const PendingTranscript &transcript)
{
    Json rows = Json::array();
    for (const TranscriptRow &row : transcript.rows) {
        Json item{{utf8(seg::startMs), row.startMs}, {utf8(seg::endMs), row.endMs}, {utf8(seg::text), utf8(row.text)}};
        if (row.speaker)
            item[utf8(seg::speaker)] = utf8(*row.speaker);
        rows.push_back(std::move(item));
    }
    // An absent sourceId is written as an explicit null, which optionalText reads back as no
    // value. recordingStamp is instead left out entirely when absent.
    Json json{
        {"uid", utf8(transcript.uid)},
        {"docId", utf8(transcript.docId)},
        {"title", utf8(transcript.title)},
        {"languageCode", utf8(transcript.languageCode)},
        {"sourceId", transcript.sourceId ? Json(utf8(*transcript.sourceId)) : Json(nullptr)},
        {"segments", std::move(rows)},
    };
    if (transcript.recordingStamp)
        json["recordingStamp"] = utf8(transcript.recordingStamp->toString());
    return json;
}

PendingTranscript pendingTranscriptFromJson(const nlohmann::ordered_json &json)
{
    if (!json.is_object())
        throw Exception(QStringLiteral("outbox entry is not an object"));
    PendingTranscript transcript;
    transcript.uid = text(json, "uid");
    transcript.docId = text(json, "docId");
    transcript.title = text(json, "title");
    transcript.languageCode = text(json, "languageCode");
    transcript.sourceId = optionalText(json, "sourceId");
    if (const std::optional<QString> stamp = optionalText(json, "recordingStamp")) {
        transcript.recordingStamp = cloud::model::RecordingStamp::parse(*stamp);
        // A stamp that is present but does not parse throws rather than loading as no stamp.
        if (!transcript.recordingStamp)
            throw Exception(QStringLiteral("outbox entry with an invalid recording stamp"));
    }
    // uid and docId become path segments of the document path. An empty one, or one containing a
    // slash, would name a different path, so the entry is rejected.
    if (transcript.uid.isEmpty() || transcript.docId.isEmpty() || transcript.uid.contains(u'/') || transcript.docId.contains(u'/'))
        throw Exception(QStringLiteral("outbox entry with an unusable document path"));
    const auto segments = json.find("segments");
    if (segments == json.end() || !segments->is_array())
        throw Exception(QStringLiteral("outbox entry without rows"));
    for (const Json &item : *segments) {
        // value() with a null default makes a missing time fail the integer test, instead of the
        // lookup itself failing.
        if (!item.is_object() || !item.value(utf8(seg::startMs), Json()).is_number_integer()
            || !item.value(utf8(seg::endMs), Json()).is_number_integer())
            throw Exception(QStringLiteral("outbox entry with a malformed row"));
        TranscriptRow row;
        row.startMs = item[utf8(seg::startMs)].get<qint64>();
        row.endMs = item[utf8(seg::endMs)].get<qint64>();
        row.text = text(item, "text");
        row.speaker = optionalText(item, "speaker");
        transcript.rows.append(std::move(row));
    }
    return transcript;
}

} // namespace nolv::session
