/*
 * Checks the text that Writer produces from single calls and from parsed values. A caller chains
 * begin, key, value and end calls on one Writer and then fetches the result with text() or take();
 * an indent above zero spreads it over lines. Fields written call by call keep their order and
 * exact integers, whereas free-form values are sorted and have their numbers written as doubles. A
 * number that JSON cannot express does not break the chain but leaves an error in the writer, so
 * callers have to ask error() at the end.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "json/json.hpp"

namespace tamrix::json {
namespace {

std::string compact(const Value& v) { return Writer().value(v).take(); }

double readBack(const std::string& text) {
    // from_chars leaves d alone when it cannot read a number. Starting from NaN, which equals
    // nothing, makes such a failure show up in the comparison.
    double d = std::nan("");
    std::from_chars(text.data(), text.data() + text.size(), d);
    return d;
}

TEST(JsonWriter, EscapesStringsForHtmlAndControlCharacters) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain text", R"("plain text")"},
        {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
        {"back\\slash / slash", R"("back\\slash / slash")"},
        {"\n\r\t", R"("\n\r\t")"},
        {std::string("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"caf\u00e9 \u20ac \U0001F600", "\"caf\u00e9 \u20ac \U0001F600\""},
        {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
        // Invalid UTF-8: every offending byte becomes one U+FFFD.
        {"\xff", R"("\ufffd")"},
        {"a\xc3", R"("a\ufffd")"},
        {"\xc0\xaf", R"("\ufffd\ufffd")"},                 // overlong '/'
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},       // surrogate half
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
        {"\xe2\x82x", R"("\ufffd\ufffdx")"},               // truncated sequence
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        std::string quoted;
        appendQuoted(quoted, c.in);
        EXPECT_EQ(quoted, c.out);
        // Keys go through the same escaping.
        EXPECT_EQ(Writer().beginObject().key(c.in).integer(1).endObject().take(), "{" + c.out + ":1}");
        // What is written reads back as valid JSON.
        EXPECT_TRUE(parse(c.out).ok());
    }
}

TEST(JsonWriter, FormatsNumbersInShortestRoundTripForm) {
    struct Case {
        double v;
        const char* text;
    };
    // Plain digits are used from 1e-6 up to just below 1e21, and an exponent outside that range:
    // 0.000001 but 9.99e-7, and 999999999999999900000 but 1e+21. The last row is 2^53 + 1, which
    // no double can hold, so the literal itself is already rounded to 9007199254740992.
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {1.0, "1"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {123456789.0, "123456789"},
        {5321.0, "5321"},
        {1e-6, "0.000001"},
        {-1e-6, "-0.000001"},
        {1.5e-6, "0.0000015"},
        {9.99e-7, "9.99e-7"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {-1e-7, "-1e-7"},
        {1e20, "100000000000000000000"},
        {999999999999999900000.0, "999999999999999900000"},
        {1e21, "1e+21"},
        {-1.5e21, "-1.5e+21"},
        {1.5e300, "1.5e+300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {9007199254740993.0, "9007199254740992"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatNumber(c.v), c.text);
        // The way back must give the same double. For -0.0 this cannot prove the sign, since it
        // equals 0.0; the text comparison above does that.
        EXPECT_EQ(readBack(formatNumber(c.v)), c.v);
    }
}

TEST(JsonWriter, FreeFormNumbersAreWrittenAsDoublesButIntegerIsExact) {
    Value v = Value::array();
    // 2^53 + 1 loses its last digit when written as a double. The largest uint64,
    // 18446744073709551615, rounds to 2^64, whose shortest form that reads back is
    // 18446744073709552000. The integer() calls further down keep all their digits.
    v.push_back(std::int64_t{9007199254740993});
    v.push_back(std::numeric_limits<std::uint64_t>::max());
    v.push_back(std::int64_t{-5});
    v.push_back(0.5);
    EXPECT_EQ(compact(v), "[9007199254740992,18446744073709552000,-5,0.5]");

    Writer w;
    w.beginArray()
        .integer(std::numeric_limits<std::int64_t>::min())
        .integer(std::numeric_limits<std::int64_t>::max())
        .integer(9007199254740993)
        .endArray();
    EXPECT_EQ(w.text(), "[-9223372036854775808,9223372036854775807,9007199254740993]");
    EXPECT_FALSE(w.error());
}

TEST(JsonWriter, NonFiniteNumbersBecomeNullAndAreReported) {
    for (double v : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
        Writer w;
        w.beginArray().number(1).number(v).endArray();
        EXPECT_EQ(w.text(), "[1,null]");
        // The null keeps the text valid JSON, so the text alone does not reveal that a number was
        // lost; only error() does.
        ASSERT_TRUE(w.error());
        EXPECT_NE(w.error()->message().find("unsupported value"), std::string::npos);
    }
}

TEST(JsonWriter, SortsFreeFormMembersByBytesAtEveryDepth) {
    auto v = parse(R"({"b":{"z":1,"Z":2,"\u00e9":3,"e":4},"B":[{"y":1,"x":{"d":1,"c":2}}],"a":0,"":5,"aa":6})");
    ASSERT_TRUE(v.ok());
    // Order is by byte value: "B" (0x42) comes before "a" (0x61), "a" before the longer "aa", and
    // "é", whose first byte is 0xC3, after "z". Objects inside arrays are sorted too, while array
    // elements keep their places.
    EXPECT_EQ(compact(*v),
              "{\"\":5,\"B\":[{\"x\":{\"c\":2,\"d\":1},\"y\":1}],\"a\":0,\"aa\":6,"
              "\"b\":{\"Z\":2,\"e\":4,\"z\":1,\"\u00e9\":3}}");
}

TEST(JsonWriter, RecordFieldsKeepTheCallersOrder) {
    Writer w;
    w.beginObject().key("z").integer(1).key("a").integer(2).key("m").boolean(true).endObject();
    EXPECT_EQ(w.text(), R"({"z":1,"a":2,"m":true})");
}

TEST(JsonWriter, IndentedLayout) {
    auto status = parse(R"({"sys":{"uptime":5321,"list":[1,"x",[],{}]},"empty":{},"none":[]})");
    ASSERT_TRUE(status.ok());
    Writer w(4);
    // Mixes both routes: the record's fields stay in call order, but inside tamrix_status "empty"
    // moves ahead of "sys". Empty containers stay on one line, and a null object is written as
    // null. The time is given as UTC seconds plus an offset: 1740809002 is 06:03:22 UTC, shown as
    // 14:03:22+08:00, and 123456700 nanoseconds become .1234567 without trailing zeros.
    w.beginObject()
        .key("0a1b2c3d4e5f")
        .beginObject()
        .key("id").string("0a1b2c3d4e5f")
        .key("gen").integer(3)
        .key("tamrix_status").object(share(*status))
        .key("tamrix_setting").object(nullptr)
        .key("updated_at").timestamp(Timestamp{1740809002, 123456700, 8 * 3600})
        .key("created_at").timestamp(Timestamp{})
        .key("auth_enabled").boolean(false)
        .endObject()
        .key("empty")
        .beginObject()
        .endObject()
        .endObject();
    EXPECT_EQ(w.text(), R"({
    "0a1b2c3d4e5f": {
        "id": "0a1b2c3d4e5f",
        "gen": 3,
        "tamrix_status": {
            "empty": {},
            "none": [],
            "sys": {
                "list": [
                    1,
                    "x",
                    [],
                    {}
                ],
                "uptime": 5321
            }
        },
        "tamrix_setting": null,
        "updated_at": "2025-03-01T14:03:22.1234567+08:00",
        "created_at": "0001-01-01T00:00:00Z",
        "auth_enabled": false
    },
    "empty": {}
})");
    EXPECT_FALSE(w.error());
    EXPECT_EQ(Writer(4).beginObject().endObject().take(), "{}");
    EXPECT_EQ(Writer(2).beginArray().integer(1).beginArray().endArray().endArray().take(), "[\n  1,\n  []\n]");
}

TEST(JsonWriter, TimestampOutsideFourDigitYearsIsReported) {
    Writer w;
    // RFC 3339 has room for four year digits, and this is the first second that needs five.
    w.timestamp(Timestamp{253402300800, 0, 0});  // 10000-01-01T00:00:00Z
    EXPECT_TRUE(w.error());
}

TEST(JsonWriter, ShareFreezesWithNumbersAsDoubles) {
    auto v = parse(R"({"a":1,"b":[2,{"c":-3}],"d":"4","e":18446744073709551615})");
    ASSERT_TRUE(v.ok());
    const SharedObject o = share(*v);
    // share turns integers into doubles at any depth, yet 1 is still written without a decimal
    // point. Only the size of "e" makes the change visible in the text; the digits in the string
    // "d" are left alone.
    EXPECT_TRUE((*o)["a"].is_number_float());
    EXPECT_TRUE((*o)["b"][0].is_number_float());
    EXPECT_TRUE((*o)["b"][1]["c"].is_number_float());
    EXPECT_TRUE((*o)["d"].is_string());
    EXPECT_EQ(Writer().object(o).take(), R"({"a":1,"b":[2,{"c":-3}],"d":"4","e":18446744073709552000})");
}

// A value given in its compact encoding comes out as the value itself would,
// compact or indented, at any depth, with every punctuation inside texts
// left alone.
TEST(JsonWriter, EncodedValueIsWrittenAsTheValue) {
    const char* texts[] = {
        R"({})",
        R"([])",
        R"({"a":[],"b":{},"c":[{}],"d":[[[]]]})",
        R"({"k{":"v}","s":"a,b:c[d]{e} \" \\ \\\" \u003c","n":[1,-0,1e-7,1.5e+21,true,false,null]})",
        R"({"x":{"y":{"z":[1,{"w":"\\"}]}},"y":""})",
        R"([1,"two",{"three":3}])",
        R"("just text")",
        R"(12.5)",
        R"(null)",
    };
    for (const char* text : texts) {
        const Value v = Value::parse(text);
        // The encoding comes from the writer and not from the literal, because encoded is compared
        // with what value would write for the same v.
        const std::string compactText = Writer().value(v).take();
        for (int indent : {0, 2, 4}) {
            Writer direct(indent);
            // The value is placed as both elements of an array and as a plain member, so commas,
            // line breaks and indentation around it are compared at two depths. Indent 0 is the
            // compact layout.
            direct.beginObject().key("before").integer(1).key("v");
            direct.beginArray().value(v).value(v).endArray();
            direct.key("after").value(v).endObject();
            Writer fromText(indent);
            fromText.beginObject().key("before").integer(1).key("v");
            fromText.beginArray().encoded(compactText).encoded(compactText).endArray();
            fromText.key("after").encoded(compactText).endObject();
            EXPECT_EQ(fromText.text(), direct.text()) << text << " indent " << indent;
        }
    }
    EXPECT_EQ(Writer(4).encoded("").text(), "null");
}

}  // namespace
}  // namespace tamrix::json
