/*
 * Lower-cases, trims and compares UTF-8 text by code point. lowerRunes decodes into lower-case
 * code points, and both lowerText and compareText build on it, so searching and sorting fold case
 * alike. trim and the search's word splitting share isSpace and therefore agree on where a word
 * ends.
 */
#include "device_query/text_order.hpp"

#include <vector>

#include "common/utf8.hpp"

namespace tamrix::device_query {
namespace {

std::u32string lowerRunes(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const utf8::Decoded d = utf8::decode(s, i);
        // An invalid sequence becomes one replacement character, so broken input still has a
        // defined place in the order.
        out.push_back(d.valid ? utf8::simpleLower(d.rune) : U'\uFFFD');
        i += d.size;
    }
    return out;
}

bool isDigit(char32_t r) noexcept { return r >= U'0' && r <= U'9'; }

}  // namespace

bool isSpace(char32_t r) noexcept {
    switch (r) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x00A0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
        return true;
    default:
        return r >= 0x2000 && r <= 0x200A;
    }
}

// Returns a view into `s`, which must outlive it. Invalid bytes count as text and stay.
std::string_view trim(std::string_view s) noexcept {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const utf8::Decoded d = utf8::decode(s, begin);
        if (!d.valid || !isSpace(d.rune)) break;
        begin += d.size;
    }
    std::size_t end = begin;
    // Scans forward, as UTF-8 is decoded from the front, and moves `end` only past text. Inner
    // spaces stay, and an all-blank input gives an empty view.
    for (std::size_t i = begin; i < s.size();) {
        const utf8::Decoded d = utf8::decode(s, i);
        i += d.size;
        if (!d.valid || !isSpace(d.rune)) end = i;
    }
    return s.substr(begin, end - begin);
}

std::string lowerText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t r : lowerRunes(s)) utf8::append(out, r);
    return out;
}

int compareText(std::string_view a, std::string_view b) {
    const std::u32string x = lowerRunes(a);
    const std::u32string y = lowerRunes(b);
    std::size_t i = 0, j = 0;
    while (i < x.size() && j < y.size()) {
        if (isDigit(x[i]) && isDigit(y[j])) {
            // Leading zeros do not count; a longer run is the larger number.
            while (i < x.size() && x[i] == U'0') ++i;
            while (j < y.size() && y[j] == U'0') ++j;
            std::size_t ie = i, je = j;
            while (ie < x.size() && isDigit(x[ie])) ++ie;
            while (je < y.size() && isDigit(y[je])) ++je;
            // Comparing run lengths, then digits, avoids converting to a number, so no run is too
            // long. "007" and "7" compare equal, and the result can be 0 for texts that differ.
            if (ie - i != je - j) return ie - i < je - j ? -1 : 1;
            for (; i < ie; ++i, ++j)
                if (x[i] != y[j]) return x[i] < y[j] ? -1 : 1;
            continue;
        }
        if (x[i] != y[j]) return x[i] < y[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is used up; the one with characters left comes later.
    if (i < x.size()) return 1;
    if (j < y.size()) return -1;
    return 0;
}

}  // namespace tamrix::device_query
