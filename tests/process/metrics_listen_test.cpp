// --metrics-listen with the real executable, each run inside a lab namespace
// of its own: a listener on a LAN address serving /metrics only, an address
// that cannot be bound (logged, the program goes on), and a bad value (a
// message and status 2 before anything starts).
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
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

const std::string kBanner = "server starting at http://127.0.0.1:8081/";

bool exitedWith(const std::optional<int>& status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

class MetricsListen : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces";
    }
};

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
