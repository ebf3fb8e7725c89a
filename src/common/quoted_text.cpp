/*
 * Builds a quoted token in one pass over the text. ASCII bytes are settled one by one, through a
 * named escape where the chosen set has one; other bytes go through the UTF-8 decoder, which
 * decides how far to advance.
 */
#include "common/quoted_text.hpp"

#include "common/utf8.hpp"

namespace tamrix {
namespace {

// Writes exactly `digits` hex digits, highest first: 0x1b with two digits starts at shift 4 and
// gives "1b".
void appendHex(std::string& out, std::string_view prefix, char32_t value, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// The two-character escape of an ASCII byte, or nullptr when it has none in
// the chosen set.
const char* namedEscape(unsigned char b, NamedEscapes named) {
    switch (b) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '\n': return "\\n";
        case '\t': return "\\t";
        default: break;
    }
    if (named != NamedEscapes::allC) return nullptr;
    switch (b) {
        case '\r': return "\\r";
        case '\a': return "\\a";
        case '\b': return "\\b";
        case '\f': return "\\f";
        case '\v': return "\\v";
        default: return nullptr;
    }
}

}  // namespace

std::string quoteEscaped(std::string_view text, NamedEscapes named) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            // The named escape is tried first; otherwise a line feed would come out as \x0a, and
            // quotes and backslashes would stay bare.
            if (const char* escape = namedEscape(b, named)) out += escape;
            else if (b < 0x20 || b == 0x7f) appendHex(out, "\\x", b, 2);
            else out += static_cast<char>(b);
            ++i;
            continue;
        }
        const utf8::Decoded d = utf8::decode(text, i);
        if (!d.valid) appendHex(out, "\\x", b, 2);
        else if (utf8::isPrintableNonAscii(d.rune)) out.append(text.substr(i, d.size));
        else if (d.rune < 0x10000) appendHex(out, "\\u", d.rune, 4);
        else appendHex(out, "\\U", d.rune, 8);
        // An invalid byte has size 1, so decoding resumes at the very next byte.
        i += d.size;
    }
    out += '"';
    return out;
}

}  // namespace tamrix
