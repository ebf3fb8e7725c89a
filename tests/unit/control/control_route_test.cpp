// POST /api/devices/:id/control through the real router and server, against
// simulated devices on loopback that carry the commands out: the device call,
// the answer with the fresh status, the inventory, the refusals (nothing is
// sent then), the origin rule and the limits.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "api/routes.hpp"
#include "control/device_commands.hpp"
#include "inventory/inventory.hpp"
#include "rpc/device_query_client.hpp"
#include "simulated_record.hpp"
#include "unit/http/test_server.hpp"
#include "unit/rpc/sim_fixture.hpp"

namespace tamrix {
namespace {

using testing::Header;

// Runs the control route whole: an HTTP client posts to a running server, whose router hands the
// request to DeviceCommands, which calls a simulated device through DeviceQueryClient. A test
// first calls known(), which starts a device, stores its record and remembers its address in ips;
// post() then takes the id it returned. Outcomes are checked in up to three places: the HTTP
// answer, the inventory's stored status and the requests the simulator recorded.
class ControlRoute : public testing::SimulatorTest {
protected:
    // As the program ends: the client's jobs end before the commands, the
    // inventory and the simulated devices they refer to are destroyed.
    ~ControlRoute() override { client.stop(); }

    // Called from the initialiser of the member server, so inventory and commands must already be
    // constructed, which their place above server ensures.
    std::shared_ptr<http::Router> controlRouter() {
        auto router = std::make_shared<http::Router>();
        router->useBrowserGuard();
        auto api = router->group("/api");
        registerDeviceControlRoute(api, inventory, commands);
        return router;
    }

    // A simulated device and its record as a scan stores it; the device id.
    std::string known(const std::string& profile, const std::string& modes = "") {
        // The modes go only into the simulator's device name, for example "relay2pm+hang"; the
        // stored record is made from the bare profile, so the inventory holds no trace of the
        // special behaviour.
        const std::string ip = device(modes.empty() ? profile : profile + "+" + modes);
        Device d = devsim::simulatedRecord(profile, ip);
        EXPECT_FALSE(inventory.DbDeviceUpsert(d));
        ips[d.Id] = ip;
        return d.Id;
    }

    // Each call has its own client, so several threads can post at once without sharing one. A
    // header list passed in replaces the default, so it must name Content-Type itself if the
    // request is to have one.
    http::Response post(const std::string& id, const std::string& body,
                        std::initializer_list<Header> headers = {{"Content-Type", "application/json"}}) {
        testing::HttpClient client(server.port());
        return client.request("POST", "/api/devices/" + id + "/control", headers, body);
    }

    // Leaves out the status reads, so the count is of commands alone even though a successful
    // command is followed by a fresh status read. The id must come from known(): the lookup in ips
    // would otherwise insert an empty address.
    std::vector<std::string> commandsTo(const std::string& id) {
        std::vector<std::string> out;
        for (const auto& r : sim.requests(ips[id]))
            if (r.method != "Tamrix.GetStatus") out.push_back(r.body);
        return out;
    }

    // The device must be stored with a status that has this component, since nothing is checked
    // before the dereferences. The value is returned as a copy, so a later update of the inventory
    // does not change it.
    json::Value storedStatus(const std::string& id, const std::string& component) {
        return inventory.DbDeviceFirst(id)->TamrixStatus->at(component);
    }

