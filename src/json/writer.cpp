#include <charconv>
#include <cmath>
#include <system_error>

#include "common/utf8.hpp"
#include "json/json.hpp"

namespace tamrix::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
    out += "\\u";
    out += kHex[(code >> 12) & 0xF];
    out += kHex[(code >> 8) & 0xF];
    out += kHex[(code >> 4) & 0xF];
    out += kHex[code & 0xF];
}

}  // namespace

std::string formatNumber(double v) {
    // Not representable in JSON; writing "null" keeps the document valid.
    if (!std::isfinite(v)) return "null";
    // The shortest digits that read back to v, as d.ddde±x; the plain form
    // is laid out from them, so large values are padded with zeros instead
    // of showing the double's exact (longer) digits.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const auto e = sci.find('e');
    std::string_view mantissa = sci.substr(0, e);
    int exp = 0;
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);

    std::string out;
    if (mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;

    const double abs = std::fabs(v);
    if (abs != 0 && (abs < 1e-6 || abs >= 1e21)) {
        // Exponent form with the sign always shown and no leading zeros: 1e-7, 1.5e+21.
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += exp < 0 ? "e-" : "e+";
        out += std::to_string(exp < 0 ? -exp : exp);
        return out;
    }
    const int point = exp + 1;  // digits before the decimal point
    const auto n = static_cast<int>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

void appendQuoted(std::string& out, std::string_view s) {
    out += '"';
    // Bytes that stand for themselves, copied in runs rather than one by one.
    auto plain = [](unsigned char b) {
        return b >= 0x20 && b < 0x80 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
    };
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t end = i;
        while (end < s.size() && plain(static_cast<unsigned char>(s[end]))) ++end;
        if (end > i) {
            out.append(s.data() + i, end - i);
            i = end;
            continue;
        }
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            switch (b) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                // Escaped so the text can sit inside HTML without being read as markup.
                case '<': case '>': case '&': appendUnicodeEscape(out, b); break;
                default:
                    if (b < 0x20) appendUnicodeEscape(out, b);
                    else out += static_cast<char>(b);
            }
            ++i;
            continue;
        }
        const utf8::Decoded d = utf8::decode(s, i);
        if (!d.valid) {
            out += "\\ufffd";
        } else if (d.rune == 0x2028 || d.rune == 0x2029) {
            // Line and paragraph separators end a line inside JavaScript strings.
            appendUnicodeEscape(out, static_cast<unsigned>(d.rune));
        } else {
            out.append(s.substr(i, d.size));
        }
        i += d.size;
    }
    out += '"';
}

SharedObject share(Value v) {
    // Depth-first over containers without recursion; numbers become doubles.
    std::vector<Value*> pending{&v};
    while (!pending.empty()) {
        Value* cur = pending.back();
        pending.pop_back();
        if (cur->is_number_integer() || cur->is_number_unsigned()) {
            *cur = cur->get<double>();
        } else if (cur->is_structured()) {
            for (auto& child : *cur) pending.push_back(&child);
        }
    }
    return std::make_shared<const Value>(std::move(v));
}

Writer::Writer(int indent) : indent_(indent < 0 ? 0 : indent) {}

void Writer::newline() {
    if (indent_ == 0) return;
    out_ += '\n';
    out_.append(stack_.size() * static_cast<std::size_t>(indent_), ' ');
}

void Writer::beforeValue() {
    if (afterKey_) {  // the key already placed the separator
        afterKey_ = false;
        return;
    }
    if (stack_.empty()) return;
    Level& level = stack_.back();
    if (!level.first) out_ += ',';
    level.first = false;
    newline();
}

void Writer::close(char c) {
    if (stack_.empty()) return;  // unbalanced call: nothing open to close
    const bool empty = stack_.back().first;
    stack_.pop_back();
    if (!empty) newline();
    out_ += c;
}

Writer& Writer::beginObject() {
    beforeValue();
    out_ += '{';
    stack_.push_back({true, true});
    return *this;
}

Writer& Writer::endObject() {
    close('}');
    return *this;
}

