/*
 * Turns the text of one range into its first and last address in host order, and bounds the time a
 * scan can take. parseScanRange picks the form by its separator, looking for '/' before '-', and
 * takes text with neither as a single address. All three forms then meet the same two checks,
 * forbidden blocks first and size second. Error texts are predicates without a subject, such as
 * "ends before it starts".
 */
#include "discovery/scan_range.hpp"

#include <array>
#include <cmath>

#include "discovery/networks.hpp"
#include "discovery/scanner.hpp"

namespace tamrix {
namespace {

std::uint32_t toNumber(const std::array<std::uint8_t, 4>& b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

Result<std::uint32_t> parseAddress(std::string_view text) {
    auto net = parseCidr(std::string(text) + "/32");
    if (!net) return Error("is not an IPv4 address, a CIDR or a first-last range");
    return toNumber(net->ip);
}

struct Forbidden {
    std::uint32_t first, last;
    const char* what;
};
// Both bounds are inclusive, and `what` is worded to fit between "holds" and "addresses" in the
// error.
constexpr std::array<Forbidden, 5> kForbidden{{
    {0x00000000u, 0x00FFFFFFu, "\"this network\" (0.0.0.0/8)"},
    {0x7F000000u, 0x7FFFFFFFu, "loopback (127.0.0.0/8)"},
    {0xA9FE0000u, 0xA9FEFFFFu, "link-local (169.254.0.0/16)"},
    {0xE0000000u, 0xEFFFFFFFu, "multicast (224.0.0.0/4)"},
    {0xF0000000u, 0xFFFFFFFFu, "reserved or broadcast (240.0.0.0/4)"},
}};

std::string withThousands(std::uint64_t n) {
    // Built forwards: inserting into the middle trips a false -Wrestrict in
    // the Windows build's optimiser.
    const std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits remains: 65536 gets one at i = 2,
        // giving 65,536. Without i > 0, 262144 would start with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

Result<ScanRange> parseScanRange(std::string_view raw) {
    const std::string_view text = trim(raw);
    if (text.empty()) return Error("must not be empty");
    // The longest first-last text without spaces has 31 characters, so the limit leaves room for
    // blanks around the dash.
    if (text.size() > 40) return Error("is not an IPv4 address, a CIDR or a first-last range");
    ScanRange r;
    if (const auto slash = text.find('/'); slash != std::string_view::npos) {
        auto net = parseCidr(text);
        if (!net) return Error("is not an IPv4 address, a CIDR or a first-last range");
        // Shifting a 32-bit value by 32 is undefined, hence the separate case for prefix 0.
        const std::uint32_t mask = net->prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - net->prefix);
        const std::uint32_t network = toNumber(net->ip) & mask;
        const std::uint32_t broadcast = network | ~mask;
        r = net->prefix <= 30 ? ScanRange{network + 1, broadcast - 1} : ScanRange{network, broadcast};
    } else if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        auto first = parseAddress(trim(text.substr(0, dash)));
        auto last = parseAddress(trim(text.substr(dash + 1)));
        if (!first || !last) return Error("is not an IPv4 address, a CIDR or a first-last range");
        if (*last < *first) return Error("ends before it starts");
        r = ScanRange{*first, *last};
    } else {
        auto one = parseAddress(text);
        if (!one) return one.error();
        r = ScanRange{*one, *one};
    }
    for (const Forbidden& f : kForbidden)
        if (r.first <= f.last && f.first <= r.last) return Error(std::string("holds ") + f.what + " addresses");
    if (r.size() > kMaxRangeAddresses)
        return Error("holds " + withThousands(r.size()) + " addresses; at most " + withThousands(kMaxRangeAddresses) +
                     " per range");
    return r;
}

double longestScanSeconds(std::uint64_t addresses) noexcept {
    // Counts full rounds of probes, so 25 addresses need two rounds, 6.8 s.
    return std::ceil(static_cast<double>(addresses) / static_cast<double>(maxConcurrent)) * kSilentAddressCostS;
}

}  // namespace tamrix
