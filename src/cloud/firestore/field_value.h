#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace nolv::cloud {

class FieldValue;

// A document's fields, or a map value: keys in a stable (sorted) order.
using FieldMap = std::map<QString, FieldValue>;
using FieldArray = std::vector<FieldValue>;

// A point in time as the document store keeps it (microsecond precision on the server).
struct Timestamp
{
    qint64 seconds = 0;
    qint32 nanos = 0;

    static Timestamp fromDateTime(const QDateTime &dateTime);
    static Timestamp fromMSecsSinceEpoch(qint64 msecs);
    QDateTime toDateTime() const; // UTC, millisecond precision
    qint64 toMSecsSinceEpoch() const;

    friend bool operator==(const Timestamp &, const Timestamp &) = default;
    friend auto operator<=>(const Timestamp &, const Timestamp &) = default;
};

// One value of a document field. Types are kept exactly: a 64-bit integer stays an integer
// and never becomes a double. `serverTimestamp()` is a sentinel for writes only: the service
// replaces it by the commit time.
class FieldValue
{
public:
    enum class Type { Null, Boolean, Integer, Double, String, Timestamp, Map, Array, ServerTimestamp };

    FieldValue() = default; // null
    FieldValue(std::nullptr_t) {}
    FieldValue(bool value) : m_value(value) {}
    FieldValue(int value) : m_value(qint64(value)) {}
    FieldValue(long value) : m_value(qint64(value)) {}
    FieldValue(long long value) : m_value(qint64(value)) {}
    FieldValue(double value) : m_value(value) {}
    FieldValue(const QString &value) : m_value(value) {}
    FieldValue(const char *utf8) : m_value(QString::fromUtf8(utf8)) {}
    FieldValue(const Timestamp &value) : m_value(value) {}
    FieldValue(FieldMap value) : m_value(std::move(value)) {}
    FieldValue(FieldArray value) : m_value(std::move(value)) {}
    FieldValue(std::optional<QString> value); // null when empty

    static FieldValue serverTimestamp();

    Type type() const { return static_cast<Type>(m_value.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBoolean() const { return type() == Type::Boolean; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isDouble() const { return type() == Type::Double; }
    bool isNumber() const { return isInteger() || isDouble(); }
    bool isString() const { return type() == Type::String; }
    bool isTimestamp() const { return type() == Type::Timestamp; }
    bool isMap() const { return type() == Type::Map; }
    bool isArray() const { return type() == Type::Array; }
    bool isServerTimestamp() const { return type() == Type::ServerTimestamp; }

    // Each returns `fallback` (or an empty value) when the type differs; toDouble() also
    // converts an integer.
    bool toBool(bool fallback = false) const;
    qint64 toInteger(qint64 fallback = 0) const;
    double toDouble(double fallback = 0.0) const;
    QString toString(const QString &fallback = {}) const;
    std::optional<Timestamp> toTimestamp() const;
    const FieldMap &toMap() const;
    const FieldArray &toArray() const;

    // For a map value: the value under `key`, or null when absent (or not a map).
    const FieldValue &value(const QString &key) const;
    bool contains(const QString &key) const;

    // A readable rendering for logs and test failures (JSON-like; not a wire format).
    QString debugString() const;

    friend bool operator==(const FieldValue &, const FieldValue &);

private:
    struct ServerTimestampTag
    {
        friend bool operator==(ServerTimestampTag, ServerTimestampTag) { return true; }
    };
    // The order of alternatives follows `Type`.
    std::variant<std::monostate, bool, qint64, double, QString, Timestamp, FieldMap, FieldArray, ServerTimestampTag> m_value;
};

// The value under `key` of a field map, or null when absent.
const FieldValue &fieldOf(const FieldMap &fields, const QString &key);

} // namespace nolv::cloud
