#pragma once
// The browser guard: the server answers only requests meant for this
// computer, and API requests only from its own pages. A web page elsewhere
// can make the browser send requests to 127.0.0.1 (a link, an image, a form,
// or its own name re-pointed at 127.0.0.1); the browser then marks them with
// a foreign Host, Origin or Sec-Fetch-Site, and those are refused.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/context.hpp"

namespace tamrix::http {

// A Host header value naming this computer: an address of 127.0.0.0/8,
// "localhost" in any case, or [::1], each with or without a port.
bool isLoopbackHost(std::string_view host);

// An Origin header value of a page served from this computer (any scheme and
// port); "null" is not one.
bool isLoopbackOrigin(std::string_view origin);

struct Refusal {
    unsigned status;  // 400 or 403
    std::string message;
};

// What the guard checks, beside the Host count every server checks.
struct GuardRules {
    enum class Kind {
        None,      // only an HTTP/1.1 request without Host (or with two) is refused
        Loopback,  // the loopback server of the UI and the API
        Listener,  // a listener other computers reach (the metrics listener)
    };
    Kind kind = Kind::None;

    // Loopback: the server's own address as "127.0.0.1:8081"; a page of
    // http://<it> or http://localhost:<its port> is the program's own.
    // Empty: the request's own Host stands for it.
    std::string ownAddress;
    // Loopback: pages of any loopback origin (the UI's dev server) may use
    // the routes that change something; otherwise only the program's own.
    bool anyLoopbackOriginMayChange = false;

    // Listener: the address it is bound to ("10.0.0.5:9464", "[::]:9464")
    // and the names given for it, each accepted as Host with the port (and
    // without it on port 80). On a wildcard address the address the
    // connection reached stands for it.
    std::string listenerAddress;
    std::vector<std::string> listenerNames;
};

// What a request is, beside its header.
struct RequestFacts {
    std::string_view decodedPath;
    // The request uses a route that changes something (see isChangingMethod).
    bool changing = false;
    // The address the connection reached, as "10.0.0.5:9464"; may be empty.
    std::string_view localAddress;
};

// Methods that change something by their nature; a GET route that does is
// registered as changing (see Router::handle).
bool isChangingMethod(std::string_view method);

// True when the request comes from a page of the program's own origin, as a
// browser marks it: Origin is the own origin, or there is no Origin and
// Sec-Fetch-Site is "same-origin" or "none" (the address bar). `ownAddress`
// as in GuardRules.
bool isOwnPageRequest(const Request& request, std::string_view ownAddress);

// Why a request is refused before it reaches a handler, if it is: 400 for an
// HTTP/1.1 request with no Host (or more than one). On the loopback server,
// 403 for a foreign Host, for a request a browser marks as coming from
// another site to be shown in a frame (Sec-Fetch-Dest iframe, frame, embed
// or object), whatever the path, for a request to the API (decoded path
// "/api" or under "/api/") or to "/metrics" that a browser marks as coming
// from another site, and for a changing request a browser marks as coming
// from any page but the program's own. On a listener, 403 for a Host that
// names neither its address nor one of its names, and for any request a
// browser made (with an Origin, or Sec-Fetch-Site cross-site or same-site).
std::optional<Refusal> refusalOf(const Request& request, const RequestFacts& facts, const GuardRules& rules);

}  // namespace tamrix::http
