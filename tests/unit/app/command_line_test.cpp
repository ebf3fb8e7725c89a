// The command-line words: only none means "run"; anything unknown is a
// misuse, so that a mistyped option never starts a scan.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_line.hpp"
#include "build_info/build_info.hpp"

namespace tamrix::app {
namespace {

using Action = CommandLine::Action;

// The message is compared whole here, and an empty one is expected beside every accepted word.
// Matching is case-sensitive, so --HELP is refused though --help is taken. An empty word still
// counts as an argument: {""} is a misuse, while {} is a run. Two words that are each fine alone
// are refused together.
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
        // front() on an empty vector is undefined, so the row without words gets a label of its
        // own.
        SCOPED_TRACE(c.args.empty() ? "(none)" : std::string(c.args.front()));
        const auto got = parseCommandLine(c.args);
        EXPECT_EQ(got.action, c.action);
        EXPECT_EQ(got.misuse, c.misuse);
    }
}

// The metrics listener exposes device names and addresses beyond this PC:
// whatever else the words ask for, it opens only when named.
TEST(CommandLine, MetricsListenerIsOffUnlessAskedFor) {
    // Near misses are listed beside good words: --metrics is only the beginning of the real
    // option, --listen only its end, and the last row is an address without any option. The loop
    // looks at the address alone and not at the action, so a refused line has to leave it empty
    // just as an accepted one does.
    const std::vector<std::vector<std::string_view>> words = {
        {}, {"--help"}, {"--version"}, {"--metrics"}, {"--listen", "0.0.0.0:9464"}, {"0.0.0.0:9464"},
    };
    for (const auto& args : words) {
        SCOPED_TRACE(args.empty() ? "(none)" : std::string(args.front()));
        EXPECT_EQ(parseCommandLine(args).metricsListen, "");
    }
    // A CommandLine that no parser has touched must have the listener off too, so the member's
    // default has to stay empty.
    EXPECT_EQ(CommandLine{}.metricsListen, "");
}

// The value may follow as the next word or after an equals sign, and the options may come in
// either order. The word after --data-dir is taken as its value even when it looks like an option:
// in the fourth row the folder is literally named --metrics-listen. A refused line gives back no
// folder, even where a good one was read first, as in "--data-dir a --version".
TEST(CommandLine, DataDirTakesAFolder) {
    const struct {
        std::vector<std::string_view> args;
        Action action;
        const char* dataDir;
        const char* listen;
        const char* misuse;  // the start of the message
    } cases[] = {
        {{"--data-dir", "C:\\Tamrix\\site"}, Action::Run, "C:\\Tamrix\\site", "", ""},
        {{"--data-dir=/var/lib/tamrix"}, Action::Run, "/var/lib/tamrix", "", ""},
        {{"--data-dir", "a folder with spaces", "--metrics-listen", "0.0.0.0:9464"}, Action::Run, "a folder with spaces", "0.0.0.0:9464", ""},
        {{"--metrics-listen=0.0.0.0:9464", "--data-dir", "--metrics-listen"}, Action::Run, "--metrics-listen", "0.0.0.0:9464", ""},
        {{"--data-dir"}, Action::Misuse, "", "", "--data-dir needs a value: a folder"},
        {{"--data-dir="}, Action::Misuse, "", "", "--data-dir needs a folder, not an empty value"},
        {{"--data-dir", "a", "--data-dir=b"}, Action::Misuse, "", "", "--data-dir given more than once"},
        {{"--data-dir", "a", "--version"}, Action::Misuse, "", "", "too many arguments"},
        {{"--datadir", "a"}, Action::Misuse, "", "", "unknown argument \"--datadir\""},
    };
    for (const auto& c : cases) {
        // Several rows begin with the same word, so the last word is added to tell them apart; a
        // one-word row shows its word twice. Both calls need at least one word, so a row with
        // empty args must not be added here.
        SCOPED_TRACE(std::string(c.args.front()) + " " + std::string(c.args.back()));
        const auto got = parseCommandLine(c.args);
        EXPECT_EQ(got.action, c.action);
        EXPECT_EQ(got.dataDir, c.dataDir);
        EXPECT_EQ(got.metricsListen, c.listen);
        // rfind with position 0 tries the very start only, so it gives 0 when the message begins
        // with the expected text and npos otherwise. The rest of the message can be reworded
        // without touching the table.
        EXPECT_EQ(got.misuse.rfind(c.misuse, 0), 0u) << got.misuse;
    }
    EXPECT_NE(usageText().find("--data-dir DIR"), std::string::npos);
}

