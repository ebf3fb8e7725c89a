// The device id rule: the inventory key made from the id a device reports.
#include <string>
#include <string_view>

#include "common/utf8.hpp"
#include "rpc/queries.hpp"

namespace tamrix {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Simple (one code point to one code point) lower-case mapping for the
// scripts device names and ids are written in: Latin, Greek, Cyrillic,
// Armenian and the full-width forms. Other code points are unchanged.
char32_t toLower(char32_t r) {
    auto evenToOdd = [&](char32_t first, char32_t last) { return r >= first && r <= last && (r - first) % 2 == 0; };
    if (r < 0x80) return r >= 'A' && r <= 'Z' ? r + 0x20 : r;
    // Latin-1 and Latin Extended-A
    if ((r >= 0xC0 && r <= 0xD6) || (r >= 0xD8 && r <= 0xDE)) return r + 0x20;
    if (r == 0x130) return 'i';
    if (r == 0x178) return 0xFF;
    if (evenToOdd(0x100, 0x12F) || evenToOdd(0x132, 0x137) || evenToOdd(0x14A, 0x177)) return r + 1;
    if (r >= 0x139 && r <= 0x148 && r % 2 == 1) return r + 1;
    if (r >= 0x179 && r <= 0x17E && r % 2 == 1) return r + 1;
    // Greek
    if (r == 0x370 || r == 0x372 || r == 0x376) return r + 1;
    if (r == 0x37F) return 0x3F3;
    if (r == 0x386) return 0x3AC;
    if (r >= 0x388 && r <= 0x38A) return r + 37;
    if (r == 0x38C) return 0x3CC;
    if (r == 0x38E || r == 0x38F) return r + 63;
    if ((r >= 0x391 && r <= 0x3A1) || (r >= 0x3A3 && r <= 0x3AB)) return r + 0x20;
    if (r == 0x3CF) return 0x3D7;
    if (evenToOdd(0x3D8, 0x3EF)) return r + 1;
    if (r == 0x3F4) return 0x3B8;
    if (r == 0x3F7 || r == 0x3FA) return r + 1;
    if (r == 0x3F9) return 0x3F2;
    if (r >= 0x3FD && r <= 0x3FF) return r - 130;
    // Cyrillic
    if (r >= 0x400 && r <= 0x40F) return r + 80;
    if (r >= 0x410 && r <= 0x42F) return r + 0x20;
    if (evenToOdd(0x460, 0x481) || evenToOdd(0x48A, 0x4BF) || evenToOdd(0x4D0, 0x52F)) return r + 1;
    if (r == 0x4C0) return 0x4CF;
    if (r >= 0x4C1 && r <= 0x4CE && r % 2 == 1) return r + 1;
    // Armenian
    if (r >= 0x531 && r <= 0x556) return r + 48;
    // Latin Extended Additional
    if (evenToOdd(0x1E00, 0x1E95) || evenToOdd(0x1EA0, 0x1EFF)) return r + 1;
    if (r == 0x1E9E) return 0xDF;
    // Letter-like symbols that are capitals of ordinary letters
    if (r == 0x2126) return 0x3C9;
    if (r == 0x212A) return 'k';
    if (r == 0x212B) return 0xE5;
    // Full-width Latin
    if (r >= 0xFF21 && r <= 0xFF3A) return r + 0x20;
    return r;
}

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
        out.push_back(d.valid ? toLower(d.rune) : kReplacement);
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
