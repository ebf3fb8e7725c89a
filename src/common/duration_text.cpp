#include "common/duration_text.hpp"

#include <cstdint>

namespace tamrix {
namespace {

// Appends v / 10^prec with the fraction's trailing zeros (and a bare point)
// dropped; returns v / 10^prec.
std::uint64_t appendFraction(std::string& out, std::uint64_t v, int prec) {
    std::string frac;
    bool significant = false;
    for (int i = 0; i < prec; ++i) {
        const auto digit = static_cast<char>('0' + v % 10);
        significant = significant || digit != '0';
        if (significant) frac.insert(frac.begin(), digit);
        v /= 10;
    }
    if (!frac.empty()) out = "." + frac + out;
    return v;
}

}  // namespace

std::string durationText(std::chrono::nanoseconds d) {
    const std::int64_t n = d.count();
    if (n == 0) return "0s";
    // Unsigned magnitude, so the most negative value needs no special case.
    std::uint64_t u = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);

    // Built right to left: each step prepends its part.
    std::string out;
    if (u < 1'000'000'000) {
        if (u < 1'000) {
            out = "ns";
        } else if (u < 1'000'000) {
            out = "\xC2\xB5s";  // U+00B5 micro sign
            u = appendFraction(out, u, 3);
        } else {
            out = "ms";
            u = appendFraction(out, u, 6);
        }
        out = std::to_string(u) + out;
    } else {
        out = "s";
        u = appendFraction(out, u, 9);
        out = std::to_string(u % 60) + out;
        u /= 60;
        if (u > 0) {
            out = std::to_string(u % 60) + "m" + out;
            u /= 60;
            if (u > 0) out = std::to_string(u) + "h" + out;
        }
    }
    if (n < 0) out.insert(out.begin(), '-');
    return out;
}

}  // namespace tamrix