Writer& Writer::beginArray() {
    beforeValue();
    out_ += '[';
    stack_.push_back({true, false});
    return *this;
}

Writer& Writer::endArray() {
    close(']');
    return *this;
}

Writer& Writer::key(std::string_view k) {
    if (!stack_.empty()) {
        Level& level = stack_.back();
        if (!level.first) out_ += ',';
        level.first = false;
        newline();
    }
    appendQuoted(out_, k);
    out_ += indent_ > 0 ? ": " : ":";
    afterKey_ = true;
    return *this;
}

Writer& Writer::string(std::string_view s) {
    beforeValue();
    appendQuoted(out_, s);
    return *this;
}

Writer& Writer::number(double v) {
    beforeValue();
    if (!std::isfinite(v) && !error_) {
        error_ = Error("json: unsupported value: " +
                       std::string(std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf")));
    }
    out_ += formatNumber(v);
    return *this;
}

Writer& Writer::integer(std::int64_t v) {
    beforeValue();
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, res.ptr);
    return *this;
}

Writer& Writer::boolean(bool v) {
    beforeValue();
    out_ += v ? "true" : "false";
    return *this;
}

Writer& Writer::null() {
    beforeValue();
    out_ += "null";
    return *this;
}

Writer& Writer::timestamp(const Timestamp& t) {
    if (!fitsRfc3339(t) && !error_) error_ = Error("json: timestamp year outside of range [0,9999]");
    return string(formatRfc3339(t));
}

Writer& Writer::value(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: return null();
        case Value::value_t::boolean: return boolean(v.get<bool>());
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned:
        case Value::value_t::number_float: return number(v.get<double>());
        case Value::value_t::string: return string(v.get_ref<const std::string&>());
        case Value::value_t::array:
            beginArray();
            for (const auto& element : v) value(element);
            return endArray();
        case Value::value_t::object:
            // The object's map already holds its members in byte order of keys.
            beginObject();
            for (auto it = v.begin(); it != v.end(); ++it) {
                key(it.key());
                value(it.value());
            }
            return endObject();
        case Value::value_t::binary:
        case Value::value_t::discarded:
            break;
    }
    // Binary and discarded values never come from JSON text.
    if (!error_) error_ = Error("json: unsupported value type");
    return null();
}

Writer& Writer::object(const SharedObject& o) {
    if (!o) return null();
    return value(*o);
}

Writer& Writer::encoded(std::string_view compact) {
    if (compact.empty()) return null();
    beforeValue();
    if (indent_ == 0) {
        out_.append(compact);
        return *this;
    }
    // The compact text has no white space outside strings, so its layout is
    // set by its punctuation alone; nesting is counted, never recursed into.
    std::size_t depth = stack_.size();
    auto newlineAt = [&](std::size_t d) {
        out_ += '\n';
        out_.append(d * static_cast<std::size_t>(indent_), ' ');
    };
    out_.reserve(out_.size() + compact.size() * 2);
    for (std::size_t i = 0; i < compact.size(); ++i) {
        const char c = compact[i];
        switch (c) {
            case '"': {
                // Copied whole up to its closing quote; an escape never ends it.
                std::size_t end = i + 1;
                while (end < compact.size() && compact[end] != '"') end += compact[end] == '\\' ? 2 : 1;
                out_.append(compact.substr(i, end + 1 - i));
                i = end;
                break;
            }
            case '{':
            case '[':
                out_ += c;
                if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
                    out_ += compact[++i];  // an empty container stays on its line
                } else {
                    newlineAt(++depth);
                }
                break;
            case '}':
            case ']':
                if (depth > 0) --depth;
                newlineAt(depth);
                out_ += c;
                break;
            case ',':
                out_ += ',';
                newlineAt(depth);
                break;
            case ':':
                out_ += ": ";
                break;
            default: {
                // A number or a literal: copied up to the next punctuation.
                std::size_t end = i;
                while (end < compact.size() && compact[end] != ',' && compact[end] != '}' && compact[end] != ']') ++end;
                out_.append(compact.substr(i, end - i));
                i = end - 1;
            }
        }
    }
    return *this;
}

}  // namespace tamrix::json
