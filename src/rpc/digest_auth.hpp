#pragma once
// HTTP digest access authentication, client side: the challenge a device
// sends with a 401 and the Authorization answer to it (SHA-256 and MD5, and
// their -sess forms; qop "auth", nonce count, client nonce).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tamrix::rpc_detail {

struct DigestChallenge {
    std::string realm;
    std::string nonce;
    std::string opaque;          // echoed when given
    std::string algorithm = "MD5";  // as the challenge names it
    bool qopAuth = false;        // the challenge offers qop "auth"
    bool stale = false;          // the nonce expired, the password was right
    bool hasOpaque = false;
};

// The Digest challenge of a WWW-Authenticate value (which may also hold
// other schemes); none when there is no usable one (no nonce, an algorithm
// other than MD5 and SHA-256, or qop offered without "auth").
std::optional<DigestChallenge> parseDigestChallenge(std::string_view wwwAuthenticate);

struct DigestAnswer {
    std::string user;
    std::string password;
    std::string method;  // "POST"
    std::string uri;     // "/rpc"
    std::uint32_t nonceCount = 1;
    std::string cnonce;
};

// The value of the Authorization header.
Result<std::string> digestAuthorization(const DigestChallenge& challenge, const DigestAnswer& answer);

// The response member alone (for tests against published examples).
Result<std::string> digestResponse(const DigestChallenge& challenge, const DigestAnswer& answer);

}  // namespace tamrix::rpc_detail
