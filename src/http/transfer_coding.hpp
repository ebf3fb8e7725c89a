#pragma once
// Which request bodies the server frames itself: none, a Content-Length, or
// a chunked body with no other transfer coding. Anything else would let the
// parser and a peer disagree on where the request ends, and the bytes after
// it could be read as a second, hidden request.
#include <optional>

#include "http/context.hpp"

namespace tamrix::http {

// The status to refuse a request's Transfer-Encoding with, or nullopt when it
// has none or exactly "chunked" on HTTP/1.1 without a Content-Length: 501 for
// a coding this server does not know or cannot decode, 400 for a malformed
// list or a framing it will not accept ("identity", "chunked, identity", a
// coding beside a Content-Length, chunked on HTTP/1.0).
std::optional<unsigned> transferCodingRefusal(const bhttp::request_header<>& header);

}  // namespace tamrix::http
