#include "app/command_line.hpp"

#include <optional>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "build_info/build_info.hpp"

namespace tamrix::app {

namespace {

constexpr std::string_view kMetricsListen = "--metrics-listen";
constexpr std::string_view kDataDir = "--data-dir";
constexpr std::string_view kMetricsHost = "--metrics-host";

bool isHelpWord(std::string_view word) {
    // "-h" and "/?" are what a Windows user tries first.
    return word == "--help" || word == "-h" || word == "/?";
}

// The five-character limit keeps value at 99999 or less, so the sum cannot overflow before the
// range check. Leading zeros pass: "00080" counts as 80, while "0" is refused.
bool isPort(std::string_view s) {
    if (s.empty() || s.size() > 5) return false;
    unsigned value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

// "ADDR:PORT" with an IPv4 address or a bracketed IPv6 one, and a port of
// 1..65535; the problem as a text, empty when it is good.
std::string problemOfListenAddress(std::string_view value) {
    // The last colon is the separator, because an IPv6 address has colons of its own: "[::]:9464"
    // splits into "[::]" and "9464".
    const auto colon = value.rfind(':');
    if (colon == std::string_view::npos) return "no port";
    std::string_view host = value.substr(0, colon);
    if (!isPort(value.substr(colon + 1))) return "the port must be a number from 1 to 65535";
    boost::system::error_code ec;
    // Without brackets the host is read as IPv4, so "::1:9464" is refused, and so is ":9464" with
    // its empty host.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        // make_address_v6 would accept a zone suffix such as "fe80::1%1", so the percent sign is
        // looked for first.
        if (host.find('%') == std::string_view::npos) (void)boost::asio::ip::make_address_v6(std::string(host), ec);
        else ec = boost::asio::error::invalid_argument;  // no zones
    } else {
        (void)boost::asio::ip::make_address_v4(std::string(host), ec);
    }
    return ec ? "the address must be an IPv4 address or an IPv6 address in brackets" : "";
}

// A host name of letters, digits, "-" and "." (at most 253 characters), or
// an IPv4 address; no port (the listener's own is implied).
bool isHostName(std::string_view name) {
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-') return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            return false;
    return true;
}

// The value of `option` at args[i], given as "OPTION VALUE" or
// "OPTION=VALUE"; nullopt when args[i] is not that option. Moves i past a
// separate value; `missing` is set when the value is missing.
std::optional<std::string_view> optionValue(std::span<const std::string_view> args, std::size_t& i,
                                            std::string_view option, bool& missing) {
    const std::string_view word = args[i];
    if (word == option) {
        if (i + 1 == args.size()) {
            missing = true;
            return std::string_view();
        }
        return args[++i];
    }
    if (word.size() > option.size() && word.starts_with(option) && word[option.size()] == '=')
        return word.substr(option.size() + 1);
    return std::nullopt;
}

}  // namespace

CommandLine parseCommandLine(std::span<const std::string_view> args) {
    if (args.empty()) return {};
    if (args.size() == 1 && isHelpWord(args.front())) return {CommandLine::Action::Help, {}, {}, {}, {}};
    if (args.size() == 1 && args.front() == "--version") return {CommandLine::Action::Version, {}, {}, {}, {}};
    CommandLine out;
    auto misuse = [](std::string text) { return CommandLine{CommandLine::Action::Misuse, std::move(text), {}, {}, {}}; };
    bool metricsGiven = false;
    bool dataDirGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view word = args[i];
        bool missing = false;
        if (const auto folder = optionValue(args, i, kDataDir, missing)) {
            if (missing) return misuse("--data-dir needs a value: a folder (e.g. C:\\Tamrix\\site)");
            if (dataDirGiven) return misuse("--data-dir given more than once");
            dataDirGiven = true;
            if (folder->empty()) return misuse("--data-dir needs a folder, not an empty value");
            out.dataDir = std::string(*folder);
            continue;
        }
        if (const auto name = optionValue(args, i, kMetricsHost, missing)) {
            if (missing) return misuse("--metrics-host needs a value: NAME (e.g. metrics.example.lan)");
            if (!isHostName(*name))
                return misuse("bad --metrics-host value \"" + std::string(*name) +
                              "\": a host name or IPv4 address without a port (e.g. metrics.example.lan)");
            out.metricsHosts.emplace_back(*name);
            continue;
        }
        const auto value = optionValue(args, i, kMetricsListen, missing);
        if (!value) {
            if (isHelpWord(word) || word == "--version") return misuse("too many arguments");
            return misuse("unknown argument \"" + std::string(word) + "\"");
        }
        if (missing) return misuse("--metrics-listen needs a value: ADDR:PORT (e.g. 0.0.0.0:9464)");
        if (metricsGiven) return misuse("--metrics-listen given more than once");
        metricsGiven = true;
        if (const std::string problem = problemOfListenAddress(*value); !problem.empty())
            return misuse("bad --metrics-listen value \"" + std::string(*value) + "\": " + problem +
                          " (e.g. 0.0.0.0:9464, 192.168.1.20:9464 or [::]:9464)");
        out.metricsListen = std::string(*value);
    }
    if (!out.metricsHosts.empty() && out.metricsListen.empty())
        return misuse("--metrics-host needs --metrics-listen");
    return out;
}

