// The stored form of document fields keeps every value exactly.
#include "store/field_json.h"

#include "store_fixture.h"

#include <cmath>
#include <limits>

using namespace nolv;
using namespace nolv::cloud;
using namespace nolv::store;

// Each value is encoded, then decoded, and must come back equal. The map covers both ends of
// qint64, the smallest subnormal double, negative infinity, text with quotes, braces and a
// character outside the basic plane, an empty key, and server-time sentinels at the top level and
// nested inside a map.
TEST(FieldJson, EveryValueTypeComesBackExactly)
{
    // Nested containers hold every kind again: an array inside a map holds an integer, a double,
    // text, a map and an empty array, so decoding has to recurse through both container types.
    const FieldMap fields{
        {QStringLiteral("null"), nullptr},
        {QStringLiteral("true"), true},
        {QStringLiteral("false"), false},
        {QStringLiteral("int max"), std::numeric_limits<qint64>::max()},
        {QStringLiteral("int min"), std::numeric_limits<qint64>::min()},
        {QStringLiteral("double"), 0.1},
        {QStringLiteral("double whole"), 3.0},
        {QStringLiteral("double tiny"), 5e-324},
        {QStringLiteral("double inf"), -std::numeric_limits<double>::infinity()},
        {QStringLiteral("text"), QStringLiteral("Café \"quoted\" {\"i\":1} ☃ \U0001F600")},
        {QStringLiteral("empty text"), QString()},
        {QStringLiteral("time"), Timestamp{-62135596800, 999999999}},
        {QStringLiteral("pending time"), FieldValue::serverTimestamp()},
        {QStringLiteral("empty map"), FieldMap{}},
        {QStringLiteral("empty array"), FieldArray{}},
        {QStringLiteral("nested"),
         FieldMap{{QStringLiteral("a"), FieldArray{1, 2.5, QStringLiteral("x"), FieldMap{{QStringLiteral("b"), nullptr}}, FieldArray{}}},
                  {QStringLiteral("when"), FieldValue::serverTimestamp()}}},
        {QStringLiteral(""), QStringLiteral("an empty key")},
    };
    // The round trip is decode(encode(x)) == x. Both calls run on the same map, so any loss in
    // either direction shows up here.
    const FieldMap back = fieldjson::decode(fieldjson::encode(fields));
    EXPECT_EQ(back, fields);
    // Types are kept, not only values: 3.0 stays a double, integers stay integers.
    EXPECT_TRUE(back.at(QStringLiteral("double whole")).isDouble());
    EXPECT_TRUE(back.at(QStringLiteral("int max")).isInteger());

    // NaN and -0.0 are equal to nothing or to 0.0: check their bits.
    const FieldMap odd{{QStringLiteral("nan"), std::numeric_limits<double>::quiet_NaN()}, {QStringLiteral("minus zero"), -0.0}};
    // These two get a map of their own: NaN never compares equal, so it would make the whole-map
    // comparison fail even when decoding is right.
    const FieldMap oddBack = fieldjson::decode(fieldjson::encode(odd));
    EXPECT_TRUE(std::isnan(oddBack.at(QStringLiteral("nan")).toDouble()));
    // The value is checked to be a double first, because an integer 0 carries no sign and would
    // lose it.
    EXPECT_TRUE(oddBack.at(QStringLiteral("minus zero")).isDouble());
    EXPECT_TRUE(std::signbit(oddBack.at(QStringLiteral("minus zero")).toDouble()));
}

// Each input must make decode throw a StoreError whose code is "corrupt". If decode returns
// instead, ADD_FAILURE records the input that got through.
TEST(FieldJson, StoredTextThatDoesNotDecodeIsReportedAsCorrupt)
{
    // The inputs are an empty text, text that is not JSON, a top-level array, and maps whose value
    // objects decode must refuse: an unknown key, a key holding the wrong type, and two keys in
    // one object.
    for (const char *bad : {"", "not json", "[1]", "{\"a\":{\"x\":1}}", "{\"a\":{\"i\":\"7\"}}", "{\"a\":{\"t\":[1]}}", "{\"a\":{\"b\":1,\"i\":2}}"}) {
        try {
            fieldjson::decode(QByteArray(bad));
            ADD_FAILURE() << "decoded " << bad;
        } catch (const StoreError &error) {
            EXPECT_EQ(error.code(), QStringLiteral("corrupt")) << bad;
        }
    }
}
