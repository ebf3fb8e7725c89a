#pragma once
// Who this build is: the version and commit it was made from, when, and
// where its device reports go. Kept in a library of its own, which alone is
// compiled again when the version changes.
#include <string_view>

namespace tamrix::build_info {

inline constexpr std::string_view kProductName = "Tamrix Smart Building Management System";

std::string_view version();     // e.g. 1.2.0, 1.2.0-3-g1a2b3c4, 0.0.0-412-g1a2b3c4
std::string_view commit();      // the full commit hash, or "unknown"
std::string_view buildDate();   // UTC, e.g. 2027-01-02T20:15:00Z
std::string_view reportUrl();   // the build-time report endpoint

// Whether a report address is a reserved name kept for examples and tests
// (".example", ".invalid", ".test", example.com/.net/.org): a build that still
// carries one cannot send device reports anywhere.
bool isPlaceholderReportUrl(std::string_view url);

}  // namespace tamrix::build_info
