/*
 * Turns field maps into compact JSON bytes for storage and back again. Null, string and array
 * values are written as plain JSON. Every other value is an object with a single tag key ("b",
 * "i", "d", "t", "m", "st"), so types survive the round trip. Decoding refuses anything outside
 * this shape with StoreError "corrupt".
 */
#include "store/field_json.h"

#include "store/store_error.h"

#include <cmath>
#include <limits>

namespace nolv::store::fieldjson {
namespace {

using cloud::FieldArray;
using cloud::FieldMap;
using cloud::FieldValue;

[[noreturn]] void corrupt(const QString &what)
{
    throw StoreError(QStringLiteral("corrupt"), QStringLiteral("stored fields do not decode: ") + what);
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

QString qstring(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

Json doubleJson(double value)
{
    // JSON numbers cannot hold NaN or infinities, so these three are written as strings that
    // doubleFrom reads back.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    return value;
}

double doubleFrom(const Json &json)
{
    if (json.is_number_float())
        return json.get<double>();
    if (json.is_number_integer()) // "1.0" may be written as 1 by other tools
        return double(json.get<qint64>());
    if (json.is_string()) {
        const std::string &text = json.get_ref<const std::string &>();
        if (text == "NaN")
            return std::numeric_limits<double>::quiet_NaN();
        if (text == "Infinity")
            return std::numeric_limits<double>::infinity();
        if (text == "-Infinity")
            return -std::numeric_limits<double>::infinity();
    }
    // Any other shape, including any other string, is refused.
    corrupt(QStringLiteral("a double"));
}

} // namespace

Json toJson(const FieldMap &fields)
{
    Json object = Json::object();
    // Keys are written as UTF-8.
    for (const auto &[key, value] : fields)
        object.emplace(utf8(key), toJson(value));
    return object;
}

Json toJson(const FieldValue &value)
{
    switch (value.type()) {
    case FieldValue::Type::Null:
        return nullptr;
    case FieldValue::Type::Boolean:
        return Json{{"b", value.toBool()}};
    case FieldValue::Type::Integer:
        return Json{{"i", value.toInteger()}};
    case FieldValue::Type::Double:
        return Json{{"d", doubleJson(value.toDouble())}};
    case FieldValue::Type::String:
        return utf8(value.toString());
    case FieldValue::Type::Timestamp: {
        const cloud::Timestamp time = *value.toTimestamp();
        // A time stamp is stored as [seconds, nanos].
        return Json{{"t", Json::array({time.seconds, time.nanos})}};
    }
    case FieldValue::Type::Map:
        return Json{{"m", toJson(value.toMap())}};
    case FieldValue::Type::Array: {
        Json array = Json::array();
        for (const FieldValue &element : value.toArray())
            array.push_back(toJson(element));
        return array;
    }
    case FieldValue::Type::ServerTimestamp:
        // The pending sentinel is kept as such. The 1 carries nothing; decoding ignores the inner
        // value.
        return Json{{"st", 1}};
    }
    Q_UNREACHABLE();
}

FieldMap mapFromJson(const Json &json)
{
    // The top level, and every "m" value, must be a JSON object.
    if (!json.is_object())
        corrupt(QStringLiteral("a map"));
    FieldMap fields;
    for (const auto &[key, value] : json.items())
        fields.emplace(qstring(key), valueFromJson(value));
    return fields;
}

FieldValue valueFromJson(const Json &json)
{
    if (json.is_null())
        return FieldValue();
    if (json.is_string())
        return FieldValue(qstring(json.get_ref<const std::string &>()));
    if (json.is_array()) {
        FieldArray array;
        array.reserve(json.size());
        for (const Json &element : json)
            array.push_back(valueFromJson(element));
        return FieldValue(std::move(array));
    }
    // Exactly one key: {"b": true, "i": 1} is corrupt.
    if (!json.is_object() || json.size() != 1)
        corrupt(QStringLiteral("a value"));
    // The object's own iterator: a binding to *json.items().begin() would name a temporary
    // that is gone at the end of the statement.
    const auto only = json.begin();
    const std::string &tag = only.key();
    const Json &inner = only.value();
    // The tag and the inner type must agree: {"b": 1} is corrupt.
    if (tag == "b" && inner.is_boolean())
        return FieldValue(inner.get<bool>());
    if (tag == "i" && inner.is_number_integer())
        return FieldValue(qint64(inner.get<qint64>()));
    // "d" accepts a float, an integer or one of the three special strings.
    if (tag == "d")
        return FieldValue(doubleFrom(inner));
    // nanos are read as a 32-bit integer.
    if (tag == "t" && inner.is_array() && inner.size() == 2 && inner[0].is_number_integer() && inner[1].is_number_integer())
        return FieldValue(cloud::Timestamp{inner[0].get<qint64>(), inner[1].get<qint32>()});
    if (tag == "m")
        return FieldValue(mapFromJson(inner));
    if (tag == "st")
        return FieldValue::serverTimestamp();
    corrupt(QStringLiteral("a value tagged ") + qstring(tag));
}

QByteArray encode(const FieldMap &fields)
{
    // Compact output with no indentation, non-ASCII kept as UTF-8. Invalid UTF-8 is replaced
    // rather than making the dump throw.
    const std::string text = toJson(fields).dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

FieldMap decode(const QByteArray &bytes)
{
    // Parsing with exceptions turned off: malformed bytes give a discarded value, which is turned
    // into a "corrupt" error.
    Json json = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (json.is_discarded())
        corrupt(QStringLiteral("not JSON"));
    return mapFromJson(json);
}

} // namespace nolv::store::fieldjson
