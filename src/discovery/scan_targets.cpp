/*
 * Works out which addresses a scan probes and under which target. Interfaces become networks with
 * host ranges, and scanTargets then walks those networks followed by the enabled ranges, giving
 * each target only what earlier ones left over. Order therefore decides which target probes a
 * shared address. The list `taken` carries the covered addresses from target to target, and take()
 * keeps it sorted and disjoint, as addUntaken needs.
 */
#include "discovery/scan_targets.hpp"

#include <algorithm>
#include <optional>

#include "discovery/networks.hpp"

namespace tamrix {
namespace {

// `r` less every interval of `taken` (sorted, disjoint), appended to `out`.
void addUntaken(AddressList& out, ScanRange r, const std::vector<ScanRange>& taken) {
    std::uint64_t next = r.first;
    for (const ScanRange& t : taken) {
        if (t.last < next || t.first > r.last) continue;
        if (t.first > next) out.add(static_cast<std::uint32_t>(next), t.first - 1);
        next = std::uint64_t{t.last} + 1;
        if (next > r.last) return;
    }
    if (next <= r.last) out.add(static_cast<std::uint32_t>(next), r.last);
}

void take(std::vector<ScanRange>& taken, ScanRange r) {
    taken.push_back(r);
    std::sort(taken.begin(), taken.end(), [](const ScanRange& a, const ScanRange& b) { return a.first < b.first; });
    std::vector<ScanRange> merged;
    for (const ScanRange& t : taken) {
        // Adjacent intervals merge too: 1-10 and 11-20 become 1-20. The max matters when t lies
        // wholly inside the previous interval.
        if (!merged.empty() && std::uint64_t{merged.back().last} + 1 >= t.first)
            merged.back().last = std::max(merged.back().last, t.last);
        else merged.push_back(t);
    }
    taken = std::move(merged);
}

}  // namespace

Result<std::vector<AttachedNetwork>> attachedNetworksOf(const Result<std::vector<platform::NetworkInterface>>& interfaces) {
    // The same selection and errors as the plain list, kept per interface.
    if (auto all = ipv4CidrsOf(interfaces); !all) return all.error();
    std::vector<AttachedNetwork> out;
    for (const auto& itf : *interfaces) {
        // Asking for one interface at a time keeps its name with its CIDRs; an interface that
        // yields an error alone is skipped.
        auto cidrs = ipv4CidrsOf(std::vector<platform::NetworkInterface>{itf});
        if (!cidrs) continue;
        for (const std::string& cidr : *cidrs) {
            auto net = parseCidr(cidr);
            if (!net) continue;
            AttachedNetwork a;
            a.interface = itf.name;
            a.cidr = cidr;
            a.wide = net->prefix < kWidestDefaultScannedPrefix;
            // For a /31 or /32 `addresses` stays 0, which is what scanTargets tests to pass over
            // the network.
            if (net->prefix <= 30) {
                const std::uint32_t ip = (std::uint32_t{net->ip[0]} << 24) | (std::uint32_t{net->ip[1]} << 16) |
                                         (std::uint32_t{net->ip[2]} << 8) | net->ip[3];
                const std::uint32_t mask = net->prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - net->prefix);
                a.hosts = ScanRange{(ip & mask) + 1, (ip | ~mask) - 1};
                a.addresses = a.hosts.size();
            }
            out.push_back(std::move(a));
        }
    }
    return out;
}

Result<std::vector<AttachedNetwork>> attachedNetworks() { return attachedNetworksOf(platform::listInterfaces()); }

bool isExcluded(const AttachedNetwork& net, const settings::ScanSettings& scan) {
    return net.wide || std::find(scan.excludedNetworks.begin(), scan.excludedNetworks.end(), net.cidr) !=
                           scan.excludedNetworks.end();
}

std::vector<ScanTarget> scanTargets(const std::vector<AttachedNetwork>& networks, const settings::ScanSettings& scan) {
    std::vector<ScanTarget> out;
    std::vector<ScanRange> taken;
    auto addTarget = [&](ScanTarget t, std::optional<ScanRange> r) {
        if (r) {
            t.listed = r->size();
            // Must run before take(), or the target would find its own range already covered and
            // get no addresses.
            addUntaken(t.addresses, *r, taken);
            take(taken, *r);
        }
        out.push_back(std::move(t));
    };
    for (const AttachedNetwork& n : networks) {
        // A /31 or /32 has no host address to probe.
        if (isExcluded(n, scan) || n.addresses == 0) continue;
        addTarget(ScanTarget{n.cidr, n.interface, true, 0, {}}, n.hosts);
    }
    // Ranges are not tested against the exclusions, so one can bring back part of an excluded or
    // wide network.
    for (const auto& r : scan.ranges) {
        if (!r.enabled) continue;
        auto parsed = parseScanRange(r.range);
        if (!parsed) continue;  // the settings refuse it; a stored one that does not read is skipped
        addTarget(ScanTarget{r.range, r.label, false, 0, {}}, *parsed);
    }
    return out;
}

}  // namespace tamrix
