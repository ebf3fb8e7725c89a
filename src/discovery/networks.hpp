#pragma once
// The host addresses of every IPv4 network this machine is attached to: the
// networks as CIDR texts ("192.168.1.23/24", the host's own address), then
// every address inside each one except its network and broadcast addresses.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "discovery/address_list.hpp"
#include "platform/interfaces.hpp"

namespace tamrix {

// Networks wider than this are narrowed to the /8 around their address: a
// walk over a /0 would never end, and anything wider than a /8 (16.7 million
// hosts) is no LAN that a probe-by-probe scan could cover anyway.
inline constexpr int kWidestScannedPrefix = 8;

struct Ipv4Network {
    std::array<std::uint8_t, 4> ip{};    // as written in the CIDR (host bits kept)
    std::array<std::uint8_t, 4> mask{};
    int prefix = 0;
};

// CIDR texts of the up, non-loopback interfaces' IPv4 addresses, skipping
// 127.0.0.0/8 and 169.254.0.0/16. Fails with "list interfaces failed: %w" or
// "get %s addr failed: %w".
Result<std::vector<std::string>> getAllIpv4Cidrs();
// The same selection over a given interface list.
Result<std::vector<std::string>> ipv4CidrsOf(const Result<std::vector<platform::NetworkInterface>>& interfaces);

// Strict "a.b.c.d/p": decimal octets 0-255 and a prefix 0-32, no leading
// zeros, nothing else around them.
Result<Ipv4Network> parseCidr(std::string_view text);

// The network's broadcast (last) address.
std::array<std::uint8_t, 4> lastIP(const Ipv4Network& ipnet);
// Adds one to a big-endian address in place, carrying from the last byte.
void ipInc(std::span<std::uint8_t> ip);

// Host addresses of the given CIDR texts (trimmed; one that does not parse
// logs ERROR "failed to parse CIDR" and is skipped).
AddressList CIDRsToIPs(const std::vector<std::string>& cidrs);
// Host addresses of this machine's networks; a failed enumeration logs ERROR
// "failed to get host CIDRs" and gives an empty list.
AddressList CIDRsToIPs();

}  // namespace tamrix
