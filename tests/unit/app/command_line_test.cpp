// The command-line words: only none means "run"; anything unknown is a
// misuse, so that a mistyped option never starts a scan.
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_line.hpp"

namespace tamrix::app {
namespace {

using Action = CommandLine::Action;

TEST(CommandLine, WordsDecideTheAction) {
    const struct {
        std::vector<std::string_view> args;
        Action action;
        const char* misuse;
    } cases[] = {
        {{}, Action::Run, ""},
        {{"--help"}, Action::Help, ""},
        {{"-h"}, Action::Help, ""},
        {{"/?"}, Action::Help, ""},
        {{"--version"}, Action::Version, ""},
        {{"--HELP"}, Action::Misuse, "unknown argument \"--HELP\""},
        {{""}, Action::Misuse, "unknown argument \"\""},
        {{"db.json"}, Action::Misuse, "unknown argument \"db.json\""},
        {{"--help", "--version"}, Action::Misuse, "too many arguments"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : std::string(c.args.front()));
        const auto got = parseCommandLine(c.args);
        EXPECT_EQ(got.action, c.action);
        EXPECT_EQ(got.misuse, c.misuse);
    }
}

TEST(CommandLine, TextsSayWhatTheProgramDoesAndWhatItWasBuiltWith) {
    const std::string usage = usageText();
    for (const char* part : {"Usage: tamrix-ibms", "db.json", "http://127.0.0.1:8081/", "Ctrl+C", "--version"})
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    const std::string version = versionText();
    EXPECT_EQ(version.rfind("tamrix-ibms ", 0), 0u) << version;
    EXPECT_NE(version.find("report endpoint: https://"), std::string::npos) << version;
}

}  // namespace
}  // namespace tamrix::app
