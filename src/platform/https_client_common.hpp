#pragma once
// Pieces both HTTPS back ends share, so that the report's errors read the
// same whichever library carried the request.
#include <string>
#include <string_view>

#include "platform/https_client.hpp"

namespace tamrix::platform::https_detail {

// The first of the two environment variables that is set and not empty.
std::string environmentValue(const char* upper, const char* lower);

// The URL as shown in error texts: a password replaced by "***".
std::string displayUrl(std::string_view url);

// `Post "<url>": <cause>` with the failure's kind as its code.
Error postFailure(std::string_view url, HttpsFailure kind, std::string_view cause);

}  // namespace tamrix::platform::https_detail
