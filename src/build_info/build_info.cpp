/*
 * Hands out the build's identity from macros set at compile time, and tells whether a report
 * address points at a reserved host name. That test works on text alone, with no name lookup.
 */
#include "build_info/build_info.hpp"

#include <array>
#include <cctype>
#include <string>

namespace tamrix::build_info {

std::string_view version() { return TAMRIX_VERSION; }
std::string_view commit() { return TAMRIX_COMMIT; }
std::string_view buildDate() { return TAMRIX_BUILD_DATE; }
std::string_view reportUrl() { return TAMRIX_REPORT_URL; }

bool isPlaceholderReportUrl(std::string_view url) {
    // The host: after "scheme://", before the port, path, query or fragment
    // (user information is skipped).
    const auto scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // The path is cut off first, so an "@" inside it cannot be taken for the end of the user
    // information.
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    rest = rest.substr(0, rest.find(':'));
    std::string host(rest);
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!host.empty() && host.back() == '.') host.pop_back();
    if (host.empty()) return true;  // no address at all
    const auto endsWithLabel = [&host](std::string_view name) {
        // The dot before the suffix is required, so "a.example.com" matches but "myexample.com"
        // does not.
        return host == name || (host.size() > name.size() && host.ends_with(name) &&
                                host[host.size() - name.size() - 1] == '.');
    };
    constexpr std::array<std::string_view, 6> reserved = {"example", "invalid", "test",
                                                          "example.com", "example.net", "example.org"};
    for (const auto name : reserved)
        if (endsWithLabel(name)) return true;
    return false;
}

}  // namespace tamrix::build_info
