// tamrix-devsim: simulated Tamrix devices for trying the system by hand and
// for end-to-end tests (run it inside a private network namespace).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "device_setup.hpp"
#include "profiles.hpp"
#include "simulator.hpp"

namespace {

using namespace tamrix;
using namespace tamrix::devsim;

// Goes to standard output for --help and to standard error for a wrong argument. The profiles and
// modes come from the tables the parser itself uses, so the lists follow any change there.
void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: tamrix-devsim [--dev ADDR=SETUP]... [--fleet FIRST-LAST[=MODES]]...\n"
                 "                     [--port N] [--slow-ms N] [--log FILE|-]\n"
                 "\n"
                 "Serves POST /rpc (Tamrix.GetDeviceInfo, Tamrix.GetStatus, Tamrix.GetConfig, and\n"
                 "the commands Switch.Set, Light.Set, RGBW.Set, Cover.Open/Close/Stop/Calibrate)\n"
                 "on each address; prints \"ready\" on standard output once every listener is\n"
                 "bound, and stops on SIGINT or SIGTERM.\n"
                 "\n"
                 "  --dev ADDR=SETUP   one device; SETUP is a profile, a mode, or both joined\n"
                 "                    with '+' (several modes apply to successive requests,\n"
                 "                    the last one then stays): relay2pm, slow, dimmer+chunked,\n"
                 "                    http-404+http-404+normal; id-of-ADDR gives the device\n"
                 "                    the id of the device at ADDR (two devices, one id)\n"
                 "                    http-404+http-404+normal; +password (SHA-256) or\n"
                 "                    +password-md5 protects the device with a digest\n"
                 "                    challenge (user admin, password pw-<device id>)\n"
                 "  --fleet A-B       IPv4 addresses A to B (at most 65,536), profiles assigned\n"
                 "                    round robin;\n"
                 "                    \"=MODES\" gives every one of them these modes\n"
                 "  --port N          port to listen on (default 80)\n"
                 "  --slow-ms N       reply delay of the slow mode (default 1200)\n"
                 "  --log FILE|-      request log, one line per request (default: standard error)\n"
                 "\nprofiles:\n");
    for (const auto& p : profiles()) std::fprintf(out, "  %-13s %s\n", p.name, p.description);
    std::fprintf(out, "modes:\n");
    for (const auto& m : modes()) std::fprintf(out, "  %-13s %s\n", m.name, m.description);
}

// Status 2, as for an unknown argument. Being noreturn, it lets callers use a value right after
// the check that would have failed.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "tamrix-devsim: %s\n", message.c_str());
    std::exit(2);
}

bool parseIpv4(const std::string& text, std::uint32_t& out) {
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255) return false;
    out = (a << 24) | (b << 16) | (c << 8) | d;
    return true;
}

std::string ipv4Text(std::uint32_t v) {
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) +
           "." + std::to_string(v & 255);
}

struct Assignment {
    std::string address;
    DeviceSetup setup;
};

// At most a /16 of devices in one range: each holds a listening socket.
constexpr std::uint32_t kMaxFleet = 65536;

// "FIRST-LAST" or "FIRST-LAST=MODES"
void addFleet(const std::string& arg, std::vector<Assignment>& out) {
    // Without '=' the position is npos and the range is the whole argument.
    const auto eq = arg.find('=');
    const std::string range = arg.substr(0, eq);
    const auto dash = range.find('-');
    std::uint32_t first, last;
    // The order of the tests matters: first and last are set only once both have parsed, and last
    // < first is ruled out before the unsigned subtraction, which would wrap. A difference of
    // 65535, that is 65536 addresses, is the largest accepted.
    if (dash == std::string::npos || !parseIpv4(range.substr(0, dash), first) ||
        !parseIpv4(range.substr(dash + 1), last) || last < first || last - first >= kMaxFleet)
        fail("bad --fleet range: " + arg);
    // Only the modes are taken over from the parsed setup, since the profile comes from the round
    // robin below. Without "=MODES" the list stays empty, which modeFor reads as Normal.
    std::vector<Mode> fleetModes;
    if (eq != std::string::npos) {
        auto setup = parseDeviceSetup(arg.substr(eq + 1));
        if (!setup) fail(setup.error().message());
        fleetModes = setup->modes;
    }
    const auto& names = profiles();
    // i counts from the start of this range, so each --fleet begins again with the first profile.
    for (std::uint32_t ip = first, i = 0; ip <= last; ++ip, ++i) {
        DeviceSetup setup;
        setup.profile = names[i % names.size()].name;
        setup.modes = fleetModes;
        out.push_back({ipv4Text(ip), setup});
        if (ip == last) break;  // last may be 255.255.255.255
    }
}

}  // namespace

