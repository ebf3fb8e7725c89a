#include "app/command_line.hpp"

namespace tamrix::app {

CommandLine parseCommandLine(std::span<const std::string_view> args) {
    if (args.empty()) return {};
    if (args.size() > 1) return {CommandLine::Action::Misuse, "too many arguments"};
    const std::string_view word = args.front();
    // "-h" and "/?" are what a Windows user tries first.
    if (word == "--help" || word == "-h" || word == "/?") return {CommandLine::Action::Help, {}};
    if (word == "--version") return {CommandLine::Action::Version, {}};
    return {CommandLine::Action::Misuse, "unknown argument \"" + std::string(word) + "\""};
}

std::string usageText() {
    return "Usage: tamrix-ibms [--help | --version]\n"
           "\n"
           "Tamrix Smart Building Management System.\n"
           "\n"
           "Started without arguments, it finds the Tamrix devices on every IPv4\n"
           "network this PC is attached to (it asks every host address at start),\n"
           "keeps their inventory in db.json in the current directory, refreshes\n"
           "it every 60 s, and serves the web UI at http://127.0.0.1:8081/ (another\n"
           "loopback port when 8081 is taken; the console prints the address),\n"
           "opening the default browser there.\n"
           "\n"
           "Stop it with Ctrl+C: it finishes requests in progress, saves db.json\n"
           "and exits.\n"
           "\n"
           "  --help     print this text and exit\n"
           "  --version  print the version and build settings and exit\n";
}

std::string versionText() {
    std::string text = "tamrix-ibms " TAMRIX_VERSION "\n";
    text += "build: " TAMRIX_BUILD_TYPE ", ";
#if defined(__clang__)
    text += "clang " __clang_version__;
#elif defined(__GNUC__)
    text += "g++ " __VERSION__;
#else
    text += "unknown compiler";
#endif
#if defined(_WIN32)
    text += ", Windows\n";
#else
    text += ", POSIX\n";
#endif
    text += "report endpoint: " TAMRIX_REPORT_URL "\n";
    text += "device images: " TAMRIX_DEVICE_IMAGE_HOST "\n";
    return text;
}

}  // namespace tamrix::app
