/*
 * Builds a double-quoted, escaped copy of a text in one pass: each step decodes one UTF-8
 * sequence, appends it as it is or as an escape, and moves past the bytes it used.
 */
#include "scheduler/quote.hpp"

#include <cstdio>

#include "common/utf8.hpp"

namespace tamrix::cron_text {
namespace {

void appendHex(std::string& out, const char* prefix, unsigned long value, int digits) {
    char buf[16];
    // The longest result is \U with eight digits: 10 characters and the terminator, which fit the
    // 16 bytes.
    std::snprintf(buf, sizeof buf, "%s%0*lx", prefix, digits, value);
    out += buf;
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto d = utf8::decode(text, i);
        if (!d.valid) {
            // The cast keeps a byte such as 0xff at two digits, where a negative char would widen
            // to a full-width value. Only this one byte is passed over, so decoding resumes at the
            // next.
            appendHex(out, "\\x", static_cast<unsigned char>(text[i]), 2);
            i += 1;
            continue;
        }
        const char32_t r = d.rune;
        switch (r) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (r >= 0x20 && r < 0x7f) out += static_cast<char>(r);
                else if (r < 0x80) appendHex(out, "\\x", r, 2);
                else if (utf8::isPrintableNonAscii(r)) out.append(text.substr(i, d.size));
                else if (r < 0x10000) appendHex(out, "\\u", r, 4);
                else appendHex(out, "\\U", r, 8);
        }
        i += d.size;
    }
    out += '"';
    return out;
}

}  // namespace tamrix::cron_text
