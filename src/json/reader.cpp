#include <exception>
#include <istream>
#include <optional>
#include <string>
#include <streambuf>

#include "common/utf8.hpp"
#include "json/json.hpp"

namespace tamrix::json {
namespace {

// Refuses text whose first value nests deeper than kMaxDepth, before the
// parser builds it. Only brackets outside strings count.
MaybeError checkDepth(std::string_view text) {
    std::size_t i = text.find_first_not_of(" \t\r\n");
    if (i == std::string_view::npos || (text[i] != '[' && text[i] != '{')) return std::nullopt;
    int depth = 0;
    bool inString = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '[': case '{':
                if (++depth > kMaxDepth)
                    return Error("json: exceeded max nesting depth of " + std::to_string(kMaxDepth));
                break;
            case ']': case '}':
                if (--depth <= 0) return std::nullopt;  // the first value ends here
                break;
            default: break;
        }
    }
    return std::nullopt;
}

// Lets the stream parser read a string_view without copying it.
class ViewBuffer : public std::streambuf {
public:
    explicit ViewBuffer(std::string_view text) {
        char* begin = const_cast<char*>(text.data());  // read only: no put area is set
        setg(begin, begin, begin + text.size());
    }
};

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

template <class ParseFn>
Result<Value> guardedParse(std::string_view text, ParseFn&& fn) {
    if (auto err = checkDepth(text)) return *err;
    const std::optional<std::string> mended = mendedText(text);
    try {
        return fn(mended ? std::string_view(*mended) : text);
    } catch (const std::exception& e) {  // nlohmann's parse and range errors, allocation failure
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

Result<Value> parse(std::string_view text) {
    return guardedParse(text, [](std::string_view t) { return Value::parse(t.begin(), t.end()); });
}

Result<Value> parseFirst(std::string_view text) {
    return guardedParse(text, [](std::string_view text) {
        // The stream form stops after the first complete value.
        ViewBuffer buffer(text);
        std::istream in(&buffer);
        Value v;
        in >> v;
        return v;
    });
}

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
