#pragma once
// The system's JSON form. Every writer (API answers, db.json, device requests,
// the report) goes through Writer, so escaping, number form, key order and
// timestamps are the same everywhere.
//
// Free-form objects (a device's status and configuration) are held as
// immutable, shared nlohmann values: once stored they are never changed, so
// copies of a record share them instead of duplicating them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/timestamp.hpp"

namespace tamrix::json {

using Value = nlohmann::json;  // object members are kept sorted by key in byte order
using SharedObject = std::shared_ptr<const Value>;  // nullptr stands for JSON null

// Freezes a value for storing in a record; its numbers become doubles, the
// form in which free-form objects are held.
SharedObject share(Value v);

// Shortest text that reads back to the same double; plain decimal from 1e-6 up
// to (not including) 1e21, exponent form ("1e-7", "1e+21") outside.
std::string formatNumber(double v);

// Appends s as a quoted JSON string: \u003c \u003e \u0026 \u2028 \u2029
// escapes, control characters escaped, invalid UTF-8 as U+FFFD.
void appendQuoted(std::string& out, std::string_view s);

// Streaming writer. indent == 0 writes compact JSON; indent > 0 writes each
// member and element on its own line, indented by that many spaces per level,
// with one space after each colon and {} / [] for empty containers.
class Writer {
public:
    explicit Writer(int indent = 0);

    Writer& beginObject();
    Writer& endObject();
    Writer& beginArray();
    Writer& endArray();
    Writer& key(std::string_view k);

    Writer& string(std::string_view s);
    // NaN and infinities have no JSON form: they are written as null (so the
    // output stays valid JSON) and recorded in error().
    Writer& number(double v);
    Writer& integer(std::int64_t v);
    Writer& boolean(bool v);
    Writer& null();
    // A year outside 0000..9999 is written but recorded in error().
    Writer& timestamp(const Timestamp& t);
    // A free-form value: object members sorted by key in byte order at every
    // depth, every number written as a double.
    Writer& value(const Value& v);
    Writer& object(const SharedObject& o);  // null when o is empty
    // A value already encoded by a compact Writer, laid out as this writer
    // would have written it; an empty text stands for null.
    Writer& encoded(std::string_view compact);

    const std::string& text() const noexcept { return out_; }
    // The first value that had no faithful JSON form, if any (the text is
    // still valid JSON); callers that must not store such text check it.
    const MaybeError& error() const noexcept { return error_; }
    std::string take() { return std::move(out_); }
    // Drops the text written so far (after the caller has passed it on), so
    // that a long document can be written piece by piece.
    void clearText() noexcept { out_.clear(); }

private:
    void beforeValue();
    void newline();
    void close(char c);

    std::string out_;
    int indent_;
    struct Level { bool first = true; bool isObject = false; };
    std::vector<Level> stack_;
    bool afterKey_ = false;
    MaybeError error_;
};

// Nesting deeper than this is refused while parsing (db.json), so that the
// recursive walks over a value (writing, copying, comparing, freeing) stay
// within a thread's stack.
inline constexpr int kMaxDepth = 1000;
// Device replies nest at most this deep: a stored status or configuration
// sits two levels down in db.json, and what a device sent must always load
// back from there.
inline constexpr int kMaxReplyDepth = 512;

// Parses exactly one JSON value (trailing white space only). A number
// written "-0" is read as the double -0.
Result<Value> parse(std::string_view text, int maxDepth = kMaxDepth);
// Parses the first JSON value of text and ignores whatever follows it.
Result<Value> parseFirst(std::string_view text, int maxDepth = kMaxDepth);
// The text as the parsers read it: invalid UTF-8 and lone surrogate escapes
// replaced by U+FFFD, and "-0" written as "-0.0". Nothing when the text needs
// no mending.
std::optional<std::string> mendedText(std::string_view text);

// ---- reading typed records --------------------------------------------------
// Member lookup for typed records: the exact key, else the first member whose
// key matches without regard to case; nullptr when neither exists.
const Value* findMember(const Value& object, std::string_view key);

// Collects the first type error met while decoding a record; decoding goes on
// so the other fields still load.
class DecodeErrors {
public:
    void typeMismatch(std::string_view field, std::string_view expected, const Value& got);
    void add(Error e);
    bool any() const noexcept { return first_.has_value(); }
    const MaybeError& first() const noexcept { return first_; }

private:
    MaybeError first_;
};

// Field readers: a missing member or null leaves `out` as it is; a value of
// the wrong JSON type leaves it too and records a type error.
void readField(const Value& object, std::string_view key, std::string& out, DecodeErrors& errs);
void readField(const Value& object, std::string_view key, std::int64_t& out, DecodeErrors& errs);
void readField(const Value& object, std::string_view key, bool& out, DecodeErrors& errs);
// A free-form object field: an object is stored (frozen, numbers as doubles),
// null leaves out as it is, anything else is a type error.
void readField(const Value& object, std::string_view key, SharedObject& out, DecodeErrors& errs);
// The same, moving the member out of `object` instead of copying it.
void takeField(Value& object, std::string_view key, SharedObject& out, DecodeErrors& errs);
// A timestamp field: a text that is not RFC 3339 is returned as an error that
// stops decoding; a value that is not a text is an ordinary type error.
MaybeError readTimestamp(const Value& object, std::string_view key, Timestamp& out, DecodeErrors& errs);

}  // namespace tamrix::json
