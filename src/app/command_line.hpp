#pragma once
// The program's few command-line words: started without any it runs; asked
// for help or its version it prints them and ends without touching the
// network or the inventory. Options: the data folder, and a second listener
// for the metrics and its names.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamrix::app {

struct CommandLine {
    enum class Action { Run, Help, Version, Misuse };
    Action action = Action::Run;
    std::string misuse;  // what was wrong, for Action::Misuse
    // --metrics-listen: "ADDR:PORT" where a listener serving only /metrics
    // opens (an IPv4 address, or an IPv6 one in brackets); empty: none.
    std::string metricsListen;
    // --data-dir: the folder db.json and site.sqlite are kept in; empty: the
    // working directory.
    std::string dataDir;
    // --metrics-host (repeatable): names the metrics listener answers to,
    // beside its address.
    std::vector<std::string> metricsHosts;
};

// `args` are the words after the program name.
CommandLine parseCommandLine(std::span<const std::string_view> args);

// What --help prints.
std::string usageText();
// What --version prints: the version and the settings the build was made with.
std::string versionText();

}  // namespace tamrix::app