TEST(CommandLine, MetricsListenTakesAnAddressAndAPort) {
    const struct {
        std::vector<std::string_view> args;
        Action action;
        const char* listen;
        const char* misuse;  // the start of the message
    } cases[] = {
        {{"--metrics-listen", "0.0.0.0:9464"}, Action::Run, "0.0.0.0:9464", ""},
        {{"--metrics-listen=192.168.1.20:9464"}, Action::Run, "192.168.1.20:9464", ""},
        {{"--metrics-listen", "[::]:9464"}, Action::Run, "[::]:9464", ""},
        {{"--metrics-listen", "[::1]:65535"}, Action::Run, "[::1]:65535", ""},
        {{"--metrics-listen", "127.0.0.1:1"}, Action::Run, "127.0.0.1:1", ""},
        {{"--metrics-listen"}, Action::Misuse, "", "--metrics-listen needs a value: ADDR:PORT"},
        {{"--metrics-listen", "9464"}, Action::Misuse, "", "bad --metrics-listen value \"9464\": no port"},
        {{"--metrics-listen", "0.0.0.0:0"}, Action::Misuse, "", "bad --metrics-listen value \"0.0.0.0:0\": the port must be"},
        {{"--metrics-listen", "0.0.0.0:65536"}, Action::Misuse, "", "bad --metrics-listen value \"0.0.0.0:65536\": the port must be"},
        {{"--metrics-listen", "0.0.0.0:94x"}, Action::Misuse, "", "bad --metrics-listen value \"0.0.0.0:94x\": the port must be"},
        {{"--metrics-listen", "0.0.0.0:"}, Action::Misuse, "", "bad --metrics-listen value \"0.0.0.0:\": the port must be"},
        {{"--metrics-listen", "localhost:9464"}, Action::Misuse, "", "bad --metrics-listen value \"localhost:9464\": the address must be"},
        {{"--metrics-listen", "300.1.1.1:9464"}, Action::Misuse, "", "bad --metrics-listen value \"300.1.1.1:9464\": the address must be"},
        {{"--metrics-listen", ":9464"}, Action::Misuse, "", "bad --metrics-listen value \":9464\": the address must be"},
        {{"--metrics-listen", "::1:9464"}, Action::Misuse, "", "bad --metrics-listen value \"::1:9464\": the address must be"},
        {{"--metrics-listen", "[fe80::1%eth0]:9464"}, Action::Misuse, "", "bad --metrics-listen value \"[fe80::1%eth0]:9464\": the address must be"},
        {{"--metrics-listen=0.0.0.0:1", "--metrics-listen=0.0.0.0:2"}, Action::Misuse, "", "--metrics-listen given more than once"},
        {{"--metrics-listen", "0.0.0.0:9464", "--help"}, Action::Misuse, "", "too many arguments"},
        {{"--metrics-listen", "0.0.0.0:9464", "extra"}, Action::Misuse, "", "unknown argument \"extra\""},
    };
    for (const auto& c : cases) {
        // Most rows start with --metrics-listen, so the last word is the one that tells them
        // apart.
        SCOPED_TRACE(std::string(c.args.back()));
        const auto got = parseCommandLine(c.args);
        EXPECT_EQ(got.action, c.action);
        EXPECT_EQ(got.metricsListen, c.listen);
        EXPECT_EQ(got.misuse.rfind(c.misuse, 0), 0u) << got.misuse;
    }
    // The help says what the listener exposes, and to whom.
    const std::string usage = usageText();
    // The parts are looked up one by one, so the sentences around them may change as long as these
    // words stay.
    for (const char* part : {"--metrics-listen ADDR:PORT", "name", "network address", "whoever can reach"})
        EXPECT_NE(usage.find(part), std::string::npos) << part;
}

