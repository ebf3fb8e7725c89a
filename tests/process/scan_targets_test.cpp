// Scan targets through whole runs of the real executable: a simulated device
// on the lab's attached network and one in an extra range reached through a
// route (a building network behind a router); the range is set through the
// settings API, and the next start's scan finds both, counted per target.
#include <chrono>
#include <csignal>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "process/app_run.hpp"
#include "process/lab.hpp"
#include "process/lab_sockets.hpp"
#include "simulator.hpp"
#include "unit/app/temp_dir.hpp"

namespace tamrix::process_testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using tamrix::testing::TempDir;

const std::string kOnLan = "10.250.0.3";       // inside the lab's attached 10.250.0.1/28
const std::string kBehindRouter = "10.251.0.7";  // inside the routed 10.251.0.0/24

class ScanTargetsProcess : public LabTest {};

TEST_F(ScanTargetsProcess, AScanCoversTheAttachedNetworkAndAnExtraRoutedRange) {
    Lab lab({kOnLan, kBehindRouter});
    // Addresses of the routed range leave through the LAN link, where nobody
    // but the simulated device answers.
    lab.ip({"route", "add", "10.251.0.0/24", "dev", "v0"});
    devsim::Simulator sim;
    for (const auto& a : {kOnLan, kBehindRouter})
        if (auto e = sim.add(a, devsim::DeviceSetup{})) FAIL() << e->message();
    sim.start();
    const std::string lanId = simulatedIdAt(kOnLan);
    const std::string routedId = simulatedIdAt(kBehindRouter);

    TempDir dir;
    {
        AppRun app(lab, dir.path().string(), "/nonexistent");
        ASSERT_EQ(app.waitForFirstStdoutLine(), kBanner) << app.stderrText();
        // The attached network as the scan sees it.
        const Json networks = apiData("/api/networks");
        ASSERT_TRUE(networks.is_array());
        bool lanListed = false;
        for (const Json& n : networks)
            if (n["cidr"] == "10.250.0.1/28") {
                lanListed = true;
                EXPECT_EQ(n["interface"], "v0");
                EXPECT_EQ(n["addresses"], 14);
                EXPECT_EQ(n["excluded"], false);
            }
        EXPECT_TRUE(lanListed) << networks.dump();
        // Without a range the first scan finds the device on the LAN only.
        ASSERT_TRUE(waitFor(60s, [] { return apiData("/api/scan/progress")["last"].is_object(); }, 500ms));
        const Json devices = apiData("/api/devices");
        EXPECT_EQ(devices.dump().find(routedId), std::string::npos);
        EXPECT_NE(devices.dump().find(lanId), std::string::npos);

        // A bad range is refused, naming it; a good one is stored.
        Json body = apiData("/api/settings");
        body["scan"] = {{"excluded_networks", Json::array()},
                        {"ranges", {{{"range", "127.0.0.0/24"}, {"label", "loop"}, {"enabled", true}}}}};
        HttpReply refused = httpRequest("127.0.0.1", 8081, "PUT", "/api/settings", "application/json", body.dump());
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(Json::parse(refused.body)["msg"].get<std::string>().rfind("scan.ranges[0].range:", 0), 0u) << refused.body;
        body["scan"]["ranges"] = {{{"range", "10.251.0.0/24"}, {"label", "Plant VLAN"}, {"enabled", true}}};
        HttpReply stored = httpRequest("127.0.0.1", 8081, "PUT", "/api/settings", "application/json", body.dump());
        ASSERT_EQ(stored.status, 200) << stored.body;
        app.signal(SIGINT);
        ASSERT_TRUE(app.waitForExit(30s));
    }
    {
        AppRun app(lab, dir.path().string(), "/nonexistent");
        ASSERT_EQ(app.waitForFirstStdoutLine(), kBanner) << app.stderrText();
        Json progress;
        ASSERT_TRUE(waitFor(90s, [&] {
            progress = apiData("/api/scan/progress");
            return progress["last"].is_object();
        }, 500ms)) << progress.dump();
        EXPECT_EQ(progress["last"]["probed"], 14 + 254);
        EXPECT_EQ(progress["last"]["found"], 2);
        EXPECT_EQ(progress["last"]["stopped"], false);
        EXPECT_TRUE(progress["next_at"].is_string());
        ASSERT_EQ(progress["targets"].size(), 2u) << progress.dump();
        EXPECT_EQ(progress["targets"][0]["name"], "10.250.0.1/28");
        EXPECT_EQ(progress["targets"][0]["found"], 1);
        EXPECT_EQ(progress["targets"][1]["name"], "10.251.0.0/24");
        EXPECT_EQ(progress["targets"][1]["label"], "Plant VLAN");
        EXPECT_EQ(progress["targets"][1]["found"], 1);
        const std::string devices = apiData("/api/devices").dump();
        EXPECT_NE(devices.find(routedId), std::string::npos);
        EXPECT_NE(devices.find(lanId), std::string::npos);
        // No scan runs: nothing to stop.
        EXPECT_EQ(httpRequest("127.0.0.1", 8081, "POST", "/api/scan/stop", "application/json", "{}").status, 409);
        app.signal(SIGINT);
        ASSERT_TRUE(app.waitForExit(30s));
    }
}

}  // namespace
}  // namespace tamrix::process_testing
