// The device id rule: the inventory key made from the id a device reports.
#include <string>
#include <string_view>

#include "common/utf8.hpp"
#include "rpc/queries.hpp"

namespace tamrix {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isSpace(char32_t r) {
    switch (r) {
        case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return r >= 0x2000 && r <= 0x200A;
    }
}

// Lower-cases s; a byte that is not valid UTF-8 becomes U+FFFD.
std::u32string lowerRunes(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const utf8::Decoded d = utf8::decode(s, i);
        out.push_back(d.valid ? utf8::simpleLower(d.rune) : kReplacement);
        i += d.size;
    }
    return out;
}

std::string encode(std::u32string_view runes) {
    std::string out;
    out.reserve(runes.size());
    for (char32_t r : runes) utf8::append(out, r);
    return out;
}

}  // namespace

std::string ExtractHexID(std::string_view src) {
    const std::u32string lowered = lowerRunes(src);
    std::u32string_view text(lowered);
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    // The last dash-separated piece (possibly empty), or the whole text.
    const auto dash = text.rfind(U'-');
    if (dash != std::u32string_view::npos) text.remove_prefix(dash + 1);
    return encode(text);
}

}  // namespace tamrix