// Names are kept in the order given. The second row puts a name before --metrics-listen and is
// still accepted, so whether the listener was asked for can only be judged after all words are
// read. A name carries no port, cannot be a wildcard, and an empty one after the equals sign
// counts as a bad value, not a missing one.
TEST(CommandLine, MetricsHostNamesTheListenerAndIsRepeatable) {
    const struct {
        std::vector<std::string_view> args;
        Action action;
        std::vector<std::string> hosts;
        const char* misuse;  // the start of the message
    } cases[] = {
        {{"--metrics-listen", "0.0.0.0:9464", "--metrics-host", "metrics.site.lan"}, Action::Run, {"metrics.site.lan"}, ""},
        {{"--metrics-host=a.lan", "--metrics-listen", "0.0.0.0:9464", "--metrics-host", "192.168.1.20"},
         Action::Run, {"a.lan", "192.168.1.20"}, ""},
        {{"--metrics-listen", "0.0.0.0:9464"}, Action::Run, {}, ""},
        {{"--metrics-host", "a.lan"}, Action::Misuse, {}, "--metrics-host needs --metrics-listen"},
        {{"--metrics-listen", "0.0.0.0:9464", "--metrics-host"}, Action::Misuse, {}, "--metrics-host needs a value"},
        {{"--metrics-listen", "0.0.0.0:9464", "--metrics-host", "a.lan:9464"}, Action::Misuse, {},
         "bad --metrics-host value \"a.lan:9464\""},
        {{"--metrics-listen", "0.0.0.0:9464", "--metrics-host", "*"}, Action::Misuse, {}, "bad --metrics-host value"},
        {{"--metrics-listen", "0.0.0.0:9464", "--metrics-host="}, Action::Misuse, {}, "bad --metrics-host value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.args.back()));
        const auto got = parseCommandLine(c.args);
        EXPECT_EQ(got.action, c.action);
        // The list is compared for accepted lines only; what a refused line leaves in it is not
        // fixed by this test.
        if (c.action == Action::Run) {
            EXPECT_EQ(got.metricsHosts, c.hosts);
        }
        EXPECT_EQ(got.misuse.rfind(c.misuse, 0), 0u) << got.misuse;
    }
    EXPECT_NE(usageText().find("--metrics-host NAME"), std::string::npos);
}

// The last check holds in both directions: the notice about a missing report address has to appear
// when the build's report URL is a placeholder and has to be absent when it is not. The test
// therefore fits either kind of build.
TEST(CommandLine, TextsSayWhatTheProgramDoesAndWhatItWasBuiltWith) {
    const std::string usage = usageText();
    for (const char* part : {"Usage: tamrix-ibms", "db.json", "http://127.0.0.1:8081/", "Ctrl+C", "--version"})
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    const std::string version = versionText();
    EXPECT_EQ(version.rfind("tamrix-ibms ", 0), 0u) << version;
    EXPECT_NE(version.find("report endpoint: https://"), std::string::npos) << version;
    // two builds can be told apart: the version, the commit and the date
    EXPECT_EQ(version.rfind("tamrix-ibms " + std::string(build_info::version()) + "\n", 0), 0u) << version;
    // The newline at the end pins the whole value: if commit() gave "abc", a line reading "commit:
    // abc123" would not match.
    EXPECT_NE(version.find("commit: " + std::string(build_info::commit()) + "\n"), std::string::npos) << version;
    EXPECT_NE(version.find("built: " + std::string(build_info::buildDate()) + "\n"), std::string::npos) << version;
    // a placeholder address says so
    EXPECT_EQ(version.find("this build has no report address") != std::string::npos,
              build_info::isPlaceholderReportUrl(build_info::reportUrl()))
        << version;
}

}  // namespace
}  // namespace tamrix::app
