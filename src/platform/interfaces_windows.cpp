// Interface enumeration with GetAdaptersAddresses: one call yields every
// adapter with its state and unicast addresses, each with its on-link prefix
// length, so an address error never concerns a single interface here.
#include "platform/interfaces.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <string>
#include <vector>

#include "platform/windows_text.hpp"

namespace tamrix::platform {
namespace {

std::optional<InterfaceAddress> addressOf(const IP_ADAPTER_UNICAST_ADDRESS& u) {
    const sockaddr* sa = u.Address.lpSockaddr;
    if (!sa) return std::nullopt;
    InterfaceAddress a;
    if (sa->sa_family == AF_INET) {
        const auto* ip = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
        a.bytes.assign(ip, ip + 4);
        if (u.OnLinkPrefixLength <= 32) a.prefixLength = u.OnLinkPrefixLength;
    } else if (sa->sa_family == AF_INET6) {
        const auto* ip = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr;
        a.bytes.assign(ip, ip + 16);
        if (u.OnLinkPrefixLength <= 128) a.prefixLength = u.OnLinkPrefixLength;
    } else {
        return std::nullopt;
    }
    return a;
}

}  // namespace

Result<std::vector<NetworkInterface>> listInterfaces() {
    constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // The list can grow between the size query and the call (an adapter comes
    // up), so the call is repeated with the size it asks for.
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        rc = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    std::vector<NetworkInterface> out;
    if (rc == ERROR_NO_DATA) return out;  // no adapters at all
    if (rc != NO_ERROR) return windowsError("GetAdaptersAddresses", rc);

    for (auto* ad = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); ad; ad = ad->Next) {
        NetworkInterface n;
        // The name the operator sees ("Ethernet", "Wi-Fi"); the internal
        // adapter name is a GUID.
        n.name = ad->FriendlyName && *ad->FriendlyName ? narrow(ad->FriendlyName) : std::string(ad->AdapterName);
        n.up = ad->OperStatus == IfOperStatusUp;
        n.loopback = ad->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        for (const auto* u = ad->FirstUnicastAddress; u; u = u->Next)
            if (auto a = addressOf(*u)) n.addresses.push_back(std::move(*a));
        out.push_back(std::move(n));
    }
    return out;
}

}  // namespace tamrix::platform
