#pragma once
// What a scan covers: the attached networks (each may be excluded; one
// wider than /16 is left out unless a range names part of it) and the extra
// ranges of the settings, each address in one target only.
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "discovery/address_list.hpp"
#include "discovery/scan_range.hpp"
#include "platform/interfaces.hpp"
#include "settings/settings.hpp"

namespace tamrix {

struct AttachedNetwork {
    std::string interface;
    std::string cidr;     // the host's own address and the prefix, as listed
    ScanRange hosts{};    // its host addresses (none for /31, /32: size 0)
    std::uint64_t addresses = 0;
    bool wide = false;    // wider than /16: left out of scans
};

// The attached networks, in the order of getAllIpv4Cidrs (same selection and
// errors).
Result<std::vector<AttachedNetwork>> attachedNetworksOf(const Result<std::vector<platform::NetworkInterface>>& interfaces);
Result<std::vector<AttachedNetwork>> attachedNetworks();

bool isExcluded(const AttachedNetwork& net, const settings::ScanSettings& scan);

struct ScanTarget {
    std::string name;    // the CIDR or the range as written
    std::string label;   // the interface's name, or the range's label
    bool attached = false;
    std::uint64_t listed = 0;  // addresses it names, those of earlier targets included
    AddressList addresses;     // those it probes: none an earlier target probes
};

// The networks that are neither excluded nor wide and hold host addresses,
// then the enabled ranges.
std::vector<ScanTarget> scanTargets(const std::vector<AttachedNetwork>& networks, const settings::ScanSettings& scan);

}  // namespace tamrix
