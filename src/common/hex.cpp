/*
 * Writes each byte as two table digits, high half first: byte 0xAF becomes "af", and empty input
 * gives empty text.
 */
#include "common/hex.hpp"

namespace tamrix {

std::string lowerHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

}  // namespace tamrix
