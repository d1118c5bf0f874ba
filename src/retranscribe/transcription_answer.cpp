/*
 * Turns the body of a diarized transcription answer into transcript rows. segmentsOfAnswer parses
 * the body and picks the segment list, making one segment from plain text when no list is present.
 * rowsOfSegments then reads each segment's times, text and speaker, skipping malformed segments
 * rather than failing. Times are converted to milliseconds with checks that keep them inside a
 * 64-bit integer.
 */
#include "retranscribe/transcription_answer.h"

#include "core/exception.h"
#include "retranscribe/speaker_label.h"

#include <cmath>
#include <optional>

namespace nolv::retranscribe {
namespace {

using Json = nlohmann::json;

// Beyond this a double no longer maps onto a 64-bit integer.
constexpr double kLargestMs = 9.2e18;

QString textOf(const Json &json)
{
    const auto &text = json.get_ref<const std::string &>();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The member, or null when absent.
const Json &member(const Json &object, const char *key)
{
    // A static null lets the function return a reference in the absent case too.
    static const Json null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

// `key`, else `fallbackKey` when `key` is absent or null, else 0.
Json numberOr(const Json &segment, const char *key, const char *fallbackKey)
{
    if (const Json &value = member(segment, key); !value.is_null())
        return value;
    if (const Json &value = member(segment, fallbackKey); !value.is_null())
        return value;
    // With both keys absent or null the time counts as 0, so such a segment is still kept.
    return 0;
}

std::optional<qint64> milliseconds(const Json &value, bool alreadyMs)
{
    if (value.is_number_integer()) {
        // An unsigned value above qint64's maximum would wrap when read as qint64, so the segment
        // is skipped.
        if (value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        const qint64 n = value.get<qint64>();
        if (alreadyMs)
            return n;
        // Bounds the value so that n * 1000 cannot overflow.
        if (n > qint64(kLargestMs / 1000) || n < -qint64(kLargestMs / 1000))
            return std::nullopt;
        return n * 1000;
    }
    // Milliseconds are truncated (1500.9 gives 1500) and seconds are rounded after scaling (1.25 s
    // gives 1250). The range check below also rejects NaN and infinity.
    const double x = alreadyMs ? std::trunc(value.get<double>()) : std::round(value.get<double>() * 1000.0);
    if (!std::isfinite(x) || std::fabs(x) > kLargestMs)
        return std::nullopt;
    return qint64(x);
}

bool isDartSpace(QChar c)
{
    // QChar::isSpace does not include U+FEFF, so it is added here.
    return c.isSpace() || c == QChar(0xFEFF);
}

} // namespace

QString trimmedEnd(const QString &text)
{
    qsizetype end = text.size();
    // Only the end is trimmed; leading white space in a segment's text is kept.
    while (end > 0 && isDartSpace(text[end - 1]))
        --end;
    return text.left(end);
}

Json segmentsOfAnswer(const QString &body)
{
    Json answer;
    try {
        const QByteArray utf8 = body.toUtf8();
        // A parse error is turned into nolv::Exception with the parser's message, so callers
        // handle a single exception type.
        answer = Json::parse(utf8.constBegin(), utf8.constEnd());
    } catch (const Json::exception &error) {
        throw Exception(QStringLiteral("The answer is not JSON: ") + QString::fromUtf8(error.what()));
    }
    if (!answer.is_object())
        throw Exception(QStringLiteral("The answer is not a JSON object"));

    // A "diarization" object whose "segments" is not a list falls through to the top-level
    // "segments" and then to "text".
    if (const Json &diarization = member(answer, "diarization"); diarization.is_object()) {
        if (const Json &segments = member(diarization, "segments"); segments.is_array())
            return segments;
    }
    if (const Json &segments = member(answer, "segments"); segments.is_array())
        return segments;

    const Json &textValue = member(answer, "text");
    const QString text = textValue.is_string() ? textOf(textValue).trimmed() : QString();
    if (text.isEmpty())
        return Json::array();
    Json segment = Json::object();
    segment["start"] = 0;
    // A text of 5 UTF-16 code units gives an end of 0.3 s, which rowsOfSegments turns into 300 ms.
    segment["end"] = 0.06 * double(text.size());
    segment["text"] = text.toStdString();
    return Json::array({segment});
}

QList<TranscriptRow> rowsOfSegments(const Json &segments)
{
    QList<TranscriptRow> rows;
    if (!segments.is_array())
        return rows;
    for (const Json &segment : segments) {
        if (!segment.is_object())
            continue;
        const Json start = numberOr(segment, "start", "startMs");
        const Json end = numberOr(segment, "end", "endMs");
        if (!start.is_number() || !end.is_number())
            continue;
        // The unit is chosen per segment: one "startMs" key makes both times milliseconds, even
        // when "start" and "end" are also present.
        const bool inMs = segment.contains("startMs") || segment.contains("endMs");
        const std::optional<qint64> startMs = milliseconds(start, inMs);
        const std::optional<qint64> endMs = milliseconds(end, inMs);
        if (!startMs || !endMs)
            continue;

        const Json &textValue = member(segment, "text");
        // Unlike bad times, which only skip the segment, a non-text "text" fails the whole answer.
        if (!textValue.is_null() && !textValue.is_string())
            throw Exception(QStringLiteral("A segment's \"text\" is not text: ") + QString::fromStdString(textValue.dump()));
        const QString text = textValue.is_string() ? trimmedEnd(textOf(textValue)) : QString();

        // The fallback happens only on null or absent: a "speaker" of "" does not fall back and
        // leaves the row without a speaker.
        Json label = member(segment, "speaker");
        if (label.is_null())
            label = member(segment, "speaker_label");
        if (label.is_null())
            label = member(segment, "speakerId");
        const QString speaker = normalizeSpeaker(label);

        rows.append(TranscriptRow{*startMs, *endMs, text, speaker.isEmpty() ? std::nullopt : std::optional<QString>(speaker)});
    }
    return rows;
}

} // namespace nolv::retranscribe
