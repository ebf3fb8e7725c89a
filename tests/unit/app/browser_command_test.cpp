#include <gtest/gtest.h>

#include "platform/browser.hpp"
#include "platform/process.hpp"

namespace tamrix::platform {
namespace {

constexpr const char* kUrl = "http://127.0.0.1:8081/";

TEST(BrowserCommand, OneCommandPerOperatingSystem) {
    struct Case {
        const char* os;
        Command expected;
    };
    const Case cases[] = {
        {"windows", {"cmd", {"/c", "start", "", kUrl}}},
        {"darwin", {"open", {kUrl}}},
        {"linux", {"xdg-open", {kUrl}}},
        {"freebsd", {"xdg-open", {kUrl}}},
        {"", {"xdg-open", {kUrl}}},
    };
    for (const auto& c : cases) EXPECT_EQ(browserCommandForOS(c.os, kUrl), c.expected) << "os=" << c.os;
}

TEST(BrowserCommand, ThisSystemIsNamedAsTheTableNamesIt) {
#if defined(__linux__)
    EXPECT_EQ(osName(), "linux");
#elif defined(__APPLE__)
    EXPECT_EQ(osName(), "darwin");
#elif defined(_WIN32)
    EXPECT_EQ(osName(), "windows");
#endif
}

TEST(WindowsCommandLine, QuotesOnlyWhatTheRuntimeWouldSplitOrUnescape) {
    struct Case {
        Command command;
        const char* line;
    };
    const Case cases[] = {
        // The empty window title must survive as a pair of quotes, or start
        // would take the URL as the title and open nothing.
        {browserCommandForOS("windows", kUrl), R"(cmd /c start "" http://127.0.0.1:8081/)"},
        {{"prog", {"two words", "tab\there"}}, "prog \"two words\" \"tab\there\""},
        {{"prog", {R"(say "hi")"}}, R"(prog "say \"hi\"")"},
        // Backslashes are literal except before a quote, including the
        // closing one added here.
        {{"prog", {R"(C:\dir x\)", R"(\\server\share)"}}, R"(prog "C:\dir x\\" \\server\share)"},
        {{"prog", {R"(a\"b c)"}}, R"(prog "a\\\"b c")"},
    };
    for (const auto& c : cases) EXPECT_EQ(windowsCommandLine(c.command), c.line);
}

}  // namespace
}  // namespace tamrix::platform
