// Who the build is: the version has the repository's form, and a report
// address under a name reserved for examples and tests counts as none.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "build_info/build_info.hpp"

namespace tamrix::build_info {
namespace {

TEST(BuildInfo, VersionCommitAndDateHaveTheirForms) {
    const std::string v(version());
    EXPECT_TRUE(std::regex_match(v, std::regex(R"(\d+\.\d+\.\d+(-[0-9A-Za-z.]+)*)"))) << v;
    const std::string c(commit());
    EXPECT_TRUE(c == "unknown" || std::regex_match(c, std::regex("[0-9a-f]{40}"))) << c;
    const std::string d(buildDate());
    EXPECT_TRUE(std::regex_match(d, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << d;
}

// Only the host decides, without user, port, letter case or a final dot. Reserved names match as
// whole labels at the host's end: reports.example.org is one, example.company.net and a path
// ending in .example are not. An address without a host counts as a placeholder.
TEST(BuildInfo, PlaceholderReportAddresses) {
    const struct {
        const char* url;
        bool placeholder;
    } cases[] = {
        {"https://support.tamrix.example/api/debugs", true},
        {"https://SUPPORT.TAMRIX.EXAMPLE./api/debugs", true},
        {"https://example.com/report", true},
        {"https://reports.example.org:8443/x", true},
        {"https://user@host.invalid/x", true},
        {"https://a.test", true},
        {"https://", true},
        {"", true},
        {"https://support.tamrix.com/api/debugs", false},
        {"https://127.0.0.1:8443/api/debugs", false},
        {"https://example.company.net/x", false},
        {"https://testing.net/x", false},
        {"https://reports.example.com.evil.net/x", false},
        {"https://host.net/path.example", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isPlaceholderReportUrl(c.url), c.placeholder) << c.url;
}

}  // namespace
}  // namespace tamrix::build_info
