#include "cloud/model/field_readers.h"

#include <cmath>

namespace nolv::cloud::model::detail {

std::optional<QString> stringOf(const FieldValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<Timestamp> timestampOf(const FieldValue &value)
{
    return value.toTimestamp();
}

std::optional<qint64> integerOf(const FieldValue &value)
{
    if (value.isInteger())
        return value.toInteger();
    if (!value.isDouble())
        return std::nullopt;
    // Both bounds are powers of two, exact as doubles; casting a value outside them (or NaN)
    // would be undefined behaviour.
    constexpr double kLowest = -9223372036854775808.0; // -2^63
    constexpr double kBeyond = 9223372036854775808.0;  //  2^63
    const double real = std::trunc(value.toDouble());
    if (!(real >= kLowest && real < kBeyond))
        return std::nullopt;
    return qint64(real);
}

} // namespace nolv::cloud::model::detail
