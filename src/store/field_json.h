#pragma once

#include "cloud/firestore/field_value.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

// Document fields as compact JSON, without loss: every FieldValue type comes back as it went
// in (integers stay 64-bit integers, doubles keep every bit including NaN, infinities and -0,
// time stamps keep seconds and nanoseconds, the server time stamp sentinel of a write not yet
// sent survives). A map is a JSON object of its fields in FieldMap's order.
//
//   null -> null        "x" -> "x"           [..] -> [..] (an array of values)
//   true -> {"b":true}  7   -> {"i":7}       1.5  -> {"d":1.5}   NaN -> {"d":"NaN"} (also
//   "Infinity", "-Infinity")                 time stamp -> {"t":[seconds,nanos]}
//   map  -> {"m":{...}} server time stamp -> {"st":1}
namespace nolv::store::fieldjson {

using Json = nlohmann::ordered_json;

Json toJson(const cloud::FieldValue &value);
Json toJson(const cloud::FieldMap &fields);
// Throw StoreError "corrupt" on anything this encoding does not produce.
cloud::FieldValue valueFromJson(const Json &json);
cloud::FieldMap mapFromJson(const Json &json);

QByteArray encode(const cloud::FieldMap &fields);
cloud::FieldMap decode(const QByteArray &bytes);

} // namespace nolv::store::fieldjson
