// Commands and device passwords through a whole run of the executable in a
// lab namespace, against simulated devices on its LAN that carry commands
// out and check digest answers: each command kind with the fresh status in
// the answer and in the inventory, the GET form's 404, a foreign page's POST
// refused with nothing sent, and protected devices without a password, with
// the site's, with a wrong one and with a per-device override. The passwords
// are then searched for in everything the program wrote.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "device_setup.hpp"
#include "json/json.hpp"
#include "process/app_run.hpp"
#include "process/lab.hpp"
#include "simulator.hpp"
#include "unit/app/temp_dir.hpp"
#include "unit/http/test_server.hpp"

namespace tamrix::process_testing {
namespace {

using json::Value;
using tamrix::testing::readFile;
using tamrix::testing::TempDir;
using namespace std::chrono_literals;

// The simulator's ids derive from the address: 027a + the address in hex.
const std::string kRelay = "027a0afa0002", kCover = "027a0afa0003", kLocked = "027a0afa0004", kOther = "027a0afa0005";

struct Answer {
    unsigned status = 0;
    Value body;
};

Answer call(std::string_view method, const std::string& target, const std::string& body = {},
            std::initializer_list<tamrix::testing::Header> headers = {{"Content-Type", "application/json"}}) {
    tamrix::testing::HttpClient client(8081);
    const http::Response res = client.request(method, target, headers, body);
    Answer a;
    a.status = res.result_int();
    a.body = Value::parse(std::string(res.body()), nullptr, false);
    return a;
}

Value device(const std::string& id) {
    const Answer list = call("GET", "/api/devices");
    for (const auto& d : list.body["data"])
        if (d["id"] == id) return d;
    return nullptr;
}

std::size_t answersTo(const devsim::Simulator& sim, const std::string& ip) {
    std::size_t n = 0;
    for (const auto& r : sim.requests(ip)) n += !r.authorization.empty();
    return n;
}

class DeviceControl : public LabTest {};

TEST_F(DeviceControl, CommandsAndPasswordsThroughAWholeRun) {
    Lab lab({"10.250.0.2", "10.250.0.3", "10.250.0.4", "10.250.0.5"});
    // Made inside the lab: its thread lives in the lab's namespace.
    devsim::Simulator sim;
    for (const auto& [ip, setup] : {std::pair{"10.250.0.2", "relay2pm"}, {"10.250.0.3", "cover"},
                                    {"10.250.0.4", "relay2pm+password"}, {"10.250.0.5", "dimmer+password-md5"}}) {
        auto parsed = devsim::parseDeviceSetup(setup);
        ASSERT_TRUE(parsed);
        ASSERT_FALSE(sim.add(ip, *parsed));
    }
    sim.start();
    TempDir dir;
    AppRun app(lab, dir.path().string(), "/nonexistent");
    ASSERT_EQ(app.waitForFirstStdoutLine(), kBanner) << app.stderrText();

    // The first scan finds all four; the protected ones with their identity only.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (call("GET", "/api/devices").body["data"].size() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(500ms);
    ASSERT_EQ(call("GET", "/api/devices").body["data"].size(), 4u) << app.stderrText();
    EXPECT_TRUE(device(kLocked)["tamrix_status"].is_null());
    EXPECT_EQ(device(kLocked)["auth_enabled"], true);
    EXPECT_FALSE(device(kRelay)["tamrix_status"].is_null());

    // Each command kind: the fresh status in the answer and in the inventory.
    struct Step {
        std::string id, body, component, member;
        Value expected;
    };
    for (const Step& s : std::vector<Step>{
             {kRelay, R"({"component":"switch:1","method":"On"})", "switch:1", "output", true},
             {kRelay, R"({"component":"switch:1","method":"Off"})", "switch:1", "output", false},
             {kCover, R"({"component":"cover:0","method":"Open"})", "cover:0", "current_pos", 100},
             {kCover, R"({"component":"cover:0","method":"Stop"})", "cover:0", "state", "stopped"},
             {kCover, R"({"component":"cover:0","method":"Close"})", "cover:0", "state", "closed"},
             {kCover, R"({"component":"cover:1","method":"Calibrate"})", "cover:1", "pos_control", true}}) {
        SCOPED_TRACE(s.body);
        const Answer a = call("POST", "/api/devices/" + s.id + "/control", s.body);
        ASSERT_EQ(a.status, 200u) << a.body.dump();
        EXPECT_EQ(a.body["data"]["status"][s.component][s.member], s.expected);
        EXPECT_EQ(device(s.id)["tamrix_status"][s.component][s.member], s.expected);
    }

    // The GET form keeps its 404; a foreign page's POST is refused with nothing sent.
    const std::size_t sentBefore = sim.requests("10.250.0.2").size();
    EXPECT_EQ(call("GET", "/api/devices/" + kRelay + "/control?component=switch:0&method=On").status, 404u);
    EXPECT_EQ(call("POST", "/api/devices/" + kRelay + "/control", R"({"component":"switch:0","method":"On"})",
                   {{"Content-Type", "application/json"}, {"Origin", "http://attacker.example"}})
                  .status,
              403u);
    EXPECT_EQ(call("POST", "/api/devices/" + kRelay + "/control", R"({"component":"switch:0","method":"On"})",
                   {{"Content-Type", "application/json"}, {"Sec-Fetch-Site", "cross-site"}})
                  .status,
              403u);
    EXPECT_EQ(sim.requests("10.250.0.2").size(), sentBefore);

    // The site password: it opens the first protected device; the other one refuses it once.
    const std::string sitePassword = devsim::simulatedPassword(kLocked);
    const std::string otherPassword = devsim::simulatedPassword(kOther);
    Value settings = call("GET", "/api/settings").body["data"];
    settings["device_auth"] = Value{{"user", "admin"}, {"password", sitePassword}};
    const Answer put = call("PUT", "/api/settings", settings.dump());
    ASSERT_EQ(put.status, 200u) << put.body.dump();
    EXPECT_EQ(put.body.dump().find(sitePassword), std::string::npos);
    Answer got = call("GET", "/api/devices/" + kLocked);
    ASSERT_EQ(got.status, 200u);
    EXPECT_FALSE(got.body["data"]["tamrix_status"].is_null()) << got.body.dump();
    EXPECT_FALSE(device(kLocked)["tamrix_setting"].is_null());
    EXPECT_EQ(call("POST", "/api/devices/" + kLocked + "/control", R"({"component":"switch:0","method":"On"})").status, 200u);

    got = call("GET", "/api/devices/" + kOther);
    EXPECT_TRUE(got.body["data"]["tamrix_status"].is_null());
    EXPECT_EQ(answersTo(sim, "10.250.0.5"), 1u) << "one answer with the refused password";
    call("GET", "/api/devices/" + kOther);
    EXPECT_EQ(answersTo(sim, "10.250.0.5"), 1u) << "the refused password is not offered again";

    // A per-device override opens it.
    settings = call("GET", "/api/settings").body["data"];
    settings["device_auth"] = Value{{"overrides", Value::array({Value{{"device_id", kOther}, {"password", otherPassword}}})}};
    ASSERT_EQ(call("PUT", "/api/settings", settings.dump()).status, 200u);
    got = call("GET", "/api/devices/" + kOther);
    EXPECT_FALSE(got.body["data"]["tamrix_status"].is_null()) << got.body.dump();
    EXPECT_EQ(call("POST", "/api/devices/" + kOther + "/control", R"({"component":"light:0","method":"Off"})").status, 200u);
    const Answer exportAnswer = call("GET", "/api/devices/export?format=json");

    // Each command is an event of the history: what was sent, from where, how it went.
    // (The history writes within a second of the change.)
    Answer events;
    for (int i = 0; i < 40; ++i) {
        events = call("GET", "/api/events?kinds=command&device=" + kCover);
        if (events.body["data"]["events"].size() >= 4) break;
        std::this_thread::sleep_for(250ms);
    }
    ASSERT_EQ(events.status, 200u) << events.body.dump();
    ASSERT_EQ(events.body["data"]["events"].size(), 4u) << events.body.dump();
    const Value& last = events.body["data"]["events"][0];  // newest first
    EXPECT_EQ(last["kind"], "command");
    EXPECT_EQ(last["details"]["component"], "cover:1");
    EXPECT_EQ(last["details"]["method"], "Calibrate");
    EXPECT_EQ(last["details"]["outcome"], "done");
    EXPECT_EQ(last["details"]["source"], "api");
    const std::string settingsAnswer = call("GET", "/api/settings").body.dump();

    app.signal(SIGINT);
    const auto status = app.waitForExit();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << app.stderrText();

    struct stat st{};
    ASSERT_EQ(::stat((dir.path() / "device-passwords").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const std::string& password : {sitePassword, otherPassword}) {
        SCOPED_TRACE(password);
        EXPECT_EQ(app.stdoutText().find(password), std::string::npos) << "access log";
        EXPECT_EQ(app.stderrText().find(password), std::string::npos) << "log";
        EXPECT_EQ(readFile((dir.path() / "db.json").string()).find(password), std::string::npos);
        EXPECT_EQ(readFile((dir.path() / "site.sqlite").string()).find(password), std::string::npos);
        EXPECT_EQ(readFile((dir.path() / "site.sqlite-wal").string()).find(password), std::string::npos);
        EXPECT_EQ(exportAnswer.body.dump().find(password), std::string::npos);
        EXPECT_EQ(settingsAnswer.find(password), std::string::npos);
    }
}

}  // namespace
}  // namespace tamrix::process_testing
