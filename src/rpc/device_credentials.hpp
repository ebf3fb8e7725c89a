#pragma once
// The passwords of devices that protect their RPC interface, as the device
// calls need them: a lookup by address that the site installs (its site
// password and per-device overrides), and the digest sessions kept per
// device address so that one challenge's nonce serves the next requests.
// Passwords are held only in memory here and never written anywhere.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "rpc/digest_auth.hpp"

namespace tamrix {

struct DeviceCredentials {
    std::string user;
    std::string password;
};

// The credentials for the device at an address, if any are known.
using CredentialsLookup = std::function<std::optional<DeviceCredentials>(std::string_view ip)>;

// Installs the process's lookup (an empty one: no credentials at all).
void setDeviceCredentialsLookup(CredentialsLookup lookup);
std::optional<DeviceCredentials> deviceCredentialsFor(std::string_view ip);

// The text of the error a request fails with when the device refuses the
// password; its code is std::errc::permission_denied, and it is not retried.
inline constexpr std::string_view kPasswordRefused = "the device refused the password";

namespace rpc_detail {

// What is known of one address's digest authentication.
class DigestSessions {
public:
    // The Authorization value for the next request to host with these
    // credentials, from the session's challenge with the next nonce count;
    // none when there is no session for them.
    std::optional<std::string> nextAuthorization(std::string_view host, const DeviceCredentials& credentials);
    // A fresh session from a challenge, and its first Authorization value.
    Result<std::string> start(std::string_view host, const DigestChallenge& challenge,
                              const DeviceCredentials& credentials);
    // The device refused these credentials: they are not offered to it again
    // (until other ones are looked up for it).
    void refuse(std::string_view host, const DeviceCredentials& credentials);
    bool refused(std::string_view host, const DeviceCredentials& credentials) const;
    void forget(std::string_view host);
    // A session (a nonce in use) exists for host.
    bool live(std::string_view host) const;
};

DigestSessions& digestSessions();

}  // namespace rpc_detail
}  // namespace tamrix
