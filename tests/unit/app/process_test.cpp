// Detached children: search-path look-up, the state a child starts in, and
// that it is reaped without anyone waiting for it.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/browser.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "temp_dir.hpp"

namespace tamrix::platform {
namespace {

using std::filesystem::perms;
using tamrix::testing::readFile;
using tamrix::testing::TempDir;

constexpr perms kExecutable = perms::owner_all | perms::group_read | perms::group_exec;
constexpr perms kPlain = perms::owner_read | perms::owner_write;

// Sets PATH for one test and puts the old value back.
class PathGuard {
public:
    explicit PathGuard(const std::string& value) {
        if (const char* old = std::getenv("PATH")) old_ = old;
        ::setenv("PATH", value.c_str(), 1);
    }
    ~PathGuard() {
        if (old_) ::setenv("PATH", old_->c_str(), 1);
        else ::unsetenv("PATH");
    }

private:
    std::optional<std::string> old_;
};

// Waits until `path` exists; children write their findings next to it and
// rename them into place when complete.
std::string waitForReport(const std::string& path) {
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return readFile(path);
}

TEST(LookPath, FindsTheFirstExecutableFileOnAbsoluteSearchPathEntries) {
    TempDir dir;
    const std::string script = "#!/bin/sh\nexit 0\n";
    dir.writeFile("plain/tool", script, kPlain);       // not executable: skipped
    std::filesystem::create_directories(dir.path() / "dirs/tool");  // a directory: skipped
    const std::string found = dir.writeFile("bin/tool", script, kExecutable);
    dir.writeFile("later/tool", script, kExecutable);
    // Relative entries, the empty one among them, would run whatever sits in
    // the working directory.
    dir.writeFile("cwd/tool", script, kExecutable);
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path() / "cwd");

    struct Case {
        std::string program;
        std::string path;
        std::string expected;  // found path, or the error text
    };
    const std::string p = dir.path().string();
    const Case cases[] = {
        {"tool", ":.:cwd:" + p + "/plain:" + p + "/dirs:" + p + "/bin:" + p + "/later", found},
        {"tool", ":.:" + p + "/plain", R"(exec: "tool": executable file not found in $PATH)"},
        {"tool", "", R"(exec: "tool": executable file not found in $PATH)"},
        {found, "/nonexistent", found},
        {p + "/plain/tool", "", "exec: \"" + p + "/plain/tool\": Permission denied"},
        {p + "/missing", "", "exec: \"" + p + "/missing\": No such file or directory"},
    };
    for (const auto& c : cases) {
        PathGuard guard(c.path);
        auto result = lookPath(c.program);
        EXPECT_EQ(result ? *result : result.error().message(), c.expected) << c.program << " PATH=" << c.path;
    }
    std::filesystem::current_path(cwd);
}

TEST(StartDetached, ChildStartsDetachedFromTheConsoleAndThisProcessState) {
    TempDir dir;
    // What the server process typically holds: an ignored SIGPIPE and a
    // descriptor without close-on-exec (as a listening socket may be).
    ignoreBrokenPipes();
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);

    const std::string report = dir / "report";
    const std::string script =
        "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
        "if [ -e /proc/$$/fd/" + std::to_string(leaked) + " ]; then fd=inherited; else fd=closed; fi\n"
        "ignored=$(grep '^SigIgn:' /proc/$$/status)\n"
        "if [ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ]; then sid=own-session; else sid=same-session; fi\n"
        "printf '%s\\n' \"$fds\" $fd \"$ignored\" $sid > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n";
    auto pid = startDetached({"/bin/sh", {"-c", script, "sh", report}});
    ::close(leaked);
    ASSERT_TRUE(pid) << pid.error().message();

    const std::string text = waitForReport(report);
    const auto ignoredAt = text.find("SigIgn:\t");
    ASSERT_NE(ignoredAt, std::string::npos) << text;
    const auto ignored = std::stoull(text.substr(ignoredAt + 8, 16), nullptr, 16);
    // Only the standard signals count: the C library keeps its own
    // real-time signals (32 and up) ignored in a spawned child.
    EXPECT_EQ(ignored & 0x7fffffffULL, 0u) << "ignored signal mask " << std::hex << ignored;
    EXPECT_EQ(text.substr(0, ignoredAt), "/dev/null\n/dev/null\n/dev/null\nclosed\n");
    EXPECT_EQ(text.substr(ignoredAt + 8 + 17), "own-session\n");
}

TEST(StartDetached, FinishedChildIsReapedWithoutAnyoneWaiting) {
    auto pid = startDetached({"/bin/true", {}});
    ASSERT_TRUE(pid) << pid.error().message();
    const std::string stat = "/proc/" + std::to_string(*pid) + "/stat";
    // A zombie keeps its /proc entry; a reaped child loses it.
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = !std::filesystem::exists(stat);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << readFile(stat);
}

TEST(OpenBrowser, RunsTheSystemsOpenerWithTheUrl) {
    TempDir dir;
    const std::string report = dir / "args";
    dir.writeFile("bin/xdg-open",
                  "#!/bin/sh\nprintf '%s|' \"$@\" > " + report + ".tmp && /bin/mv " + report + ".tmp " + report + "\n",
                  kExecutable);
    PathGuard guard((dir.path() / "bin").string());
    EXPECT_FALSE(openBrowser("http://127.0.0.1:40123/"));
    EXPECT_EQ(waitForReport(report), "http://127.0.0.1:40123/|");
}

TEST(OpenBrowser, MissingOpenerIsReportedAsTheStartError) {
    PathGuard guard("/nonexistent");
    auto err = openBrowser("http://127.0.0.1:8081/");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), R"(exec: "xdg-open": executable file not found in $PATH)");
}

}  // namespace
}  // namespace tamrix::platform