std::string usageText() {
    return "Usage: tamrix-ibms [--data-dir DIR] [--metrics-listen ADDR:PORT [--metrics-host NAME]...] | --help | --version\n"
           "\n"
           "Tamrix Smart Building Management System.\n"
           "\n"
           "Started without arguments, it finds the Tamrix devices on every IPv4\n"
           "network this PC is attached to (it asks every host address at start),\n"
           "keeps their inventory in db.json in the current directory (or DIR),\n"
           "its history in site.sqlite beside it, refreshes\n"
           "it every 60 s, and serves the web UI at http://127.0.0.1:8081/ (another\n"
           "loopback port when 8081 is taken; the console prints the address),\n"
           "opening the default browser there.\n"
           "\n"
           "Stop it with Ctrl+C: it finishes requests in progress, saves db.json\n"
           "and exits.\n"
           "\n"
           "  --data-dir DIR\n"
           "             keep db.json and site.sqlite in DIR instead of the current\n"
           "             directory (made when missing), e.g. for a shortcut or a\n"
           "             scheduled task. A folder that cannot be made or written\n"
           "             to ends the program with status 2.\n"
           "  --metrics-listen ADDR:PORT\n"
           "             also serve the metrics page (/metrics, nothing else) at\n"
           "             ADDR:PORT, e.g. 0.0.0.0:9464, for a monitoring system on\n"
           "             another computer. The page holds every device's name,\n"
           "             model, firmware and network address: whoever can reach\n"
           "             ADDR:PORT can read them. Off unless given; the loopback\n"
           "             server always has /metrics. A request must name the\n"
           "             listener as ADDR:PORT (its Host), or as a name given\n"
           "             with --metrics-host; others are refused (403).\n"
           "  --metrics-host NAME\n"
           "             a name under which the monitoring system reaches the\n"
           "             metrics listener (with its port), e.g. when ADDR is\n"
           "             0.0.0.0 or the scrape target is a host name; repeatable\n"
           "  --help     print this text and exit\n"
           "  --version  print the version and build settings and exit\n";
}

std::string versionText() {
    std::string text = "tamrix-ibms " + std::string(build_info::version()) + "\n";
    text += "commit: " + std::string(build_info::commit()) + "\n";
    text += "built: " + std::string(build_info::buildDate()) + "\n";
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
    text += "report endpoint: " + std::string(build_info::reportUrl());
    if (build_info::isPlaceholderReportUrl(build_info::reportUrl()))
        text += " (a placeholder: this build has no report address and cannot send device reports)";
    text += "\n";
    text += "device images: " TAMRIX_DEVICE_IMAGE_HOST "\n";
    return text;
}

}  // namespace tamrix::app
