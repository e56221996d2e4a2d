/*
 * Pins down how loose text turns into numbers and booleans, and that values read out of a JSON
 * document follow the same conversions. The table runs each text through four converters. The JSON
 * tests parse a document once and read its members through typed accessors, whose results can also
 * be absent.
 */
#include <cfloat>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "app/kit/text/json.h"
#include "app/kit/text/numbers.h"

namespace {

constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();

TEST(Numbers, TextTable) {
    struct Case {
        const char* text;
        int64_t i64;
        int32_t i32;
        double d;
        bool b;
    } cases[] = {
        {" 12abc", 12, 12, 12, true},
        {"-0", 0, 0, 0, false},
        {"99999999999", 99999999999LL, INT32_MAX, 99999999999.0, true},
        {"-99999999999", -99999999999LL, INT32_MIN, -99999999999.0, true},
        {"99999999999999999999999", kMax64, INT32_MAX, 1e23, true},
        {"-9223372036854775808", kMin64, INT32_MIN, -9223372036854775808.0, true},
        {"-9223372036854775809", kMin64, INT32_MIN, -9223372036854775808.0, true},
        {"1e400", 1, 1, DBL_MAX, true},
        {"-1e400", -1, -1, -DBL_MAX, true},
        {"nan", 0, 0, 0, false},
        {"inf", 0, 0, 0, false},
        {"0x1A", 0, 0, 0, false},
        {"yes", 0, 0, 0, true},
        {"No", 0, 0, 0, false},
        {"true", 0, 0, 0, true},
        {"  +007", 7, 7, 7, true},
        {"000", 0, 0, 0, false},
        {"3.75kg", 3, 3, 3.75, true},
        {"", 0, 0, 0, false},
        {"-", 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.i64, mx::toInt64(c.text));
        EXPECT_EQ(c.i32, mx::toInt32(c.text));
        EXPECT_DOUBLE_EQ(c.d, mx::toDouble(c.text));
        EXPECT_EQ(c.b, mx::toBool(c.text));
    }
}

TEST(Numbers, JsonValuesReadLikeTexts) {
    // Integers stay exact past 2^53, where a double would read ...992.
    const mx::Json doc = mx::Json::parse(
        R"({"id":9007199254740993,"t":true,"f":false,"n":null,"a":[1],"o":{"x":1},)"
        R"("s":" 12abc","big":99999999999,"d":2.9,"huge":1e400,"neg":-1e400,"yes":"yes",)"
        R"("u":18446744073709551615})");
    ASSERT_TRUE(doc.isObject());
    EXPECT_EQ(9007199254740993LL, doc.get("id").int64());
    EXPECT_EQ("9007199254740993", doc.get("id").text());
    EXPECT_EQ(1, doc.get("t").int64());
    EXPECT_EQ(true, doc.get("t").boolean());
    EXPECT_EQ(0, doc.get("f").int32());
    // Absent is not zero: null, arrays, objects and missing keys give no value from these
    // accessors, while false above gives a real 0.
    for (const char* absent : {"n", "a", "o", "missing"}) {
        SCOPED_TRACE(absent);
        EXPECT_FALSE(doc.get(absent).int64());
        EXPECT_FALSE(doc.get(absent).number());
        EXPECT_FALSE(doc.get(absent).boolean());
        EXPECT_FALSE(doc.get(absent).text());
    }
    EXPECT_EQ(12, doc.get("s").int64());
    EXPECT_EQ(INT32_MAX, doc.get("big").int32());
    EXPECT_EQ(99999999999LL, doc.get("big").int64());
    // The fraction is cut off, not rounded to 3.
    EXPECT_EQ(2, doc.get("d").int64());
    // 2^64 - 1 doesn't fit a signed 64-bit integer, so it clamps to the maximum.
    EXPECT_EQ(kMax64, doc.get("u").int64());
    // json-c reads an out-of-range literal as infinity: still finite here.
    auto huge = doc.get("huge").number();
    if (huge) {
        EXPECT_EQ(DBL_MAX, *huge);
    }
    // No value is accepted here too; if there is one, it must be the limit on the matching side.
    EXPECT_EQ(kMax64, doc.get("huge").int64().value_or(kMax64));
    EXPECT_EQ(kMin64, doc.get("neg").int64().value_or(kMin64));
    EXPECT_EQ(true, doc.get("yes").boolean());
    EXPECT_EQ(0, doc.get("yes").int64());
}

TEST(Json, TextThatIsNoValueIsRefused) {
    for (const char* text : {"", "{", "{\"a\":1} x", "nope", "[1,"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(mx::Json::parse(text).valid());
    }
    // Blanks around a value are allowed, unlike the trailing "x" above.
    EXPECT_TRUE(mx::Json::parse(" null ").isNull());
    EXPECT_EQ(5, mx::Json::parse("5").int64());
}

}  // namespace
