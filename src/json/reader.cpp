#include <cmath>
#include <exception>
#include <stdexcept>
#include <optional>
#include <string>

#include "common/utf8.hpp"
#include "json/json.hpp"

namespace tamrix::json {
namespace {

// Builds the value like nlohmann's own DOM builder, but stops the parse at
// the first container that would nest deeper than the limit, so no value the
// reader hands out is deeper than that (the recursive walks over a value stay
// within a thread's stack).
class BoundedBuilder {
public:
    BoundedBuilder(Value& result, int maxDepth) : dom_(result, true), maxDepth_(maxDepth) {}

    bool tooDeep() const noexcept { return tooDeep_; }

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(Value::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(Value::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(Value::number_float_t v, const Value::string_t& s) { return dom_.number_float(v, s); }
    bool string(Value::string_t& v) { return dom_.string(v); }
    bool binary(Value::binary_t& v) { return dom_.binary(v); }
    bool key(Value::string_t& v) { return dom_.key(v); }
    bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
        return dom_.parse_error(position, token, ex);  // throws ex
    }

private:
    bool enter() {
        if (++depth_ <= maxDepth_) return true;
        tooDeep_ = true;
        return false;  // ends the parse
    }

    nlohmann::detail::json_sax_dom_parser<Value> dom_;
    int maxDepth_;
    int depth_ = 0;
    bool tooDeep_ = false;
};

// Parses text (the whole of it, or with strict == false its first value)
// within the depth limit.
Value boundedParse(std::string_view text, int maxDepth, bool strict) {
    Value result;
    BoundedBuilder builder(result, maxDepth);
    Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, strict);
    if (builder.tooDeep())
        throw std::length_error("json: exceeded max nesting depth of " + std::to_string(maxDepth));
    return result;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape starting at text[i], or -1.
long escapedUnit(std::string_view text, std::size_t i) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int h = hexValue(text[k]);
        if (h < 0) return -1;
        unit = unit * 16 + h;
    }
    return unit;
}

// Whether the number at text[i] is "-0" with neither fraction nor exponent.
bool isNegativeZero(std::string_view text, std::size_t i) {
    if (i + 1 >= text.size() || text[i] != '-' || text[i + 1] != '0') return false;
    if (i + 2 == text.size()) return true;
    const char next = text[i + 2];
    return next != '.' && next != 'e' && next != 'E' && !(next >= '0' && next <= '9');
}

}  // namespace

// A device may send a name in a legacy encoding or a broken surrogate
// escape; like the writer, the reader then keeps the text with U+FFFD in
// place of what cannot be read, instead of refusing the whole reply. Returns
// the mended copy, or nothing when the text needs no mending.
std::optional<std::string> mendedText(std::string_view text) {
    std::string out;
    bool mended = false;
    std::size_t copiedUpTo = 0;  // text before this index is in out (once mended)
    auto replace = [&](std::size_t from, std::size_t length, std::string_view with) {
        if (!mended) {
            out.reserve(text.size() + 16);
            mended = true;
        }
        out.append(text.substr(copiedUpTo, from - copiedUpTo));
        out.append(with);
        copiedUpTo = from + length;
    };
    bool inString = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x80) {
            const utf8::Decoded d = utf8::decode(text, i);
            if (!d.valid) replace(i, 1, "\xEF\xBF\xBD");
            i += d.size;
            continue;
        }
        if (!inString) {
            if (b == '"') inString = true;
            if (b == '-' && isNegativeZero(text, i)) {
                // The parser reads "-0" as the integer 0; as a double it keeps
                // its sign, so it is written back as it was read.
                replace(i, 2, "-0.0");
                i += 2;
                continue;
            }
            ++i;
            continue;
        }
        if (b == '"') {
            inString = false;
            ++i;
        } else if (b != '\\') {
            ++i;
        } else if (const long unit = escapedUnit(text, i); unit >= 0xD800 && unit <= 0xDFFF) {
            const long next = escapedUnit(text, i + 6);
            if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
                i += 12;  // a proper pair
            } else {
                replace(i, 6, "\\ufffd");
                i += 6;
            }
        } else {
            i += 2;  // any other escape; its remaining characters are plain
        }
    }
    if (!mended) return std::nullopt;
    out.append(text.substr(copiedUpTo));
    return out;
}

