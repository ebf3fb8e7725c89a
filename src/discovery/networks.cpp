/*
 * Finds the host's IPv4 networks and expands them into the addresses to scan. ipv4CidrsOf turns
 * the interfaces into CIDR texts, parseCidr reads each text back, and appendNetwork adds the host
 * range to an AddressList. The CIDR texts keep the host's own address, and it is masked only in
 * appendNetwork. An interface error ends the listing, while an unreadable CIDR costs only its own
 * entry.
 */
#include "discovery/networks.hpp"

#include <algorithm>
#include <charconv>

#include "log/log.hpp"

namespace tamrix {
namespace {

std::uint32_t toNumber(const std::array<std::uint8_t, 4>& b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::array<std::uint8_t, 4> maskOf(int prefix) {
    // Prefix 0 is a case of its own because shifting a 32-bit value by 32 is undefined. For /20
    // the shift is 12, giving 255.255.240.0.
    const std::uint32_t m = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return {static_cast<std::uint8_t>(m >> 24), static_cast<std::uint8_t>(m >> 16),
            static_cast<std::uint8_t>(m >> 8), static_cast<std::uint8_t>(m)};
}

bool isIpv4Mapped(const std::vector<std::uint8_t>& b) {
    // The size test must come first, as the later ones index up to byte 11.
    return b.size() == 16 && std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; }) &&
           b[10] == 0xFF && b[11] == 0xFF;
}

// Reads a decimal number of at most maxDigits digits without leading zeros.
bool readDecimal(std::string_view& s, std::size_t maxDigits, unsigned& out) {
    // Counts one digit beyond the limit so that a number that is too long is refused rather than
    // cut short. On failure `s` is left as it was.
    std::size_t n = 0;
    while (n < s.size() && n < maxDigits + 1 && s[n] >= '0' && s[n] <= '9') ++n;
    if (n == 0 || n > maxDigits || (n > 1 && s[0] == '0')) return false;
    std::from_chars(s.data(), s.data() + n, out);
    s.remove_prefix(n);
    return true;
}

std::string_view trimSpace(std::string_view s) {
    constexpr std::string_view ws = " \t\n\v\f\r";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

void appendNetwork(AddressList& out, const Ipv4Network& parsed, std::string_view text) {
    Ipv4Network net = parsed;
    if (net.prefix < kWidestScannedPrefix) {
        log::warn("network wider than /8, scanning only the /8 around its address", {{"cidr", text}});
        // Prefix and mask must change together, before the range is worked out, because lastIP
        // reads the mask.
        net.prefix = kWidestScannedPrefix;
        net.mask = maskOf(net.prefix);
    }
    std::array<std::uint8_t, 4> first = net.ip;
    for (std::size_t i = 0; i < 4; ++i) first[i] &= net.mask[i];
    // Taken before ipInc moves `first` on to the first host.
    const std::uint32_t network = toNumber(first);
    const std::uint32_t broadcast = toNumber(lastIP(net));
    // Network and broadcast addresses are not hosts; /31 and /32 have none.
    ipInc(first);
    if (broadcast - network >= 2) out.add(toNumber(first), broadcast - 1);
}

}  // namespace

Result<std::vector<std::string>> ipv4CidrsOf(const Result<std::vector<platform::NetworkInterface>>& interfaces) {
    if (!interfaces) return Error::wrap("list interfaces failed: %w", interfaces.error());
    std::vector<std::string> cidrs;
    for (const auto& itf : *interfaces) {
        if (!itf.up || itf.loopback) continue;
        // Checked after the skip above, so an error on an interface that is down or loopback does
        // not matter.
        if (itf.addressError) {
            std::string format = "get " + itf.name + " addr failed: %w";
            return Error::wrap(format, *itf.addressError);
        }
        for (const auto& a : itf.addresses) {
            if (!a.prefixLength) continue;
            std::array<std::uint8_t, 4> v4;
            int prefix = *a.prefixLength;
            if (a.bytes.size() == 4) {
                std::copy(a.bytes.begin(), a.bytes.end(), v4.begin());
            } else if (isIpv4Mapped(a.bytes)) {
                std::copy(a.bytes.begin() + 12, a.bytes.end(), v4.begin());
                // A mapped prefix of 120 becomes 24; one below 96 is held at 0.
                prefix = std::max(0, prefix - 96);  // mask given over 128 bits
            } else {
                continue;
            }
            if (prefix > 32) continue;
            if (v4[0] == 127) continue;                  // loopback
            if (v4[0] == 169 && v4[1] == 254) continue;  // link-local
            cidrs.push_back(ipv4Text(toNumber(v4)) + "/" + std::to_string(prefix));
        }
    }
    return cidrs;
}

Result<std::vector<std::string>> getAllIpv4Cidrs() { return ipv4CidrsOf(platform::listInterfaces()); }

Result<Ipv4Network> parseCidr(std::string_view text) {
    std::string_view s = text;
    Ipv4Network net;
    bool ok = true;
    for (std::size_t i = 0; i < 4 && ok; ++i) {
        unsigned octet = 0;
        ok = readDecimal(s, 3, octet) && octet <= 255;
        if (ok && i < 3) {
            ok = !s.empty() && s[0] == '.';
            if (ok) s.remove_prefix(1);
        }
        net.ip[i] = static_cast<std::uint8_t>(octet);
    }
    unsigned prefix = 0;
    ok = ok && !s.empty() && s[0] == '/';
    if (ok) s.remove_prefix(1);
    // The remainder must be empty, which refuses text after the prefix.
    ok = ok && readDecimal(s, 2, prefix) && prefix <= 32 && s.empty();
    if (!ok) return Error("invalid CIDR address: " + std::string(text));
    net.prefix = static_cast<int>(prefix);
    net.mask = maskOf(net.prefix);
    return net;
}

std::array<std::uint8_t, 4> lastIP(const Ipv4Network& ipnet) {
    std::array<std::uint8_t, 4> out;
    for (std::size_t i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>((ipnet.ip[i] & ipnet.mask[i]) | static_cast<std::uint8_t>(~ipnet.mask[i]));
    return out;
}

void ipInc(std::span<std::uint8_t> ip) {
    for (std::size_t i = ip.size(); i-- > 0;) {
        if (++ip[i] != 0) return;
    }
}

AddressList CIDRsToIPs(const std::vector<std::string>& cidrs) {
    AddressList out;
    for (const auto& raw : cidrs) {
        const std::string_view text = trimSpace(raw);
        auto net = parseCidr(text);
        if (!net) {
            log::error("failed to parse CIDR", {{"cidr", text}, {"error", net.error()}});
            continue;
        }
        appendNetwork(out, *net, text);
    }
    return out;
}

// A failure is logged and gives an empty list, which the caller cannot tell from a host without
// usable networks.
AddressList CIDRsToIPs() {
    auto cidrs = getAllIpv4Cidrs();
    if (!cidrs) {
        log::error("failed to get host CIDRs", {{"error", cidrs.error()}});
        return {};
    }
    return CIDRsToIPs(*cidrs);
}

}  // namespace tamrix
