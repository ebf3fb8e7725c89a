#pragma once
// The machine's network interfaces as the operating system reports them:
// name, flags and every address with its prefix length. Only reads the local
// configuration; sends nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace tamrix::platform {

struct InterfaceAddress {
    // 4 bytes for IPv4, 16 for IPv6 (an IPv4 address may also come as the
    // 16-byte IPv4-mapped form on some systems).
    std::vector<std::uint8_t> bytes;
    // Leading one bits of the network mask, counted over the address's own
    // length; nullopt when the address carries no (contiguous) mask.
    std::optional<int> prefixLength;
};

struct NetworkInterface {
    std::string name;
    bool up = false;
    bool loopback = false;
    std::vector<InterfaceAddress> addresses;
    // Set when the interface was listed but its addresses could not be read.
    MaybeError addressError;
};

// Every interface, in the system's order (interface index order on Linux).
Result<std::vector<NetworkInterface>> listInterfaces();

}  // namespace tamrix::platform