// Each device listens on a socket of its own: a large fleet needs more than
// the usual soft limit of open files.
void raiseOpenFileLimit() {
    // A process may raise its soft limit up to the hard one without privileges. A failure is not
    // reported here.
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
}

// Reads all arguments first, then adds each device to the simulator, starts it, reports ready and
// waits for a signal. Problems found before the start end the program with status 2.
int main(int argc, char** argv) {
    raiseOpenFileLimit();
    std::vector<Assignment> devices;
    std::uint16_t port = 80;
    long slowMs = 1200;
    std::string logPath = "-";

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i on to the value, so the loop's own step then goes past it. Each call takes one
        // more argument, so it must be called once per option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail("missing value after " + arg);
            return argv[++i];
        };
        if (arg == "--dev") {
            const std::string v = value();
            // Splits at the first '='; the setup is checked here, the address is left to sim.add.
            const auto eq = v.find('=');
            if (eq == std::string::npos) fail("--dev wants ADDR=SETUP: " + v);
            auto setup = parseDeviceSetup(v.substr(eq + 1));
            if (!setup) fail(setup.error().message());
            devices.push_back({v.substr(0, eq), *setup});
        } else if (arg == "--fleet") {
            addFleet(value(), devices);
        } else if (arg == "--port") {
            // strtol gives 0 for text that does not begin with a number, and the range test
            // refuses that as well.
            const long p = std::strtol(value().c_str(), nullptr, 10);
            if (p <= 0 || p > 65535) fail("bad --port");
            port = static_cast<std::uint16_t>(p);
        } else if (arg == "--slow-ms") {
            slowMs = std::strtol(value().c_str(), nullptr, 10);
            if (slowMs < 0) fail("bad --slow-ms");
        } else if (arg == "--log") {
            logPath = value();
        } else if (arg == "-h" || arg == "--help") {
            usage(stdout);
            return 0;
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (devices.empty()) fail("no devices: give --dev or --fleet (see --help)");

    std::FILE* log = stderr;
    if (logPath != "-") {
        // Appends, so a log from an earlier run is kept.
        log = std::fopen(logPath.c_str(), "a");
        if (!log) fail("cannot open log " + logPath + ": " + std::strerror(errno));
    }

    Simulator sim;
    // The callback holds the FILE pointer, so the file must stay open until the simulator has
    // stopped. The line is a view without a guaranteed terminator, hence the printed length; the
    // flush lets a reader follow the log as it grows.
    sim.setLog([log](std::string_view line) {
        std::fprintf(log, "%.*s\n", static_cast<int>(line.size()), line.data());
        std::fflush(log);
    });
    for (auto& d : devices) {
        // Set here and not while parsing, because --slow-ms may come after the --dev or --fleet it
        // applies to.
        d.setup.slowDelay = std::chrono::milliseconds(slowMs);
        // Here add returns an error or nothing, so a true value is the failure.
        if (auto err = sim.add(d.address, d.setup, port)) fail(err->message());
    }
    sim.start();
    std::fprintf(stdout, "ready\n");
    // Standard output to a pipe is buffered in full: without the flush, a script waiting for
    // "ready" would not see it.
    std::fflush(stdout);

    boost::asio::io_context signals;
    boost::asio::signal_set set(signals, SIGINT, SIGTERM);
    // The handler has nothing to do: once this single wait completes, the context is out of work
    // and run() returns.
    set.async_wait([](const boost::system::error_code&, int) {});
    signals.run();

    // Stopped before the totals are read and before the log its callback writes to is closed.
    sim.stop();
    std::fprintf(stderr, "tamrix-devsim: stopped; %zu requests, peak %d open connections\n", sim.requests().size(),
                 sim.peakConnections());
    // Standard error was not opened here, so it is not closed here, and it already has the
    // summary.
    if (log != stderr) {
        std::fprintf(log, "# %zu requests, peak %d open connections\n", sim.requests().size(), sim.peakConnections());
        std::fclose(log);
    }
    return 0;
}
