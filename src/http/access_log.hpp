#pragma once
// The access-log line and the helpers behind it: one line per request on
// standard output, for example
//   [TAMRIX] 2024/03/07 - 14:05:09 | 200 |    1.204501ms |       127.0.0.1 | GET      "/api/devices"
#include <chrono>
#include <string>
#include <string_view>

namespace tamrix::http {

struct AccessRecord {
    std::chrono::system_clock::time_point finished;
    unsigned status = 0;
    std::chrono::nanoseconds latency{0};
    std::string_view clientAddress;
    std::string_view method;
    std::string_view path;      // as the client sent it, decoded
    std::string_view rawQuery;  // without "?"
};

std::string formatAccessLine(const AccessRecord& r, bool colour);

// Whether standard output is a terminal that understands colours (decided
// once by whoever installs the access log).
bool stdoutWantsColour();

// "2024/03/07 - 14:05:09" in local time, the form of the access log and of the
// fault report.
std::string accessLogTime(std::chrono::system_clock::time_point tp);

// Double-quoted with backslash escapes; printable characters, including
// non-ASCII ones, stay as they are and invalid bytes become \xNN.
std::string quoteText(std::string_view s);

// The client address of a request: the first address of X-Forwarded-For, else
// X-Real-IP, when every entry of that header is a valid IP address (every
// proxy is trusted); otherwise the peer's address.
std::string clientAddressOf(std::string_view forwardedFor, std::string_view realIp, std::string_view peer);

}  // namespace tamrix::http
