/*
 * Implements the field value and timestamp types: timestamps convert through milliseconds since
 * the epoch, typed accessors return a fallback instead of throwing when the held type differs, and
 * debugString renders nested maps and arrays recursively. Lookups that miss return references to
 * function-local statics, so a caller may keep the returned reference without owning any value.
 */
#include "cloud/firestore/field_value.h"

#include <QStringList>
#include <QTimeZone>

#include <cmath>

namespace nolv::cloud {
namespace {

const FieldValue &nullValue()
{
    // One shared null for every missing key, so fieldOf can return a reference that outlives the
    // call.
    static const FieldValue value;
    return value;
}

QString quoted(const QString &text)
{
    QString out = text;
    out.replace(u'\\', QLatin1String("\\\\")).replace(u'"', QLatin1String("\\\""));
    return u'"' + out + u'"';
}

} // namespace

Timestamp Timestamp::fromMSecsSinceEpoch(qint64 msecs)
{
    // Division truncates toward zero, so a negative remainder is folded into the previous second:
    // -1500 ms gives -1 and -500, then -2 s and 500 ms, keeping nanos within 0 to 999999999.
    qint64 seconds = msecs / 1000;
    qint64 millis = msecs % 1000;
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    return Timestamp{seconds, qint32(millis * 1000000)};
}

Timestamp Timestamp::fromDateTime(const QDateTime &dateTime)
{
    return fromMSecsSinceEpoch(dateTime.toMSecsSinceEpoch());
}

qint64 Timestamp::toMSecsSinceEpoch() const
{
    // Sub-millisecond nanos are dropped; with nanos never negative, {-2, 500000000} gives -2000 +
    // 500 = -1500, undoing the split above.
    return seconds * 1000 + nanos / 1000000;
}

QDateTime Timestamp::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(toMSecsSinceEpoch(), QTimeZone::utc());
}

FieldValue::FieldValue(std::optional<QString> value)
{
    if (value)
        m_value = *value;
}

FieldValue FieldValue::serverTimestamp()
{
    FieldValue value;
    value.m_value = ServerTimestampTag{};
    return value;
}

bool FieldValue::toBool(bool fallback) const
{
    // Matching is strict: an integer or string read through toBool yields the fallback, not a
    // conversion.
    const auto *v = std::get_if<bool>(&m_value);
    return v ? *v : fallback;
}

qint64 FieldValue::toInteger(qint64 fallback) const
{
    const auto *v = std::get_if<qint64>(&m_value);
    return v ? *v : fallback;
}

double FieldValue::toDouble(double fallback) const
{
    if (const auto *v = std::get_if<double>(&m_value))
        return *v;
    // The only widening among the accessors; integers beyond 2^53 can lose precision in the
    // conversion.
    if (const auto *v = std::get_if<qint64>(&m_value))
        return double(*v);
    return fallback;
}

QString FieldValue::toString(const QString &fallback) const
{
    const auto *v = std::get_if<QString>(&m_value);
    return v ? *v : fallback;
}

std::optional<Timestamp> FieldValue::toTimestamp() const
{
    if (const auto *v = std::get_if<Timestamp>(&m_value))
        return *v;
    return std::nullopt;
}

const FieldMap &FieldValue::toMap() const
{
    // A static empty map keeps the returned reference valid when the value is not a map.
    static const FieldMap empty;
    const auto *v = std::get_if<FieldMap>(&m_value);
    return v ? *v : empty;
}

const FieldArray &FieldValue::toArray() const
{
    static const FieldArray empty;
    const auto *v = std::get_if<FieldArray>(&m_value);
    return v ? *v : empty;
}

const FieldValue &FieldValue::value(const QString &key) const
{
    return fieldOf(toMap(), key);
}

bool FieldValue::contains(const QString &key) const
{
    const auto &map = toMap();
    return map.find(key) != map.end();
}

QString FieldValue::debugString() const
{
    switch (type()) {
    case Type::Null:
        return QStringLiteral("null");
    case Type::Boolean:
        return toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Type::Integer:
        return QString::number(toInteger());
    case Type::Double: {
        const double d = toDouble();
        // Seventeen significant digits round-trip any double; ".0" is added so 3.0 renders as
        // "3.0", unlike the integer 3, while "1e+20", inf and nan are left as they are.
        QString text = QString::number(d, 'g', 17);
        if (std::isfinite(d) && !text.contains(u'.') && !text.contains(u'e'))
            text += QLatin1String(".0");
        return text;
    }
    case Type::String:
        return quoted(toString());
    case Type::Timestamp: {
        // The case guarantees a Timestamp alternative, so the optional is set.
        const Timestamp t = *toTimestamp();
        return QStringLiteral("Timestamp(%1, %2)").arg(t.seconds).arg(t.nanos);
    }
    case Type::Map: {
        QStringList parts;
        for (const auto &[key, value] : toMap())
            parts << quoted(key) + QLatin1String(": ") + value.debugString();
        return u'{' + parts.join(QLatin1String(", ")) + u'}';
    }
    case Type::Array: {
        QStringList parts;
        for (const auto &value : toArray())
            parts << value.debugString();
        return u'[' + parts.join(QLatin1String(", ")) + u']';
    }
    case Type::ServerTimestamp:
        return QStringLiteral("serverTimestamp()");
    }
    return {};
}

bool operator==(const FieldValue &a, const FieldValue &b)
{
    // Compares the held alternative first, so the double 1.0 and the integer 1 are unequal.
    return a.m_value == b.m_value;
}

const FieldValue &fieldOf(const FieldMap &fields, const QString &key)
{
    const auto it = fields.find(key);
    return it == fields.end() ? nullValue() : it->second;
}

} // namespace nolv::cloud
