/*
 * Turns the storage service's JSON description of an object into a StorageMetadata. It accepts the
 * several forms the service uses for sizes, tokens, times and generations.
 */
#include "cloud/storage/storage_metadata.h"

namespace nolv::cloud {
namespace {

QDateTime timestamp(const QJsonValue &value)
{
    // A string that does not parse gives an invalid QDateTime, returned unchanged. Valid times are
    // converted to UTC.
    QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (time.isValid())
        time = time.toUTC();
    return time;
}

} // namespace

StorageMetadata StorageMetadata::fromJson(const QJsonObject &json)
{
    StorageMetadata m;
    m.name = json.value(QLatin1String("name")).toString();
    m.bucket = json.value(QLatin1String("bucket")).toString();
    // The service writes 64-bit numbers as strings.
    const QJsonValue size = json.value(QLatin1String("size"));
    // Accepts both "1024" and 1024. A missing size gives 0.
    m.size = size.isString() ? size.toString().toLongLong() : size.toInteger();
    m.contentType = json.value(QLatin1String("contentType")).toString();
    const QJsonObject custom = json.value(QLatin1String("metadata")).toObject();
    for (auto it = custom.begin(); it != custom.end(); ++it)
        m.customMetadata.insert(it.key(), it.value().toString());
    // One string holding the tokens separated by commas.
    const QStringList tokens = json.value(QLatin1String("downloadTokens")).toString().split(u',', Qt::SkipEmptyParts);
    // For example "a, b,,c" splits into "a", " b" and "c". Trimming stores "a", "b" and "c", and
    // pieces that are only spaces are dropped.
    for (const QString &token : tokens) {
        if (!token.trimmed().isEmpty())
            m.downloadTokens.append(token.trimmed());
    }
    m.timeCreated = timestamp(json.value(QLatin1String("timeCreated")));
    m.updated = timestamp(json.value(QLatin1String("updated")));
    m.md5Hash = json.value(QLatin1String("md5Hash")).toString();
    // Going through QVariant accepts the generation as either a JSON string or a JSON number.
    m.generation = json.value(QLatin1String("generation")).toVariant().toString();
    return m;
}

} // namespace nolv::cloud
