/*
 * Checks the text logger and the console writer by comparing exact output with expected text.
 * Output is caught in two ways: Capture installs a sink that keeps lines in memory, and Redirect
 * puts a temporary file behind a standard descriptor, so that what is really written can be read
 * back. Both change state of the whole process and undo it in their destructors, so each test
 * keeps its helper in a local variable. Dated lines go through afterDate, which checks the prefix
 * and leaves the rest for an exact comparison.
 */
#include "log/log.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tamrix {
namespace {

const std::string kDatePrefix = R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";
// Ten characters of date, a space, eight of time and a space; it must stay in step with the
// pattern above.
constexpr std::size_t kDatePrefixSize = 20;  // "2024/03/07 14:05:09 "

// The line without its date prefix, after checking the prefix's shape.
std::string afterDate(const std::string& line) {
    EXPECT_TRUE(std::regex_search(line, std::regex(kDatePrefix))) << line;
    // A failed EXPECT does not stop the function, and substr throws when the start lies past the
    // end, so a short line is cut at its own size.
    return line.substr(std::min(kDatePrefixSize, line.size()));
}

// Captures the logger's lines for the life of the object.
class Capture {
public:
    Capture() {
        // The view is copied into a string of its own. The sink holds this object's address, so
        // the destructor has to remove it before lines_ goes away.
        log::setSinkForTesting([this](std::string_view line) { lines_.emplace_back(line); });
    }
    ~Capture() { log::setSinkForTesting(nullptr); }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

// Points a standard descriptor at a temporary file for the life of the object.
class Redirect {
public:
    explicit Redirect(int fd) : fd_(fd) {
        // Process id and descriptor number keep parallel test processes, and redirects of 1 and 2
        // in one process, from sharing a file.
        path_ = std::filesystem::temp_directory_path() / ("tamrix_log_test_" + std::to_string(::getpid()) + "_" +
                                                          std::to_string(fd));
        const int file = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        // The duplicate keeps the original stream reachable. After dup2 the descriptor itself
        // holds the file open, so the first handle can be closed.
        saved_ = ::dup(fd_);
        ::dup2(file, fd_);
        ::close(file);
    }
    ~Redirect() {
        restore();
        std::filesystem::remove(path_);
    }
    // Ends the redirection before reading, so later writes, such as a failure report, go to the
    // real stream again. A second call reads the same file.
    std::string contents() {
        restore();
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    void restore() {
        // -1 marks the stream as already put back, so the destructor does nothing more to it after
        // contents().
        if (saved_ < 0) return;
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
    }
    int fd_;
    int saved_ = -1;
    std::filesystem::path path_;
};

TEST(LogValueText, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"http://127.0.0.1:8081/", "http://127.0.0.1:8081/"},
        {R"(C:\tamrix\db.json)", R"(C:\tamrix\db.json)"},  // a backslash alone does not quote
        {"h\u00e9llo \u65e5\u672c", "\"h\u00e9llo \u65e5\u672c\""},
        {"\u65e5\u672c\U0001F600", "\u65e5\u672c\U0001F600"},
        {"", R"("")"},
        {"a b", R"("a b")"},
        {"a=b", R"("a=b")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a\b c)", R"("a\\b c")"},
        {"line\nnext", R"("line\nnext")"},
        {"tab\there", R"("tab\there")"},
        {"cr\r", R"("cr\x0d")"},
        {"bell\x07", R"("bell\x07")"},
        {"del\x7f", "del\x7f"},  // DEL is not below code 32: no quoting
        {"del\x7f and space", R"("del\x7f and space")"},
        {"bad\xff", R"("bad\xff")"},
        {"cut\xe2\x82", R"("cut\xe2\x82")"},
        {"nb\u00a0sp", R"("nb\u00a0sp")"},
        {"ideo\u3000sp", R"("ideo\u3000sp")"},
        {"zero\u200bwidth", R"("zero\u200bwidth")"},
        {"sep\u2028", R"("sep\u2028")"},
        {"private\ue000", R"("private\ue000")"},
        {"plane15\U000F0000", R"("plane15\U000f0000")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(log::formatValueText(c.in), c.out);
    }
}

TEST(LogLine, HasDateLevelMessageAndAttributesInCallOrder) {
    Capture cap;
    log::error("failed to bind server",
               {{"error", Error("listen tcp 127.0.0.1:0: bind: address already in use")}, {"ip", "10.0.0.7"}});
    // Signals 2 and 15 come out as words; 9 comes out as its number, in quotes because of the
    // space.
    log::info("shutting down", {{"signal", log::Signal{2}}});
    log::info("stopped", {{"signal", log::Signal{15}}, {"other", log::Signal{9}}});
    // The smallest 64-bit integer is built by subtraction because 9223372036854775808 does not fit
    // a signed literal.
    log::warn("values", {{"n", 42},
                         {"big", std::int64_t{-9223372036854775807 - 1}},
                         {"ratio", 0.25},
                         {"tiny", 1e-7},
                         {"huge", 1e21},
                         {"nan", std::nan("")},
                         {"ok", true},
                         {"off", false},
                         {"empty", ""},
                         {"odd key", "v"}});
    // Only keys and values are quoted; the message keeps its spaces, equals sign and quotes.
    log::info("message with spaces = \"verbatim\"");
    log::debug("never shown", {{"id", "x"}});

    const std::string expected[] = {
        R"(ERROR failed to bind server error="listen tcp 127.0.0.1:0: bind: address already in use" ip=10.0.0.7)",
        R"(INFO shutting down signal=interrupt)",
        R"(INFO stopped signal=terminated other="signal 9")",
        R"(WARN values n=42 big=-9223372036854775808 ratio=0.25 tiny=1e-7 huge=1e+21 nan=NaN ok=true off=false empty="" "odd key"=v)",
        R"(INFO message with spaces = "verbatim")",
    };
    // Stops here on a wrong count, which also catches a debug line that got through, before the
    // loop indexes past the end.
    ASSERT_EQ(cap.lines().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(afterDate(cap.lines()[i]), expected[i] + "\n");
}

TEST(LogLine, PlainAndRawLines) {
    Capture cap;
    // plain() adds the date, and a line feed only where the text lacks one; raw() adds neither and
    // hands over both its lines in one call.
    log::plain("[cron] started 2 job(s)");
    log::plain("[cron] stopped\n");
    log::raw("fault report\n  frame 1\n");
    ASSERT_EQ(cap.lines().size(), 3u);
    EXPECT_EQ(afterDate(cap.lines()[0]), "[cron] started 2 job(s)\n");
    EXPECT_EQ(afterDate(cap.lines()[1]), "[cron] stopped\n");
    EXPECT_EQ(cap.lines()[2], "fault report\n  frame 1\n");
}

TEST(LogLine, ConcurrentLinesReachStandardErrorWhole) {
    constexpr int kThreads = 8, kLines = 200;
    Redirect err(2);
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i) {
                    if (i % 2) log::plain("[cron] thread " + std::to_string(t) + " line " + std::to_string(i));
                    else log::info("thread line", {{"thread", t}, {"i", i}, {"pad", std::string(300, 'x')}});
                }
            });
        for (auto& th : threads) th.join();
    }
    std::istringstream in(err.contents());
    // The whole line must match, so two lines mixed together or one torn apart fails. The count
    // below catches lost lines: 8 threads times 200 is 1600.
    const std::regex shape(kDatePrefix +
                           R"((INFO thread line thread=\d+ i=\d+ pad=x{300}|\[cron\] thread \d+ line \d+))");
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) ASSERT_TRUE(std::regex_match(line, shape)) << line;
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(Console, WriteStdoutWritesTheTextAsIs) {
    Redirect out(1);
    console::writeStdout("server starting at http://127.0.0.1:8081/\n");
    // No line feed is added, and the second text follows directly on the first.
    console::writeStdout("partial");
    EXPECT_EQ(out.contents(), "server starting at http://127.0.0.1:8081/\npartial");
}

}  // namespace
}  // namespace tamrix