namespace {

Result<Value> guardedParse(std::string_view text, int maxDepth, bool strict) {
    const std::optional<std::string> mended = mendedText(text);
    try {
        return boundedParse(mended ? std::string_view(*mended) : text, maxDepth, strict);
    } catch (const std::exception& e) {  // nlohmann's parse and range errors, the depth limit, allocation failure
        return Error(e.what());
    }
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFoldAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

const char* typeName(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: return "null";
        case Value::value_t::boolean: return "bool";
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned:
        case Value::value_t::number_float: return "number";
        case Value::value_t::string: return "string";
        case Value::value_t::array: return "array";
        case Value::value_t::object: return "object";
        default: return "value";
    }
}

Error mismatch(std::string_view what, std::string_view field, std::string_view expected) {
    return Error("json: cannot unmarshal " + std::string(what) + " into field \"" + std::string(field) +
                 "\" of type " + std::string(expected));
}

// The member to decode, or nullptr when it is missing or null (both leave
// the field as it is).
const Value* presentMember(const Value& object, std::string_view key) {
    const Value* m = findMember(object, key);
    return m && !m->is_null() ? m : nullptr;
}

}  // namespace

Result<Value> parse(std::string_view text, int maxDepth) { return guardedParse(text, maxDepth, true); }

Result<Value> parseFirst(std::string_view text, int maxDepth) { return guardedParse(text, maxDepth, false); }

const Value* findMember(const Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto exact = object.find(key);
    if (exact != object.end()) return &exact.value();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (equalFoldAscii(it.key(), key)) return &it.value();
    return nullptr;
}

void DecodeErrors::typeMismatch(std::string_view field, std::string_view expected, const Value& got) {
    add(mismatch(typeName(got), field, expected));
}

void DecodeErrors::add(Error e) {
    if (!first_) first_ = std::move(e);
}

void readField(const Value& object, std::string_view key, std::string& out, DecodeErrors& errs) {
    const Value* m = presentMember(object, key);
    if (!m) return;
    if (m->is_string()) out = m->get<std::string>();
    else errs.typeMismatch(key, "string", *m);
}

void readField(const Value& object, std::string_view key, std::int64_t& out, DecodeErrors& errs) {
    const Value* m = presentMember(object, key);
    if (!m) return;
    // is_number_integer() also holds for unsigned values, so those go first.
    if (m->is_number_unsigned()) {
        const auto u = m->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) out = static_cast<std::int64_t>(u);
        else errs.add(mismatch("number " + std::to_string(u), key, "int64"));
    } else if (m->is_number_integer()) {
        out = m->get<std::int64_t>();
    } else if (m->is_number_float() && m->get<double>() == 0 && std::signbit(m->get<double>())) {
        out = 0;  // "-0", which the parser keeps as a double
    } else if (m->is_number_float()) {
        // Written with a fraction or an exponent, it is not an integer even
        // when its value is whole ("3.0", "1e3").
        std::string text = formatNumber(m->get<double>());
        if (text.find_first_of(".e") == std::string::npos) text += ".0";
        errs.add(mismatch("number " + text, key, "int64"));
    } else {
        errs.typeMismatch(key, "int64", *m);
    }
}

void readField(const Value& object, std::string_view key, bool& out, DecodeErrors& errs) {
    const Value* m = presentMember(object, key);
    if (!m) return;
    if (m->is_boolean()) out = m->get<bool>();
    else errs.typeMismatch(key, "bool", *m);
}

void readField(const Value& object, std::string_view key, SharedObject& out, DecodeErrors& errs) {
    const Value* m = presentMember(object, key);
    if (!m) return;
    if (m->is_object()) out = share(*m);
    else errs.typeMismatch(key, "object", *m);
}

void takeField(Value& object, std::string_view key, SharedObject& out, DecodeErrors& errs) {
    Value* m = const_cast<Value*>(presentMember(object, key));
    if (!m) return;
    if (m->is_object()) out = share(std::move(*m));
    else errs.typeMismatch(key, "object", *m);
}

MaybeError readTimestamp(const Value& object, std::string_view key, Timestamp& out, DecodeErrors& errs) {
    const Value* m = presentMember(object, key);
    if (!m) return std::nullopt;
    if (!m->is_string()) {
        errs.typeMismatch(key, "timestamp", *m);
        return std::nullopt;
    }
    auto parsed = parseRfc3339(m->get_ref<const std::string&>());
    if (!parsed) return parsed.error();
    out = *parsed;
    return std::nullopt;
}

}  // namespace tamrix::json
