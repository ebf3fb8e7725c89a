#pragma once
// gzip content coding of large answers (the metrics page, the device list,
// the export), only for clients that ask for it.
#include "http/context.hpp"

namespace tamrix::http {

// True when the request's Accept-Encoding takes gzip: "gzip" (or "x-gzip")
// with a weight above 0, or "*" above 0 with gzip not named.
bool acceptsGzip(const Request& request);

// Vary: Accept-Encoding, on every answer whose body may go compressed.
void markVaryEncoding(Context& c);
// The same, and Content-Encoding: gzip for a body written compressed.
void markGzipped(Context& c);
// Compresses the answer already written when the client takes gzip and the
// body is worth it; sets Vary either way.
void gzipIfAccepted(Context& c);

}  // namespace tamrix::http
