/*
 * Turns queued jobs into JSON objects for the queue file and reads them back. Reading checks every
 * field's type and fills in defaults. It then rejects ids and storage paths that could reach
 * outside the user's own folders.
 */
#include "retranscribe/retranscribe_job.h"

#include "cloud/model/fields.h"
#include "cloud/model/paths.h"
#include "core/exception.h"

#include <cmath>
#include <limits>

namespace nolv::retranscribe {
namespace {

using Json = nlohmann::ordered_json;

QString textOf(const Json &json)
{
    // get_ref needs an exact string type, so callers check is_string before calling.
    const auto &text = json.get_ref<const std::string &>();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString requiredText(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        throw Exception(QStringLiteral("\"%1\" is not text").arg(QLatin1String(key)));
    return textOf(*it);
}

qint64 truncatedInteger(const Json &value)
{
    if (value.is_number_integer())
        return value.is_number_unsigned() ? qint64(std::min<quint64>(value.get<quint64>(), quint64(std::numeric_limits<qint64>::max())))
                                          : value.get<qint64>();
    // Truncates toward zero: 12.9 becomes 12 and -3.5 becomes -3. The 9.2e18 bound sits below the
    // qint64 maximum, so the conversion below stays defined.
    const double number = std::trunc(value.get<double>());
    if (!std::isfinite(number) || std::fabs(number) >= 9.2e18)
        throw Exception(QStringLiteral("\"enqueuedAtMs\" is out of range"));
    return qint64(number);
}

} // namespace

bool isPlainId(const QString &id)
{
    // Also rejects an embedded NUL character, not only path separators and dot segments.
    return !id.isEmpty() && id != QLatin1String(".") && id != QLatin1String("..") && !id.contains(u'/') && !id.contains(QChar(0));
}

Json RetranscribeJob::toJson() const
{
    Json json = Json::object();
    // apiKey is deliberately absent, so the key never reaches disk.
    json["uid"] = uid.toStdString();
    json["docId"] = docId.toStdString();
    json["languageCode"] = languageCode.toStdString();
    json["storagePath"] = storagePath.toStdString();
    json["enqueuedAtMs"] = enqueuedAtMs;
    return json;
}

RetranscribeJob RetranscribeJob::fromJson(const Json &json)
{
    if (!json.is_object())
        throw Exception(QStringLiteral("a queued job is not an object"));
    RetranscribeJob job;
    job.uid = requiredText(json, "uid");
    job.docId = requiredText(json, "docId");
    job.storagePath = requiredText(json, "storagePath");

    const auto language = json.find("languageCode");
    if (language == json.end() || language->is_null())
        job.languageCode = QString(cloud::model::transcript::autoLanguage);
    else if (language->is_string())
        job.languageCode = textOf(*language);
    else
        throw Exception(QStringLiteral("\"languageCode\" is not text"));

    const auto enqueued = json.find("enqueuedAtMs");
    if (enqueued != json.end() && !enqueued->is_null()) {
        if (!enqueued->is_number())
            throw Exception(QStringLiteral("\"enqueuedAtMs\" is not a number"));
        job.enqueuedAtMs = truncatedInteger(*enqueued);
    }

    // These checks run after all the type checks, so a malformed field is reported first.
    if (!isPlainId(job.uid) || !isPlainId(job.docId))
        throw Exception(QStringLiteral("a queued job names an impossible user or document"));
    // The path must come back unchanged from ownStoragePath for this uid; any path it would alter
    // is rejected.
    if (cloud::model::ownStoragePath(job.uid, job.storagePath) != job.storagePath)
        throw Exception(QStringLiteral("a queued job's recording lies outside its user's folder"));
    return job;
}

} // namespace nolv::retranscribe
