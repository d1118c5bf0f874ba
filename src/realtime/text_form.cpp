/*
 * Renders JSON values as text in two forms: compact JSON, and a readable form in which strings
 * appear bare and objects and arrays are walked recursively with unquoted keys. Malformed UTF-8
 * never throws in either form.
 */
#include "realtime/text_form.h"

namespace nolv::realtime {

namespace {

void appendTextForm(std::string &out, const Json &value)
{
    if (value.is_string()) {
        // The string is appended raw, with no quotes or escaping. Any malformed UTF-8 in it is
        // turned into replacement characters later, by QString::fromUtf8.
        out += value.get_ref<const std::string &>();
    } else if (value.is_object()) {
        out += '{';
        bool first = true;
        // Json is ordered_json, so keys come out in insertion order. For example,
        // {"a":"x","b":[1,true]} reads as {a: x, b: [1, true]}.
        for (const auto &[key, member] : value.items()) {
            if (!first)
                out += ", ";
            first = false;
            out += key;
            out += ": ";
            appendTextForm(out, member);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto &element : value) {
            if (!first)
                out += ", ";
            first = false;
            appendTextForm(out, element);
        }
        out += ']';
    } else {
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

} // namespace

QString jsonText(const Json &value)
{
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString textForm(const Json &value)
{
    std::string out;
    appendTextForm(out, value);
    return QString::fromUtf8(out.data(), qsizetype(out.size()));
}

} // namespace nolv::realtime
