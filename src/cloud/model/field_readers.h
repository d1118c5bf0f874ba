#pragma once

#include "cloud/firestore/field_value.h"

#include <optional>

// Tolerant readers shared by the document decoders: a value of another type, null or missing
// reads as none, so a document written by another client (or by hand) never fails a reader.
namespace nolv::cloud::model::detail {

std::optional<QString> stringOf(const FieldValue &value);
std::optional<Timestamp> timestampOf(const FieldValue &value);

// An integer as stored, or a real truncated toward zero when it is finite and fits in 64
// bits; none for anything else (NaN, infinities, 1e300, text, ...).
std::optional<qint64> integerOf(const FieldValue &value);

} // namespace nolv::cloud::model::detail
