/*
 * Keeps the process-wide credentials lookup and, per host, the state of digest authentication.
 * DigestSessions has no data of its own; its methods share one map behind one mutex. start() opens
 * a session with nonce count 1, nextAuthorization() continues it with rising counts, and refuse()
 * or forget() ends it.
 */
#include "rpc/device_credentials.hpp"

#include <map>
#include <mutex>

#include "common/hex.hpp"
#include "platform/hashes.hpp"

namespace tamrix {
namespace {

std::mutex gLookupMu;
CredentialsLookup gLookup;

// Credentials are compared by a digest of them, so that a refused password
// is not kept in the clear after it has been replaced.
std::string fingerprint(const DeviceCredentials& c) {
    // The zero byte keeps the two parts apart: without it, user "ab" with password "c" would give
    // the same digest as "a" with "bc".
    auto h = platform::hexDigest(platform::HashAlgorithm::Sha256, c.user + '\0' + c.password);
    return h ? *h : std::string();
}

struct Session {
    rpc_detail::DigestChallenge challenge;
    std::string credentials;  // fingerprint of the credentials it was started with
    std::string cnonce;
    // The count last sent with this nonce; the next request uses one more.
    std::uint32_t nonceCount = 0;
    bool live = false;
    std::string refused;  // fingerprint of credentials the device refused
};

std::mutex gSessionsMu;
std::map<std::string, Session, std::less<>> gSessions;

std::string freshCnonce() {
    auto bytes = platform::secureRandomBytes(16);
    if (!bytes) return "0123456789abcdef";
    return lowerHex(*bytes);
}

}  // namespace

void setDeviceCredentialsLookup(CredentialsLookup lookup) {
    std::lock_guard lock(gLookupMu);
    gLookup = std::move(lookup);
}

std::optional<DeviceCredentials> deviceCredentialsFor(std::string_view ip) {
    CredentialsLookup lookup;
    {
        std::lock_guard lock(gLookupMu);
        // Copied under the lock and called after it is released, so a slow lookup holds up nobody
        // and one that installs another lookup does not deadlock.
        lookup = gLookup;
    }
    if (!lookup) return std::nullopt;
    return lookup(ip);
}

namespace rpc_detail {

std::optional<std::string> DigestSessions::nextAuthorization(std::string_view host, const DeviceCredentials& credentials) {
    const std::string fp = fingerprint(credentials);
    std::unique_lock lock(gSessionsMu);
    const auto it = gSessions.find(host);
    // Changed credentials have another fingerprint, so a session begun with the old password is
    // not continued with the new one.
    if (it == gSessions.end() || !it->second.live || it->second.credentials != fp) return std::nullopt;
    Session& s = it->second;
    // Raised under the lock, so concurrent requests get distinct counts: after start() has used 1,
    // the next two send 2 and 3.
    DigestAnswer answer{credentials.user, credentials.password, "POST", "/rpc", ++s.nonceCount, s.cnonce};
    // Copied because start() or forget() may change or erase the entry once the lock is gone.
    const DigestChallenge challenge = s.challenge;
    lock.unlock();
    auto header = digestAuthorization(challenge, answer);
    if (!header) return std::nullopt;
    return *header;
}

Result<std::string> DigestSessions::start(std::string_view host, const DigestChallenge& challenge,
                                          const DeviceCredentials& credentials) {
    const std::string cnonce = freshCnonce();
    {
        std::lock_guard lock(gSessionsMu);
        // An existing entry is reused, and its refused fingerprint survives the new session.
        Session& s = gSessions[std::string(host)];
        s.challenge = challenge;
        s.credentials = fingerprint(credentials);
        s.cnonce = cnonce;
        s.nonceCount = 1;
        s.live = true;
    }
    return digestAuthorization(challenge, {credentials.user, credentials.password, "POST", "/rpc", 1, cnonce});
}

void DigestSessions::refuse(std::string_view host, const DeviceCredentials& credentials) {
    std::lock_guard lock(gSessionsMu);
    Session& s = gSessions[std::string(host)];
    s.refused = fingerprint(credentials);
    s.live = false;
}

bool DigestSessions::refused(std::string_view host, const DeviceCredentials& credentials) const {
    std::lock_guard lock(gSessionsMu);
    const auto it = gSessions.find(host);
    // An entry made by start() alone has an empty fingerprint here, which must not count as a
    // refusal.
    return it != gSessions.end() && !it->second.refused.empty() && it->second.refused == fingerprint(credentials);
}

bool DigestSessions::live(std::string_view host) const {
    std::lock_guard lock(gSessionsMu);
    const auto it = gSessions.find(host);
    return it != gSessions.end() && it->second.live;
}

void DigestSessions::forget(std::string_view host) {
    std::lock_guard lock(gSessionsMu);
    gSessions.erase(std::string(host));
}

DigestSessions& digestSessions() {
    static DigestSessions sessions;
    return sessions;
}

}  // namespace rpc_detail
}  // namespace tamrix
