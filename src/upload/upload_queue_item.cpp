/*
 * Converts upload queue entries to and from JSON objects. fromJson checks each key with the
 * helpers below and throws an Exception whose message names the offending key. toJson writes all
 * six keys in a fixed order.
 */
#include "upload/upload_queue_item.h"

#include "core/exception.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace nolv::upload {
namespace {

using Json = nlohmann::ordered_json;

// Assumes the caller has already checked that the value is a string; get<std::string> throws
// otherwise.
QString text(const Json &json)
{
    return QString::fromStdString(json.get<std::string>());
}

QString requiredString(const Json &entry, const char *key)
{
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string())
        throw Exception(QStringLiteral("entry has no string \"%1\"").arg(QLatin1String(key)));
    return text(*it);
}

// A missing key and null both give the fallback, but a present value of another type, such as 5,
// throws instead of being coerced.
QString optionalString(const Json &entry, const char *key, const QString &fallback)
{
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null())
        return fallback;
    if (!it->is_string())
        throw Exception(QStringLiteral("entry's \"%1\" is not a string").arg(QLatin1String(key)));
    return text(*it);
}

// The integer part of any JSON number, kept within 0..INT_MAX: a converted value outside the
// target type would be undefined, and a negative count would grant extra attempts.
int attemptCount(const Json &entry)
{
    const auto it = entry.find("attempts");
    if (it == entry.end() || it->is_null())
        return 0;
    // Unsigned is tested first because is_number_integer is also true for unsigned values; a huge
    // count like 10^12 becomes INT_MAX.
    if (it->is_number_unsigned())
        return int(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT_MAX));
    if (it->is_number_integer())
        return int(std::clamp<std::int64_t>(it->get<std::int64_t>(), 0, INT_MAX));
    // Floats are truncated, then clamped: 2.9 gives 2, -3.5 gives 0 and 1e20 gives INT_MAX.
    if (it->is_number_float())
        return int(std::clamp(std::trunc(it->get<double>()), 0.0, double(INT_MAX)));
    throw Exception(QStringLiteral("entry's \"attempts\" is not a number"));
}

} // namespace

nlohmann::ordered_json UploadQueueItem::toJson() const
{
    Json json = Json::object();
    json["wavPath"] = wavPath.toStdString();
    json["uid"] = uid.toStdString();
    json["stamp"] = stamp.toString().toStdString();
    json["sourceId"] = sourceId.toStdString();
    json["languageCode"] = languageCode.toStdString();
    json["attempts"] = attempts;
    return json;
}

UploadQueueItem UploadQueueItem::fromJson(const nlohmann::ordered_json &json)
{
    if (!json.is_object())
        throw Exception(QStringLiteral("entry is not an object"));
    QString wavPath = requiredString(json, "wavPath");
    QString uid = requiredString(json, "uid");
    // The stamp is parsed rather than kept as text, so an entry whose stamp does not parse rejects
    // the whole entry.
    std::optional<cloud::model::RecordingStamp> stamp = cloud::model::RecordingStamp::parse(requiredString(json, "stamp"));
    if (!stamp)
        throw Exception(QStringLiteral("entry's \"stamp\" is not a recording stamp"));
    return UploadQueueItem{std::move(wavPath),
                           std::move(uid),
                           std::move(*stamp),
                           optionalString(json, "sourceId", QString()),
                           optionalString(json, "languageCode", QStringLiteral("auto")),
                           attemptCount(json)};
}

} // namespace nolv::upload
