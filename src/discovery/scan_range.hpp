#pragma once
// An extra address range to scan, as a technician writes it: a CIDR
// ("10.20.0.0/22"), "first-last" ("10.20.0.10-10.20.0.200") or a single
// address. IPv4 only; loopback, link-local, multicast, "this network" and
// broadcast addresses are refused, and so is a range too large to scan.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tamrix {

inline constexpr std::uint64_t kMaxRangeAddresses = 65'536;
inline constexpr std::uint64_t kMaxScanAddresses = 262'144;
// An attached network wider than this is left out of scans unless a range
// names (a part of) it: a /15 already takes hours at 24 probes at a time.
inline constexpr int kWidestDefaultScannedPrefix = 16;
// The time a silent address costs a probe (four attempts of a deadline each
// and the pauses between them), and so the longest a scan can take per
// address at 24 in flight.
inline constexpr double kSilentAddressCostS = 3.4;

struct ScanRange {
    std::uint32_t first = 0;  // host order
    std::uint32_t last = 0;   // inclusive
    std::uint64_t size() const noexcept { return std::uint64_t{last} - first + 1; }
};

// The host addresses a range names: for a CIDR up to /30 its network and
// broadcast addresses are left out; a /31 or /32 names its addresses as they are.
Result<ScanRange> parseScanRange(std::string_view text);

// The longest a scan of `addresses` can take, in seconds, at 24 in flight.
double longestScanSeconds(std::uint64_t addresses) noexcept;

}  // namespace tamrix
