#pragma once
// UTF-8 decoding shared by the JSON writer and the log quoting: both replace
// or escape invalid bytes one at a time, so decoding reports a failure with a
// length of one byte.
#include <cstddef>
#include <string>
#include <string_view>

namespace tamrix::utf8 {

struct Decoded {
    char32_t rune = 0;
    std::size_t size = 1;  // bytes consumed; 1 for an invalid byte
    bool valid = false;
};

// Decodes the code point at s[i]. Rejects overlong forms, surrogates, code
// points above U+10FFFF and truncated sequences.
inline Decoded decode(std::string_view s, std::size_t i) noexcept {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t n;
    char32_t r;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) { n = 2; r = b0 & 0x1F; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3; r = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;       // overlong
        else if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4; r = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;       // overlong
        else if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return {};
    }
    if (i + n > s.size()) return {};
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned char b = byte(i + k);
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return {};
        r = (r << 6) | (b & 0x3F);
    }
    return {r, n, true};
}

inline void append(std::string& out, char32_t r) {
    if (r < 0x80) {
        out += static_cast<char>(r);
    } else if (r < 0x800) {
        out += static_cast<char>(0xC0 | (r >> 6));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
        out += static_cast<char>(0xE0 | (r >> 12));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (r >> 18));
        out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    }
}

// Letters, marks, numbers, punctuation and symbols (not spaces, controls,
// format characters, private use or unassigned code points); r >= 0x80.
bool isPrintableNonAscii(char32_t r) noexcept;

// The simple (one code point to one code point) Unicode lower-case mapping;
// code points without one are returned as they are.
char32_t simpleLower(char32_t r) noexcept;

}  // namespace tamrix::utf8
