#pragma once
// The browser guard: the server answers only requests meant for this
// computer, and API requests only from its own pages. A web page elsewhere
// can make the browser send requests to 127.0.0.1 (a link, an image, a form,
// or its own name re-pointed at 127.0.0.1); the browser then marks them with
// a foreign Host, Origin or Sec-Fetch-Site, and those are refused.
#include <optional>
#include <string>
#include <string_view>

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

// Why a request is refused before it reaches a handler, if it is: 400 for an
// HTTP/1.1 request with no Host (or more than one); with the guard on, 403
// for a foreign Host, for a request a browser marks as coming from another
// site to be shown in a frame (Sec-Fetch-Dest iframe, frame, embed or
// object), whatever the path, and for a request to the API (decoded path
// "/api" or under "/api/") that a browser marks as coming from another site.
std::optional<Refusal> refusalOf(const Request& request, std::string_view decodedPath, bool guard);

}  // namespace tamrix::http
