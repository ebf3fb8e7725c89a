/*
 * Handles the client side of HTTP Digest authentication: it reads a challenge header into a
 * DigestChallenge and builds the Authorization value that answers it. parseDigestChallenge()
 * rejects what the other functions could not answer, such as an unknown algorithm.
 * digestAuthorization() gets the hash from digestResponse() and sends the same count and cnonce
 * that went into it. No state is kept here, so the caller must raise the nonce count for each
 * reuse of a nonce.
 */
#include "rpc/digest_auth.hpp"

#include <cstdio>
#include <map>

#include "platform/hashes.hpp"

namespace tamrix::rpc_detail {
namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// The auth-params after "Digest": name=token or name="quoted \"string\"",
// separated by commas. Names are lower-cased.
std::map<std::string, std::string> authParams(std::string_view s) {
    std::map<std::string, std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (isSpace(s[i]) || s[i] == ',')) ++i;
        const std::size_t nameStart = i;
        while (i < s.size() && s[i] != '=' && s[i] != ',' && !isSpace(s[i])) ++i;
        std::string name = lower(s.substr(nameStart, i - nameStart));
        while (i < s.size() && isSpace(s[i])) ++i;
        // In `realm="a", nonce="b", Basic realm="c"` the word Basic has no equals sign, so reading
        // stops there and the second realm is not taken for Digest's. Before the first parameter a
        // bare word is merely skipped.
        if (i >= s.size() || s[i] != '=') {
            // A bare token: the next scheme's name; what follows is not Digest's.
            if (!name.empty() && !out.empty()) break;
            continue;
        }
        ++i;
        while (i < s.size() && isSpace(s[i])) ++i;
        std::string value;
        if (i < s.size() && s[i] == '"') {
            for (++i; i < s.size() && s[i] != '"'; ++i) {
                // The backslash is dropped and the next character taken as it is, so an escaped
                // quote does not end the value.
                if (s[i] == '\\' && i + 1 < s.size()) ++i;
                value += s[i];
            }
            // With an unclosed quote this leaves i one past the end; the bounds tests compare with
            // <, so the loop still ends properly.
            ++i;  // the closing quote
        } else {
            const std::size_t start = i;
            while (i < s.size() && s[i] != ',' && !isSpace(s[i])) ++i;
            value = std::string(s.substr(start, i - start));
        }
        // emplace keeps the first value when a name is repeated; a value without a name is read
        // past and dropped.
        if (!name.empty()) out.emplace(std::move(name), std::move(value));
    }
    return out;
}

struct Algorithm {
    platform::HashAlgorithm hash;
    // For the "-sess" variants: the first hash also takes in the nonce and cnonce.
    bool session;
};

std::optional<Algorithm> algorithmOf(std::string_view name) {
    const std::string n = lower(name);
    if (n == "md5") return Algorithm{platform::HashAlgorithm::Md5, false};
    if (n == "md5-sess") return Algorithm{platform::HashAlgorithm::Md5, true};
    if (n == "sha-256") return Algorithm{platform::HashAlgorithm::Sha256, false};
    if (n == "sha-256-sess") return Algorithm{platform::HashAlgorithm::Sha256, true};
    return std::nullopt;
}

