/*
 * Decides for each request whether its Authorization value answers the current challenge. check()
 * splits the value into parameters, recomputes the response and then looks at the nonce and its
 * count; it returns either nothing or the 401 that challenge() builds around the current nonce.
 * renew() replaces the nonce and forgets the counts seen with it, so the two stay in step.
 */
#include "digest_gate.hpp"

#include <map>
#include <random>

#include <openssl/evp.h>

namespace tamrix::devsim {
namespace {

std::string hexDigest(Protection p, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, p == Protection::Md5 ? EVP_md5() : EVP_sha256(), nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    // Two lower-case digits per byte, high half first: the byte 0xAF becomes "af".
    for (unsigned i = 0; i < n; ++i) {
        hex += kDigits[out[i] >> 4];
        hex += kDigits[out[i] & 15];
    }
    return hex;
}

// name="value" or name=token pairs of an Authorization value after "Digest".
std::map<std::string, std::string> params(std::string_view s) {
    std::map<std::string, std::string> out;
    // Another scheme gives an empty map; check() then finds no user name and refuses the answer.
    if (!s.starts_with("Digest ")) return out;
    s.remove_prefix(7);
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == ',')) ++i;
        const auto eq = s.find('=', i);
        if (eq == std::string_view::npos) break;
        std::string name(s.substr(i, eq - i));
        i = eq + 1;
        std::string value;
        if (i < s.size() && s[i] == '"') {
            // A backslash takes the next character as it stands, so a quoted value may contain a
            // quote. If the closing quote is missing, the value runs to the end and the outer loop
            // stops.
            for (++i; i < s.size() && s[i] != '"'; ++i) {
                if (s[i] == '\\' && i + 1 < s.size()) ++i;
                value += s[i];
            }
            ++i;
        } else {
            while (i < s.size() && s[i] != ',') value += s[i++];
        }
        out[name] = value;
    }
    return out;
}

}  // namespace

DigestGate::DigestGate(Protection protection, std::string realm, std::string password)
    : protection_(protection), realm_(std::move(realm)), password_(std::move(password)) {
    renew();
}

void DigestGate::renew() {
    static std::mt19937_64 engine{std::random_device{}()};
    oldNonce_ = nonce_;
    // The serial number makes the hashed text differ at each renewal of this gate, even if the
    // engine repeated a value.
    nonce_ = hexDigest(Protection::Md5, std::to_string(engine()) + ":" + std::to_string(++serial_));
    uses_ = 0;
    seenCounts_.clear();
}

void DigestGate::expire() { uses_ = kNonceUses; }

Reply DigestGate::challenge(bool stale) const {
    Reply r;
    r.status = 401;
    std::string value = "Digest qop=\"auth\", realm=\"" + realm_ + "\", nonce=\"" + nonce_ + "\", algorithm=" +
                        (protection_ == Protection::Md5 ? "MD5" : "SHA-256");
    if (stale) value += ", stale=true";
    r.headers.emplace_back("WWW-Authenticate", value);
    r.body = R"({"code":401,"message":"unauthorized"})";
    return r;
}

std::optional<Reply> DigestGate::check(std::string_view authorization) {
    // A request without credentials is how a client gets its first nonce, so it is not counted as
    // refused.
    if (authorization.empty()) return challenge(false);
    auto p = params(authorization);
    const std::string algorithm = protection_ == Protection::Md5 ? "MD5" : "SHA-256";
    const std::string ha1 = hexDigest(protection_, p["username"] + ":" + realm_ + ":" + password_);
    // The method is fixed to POST, and the uri is the client's own; the test below accepts it only
    // if it is "/rpc".
    const std::string ha2 = hexDigest(protection_, "POST:" + p["uri"]);
    const std::string expected =
        hexDigest(protection_, ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
    const bool right = p["username"] == kSimulatedUser && p["realm"] == realm_ && p["qop"] == "auth" &&
                       p["algorithm"] == algorithm && p["uri"] == "/rpc" && !p["nc"].empty() && p["response"] == expected;
    if (!right) {
        ++refused_;
        return challenge(false);
    }
    // The right password with a nonce that is used up or replaced: a new one.
    if (p["nonce"] != nonce_ || uses_ >= kNonceUses || seenCounts_.count(p["nc"])) {
        // A used-up current nonce with a new count is replaced before the challenge, which then
        // carries the new one. An answer to another nonce gets the current one without a renewal,
        // so clients that are up to date are not disturbed.
        if (p["nonce"] == nonce_ && !seenCounts_.count(p["nc"])) renew();
        else if (p["nonce"] == nonce_) {  // a nonce count used before: a replay
            ++refused_;
            return challenge(false);
        }
        return challenge(true);
    }
    // Only an accepted answer uses up its count and one of the nonce's kNonceUses.
    seenCounts_.insert(p["nc"]);
    ++uses_;
    ++accepted_;
    return std::nullopt;
}

}  // namespace tamrix::devsim
