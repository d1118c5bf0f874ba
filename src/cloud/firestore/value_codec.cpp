/*
 * Converts between the application's FieldValue, Timestamp and Document types and the Firestore v1
 * protobuf messages. encodeValue and decodeValue recurse into arrays themselves and into maps
 * through encodeFields and decodeFields, so a value of any depth passes through one pair of entry
 * points. decodeDocument builds on missingDocument, which fills in only the path and id, and then
 * marks the document as existing and copies its fields and times.
 */
#include "cloud/firestore/value_codec.h"

#include "cloud/cloud_error.h"

namespace nolv::cloud::firestore_detail {

namespace v1 = google::firestore::v1;

void encodeTimestamp(const Timestamp &timestamp, google::protobuf::Timestamp *out)
{
    out->set_seconds(timestamp.seconds);
    out->set_nanos(timestamp.nanos);
}

Timestamp decodeTimestamp(const google::protobuf::Timestamp &timestamp)
{
    return Timestamp{timestamp.seconds(), timestamp.nanos()};
}

void encodeValue(const FieldValue &value, v1::Value *out)
{
    switch (value.type()) {
    case FieldValue::Type::Null:
        out->set_null_value(google::protobuf::NULL_VALUE);
        break;
    case FieldValue::Type::Boolean:
        out->set_boolean_value(value.toBool());
        break;
    case FieldValue::Type::Integer:
        out->set_integer_value(value.toInteger());
        break;
    case FieldValue::Type::Double:
        out->set_double_value(value.toDouble());
        break;
    case FieldValue::Type::String:
        out->set_string_value(value.toString().toStdString());
        break;
    case FieldValue::Type::Timestamp:
        encodeTimestamp(*value.toTimestamp(), out->mutable_timestamp_value());
        break;
    case FieldValue::Type::Map:
        encodeFields(value.toMap(), out->mutable_map_value()->mutable_fields());
        break;
    case FieldValue::Type::Array: {
        auto *array = out->mutable_array_value();
        for (const FieldValue &element : value.toArray())
            encodeValue(element, array->add_values());
        break;
    }
    case FieldValue::Type::ServerTimestamp:
        // parseFields in write_builder.cpp removes sentinels from top-level and nested-map fields
        // and rejects them inside arrays before encoding, so this throw covers sentinels that
        // reach the encoder by other routes.
        throw CloudError(QStringLiteral("invalid-argument"),
                         QStringLiteral("FieldValue.serverTimestamp() can only be used as a field value in set, merge and update (not inside arrays or queries)."));
    }
}

void encodeFields(const FieldMap &fields, google::protobuf::Map<std::string, v1::Value> *out)
{
    // operator[] creates the map entry that encodeValue then fills; toStdString hands the key over
    // as UTF-8.
    for (const auto &[key, value] : fields)
        encodeValue(value, &(*out)[key.toStdString()]);
}

FieldValue decodeValue(const v1::Value &value)
{
    switch (value.value_type_case()) {
    case v1::Value::kBooleanValue:
        return FieldValue(value.boolean_value());
    case v1::Value::kIntegerValue:
        // The explicit qint64 cast selects FieldValue's integer constructor rather than leaving
        // overload choice to the protobuf int64 type.
        return FieldValue(qint64(value.integer_value()));
    case v1::Value::kDoubleValue:
        return FieldValue(value.double_value());
    case v1::Value::kTimestampValue:
        return FieldValue(decodeTimestamp(value.timestamp_value()));
    case v1::Value::kStringValue:
        return FieldValue(QString::fromStdString(value.string_value()));
    case v1::Value::kMapValue:
        return FieldValue(decodeFields(value.map_value().fields()));
    case v1::Value::kArrayValue: {
        FieldArray array;
        array.reserve(value.array_value().values_size());
        for (const auto &element : value.array_value().values())
            array.push_back(decodeValue(element));
        return FieldValue(std::move(array));
    }
    // Null and every wire type without a case here, such as bytes, references or geo points,
    // decode to a default-constructed FieldValue.
    default:
        return FieldValue();
    }
}

FieldMap decodeFields(const google::protobuf::Map<std::string, v1::Value> &fields)
{
    FieldMap map;
    for (const auto &[key, value] : fields)
        map.emplace(QString::fromStdString(key), decodeValue(value));
    return map;
}

Document missingDocument(const QString &path)
{
    Document document;
    document.path = path;
    // The id is the last path segment: "users/u1/transcriptions/t9" gives "t9".
    document.id = path.section(u'/', -1);
    return document;
}

Document decodeDocument(const v1::Document &wire, const QString &path)
{
    Document document = missingDocument(path);
    // Only a decoded document is marked as existing; missingDocument itself leaves exists
    // untouched.
    document.exists = true;
    document.fields = decodeFields(wire.fields());
    // Times are copied only when present on the wire, so a document without them keeps Document's
    // own defaults for createTime and updateTime.
    if (wire.has_create_time())
        document.createTime = decodeTimestamp(wire.create_time());
    if (wire.has_update_time())
        document.updateTime = decodeTimestamp(wire.update_time());
    return document;
}

} // namespace nolv::cloud::firestore_detail
