#include "http/browser_guard.hpp"

#include <iterator>
#include <optional>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/beast/core/string.hpp>

namespace tamrix::http {
namespace {

using boost::beast::iequals;  // ASCII letters only, as header values compare

bool isDigit(char c) { return c >= '0' && c <= '9'; }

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
        if (iequals(it->value(), "cross-site")) return true;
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
            if (iequals(it->value(), dest)) return true;
    return false;
}

// "name:port", "[v6]:port", "name" -> name (brackets off) and port (empty
// when absent); nullopt when it is neither.
struct HostPort {
    std::string_view name;
    std::string_view port;
};
std::optional<HostPort> splitHostPort(std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !isPort(rest.substr(1)))) return std::nullopt;
        return HostPort{host.substr(1, close - 1), rest.empty() ? rest : rest.substr(1)};
    }
    const auto colon = host.find(':');
    if (colon == std::string_view::npos) return HostPort{host, {}};
    if (!isPort(host.substr(colon + 1))) return std::nullopt;
    return HostPort{host.substr(0, colon), host.substr(colon + 1)};
}

// The same name, or the same address however it is written.
bool sameName(std::string_view a, std::string_view b) {
    if (iequals(a, b)) return true;
    boost::system::error_code ea, eb;
    const auto x = boost::asio::ip::make_address(std::string(a), ea);
    const auto y = boost::asio::ip::make_address(std::string(b), eb);
    return !ea && !eb && x == y;
}

bool samePort(std::string_view given, std::string_view expected) {
    return given.empty() ? expected == "80" : given == expected;
}

bool isWildcardName(std::string_view name) {
    boost::system::error_code ec;
    const auto a = boost::asio::ip::make_address(std::string(name), ec);
    return !ec && a.is_unspecified();
}

bool hasHeader(const Request& request, std::string_view name) {
    const auto [it, end] = request.equal_range(name);
    return it != end;
}

// Sec-Fetch-Site cross-site or same-site: a page of another origin.
bool isOtherOriginFetch(const Request& request) {
    for (auto [it, end] = request.equal_range("Sec-Fetch-Site"); it != end; ++it)
        if (iequals(it->value(), "cross-site") || iequals(it->value(), "same-site")) return true;
    return false;
}

// The origin "http://<own address>" or "http://localhost:<own port>".
bool isOwnOrigin(std::string_view origin, std::string_view ownAddress) {
    constexpr std::string_view scheme = "http://";
    if (origin.size() < scheme.size() || !iequals(origin.substr(0, scheme.size()), scheme)) return false;
    const auto given = splitHostPort(origin.substr(scheme.size()));
    const auto own = splitHostPort(ownAddress);
    if (!given || !own || own->port.empty()) return false;
    if (!samePort(given->port, own->port)) return false;
    return iequals(given->name, "localhost") || sameName(given->name, own->name);
}

// A Host naming the listener: its address (or, on a wildcard address, the
// one the connection reached) or one of its names, with its port.
bool namesListener(std::string_view host, const GuardRules& rules, std::string_view localAddress) {
    const auto given = splitHostPort(host);
    const auto bound = splitHostPort(rules.listenerAddress);
    if (!given || !bound || given->name.empty()) return false;
    if (!samePort(given->port, bound->port)) return false;
    std::string_view address = bound->name;
    if (isWildcardName(address)) {
        const auto reached = splitHostPort(localAddress);
        if (!reached) return false;
        address = reached->name;
    }
    if (!isWildcardName(address) && sameName(given->name, address)) return true;
    for (const std::string& name : rules.listenerNames)
        if (iequals(given->name, name)) return true;
    return false;
}

std::optional<Refusal> listenerRefusal(const Request& request, const RequestFacts& facts, const GuardRules& rules) {
    const auto host = request.find(bhttp::field::host);
    if (host != request.end() && !namesListener(host->value(), rules, facts.localAddress))
        return Refusal{403, "forbidden: the request names another host"};
    // Scrapers send neither; a page in a browser does.
    if (hasHeader(request, "Origin") || isOtherOriginFetch(request))
        return Refusal{403, "forbidden: cross-site request"};
    return std::nullopt;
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
    return iequals(name, "localhost") || isLoopbackIpv4(name);
}

bool isLoopbackOrigin(std::string_view origin) {
    const auto sep = origin.find("://");
    if (sep == std::string_view::npos || sep == 0) return false;
    for (const char c : origin.substr(0, sep))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '+' || c == '-' || c == '.'))
            return false;
    return isLoopbackHost(origin.substr(sep + 3));
}

bool isChangingMethod(std::string_view method) {
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

bool isOwnPageRequest(const Request& request, std::string_view ownAddress) {
    if (ownAddress.empty()) ownAddress = request[bhttp::field::host];
    bool origin = false;
    for (auto [it, end] = request.equal_range(bhttp::field::origin); it != end; ++it) {
        if (!isOwnOrigin(it->value(), ownAddress)) return false;
        origin = true;
    }
    if (origin) return true;
    bool marked = false;
    for (auto [it, end] = request.equal_range("Sec-Fetch-Site"); it != end; ++it) {
        if (!iequals(it->value(), "same-origin") && !iequals(it->value(), "none")) return false;
        marked = true;
    }
    return marked;
}

std::optional<Refusal> refusalOf(const Request& request, const RequestFacts& facts, const GuardRules& rules) {
    const auto hosts = request.equal_range(bhttp::field::host);
    const auto hostCount = std::distance(hosts.first, hosts.second);
    if (hostCount > 1 || (hostCount == 0 && request.version() >= 11))
        return Refusal{400, "400 Bad Request: missing required Host header"};
    if (rules.kind == GuardRules::Kind::None) return std::nullopt;
    if (rules.kind == GuardRules::Kind::Listener) return listenerRefusal(request, facts, rules);

    if (hostCount == 1 && !isLoopbackHost(hosts.first->value()))
        return Refusal{403, "forbidden: the request names another host"};

    // Another site must not show the UI (or an answer) in a frame of its own,
    // where it could lead the user to click.
    if (isFrameLoad(request) && (isCrossSiteFetch(request) || hasForeignOrigin(request)))
        return Refusal{403, "forbidden: cross-site frame"};

    const std::string_view path = facts.decodedPath;
    const bool guarded = path == "/api" || path.starts_with("/api/") || path == "/metrics";
    if (!guarded) return std::nullopt;
    if (isCrossSiteFetch(request) || hasForeignOrigin(request)) return Refusal{403, "forbidden: cross-site request"};

    // A page on another loopback port is another program's page: it may read
    // nothing (the browser hides the answer) but would still make a change.
    // A request no browser marked (a script, a monitoring tool) is not a page's.
    if (facts.changing && !rules.anyLoopbackOriginMayChange &&
        (hasHeader(request, "Origin") || hasHeader(request, "Sec-Fetch-Site"))) {
        const std::string_view own = rules.ownAddress.empty() && hostCount == 1
                                         ? std::string_view(hosts.first->value())
                                         : std::string_view(rules.ownAddress);
        if (!isOwnPageRequest(request, own)) return Refusal{403, "forbidden: the request comes from another origin"};
    }
    return std::nullopt;
}

}  // namespace tamrix::http
