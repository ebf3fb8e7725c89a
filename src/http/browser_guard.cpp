#include "http/browser_guard.hpp"

#include <iterator>

#include <boost/asio/ip/address_v6.hpp>

namespace tamrix::http {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool equalFoldAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Dotted decimal with four parts of at most three digits, each up to 255,
// the first 127.
bool isLoopbackIpv4(std::string_view s) {
    int part = 0;
    while (true) {
        std::size_t n = 0;
        int value = 0;
        while (n < s.size() && n < 4 && isDigit(s[n])) value = value * 10 + (s[n++] - '0');
        if (n == 0 || n > 3 || value > 255) return false;
        if (part == 0 && value != 127) return false;
        s.remove_prefix(n);
        if (++part == 4) return s.empty();
        if (s.empty() || s.front() != '.') return false;
        s.remove_prefix(1);
    }
}

bool isPort(std::string_view s) {
    if (s.empty() || s.size() > 5) return false;
    for (char c : s)
        if (!isDigit(c)) return false;
    return true;
}

// A request a browser marks as made by a page of another site. A plain
// navigation may carry "null" as its Origin; only the API treats that as
// foreign (see refusalOf).
bool isCrossSiteFetch(const Request& request) {
    for (auto [it, end] = request.equal_range("Sec-Fetch-Site"); it != end; ++it)
        if (equalFoldAscii(it->value(), "cross-site")) return true;
    return false;
}

bool hasForeignOrigin(const Request& request) {
    for (auto [it, end] = request.equal_range(bhttp::field::origin); it != end; ++it)
        if (!isLoopbackOrigin(it->value())) return true;
    return false;
}

// A request for a page to be shown inside another page.
bool isFrameLoad(const Request& request) {
    for (auto [it, end] = request.equal_range("Sec-Fetch-Dest"); it != end; ++it)
        for (const std::string_view dest : {"iframe", "frame", "embed", "object"})
            if (equalFoldAscii(it->value(), dest)) return true;
    return false;
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
    std::string_view name = host;
    std::string_view port;
    bool hasPort = false;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(1, close - 1);
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            hasPort = true;
            port = rest.substr(1);
        }
        if (name.find('%') != std::string_view::npos) return false;  // no zones
        boost::system::error_code ec;
        const auto a = boost::asio::ip::make_address_v6(std::string(name), ec);
        return !ec && a.is_loopback() && (!hasPort || isPort(port));
    }
    if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
        hasPort = true;
    }
    if (hasPort && !isPort(port)) return false;
    return equalFoldAscii(name, "localhost") || isLoopbackIpv4(name);
}

bool isLoopbackOrigin(std::string_view origin) {
    const auto sep = origin.find("://");
    if (sep == std::string_view::npos || sep == 0) return false;
    for (const char c : origin.substr(0, sep))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '+' || c == '-' || c == '.'))
            return false;
    return isLoopbackHost(origin.substr(sep + 3));
}

std::optional<Refusal> refusalOf(const Request& request, std::string_view decodedPath, bool guard) {
    const auto hosts = request.equal_range(bhttp::field::host);
    const auto hostCount = std::distance(hosts.first, hosts.second);
    if (hostCount > 1 || (hostCount == 0 && request.version() >= 11))
        return Refusal{400, "400 Bad Request: missing required Host header"};
    if (!guard) return std::nullopt;

    if (hostCount == 1 && !isLoopbackHost(hosts.first->value()))
        return Refusal{403, "forbidden: the request names another host"};

    // Another site must not show the UI (or an answer) in a frame of its own,
    // where it could lead the user to click.
    if (isFrameLoad(request) && (isCrossSiteFetch(request) || hasForeignOrigin(request)))
        return Refusal{403, "forbidden: cross-site frame"};

    const bool api = decodedPath == "/api" || decodedPath.starts_with("/api/");
    if (!api) return std::nullopt;
    if (isCrossSiteFetch(request) || hasForeignOrigin(request)) return Refusal{403, "forbidden: cross-site request"};
    return std::nullopt;
}

}  // namespace tamrix::http
