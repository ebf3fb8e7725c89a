#include "http/access_log.hpp"

#include <cstddef>

#include <boost/asio/ip/address.hpp>

#include "common/duration_text.hpp"
#include "common/quoted_text.hpp"
#include "common/timestamp.hpp"
#include "common/utf8.hpp"
#include "platform/terminal.hpp"

namespace tamrix::http {
namespace {

constexpr std::string_view kTag = "[TAMRIX]";
constexpr std::string_view kReset = "\x1b[0m";

std::string_view statusColour(unsigned code) {
    if (code >= 200 && code < 300) return "\x1b[97;42m";
    if ((code >= 100 && code < 200) || (code >= 300 && code < 400)) return "\x1b[90;47m";
    if (code >= 400 && code < 500) return "\x1b[90;43m";
    return "\x1b[97;41m";
}

std::string_view methodColour(std::string_view m) {
    if (m == "GET") return "\x1b[97;44m";
    if (m == "POST") return "\x1b[97;46m";
    if (m == "PUT") return "\x1b[90;43m";
    if (m == "DELETE") return "\x1b[97;41m";
    if (m == "PATCH") return "\x1b[97;42m";
    if (m == "HEAD") return "\x1b[97;45m";
    if (m == "OPTIONS") return "\x1b[90;47m";
    return kReset;
}

// Width in characters, not bytes: the duration text may hold the micro sign.
std::size_t displayWidth(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += utf8::decode(s, i).size) ++n;
    return n;
}

void appendPadded(std::string& out, std::string_view s, std::size_t width, bool right) {
    const std::size_t w = displayWidth(s);
    const std::size_t pad = w < width ? width - w : 0;
    if (right) out.append(pad, ' ');
    out += s;
    if (!right) out.append(pad, ' ');
}

// An address without zone: the parser would take any text after '%' as an
// IPv6 zone, and that text reaches the access log.
bool isValidIp(std::string_view s) {
    if (s.empty() || s.find('%') != std::string_view::npos) return false;
    boost::system::error_code ec;
    boost::asio::ip::make_address(std::string(s), ec);
    return !ec && !s.empty();
}

std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The first entry of a comma-separated address header when all entries are
// addresses; empty otherwise.
std::string_view forwardedClient(std::string_view header) {
    if (header.empty()) return {};
    std::string_view first;
    bool isFirst = true;
    while (true) {
        const auto comma = header.find(',');
        const std::string_view item = trimSpace(header.substr(0, comma));
        if (!isValidIp(item)) return {};
        if (isFirst) first = item;
        isFirst = false;
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    return first;
}

}  // namespace

std::string accessLogTime(std::chrono::system_clock::time_point tp) {
    // localDateTimeText gives "2024/03/07 14:05:09"; the access log separates
    // date and time with " - ".
    std::string text = localDateTimeText(tp);
    if (const auto space = text.find(' '); space != std::string::npos) text.replace(space, 1, " - ");
    return text;
}

// On Windows a character device such as NUL also passes isatty, and a console
// shows escapes only once asked to; the platform layer settles both.
bool stdoutWantsColour() { return platform::stdoutSupportsColour(); }

std::string quoteText(std::string_view s) { return quoteEscaped(s, NamedEscapes::allC); }

std::string clientAddressOf(std::string_view forwardedFor, std::string_view realIp, std::string_view peer) {
    for (const std::string_view header : {forwardedFor, realIp})
        if (const auto ip = forwardedClient(header); !ip.empty()) return std::string(ip);
    return std::string(peer);
}

std::string formatAccessLine(const AccessRecord& r, bool colour) {
    auto latency = r.latency;
    // Past a minute the fraction is noise; whole seconds read better.
    if (latency > std::chrono::minutes(1)) latency = std::chrono::duration_cast<std::chrono::seconds>(latency);

    std::string line;
    line.reserve(128 + r.path.size() + r.rawQuery.size());
    line += kTag;
    line += ' ';
    line += accessLogTime(r.finished);
    line += " |";
    if (colour) line += statusColour(r.status);
    line += ' ';
    const std::string code = std::to_string(r.status);
    appendPadded(line, code, 3, true);
    line += ' ';
    if (colour) line += kReset;
    line += "| ";
    appendPadded(line, durationText(latency), 13, true);
    line += " | ";
    appendPadded(line, r.clientAddress, 15, true);
    line += " |";
    if (colour) line += methodColour(r.method);
    line += ' ';
    appendPadded(line, r.method, 7, false);
    line += ' ';
    if (colour) line += kReset;
    line += ' ';
    if (r.rawQuery.empty()) {
        line += quoteText(r.path);
    } else {
        std::string full(r.path);
        full += '?';
        full += r.rawQuery;
        line += quoteText(full);
    }
    line += '\n';
    return line;
}

}  // namespace tamrix::http
