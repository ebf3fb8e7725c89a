// Interface enumeration with getifaddrs(3): one call yields every interface
// with its flags and addresses, so an address error never concerns a single
// interface here.
#include "platform/interfaces.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

namespace tamrix::platform {
namespace {

// Leading one bits of a mask, or nullopt when the mask is not contiguous.
std::optional<int> prefixOf(const std::uint8_t* mask, std::size_t len) {
    int ones = 0;
    std::size_t i = 0;
    for (; i < len && mask[i] == 0xFF; ++i) ones += 8;
    if (i < len) {
        const int lead = std::countl_one(mask[i]);
        if (static_cast<std::uint8_t>(mask[i] << lead) != 0) return std::nullopt;
        ones += lead;
        for (++i; i < len; ++i)
            if (mask[i] != 0) return std::nullopt;
    }
    return ones;
}

std::optional<InterfaceAddress> addressOf(const ifaddrs& ifa) {
    if (!ifa.ifa_addr) return std::nullopt;
    const std::uint8_t* ip = nullptr;
    const std::uint8_t* mask = nullptr;
    std::size_t len = 0;
    if (ifa.ifa_addr->sa_family == AF_INET) {
        ip = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(ifa.ifa_addr)->sin_addr);
        if (ifa.ifa_netmask)
            mask = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(ifa.ifa_netmask)->sin_addr);
        len = 4;
    } else if (ifa.ifa_addr->sa_family == AF_INET6) {
        ip = reinterpret_cast<const sockaddr_in6*>(ifa.ifa_addr)->sin6_addr.s6_addr;
        if (ifa.ifa_netmask) mask = reinterpret_cast<const sockaddr_in6*>(ifa.ifa_netmask)->sin6_addr.s6_addr;
        len = 16;
    } else {
        return std::nullopt;  // link-layer entries carry no IP address
    }
    InterfaceAddress a;
    a.bytes.assign(ip, ip + len);
    if (mask) a.prefixLength = prefixOf(mask, len);
    return a;
}

}  // namespace

Result<std::vector<NetworkInterface>> listInterfaces() {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) {
        const int err = errno;
        return Error(std::strerror(err), std::error_code(err, std::generic_category()));
    }
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, &freeifaddrs);

    std::vector<NetworkInterface> out;
    std::vector<unsigned> indexes;
    for (const ifaddrs* ifa = list.get(); ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_name) continue;
        // An address with a label ("eth0:1") belongs to the interface before
        // the colon, and is listed with that interface's other addresses.
        std::string name = ifa->ifa_name;
        if (const auto colon = name.find(':'); colon != std::string::npos) name.resize(colon);
        auto it = std::find_if(out.begin(), out.end(), [&](const NetworkInterface& n) { return n.name == name; });
        if (it == out.end()) {
            NetworkInterface n;
            n.name = name;
            n.up = (ifa->ifa_flags & IFF_UP) != 0;
            n.loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0;
            out.push_back(std::move(n));
            indexes.push_back(if_nametoindex(name.c_str()));
            it = out.end() - 1;
        }
        if (auto a = addressOf(*ifa)) it->addresses.push_back(std::move(*a));
    }

    // getifaddrs groups entries by family; present interfaces by index, the
    // order the system numbers them (an interface gone meanwhile sorts last).
    std::vector<std::size_t> order(out.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const unsigned ia = indexes[a] ? indexes[a] : ~0u;
        const unsigned ib = indexes[b] ? indexes[b] : ~0u;
        return ia < ib;
    });
    std::vector<NetworkInterface> sorted;
    sorted.reserve(out.size());
    for (std::size_t i : order) sorted.push_back(std::move(out[i]));
    return sorted;
}

}  // namespace tamrix::platform
