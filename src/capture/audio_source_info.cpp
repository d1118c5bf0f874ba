/*
 * Builds an AudioSourceInfo from the map a plug-in reports, reading "id" and "label" as text. A
 * missing or null value becomes "null", and a boolean becomes "true" or "false".
 */
#include "capture/audio_source_info.h"

namespace nolv::capture {

namespace {

QString textOf(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("null");
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

} // namespace

AudioSourceInfo AudioSourceInfo::fromMap(const QVariantMap &map)
{
    return {textOf(map.value(QStringLiteral("id"))), textOf(map.value(QStringLiteral("label")))};
}

} // namespace nolv::capture
