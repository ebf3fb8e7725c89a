#pragma once
// The process's HTTPS client, used for the device report upload and the
// alert deliveries (which may also use plain http:// for LAN receivers).
//
// Every request verifies the server certificate and host name; nothing can
// turn that off. Proxies come from HTTPS_PROXY / https_proxy and NO_PROXY /
// no_proxy (loopback hosts are never proxied), redirects are followed (at
// most kMaxRedirects, HTTPS only) and idle connections are kept for reuse.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace tamrix::platform {

inline constexpr int kMaxRedirects = 10;
// Connection set-up and TLS handshake together (the platform's connect limit
// covers both phases, so the longer of the two budgets bounds them).
inline constexpr std::chrono::seconds kHttpsConnectTimeout{30};
// Everything one request may take, redirects included.
inline constexpr std::chrono::seconds kHttpsOverallTimeout{60};

struct HttpsOptions {
    // A PEM bundle of trusted root certificates used instead of the system's
    // store (a private support server, tests). Empty: the system's roots.
    // Verification itself is always on.
    std::string caFile;
};

// What a caller other than the report upload may ask besides.
struct PostOptions {
    // Plain http:// as well (receivers on the LAN); redirects then may go
    // to either scheme. False: HTTPS only.
    bool allowPlainHttp = false;
    // Further request headers (name, value); values may be secrets and never
    // appear in an error text.
    std::vector<std::pair<std::string, std::string>> headers;
    // Everything one request may take; zero: kHttpsOverallTimeout.
    std::chrono::milliseconds timeout{0};
    // How many bytes of the reply body to keep in HttpsReply::bodyStart.
    std::size_t keepReplyBytes = 0;
};

struct HttpsReply {
    int status = 0;  // HTTP status of the last hop
    std::string bodyStart;  // the reply body's first keepReplyBytes bytes
};

// What went wrong, independent of the library doing the work; the error's
// text carries the detail.
enum class HttpsFailure {
    resolve = 1,   // name or proxy lookup
    connect,       // no route, refused, unreachable
    tls,           // handshake or certificate verification
    redirect,      // too many redirects or a redirect to a refused scheme
    timeout,       // a connect or overall limit ran out
    protocol,      // malformed URL, unsupported scheme, broken reply
    other,
};
const std::error_category& httpsCategory() noexcept;
inline std::error_code make_error_code(HttpsFailure f) noexcept {
    return {static_cast<int>(f), httpsCategory()};
}

// POSTs body to url with the given Content-Type and waits for the reply,
// whose body is read and dropped (but for its first keepReplyBytes). Any HTTP status is a reply, not an error.
// On failure the error's text is `Post "<url>": <cause>` (a password in the
// URL shown as "***") and its code an HttpsFailure.
Result<HttpsReply> httpsPost(std::string_view url, std::string_view contentType, std::string_view body,
                             const HttpsOptions& options = {}, const PostOptions& post = {});

}  // namespace tamrix::platform

template <>
struct std::is_error_code_enum<tamrix::platform::HttpsFailure> : std::true_type {};
