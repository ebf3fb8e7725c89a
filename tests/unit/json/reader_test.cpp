/*
 * Checks how JSON text becomes values and typed fields. parse and parseFirst turn text into a
 * value or an error, and take a nesting limit as an optional second argument. The decoders then
 * work on the parsed value: findMember looks a member up by name, while readField and
 * readTimestamp copy it into a variable that the caller has already set, so that a mismatch can
 * leave it as it was. Type mismatches gather in one DecodeErrors that the caller hands from field
 * to field. In the table-driven tests SCOPED_TRACE names the row that failed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/json.hpp"

namespace tamrix::json {
namespace {

TEST(JsonReader, ParseTakesExactlyOneValue) {
    struct Case {
        std::string text;
        bool ok;
    };
    // White space may surround the value, but a second value or stray text behind it is refused.
    // 1e400 is well-formed JSON, yet it lies beyond the largest double (about 1.8e308), so it is
    // an error and not an infinity.
    const Case cases[] = {
        {" \n{\"a\":[1,2.5,\"x\",null,true]}\t\r\n ", true},
        {"42", true},
        {"{} x", false},
        {"{}{}", false},
        {"", false},
        {"   ", false},
        {"[1,]", false},
        {"{\"a\":1", false},
        {"\"\xff\"", true},  // invalid UTF-8 is read as U+FFFD, not refused
        {"[\xff]", false},    // ... but outside a string it is still no JSON
        {"1e400", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = parse(c.text);
        EXPECT_EQ(v.ok(), c.ok);
        // A refusal must carry some text. Its wording is left open here, so the messages can
        // change without touching this table.
        if (!v.ok()) {
            EXPECT_FALSE(v.error().message().empty());
        }
    }
}

TEST(JsonReader, UnreadableTextInStringsBecomesReplacementCharacters) {
    struct Case {
        std::string text;
        std::string value;  // the string read back, UTF-8
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"\"Caf\xe9 Nord\"", "Caf" + fffd + " Nord"},           // a legacy 8-bit name
        {"\"cut\xe2\x82\"", "cut" + fffd + fffd},                 // one mark per unreadable byte
        {"\"\xed\xa0\x80\"", fffd + fffd + fffd},                 // an encoded surrogate
        {R"("lone \ud800 high")", "lone " + fffd + " high"},
        {R"("lone \udc00 low")", "lone " + fffd + " low"},
        {R"("\ud800\u0041")", fffd + "A"},                         // high followed by no low
        {R"("pair \ud83d\ude00")", "pair \xF0\x9F\x98\x80"},      // a proper pair stays
        {R"("\\ud800")", "\\ud800"},                              // an escaped backslash, no escape
        {"\"ok \xc3\xa9\"", "ok \xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        for (const bool first : {false, true}) {
            // Both entry points must repair alike. parseFirst also gets text behind the closing
            // quote, so replaced bytes must not shift the place where the value ends.
            auto v = first ? parseFirst(c.text + " trailing") : parse(c.text);
            ASSERT_TRUE(v.ok()) << v.error().message();
            EXPECT_EQ(v->get<std::string>(), c.value);
        }
    }
    // A device reply with such a name still decodes, member by member.
    auto v = parse("{\"name\":\"K\xfc" "che\",\"gen\":2}");
    // The literal above is split in two because a hex escape takes as many digits as follow:
    // unsplit, \xfc would swallow the c of "che".
    ASSERT_TRUE(v.ok());
    std::string name;
    std::int64_t gen = 0;
    DecodeErrors errs;
    readField(*v, "name", name, errs);
    readField(*v, "gen", gen, errs);
    EXPECT_FALSE(errs.any());
    EXPECT_EQ(name, "K" + fffd + "che");
    EXPECT_EQ(gen, 2);
}

TEST(JsonReader, ParseFirstIgnoresWhatFollowsTheFirstValue) {
    struct Case {
        std::string text;
        std::string compact;  // empty: an error is expected
    };
    // What follows the value is not examined: the bytes 01 and FF behind "s" could not stand there
    // under parse, yet the row succeeds, as does the one with surplus brackets. The first value
    // itself must still be complete, so a lone { or } fails.
    const Case cases[] = {
        {R"({"a":1} trailing garbage)", R"({"a":1})"},
        {"[1,2]]]", "[1,2]"},
        {"  true false", "true"},
        {"\"s\"\x01\xff", "\"s\""},
        {"{\"a\":1}\n{\"b\":2}", R"({"a":1})"},
        {"", ""},
        {"  ", ""},
        {"{", ""},
        {"}", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = parseFirst(c.text);
        if (c.compact.empty()) {
            ASSERT_FALSE(v.ok());
            EXPECT_NE(v.error().message().find("parse error"), std::string::npos) << v.error().message();
        } else {
            ASSERT_TRUE(v.ok()) << v.error().message();
            // Comparing the rewritten text shows which value was taken, not merely that there was
            // one: {"a":1} has to come back, not {"b":2}.
            EXPECT_EQ(Writer().value(*v).take(), c.compact);
        }
    }
}

TEST(JsonReader, NestingBeyondTheLimitIsAnErrorNotACrash) {
    // Puts depth containers inside one another: nested(3, "[", "]") is [[[]]]. The innermost one
    // is empty and still counts as a level.
    auto nested = [](int depth, std::string_view open, std::string_view close) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += open;
        for (int i = 0; i < depth; ++i) s += close;
        return s;
    };
    // {"a":{"a":...{}...}}, `depth` objects deep.
    auto objects = [&](int depth) {
        std::string s;
        // Starts at 1 because the {} added after the loop is the last level. For depth 3 it writes
        // {"a": twice, then {}, then two closing braces. depth must be at least 1, since depth - 1
        // is cast to an unsigned count below.
        for (int i = 1; i < depth; ++i) s += "{\"a\":";
        s += "{}";
        s.append(static_cast<std::size_t>(depth - 1), '}');
        return s;
    };
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* name;
        std::string text;
        int limit;
        bool first;  // parseFirst instead of parse
        bool ok;
    };
    // The limit itself is still allowed, one level more is not. Objects and arrays share one
    // count: in the mixed row kMaxDepth arrays inside one object make kMaxDepth + 1 levels. In the
    // row with brackets in a string, the escaped quote does not end the string, so the [ behind it
    // is text as well.
    const Case cases[] = {
        {"arrays at the limit", nested(kMaxDepth, "[", "]"), kMaxDepth, false, true},
        {"arrays one past", nested(kMaxDepth + 1, "[", "]"), kMaxDepth, false, false},
        {"objects at the limit", objects(kMaxDepth), kMaxDepth, false, true},
        {"objects one past", objects(kMaxDepth + 1), kMaxDepth, false, false},
        {"mixed one past", "{\"a\":" + nested(kMaxDepth, "[", "]") + "}", kMaxDepth, false, false},
        {"a lower limit", nested(kMaxReplyDepth + 1, "[", "]"), kMaxReplyDepth, true, false},
        {"deep first value", objects(200000), kMaxDepth, true, false},
        // The parser skips a byte-order mark; the limit holds all the same.
        {"mark and a million levels", bom + nested(1000000, "[", "]"), kMaxDepth, true, false},
        {"mark and white space", bom + " " + nested(kMaxDepth + 1, "[", "]"), kMaxDepth, false, false},
        {"unclosed", std::string(1000000, '['), kMaxDepth, true, false},
        // Brackets inside strings do not count.
        {"brackets in a string", "[\"" + std::string(5000, '[') + "\\\"[\"]", kMaxDepth, false, true},
        // Only the first value is read by parseFirst.
        {"deep second value", "[1] " + nested(5000, "[", "]"), kMaxDepth, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = c.first ? parseFirst(c.text, c.limit) : parse(c.text, c.limit);
        EXPECT_EQ(v.ok(), c.ok);
        // The huge texts must fail by the depth rule and no other. The unclosed row breaks two
        // rules, with a million opening brackets and no closing one, and the message shows that
        // the depth is what gets reported.
        if (!v.ok() && c.text.size() > 100000) {
            EXPECT_EQ(v.error().message(), "json: exceeded max nesting depth of " + std::to_string(c.limit));
        }
    }
}

TEST(JsonReader, NegativeZeroIsReadAsTheDoubleMinusZero) {
    // save -> load -> save keeps "-0" as it is.
    auto v = parse(R"({"t":-0,"a":[-0],"f":-0.0,"e":-0e1,"i":0,"s":"-0"})");
    ASSERT_TRUE(v.ok()) << v.error().message();
    EXPECT_TRUE((*v)["t"].is_number_float());
    // -0.0 == 0.0 holds, so comparing values could not tell the two apart; the sign bit can.
    EXPECT_TRUE(std::signbit((*v)["t"].get<double>()));
    const std::string once = Writer().object(share(*v)).take();
    // The spellings -0, -0.0 and -0e1 all come out as -0, whereas the plain 0 gains no sign and
    // the string stays a string. Members are written sorted, so "a" leads although "t" came first
    // in the text.
    EXPECT_EQ(once, R"({"a":[-0],"e":-0,"f":-0,"i":0,"s":"-0","t":-0})");
    auto again = parse(once);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(Writer().object(share(*again)).take(), once);
    // An integer field still takes it.
    std::int64_t n = 7;
    DecodeErrors errs;
    // The member is held as a float, yet it is accepted here, while Int64FieldTakesIntegersOnly
    // expects 3.0 to be refused. n starts at 7, so a 0 afterwards must have been written by this
    // call.
    readField(*v, "t", n, errs);
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(errs.any());
}

TEST(JsonReader, FindMemberPrefersExactKeyThenFirstCaseInsensitiveMatch) {
    auto v = parse(R"({"Gen":1,"gen":2,"iD":"b","ID":"a","Name":"n","\u00c9t\u00e9":"x"})");
    ASSERT_TRUE(v.ok());
    struct Case {
        const char* key;
        const char* found;  // compact text of the member, nullptr when absent
    };
    const Case cases[] = {
        {"gen", "2"}, {"Gen", "1"}, {"GEN", "1"}, {"id", "\"a\""}, {"name", "\"n\""},
        {"missing", nullptr}, {"\u00e9t\u00e9", nullptr},  // case folding is ASCII only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const Value* m = findMember(*v, c.key);
        if (!c.found) {
            EXPECT_EQ(m, nullptr);
        } else {
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(Writer().value(*m).take(), c.found);
        }
    }
    // An array has no members, so the look-up answers null instead of failing.
    EXPECT_EQ(findMember(Value::array({1}), "gen"), nullptr);
}

TEST(JsonReader, Int64FieldTakesIntegersOnly) {
    struct Case {
        const char* member;  // JSON text of the "gen" member, or nullptr for a missing one
        std::int64_t expected;
        const char* error;  // nullptr when no error is expected
    };
    // The spelling counts, not just the value: 3.0 and 1e3 are whole numbers but are read as
    // doubles and refused. The message quotes the number as parsed, so 1e3 shows up as 1000.0.
    // 9223372036854775808 is INT64_MAX + 1 and is refused, not wrapped round. A null or absent
    // member is no error and leaves the variable alone.
    const Case cases[] = {
        {"3", 3, nullptr},
        {"-9223372036854775808", INT64_MIN, nullptr},
        {"9223372036854775807", INT64_MAX, nullptr},
        {"3.0", 7, "json: cannot unmarshal number 3.0 into field \"gen\" of type int64"},
        {"1e3", 7, "json: cannot unmarshal number 1000.0 into field \"gen\" of type int64"},
        {"null", 7, nullptr},
        {nullptr, 7, nullptr},
        {"\"3\"", 7, "json: cannot unmarshal string into field \"gen\" of type int64"},
        {"true", 7, "json: cannot unmarshal bool into field \"gen\" of type int64"},
        {"[3]", 7, "json: cannot unmarshal array into field \"gen\" of type int64"},
        {"1.5", 7, "json: cannot unmarshal number 1.5 into field \"gen\" of type int64"},
        {"9223372036854775808", 7, "json: cannot unmarshal number 9223372036854775808 into field \"gen\" of type int64"},
        {"1e19", 7, "json: cannot unmarshal number 10000000000000000000.0 into field \"gen\" of type int64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member ? c.member : "(missing)");
        auto v = parse(c.member ? std::string("{\"gen\":") + c.member + "}" : std::string("{}"));
        ASSERT_TRUE(v.ok());
        // No row is meant to store a 7, so finding it afterwards shows that readField left the
        // variable untouched.
        std::int64_t out = 7;
        DecodeErrors errs;
        readField(*v, "gen", out, errs);
        EXPECT_EQ(out, c.expected);
        if (c.error) {
            ASSERT_TRUE(errs.any());
            EXPECT_EQ(errs.first()->message(), c.error);
        } else {
            EXPECT_FALSE(errs.any()) << errs.first()->message();
        }
    }
}

TEST(JsonReader, TypedFieldsKeepTheirValueOnMismatchAndTheFirstErrorWins) {
    auto v = parse(R"({"ID":5,"model":"EX-100","auth_en":"yes","Status":[1],"setting":{"a":1,"b":{"c":[2]}}})");
    ASSERT_TRUE(v.ok());
    DecodeErrors errs;
    std::string id = "keep", model;
    bool auth = true;
    SharedObject status = share(Value::object()), setting;
    // Three of these calls meet a wrong type: a number for id, a string for auth_en and an array
    // for status. The calls after them still do their work, as model and setting show. Keys match
    // in spite of their case, so "id" reads "ID".
    readField(*v, "id", id, errs);
    readField(*v, "model", model, errs);
    readField(*v, "auth_en", auth, errs);
    readField(*v, "status", status, errs);
    readField(*v, "setting", setting, errs);

    EXPECT_EQ(id, "keep");
    EXPECT_EQ(model, "EX-100");
    EXPECT_TRUE(auth);
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->empty());
    ASSERT_NE(setting, nullptr);
    // Numbers inside an object field are held as doubles at any depth, though the text spells them
    // 1 and 2.
    EXPECT_TRUE((*setting)["a"].is_number_float());
    EXPECT_TRUE((*setting)["b"]["c"][0].is_number_float());
    ASSERT_TRUE(errs.any());
    // id was read first, so its error stays in front of those for auth_en and status. It names the
    // field as the caller asked for it, not as the text spells it.
    EXPECT_EQ(errs.first()->message(), "json: cannot unmarshal number into field \"id\" of type string");
}

// null means "nothing new": it neither clears the object already held nor counts as a type error,
// unlike the array given for status in the test above.
TEST(JsonReader, NullObjectFieldLeavesTheStoredObject) {
    auto v = parse(R"({"status":null})");
    ASSERT_TRUE(v.ok());
    const SharedObject before = share(Value{{"x", 1}});
    SharedObject status = before;
    DecodeErrors errs;
    readField(*v, "status", status, errs);
    EXPECT_EQ(status, before);
    EXPECT_FALSE(errs.any());
}

TEST(JsonReader, TimestampFieldStopsOnBadTextAndRecordsWrongType) {
    const Timestamp initial{};
    struct Case {
        const char* json;
        bool stops;        // a returned error
        bool typeError;    // recorded in DecodeErrors
        const char* formatted;  // the field afterwards
    };
    // Failures leave by two ways. A string that is no valid time comes back as the returned error,
    // so the caller can stop; a value of another type, such as the number 1740809002, is only
    // recorded in errs. Either way the field keeps its initial value, which formats as year 1. A
    // good time keeps its own offset and its seven fraction digits.
    const Case cases[] = {
        {R"({"updated_at":"2025-03-01T14:03:22.1234567+08:00"})", false, false, "2025-03-01T14:03:22.1234567+08:00"},
        {R"({"Updated_At":"2025-03-01T14:03:22Z"})", false, false, "2025-03-01T14:03:22Z"},
        {R"({"updated_at":"yesterday"})", true, false, "0001-01-01T00:00:00Z"},
        {R"({"updated_at":""})", true, false, "0001-01-01T00:00:00Z"},
        {R"({"updated_at":1740809002})", false, true, "0001-01-01T00:00:00Z"},
        {R"({"updated_at":null})", false, false, "0001-01-01T00:00:00Z"},
        {R"({})", false, false, "0001-01-01T00:00:00Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto v = parse(c.json);
        ASSERT_TRUE(v.ok());
        Timestamp t = initial;
        DecodeErrors errs;
        const MaybeError stop = readTimestamp(*v, "updated_at", t, errs);
        EXPECT_EQ(stop.has_value(), c.stops);
        if (stop) {
            // With a start of 0, rfind can match only at the very beginning, so this is a prefix
            // test.
            EXPECT_EQ(stop->message().rfind("parsing time ", 0), 0u) << stop->message();
        }
        EXPECT_EQ(errs.any(), c.typeError);
        EXPECT_EQ(formatRfc3339(t), c.formatted);
    }
}

}  // namespace
}  // namespace tamrix::json
