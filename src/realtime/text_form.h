#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace nolv::realtime {

using Json = nlohmann::ordered_json;

// Compact JSON text of a value; malformed UTF-8 inside strings is replaced, never thrown on.
QString jsonText(const Json &value);

// The readable text form of a value, as error lines show it: a string is its content, an
// object reads "{key: value, ...}", an array "[a, b]", anything else its JSON text.
QString textForm(const Json &value);

} // namespace nolv::realtime
