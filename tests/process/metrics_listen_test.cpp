// --metrics-listen with the real executable, each run inside a lab namespace
// of its own: a listener on a LAN address serving /metrics only (and none
// without the option), an address that cannot be bound (logged, the program
// goes on), and a bad value (a message and status 2 before anything starts).
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process/app_run.hpp"
#include "process/lab.hpp"
#include "process/lab_sockets.hpp"
#include "unit/app/temp_dir.hpp"

namespace tamrix::process_testing {
namespace {

using namespace std::chrono_literals;
using tamrix::testing::TempDir;

bool exitedWith(const std::optional<int>& status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

class MetricsListen : public LabTest {};

TEST_F(MetricsListen, LanListenerServesMetricsOnlyBesideTheLoopbackServer) {
    Lab lab;
    TempDir dir;
    AppRun app(lab, dir.path().string(), "/nonexistent", std::nullopt, {"--metrics-listen", "10.250.0.1:9464"});
    ASSERT_EQ(app.waitForFirstStdoutLine(), kBanner) << app.stderrText();

    const HttpReply lan = httpGet("10.250.0.1", 9464, "/metrics");
    EXPECT_EQ(lan.status, 200);
    EXPECT_NE(lan.body.find("# TYPE tamrix_devices gauge\n"), std::string::npos) << lan.body;
    EXPECT_NE(lan.body.find("process_start_time_seconds "), std::string::npos) << lan.body;
    for (const char* other : {"/api/devices", "/", "/devices", "/api/openapi.json"})
        EXPECT_EQ(httpGet("10.250.0.1", 9464, other).status, 404) << other;
    EXPECT_EQ(httpGet("127.0.0.1", 8081, "/metrics").status, 200);
    EXPECT_NE(app.stderrText().find("INFO serving metrics url=http://10.250.0.1:9464/metrics"), std::string::npos)
        << app.stderrText();

    app.signal(SIGINT);
    EXPECT_TRUE(exitedWith(app.waitForExit(), 0));
}

// The listener answers to its own address and the names given for it, and
// to nothing a browser sends (a page re-pointing its own name at the
// listener's address must not read the devices); each refusal is logged.
TEST_F(MetricsListen, ListenerAnswersOnlyToItsAddressAndGivenNames) {
    Lab lab;
    TempDir dir;
    AppRun app(lab, dir.path().string(), "/nonexistent", std::nullopt,
               {"--metrics-listen", "10.250.0.1:9464", "--metrics-host", "metrics.site.lan"});
    ASSERT_EQ(app.waitForFirstStdoutLine(), kBanner) << app.stderrText();
    ASSERT_TRUE(app.waitForStderr("INFO serving metrics")) << app.stderrText();
    const struct {
        const char* what;
        const char* headers;
        int status;
    } cases[] = {
        {"its address", "Host: 10.250.0.1:9464\r\n", 200},
        {"a given name", "Host: metrics.site.lan:9464\r\n", 200},
        {"a rebound name", "Host: evil.example:9464\r\n", 403},
        {"its address without the port", "Host: 10.250.0.1\r\n", 403},
        {"a page of its own address", "Host: 10.250.0.1:9464\r\nOrigin: http://10.250.0.1:9464\r\n", 403},
        {"a cross-site fetch", "Host: 10.250.0.1:9464\r\nSec-Fetch-Site: cross-site\r\n", 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HttpReply reply = httpExchange("10.250.0.1", 9464,
                                             std::string("GET /metrics HTTP/1.1\r\n") + c.headers +
                                                 "Accept-Encoding: gzip\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(reply.status, c.status);
        EXPECT_NE(reply.headers.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << reply.headers;
        if (c.status == 200) {
            EXPECT_NE(reply.headers.find("Content-Encoding: gzip\r\n"), std::string::npos) << reply.headers;
        }
    }
    // An access-log line for each: 2 served, 4 refused.
    const std::string log = app.stdoutText();
    std::size_t refused = 0;
    for (auto at = log.find("| 403 |"); at != std::string::npos; at = log.find("| 403 |", at + 1)) ++refused;
    EXPECT_EQ(refused, 4u) << log;

    app.signal(SIGINT);
    EXPECT_TRUE(exitedWith(app.waitForExit(), 0));
}

// "ADDR:PORT" of every TCP socket listening in the calling thread's network
// namespace (IPv6 ones in brackets), sorted.
std::vector<std::string> listeningSockets() {
    std::vector<std::string> out;
    for (const char* table : {"/proc/thread-self/net/tcp", "/proc/thread-self/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state != "0A") continue;  // LISTEN
            const auto colon = local.find(':');
            const std::string hex = local.substr(0, colon);
            const unsigned port = std::stoul(local.substr(colon + 1), nullptr, 16);
            if (hex.size() == 8) {
                const unsigned long a = std::stoul(hex, nullptr, 16);  // in the kernel's byte order
                out.push_back(std::to_string(a & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) + "." +
                              std::to_string((a >> 16) & 0xFF) + "." + std::to_string(a >> 24) + ":" +
                              std::to_string(port));
            } else {
                out.push_back("[" + hex + "]:" + std::to_string(port));
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The lab holds nothing else that listens: the program's sockets are all
// there is. With the option, the INFO line says the listener is open; without
// it, the program has served a request, a moment after which it would have
// opened one.
TEST_F(MetricsListen, SecondListenerOpensOnlyWhenAskedFor) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> listening;
    } cases[] = {
        {"without the option", {}, {"127.0.0.1:8081"}},
        {"with it", {"--metrics-listen", "10.250.0.1:9464"}, {"10.250.0.1:9464", "127.0.0.1:8081"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Lab lab;
        TempDir dir;
        AppRun app(lab, dir.path().string(), "/nonexistent", std::nullopt, c.args);
        ASSERT_EQ(app.waitForFirstStdoutLine(), kBanner) << app.stderrText();
        if (c.args.empty()) {
            EXPECT_EQ(httpGet("127.0.0.1", 8081, "/api/devices").status, 200);
        } else {
            EXPECT_TRUE(app.waitForStderr("INFO serving metrics url=http://10.250.0.1:9464/metrics")) << app.stderrText();
        }
        EXPECT_EQ(listeningSockets(), c.listening);
        EXPECT_EQ(app.stderrText().find("serving metrics") != std::string::npos, !c.args.empty()) << app.stderrText();
        app.signal(SIGINT);
        EXPECT_TRUE(exitedWith(app.waitForExit(), 0));
    }
}

TEST_F(MetricsListen, AddressThatCannotBeBoundIsAnErrorAndTheProgramGoesOn) {
    Lab lab;
    TempDir dir;
    // Not an address of this namespace.
    AppRun app(lab, dir.path().string(), "/nonexistent", std::nullopt, {"--metrics-listen=10.99.0.1:9464"});
    ASSERT_EQ(app.waitForFirstStdoutLine(), kBanner) << app.stderrText();
    EXPECT_EQ(httpGet("127.0.0.1", 8081, "/api/devices").status, 200);
    EXPECT_EQ(httpGet("127.0.0.1", 8081, "/metrics").status, 200);
    EXPECT_TRUE(app.waitForStderr("ERROR failed to bind the metrics listener, going on without it address=10.99.0.1:9464"))
        << app.stderrText();

    app.signal(SIGINT);
    EXPECT_TRUE(exitedWith(app.waitForExit(), 0));
    EXPECT_TRUE(std::filesystem::exists(dir / "db.json"));
}

TEST_F(MetricsListen, BadValueEndsAtOnceWithStatusTwo) {
    Lab lab;
    TempDir dir;
    AppRun app(lab, dir.path().string(), "/nonexistent", std::nullopt, {"--metrics-listen", "everywhere"});
    const auto status = app.waitForExit(10s);
    EXPECT_TRUE(exitedWith(status, 2)) << app.stderrText();
    EXPECT_EQ(app.stderrText().rfind("tamrix-ibms: bad --metrics-listen value \"everywhere\": no port", 0), 0u)
        << app.stderrText();
    EXPECT_EQ(app.stdoutText(), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "db.json"));
}

}  // namespace
}  // namespace tamrix::process_testing