// A quoted-string value: quotes and backslashes escaped.
std::string quotedValue(std::string_view s) {
    // Reverses the unescaping done by authParams(), so a realm containing a quote is hashed plain
    // but sent escaped.
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::optional<DigestChallenge> parseDigestChallenge(std::string_view header) {
    // The "Digest" scheme, at the start or after a comma.
    std::size_t at = std::string_view::npos;
    for (std::size_t i = 0; i + 6 <= header.size(); ++i) {
        if (lower(header.substr(i, 6)) != "digest") continue;
        const bool startsToken = i == 0 || isSpace(header[i - 1]) || header[i - 1] == ',';
        // Both ends are checked so that a longer word such as "DigestX" is not taken for the
        // scheme.
        const bool endsToken = i + 6 == header.size() || isSpace(header[i + 6]);
        if (startsToken && endsToken) {
            at = i + 6;
            break;
        }
    }
    if (at == std::string_view::npos) return std::nullopt;
    auto params = authParams(header.substr(at));

    DigestChallenge c;
    c.realm = params["realm"];
    c.nonce = params["nonce"];
    // A missing realm is accepted as empty, but without a nonce there is nothing to answer.
    if (c.nonce.empty()) return std::nullopt;
    // The flag tells an empty opaque from an absent one; the empty one is still sent back.
    if (auto it = params.find("opaque"); it != params.end()) c.opaque = it->second, c.hasOpaque = true;
    if (auto it = params.find("algorithm"); it != params.end()) c.algorithm = it->second;
    // Also checks the struct's initial value, which stays in place when the header names no
    // algorithm.
    if (!algorithmOf(c.algorithm)) return std::nullopt;
    c.stale = lower(params["stale"]) == "true";
    if (auto it = params.find("qop"); it != params.end()) {
        // A list such as "auth,auth-int"; only "auth" is spoken.
        std::string_view list = it->second;
        // For "auth-int, auth" the first item does not match; the second is trimmed and sets
        // qopAuth. A qop that is present but lacks auth, even an empty one, refuses the challenge,
        // while no qop at all selects the form without count and cnonce.
        while (!list.empty()) {
            const auto comma = list.find(',');
            std::string_view item = list.substr(0, comma);
            while (!item.empty() && isSpace(item.front())) item.remove_prefix(1);
            while (!item.empty() && isSpace(item.back())) item.remove_suffix(1);
            if (lower(item) == "auth") c.qopAuth = true;
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
        if (!c.qopAuth) return std::nullopt;
    }
    return c;
}

Result<std::string> digestResponse(const DigestChallenge& c, const DigestAnswer& a) {
    const auto algorithm = algorithmOf(c.algorithm);
    if (!algorithm) return Error("unsupported digest algorithm " + c.algorithm);
    auto h = [&](const std::string& s) { return platform::hexDigest(algorithm->hash, s); };
    // Eight hex digits and the terminating zero: count 1 becomes "00000001".
    char nc[9];
    std::snprintf(nc, sizeof nc, "%08x", a.nonceCount);

    auto ha1 = h(a.user + ":" + c.realm + ":" + a.password);
    if (!ha1) return ha1.error();
    if (algorithm->session) {
        // Hashes the hex text of the first digest, not its raw bytes, together with the nonce and
        // cnonce.
        ha1 = h(*ha1 + ":" + c.nonce + ":" + a.cnonce);
        if (!ha1) return ha1.error();
    }
    auto ha2 = h(a.method + ":" + a.uri);
    if (!ha2) return ha2.error();
    // The parts and their order are fixed by the protocol, as the server computes the same string;
    // nc must be the padded text that the header carries.
    if (c.qopAuth) return h(*ha1 + ":" + c.nonce + ":" + nc + ":" + a.cnonce + ":auth:" + *ha2);
    return h(*ha1 + ":" + c.nonce + ":" + *ha2);
}

Result<std::string> digestAuthorization(const DigestChallenge& c, const DigestAnswer& a) {
    auto response = digestResponse(c, a);
    if (!response) return response.error();
    // The algorithm goes back unquoted and in the spelling the challenge used.
    std::string out = "Digest username=" + quotedValue(a.user) + ", realm=" + quotedValue(c.realm) +
                      ", nonce=" + quotedValue(c.nonce) + ", uri=" + quotedValue(a.uri) +
                      ", algorithm=" + c.algorithm + ", response=" + quotedValue(*response);
    if (c.qopAuth) {
        char nc[9];
        std::snprintf(nc, sizeof nc, "%08x", a.nonceCount);
        // Sent only when these values were hashed; qop and nc are bare tokens, while cnonce is
        // quoted.
        out += ", qop=auth, nc=" + std::string(nc) + ", cnonce=" + quotedValue(a.cnonce);
    }
    if (c.hasOpaque) out += ", opaque=" + quotedValue(c.opaque);
    return out;
}

}  // namespace tamrix::rpc_detail