    // Declaration order matters from here to server: commands is built from inventory and client,
    // and the router from inventory and commands. Members are destroyed in reverse, so the server
    // goes first.
    Inventory inventory{{"/nonexistent/db.json"}};
    DeviceQueryClient client;
    control::DeviceCommands commands{inventory, client, nullptr};
    testing::RunningServer server{controlRouter()};
    std::map<std::string, std::string> ips;
};

json::Value dataOf(const http::Response& res) { return json::Value::parse(std::string(res.body())).at("data"); }

TEST_F(ControlRoute, EachCommandKindIsCarriedOutAndTheFreshStatusStored) {
    const std::string relay = known("relay2pm"), rgbw = known("rgbw"), cover = known("cover"), dimmer = known("dimmer");
    struct Step {
        std::string id, body, component, member;
        json::Value expected;
        std::string sentMethod;
    };
    // The rows run in order against the same four devices, so each starts from the state the
    // earlier ones left: switch:1 is turned on by the first row and off by the second.
    const std::vector<Step> steps = {
        {relay, R"({"component":"switch:1","method":"On"})", "switch:1", "output", true, "Switch.Set"},
        {relay, R"({"component":"switch:1","method":"Off","params":{"id":1}})", "switch:1", "output", false, "Switch.Set"},
        {dimmer, R"({"component":"light:0","method":"Off"})", "light:0", "output", false, "Light.Set"},
        {rgbw, R"({"component":"rgbw:0","method":"Set","params":{"id":0,"on":true,"brightness":42,"transition_duration":0.4}})",
         "rgbw:0", "brightness", 42.0, "RGBW.Set"},
        {rgbw, R"({"component":"rgbw:0","method":"Set","params":{"rgb":[1,2,3],"white":9}})", "rgbw:0", "rgb",
         json::Value::array({1.0, 2.0, 3.0}), "RGBW.Set"},
        {rgbw, R"({"component":"rgbw:0","method":"Off"})", "rgbw:0", "output", false, "RGBW.Set"},
        {cover, R"({"component":"cover:0","method":"Open"})", "cover:0", "current_pos", 100.0, "Cover.Open"},
        {cover, R"({"component":"cover:0","method":"Close"})", "cover:0", "state", "closed", "Cover.Close"},
        {cover, R"({"component":"cover:0","method":"Stop"})", "cover:0", "state", "stopped", "Cover.Stop"},
        {cover, R"({"component":"cover:1","method":"Calibrate"})", "cover:1", "pos_control", true, "Cover.Calibrate"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.body);
        // Rows share devices, so the check is on growth by one and not on a fixed total. The
        // second relay row finds one command already recorded and must leave two.
        const auto sentBefore = commandsTo(s.id).size();
        const http::Response res = post(s.id, s.body);
        ASSERT_EQ(res.result_int(), 200) << res.body();
        const json::Value data = dataOf(res);
        EXPECT_TRUE(data.contains("result"));
        // The same expected value is checked in the answer and then in the inventory, so a fresh
        // status that was returned but not stored fails the row.
        EXPECT_EQ(json::Value(data.at("status").at(s.component).at(s.member)), s.expected);
        EXPECT_EQ(storedStatus(s.id, s.component).at(s.member), s.expected);
        const auto sent = commandsTo(s.id);
        ASSERT_EQ(sent.size(), sentBefore + 1);
        const json::Value rpc = json::Value::parse(sent.back());
        EXPECT_EQ(rpc.at("method"), s.sentMethod);
        // The id comes from the component name: in "switch:1" the colon is at index 6, so the text
        // from index 7 is "1". Rows whose body has no id in its params must still reach the device
        // with one.
        EXPECT_EQ(rpc.at("params").at("id"), std::stoi(s.component.substr(s.component.find(':') + 1)));
    }
    // The switch's result is the device's own ({"was_on": ...}).
    EXPECT_EQ(dataOf(post(relay, R"({"component":"switch:0","method":"On"})")).at("result").at("was_on").is_boolean(), true);
}

TEST_F(ControlRoute, RefusalsSendNothing) {
    const std::string relay = known("relay2pm");
    struct Refusal {
        const char* what;
        std::string id, body;
        std::vector<Header> headers;
        unsigned status;
    };
    // Apart from the first two rows, each row sends JSON with the JSON content type, so its status
    // comes from the one thing its label names.
    const std::vector<Refusal> refusals = {
        {"no content type", relay, R"({"component":"switch:0","method":"On"})", {}, 415},
        {"form content type", relay, "component=switch:0&method=On",
         {{"Content-Type", "application/x-www-form-urlencoded"}}, 415},
        {"unknown method", relay, R"({"component":"switch:0","method":"Toggle"})", {{"Content-Type", "application/json"}}, 400},
        {"missing component", relay, R"({"component":"switch:7","method":"On"})", {{"Content-Type", "application/json"}}, 400},
        {"unknown device", "nosuchdevice", R"({"component":"switch:0","method":"On"})", {{"Content-Type", "application/json"}}, 404},
        {"foreign origin", relay, R"({"component":"switch:0","method":"On"})",
         {{"Content-Type", "application/json"}, {"Origin", "http://evil.example"}}, 403},
        {"another program on loopback", relay, R"({"component":"switch:0","method":"On"})",
         {{"Content-Type", "application/json"}, {"Origin", "http://127.0.0.1:1"}}, 403},
        {"cross-site fetch", relay, R"({"component":"switch:0","method":"On"})",
         {{"Content-Type", "application/json"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
        {"same-site fetch", relay, R"({"component":"switch:0","method":"On"})",
         {{"Content-Type", "application/json"}, {"Sec-Fetch-Site", "same-site"}}, 403},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.what);
        testing::HttpClient c(server.port());
        http::Request req{http::bhttp::verb::post, "/api/devices/" + r.id + "/control", 11};
        std::string headers;
        http::Response res;
        // A brace list has its length fixed when compiled, so each header count needs a call of
        // its own. The default branch passes exactly two headers, which is the most a row may
        // carry.
        switch (r.headers.size()) {
            case 0: res = c.request("POST", "/api/devices/" + r.id + "/control", {}, r.body); break;
            case 1: res = c.request("POST", "/api/devices/" + r.id + "/control", {r.headers[0]}, r.body); break;
            default: res = c.request("POST", "/api/devices/" + r.id + "/control", {r.headers[0], r.headers[1]}, r.body);
        }
        EXPECT_EQ(res.result_int(), r.status) << res.body();
        // The JSON error body repeats the HTTP status in its code member, and the two must agree.
        EXPECT_EQ(json::Value::parse(std::string(res.body())).at("code"), r.status);
    }
    EXPECT_TRUE(commandsTo(relay).empty());
    // Stricter than the check before it, which ignores status reads: a refused request must not
    // cause even one of those.
    EXPECT_TRUE(sim.requests(ips[relay]).empty());

    // The page's own origin is taken.
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    // Origin matches Host including the port the server got at run time, whereas the refused
    // loopback row above had the same address with port 1. The charset parameter shows that the
    // content type need not be the bare media type.
    EXPECT_EQ(post(relay, R"({"component":"switch:0","method":"On"})",
                   {{"Host", host}, {"Content-Type", "application/json; charset=utf-8"}, {"Origin", "http://" + host},
                    {"Sec-Fetch-Site", "same-origin"}})
                  .result_int(),
              200);
    // The GET form has no route.
    EXPECT_EQ(testing::fetch(server.port(), "GET", "/api/devices/" + relay + "/control?component=switch:0&method=On")
                  .result_int(),
              404);
    // One command in total: the accepted POST sent it, and the GET added none.
    EXPECT_EQ(commandsTo(relay).size(), 1u);
}

TEST_F(ControlRoute, DeviceFailuresAnswer502And504) {
    const std::string refusing = known("relay2pm", "rpc-error"), silent = known("relay2pm", "hang");
    const http::Response refused = post(refusing, R"({"component":"switch:0","method":"On"})");
    // The two failures are told apart by whether the device answered: an error reply becomes 502,
    // while silence until the wait runs out becomes 504.
    EXPECT_EQ(refused.result_int(), 502);
    EXPECT_NE(std::string(refused.body()).find("temporarily unavailable"), std::string::npos) << refused.body();
    const http::Response timedOut = post(silent, R"({"component":"switch:0","method":"On"})");
    EXPECT_EQ(timedOut.result_int(), 504);
    EXPECT_NE(std::string(timedOut.body()).find("did not answer"), std::string::npos) << timedOut.body();
    // No status was asked after a refused command.
    for (const auto& r : sim.requests(ips[refusing])) EXPECT_NE(r.method, "Tamrix.GetStatus");
}

TEST_F(ControlRoute, OneDeviceTakesCommandsInOrderAndAtMostFourAtOnce) {
    const std::string silent = known("relay2pm", "hang");
    const std::string relay = known("relay2pm");
    std::vector<std::future<unsigned>> waiting;
    for (int i = 0; i < 4; ++i) {
        // Each post blocks until its answer comes, so it needs a thread of its own. The wait for
        // pending() after each start makes sure all four are counted before the fifth is sent;
        // without it the fifth could take a free place and not be refused.
        waiting.push_back(std::async(std::launch::async, [&] {
            return post(silent, R"({"component":"switch:0","method":"On"})").result_int();
        }));
        while (commands.pending() < static_cast<std::size_t>(i + 1)) std::this_thread::yield();
    }
    // One at a time: the device has seen only the first so far.
    EXPECT_EQ(commandsTo(silent).size(), 1u);
    // Four commands are pending for this device, one sent and three queued, so the fifth is turned
    // away at once with 429 instead of joining the queue.
    EXPECT_EQ(post(silent, R"({"component":"switch:0","method":"On"})").result_int(), 429);
    // Another device is not held up.
    EXPECT_EQ(post(relay, R"({"component":"switch:0","method":"Off"})").result_int(), 200);
    for (auto& w : waiting) EXPECT_EQ(w.get(), 504u);
    // Read only after every get() has returned. Commands that timed out must give their places
    // back too, or the device would stay blocked with 429.
    EXPECT_EQ(commands.pending(), 0u);
}

}  // namespace
}  // namespace tamrix
