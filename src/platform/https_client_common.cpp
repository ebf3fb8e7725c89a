/*
 * Builds the error a failed upload reports: postFailure joins the URL, masked by displayUrl, with
 * the cause and attaches a code whose category is the one httpsCategory returns. environmentValue
 * is separate and serves the proxy lookups.
 */
#include "platform/https_client_common.hpp"

#include <algorithm>
#include <cstdlib>

namespace tamrix::platform {
namespace {

class HttpsCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "https"; }
    std::string message(int v) const override {
        switch (static_cast<HttpsFailure>(v)) {
            case HttpsFailure::resolve: return "name lookup failed";
            case HttpsFailure::connect: return "connection failed";
            case HttpsFailure::tls: return "TLS failure";
            case HttpsFailure::redirect: return "redirect failure";
            case HttpsFailure::timeout: return "time limit exceeded";
            case HttpsFailure::protocol: return "protocol failure";
            // Shares the fallback text with values outside the enum, such as 0.
            case HttpsFailure::other: break;
        }
        return "HTTPS failure";
    }
};

}  // namespace

// Error codes compare categories by address, so every caller must get this one static object.
const std::error_category& httpsCategory() noexcept {
    static const HttpsCategory category;
    return category;
}

namespace https_detail {

std::string environmentValue(const char* upper, const char* lower) {
    // The upper-case name wins, but when set to empty it falls through to the lower-case one.
    for (const char* name : {upper, lower})
        if (const char* v = std::getenv(name); v && *v) return v;
    return {};
}

std::string displayUrl(std::string_view url) {
    std::string shown(url);
    const auto schemeEnd = shown.find("://");
    if (schemeEnd == std::string::npos) return shown;
    const auto hostStart = schemeEnd + 3;
    const auto authorityEnd = std::min(shown.find_first_of("/?#", hostStart), shown.size());
    // Searching back from the authority's end ignores an '@' in the path and keeps one inside the
    // password masked.
    const auto at = shown.rfind('@', authorityEnd);
    if (at == std::string::npos || at < hostStart) return shown;
    const auto colon = shown.find(':', hostStart);
    if (colon == std::string::npos || colon > at) return shown;
    shown.replace(colon + 1, at - colon - 1, "***");
    return shown;
}

Error postFailure(std::string_view url, HttpsFailure kind, std::string_view cause) {
    return Error("Post \"" + displayUrl(url) + "\": " + std::string(cause), make_error_code(kind));
}

}  // namespace https_detail
}  // namespace tamrix::platform
