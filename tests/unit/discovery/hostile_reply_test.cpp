// Hostile and broken device replies through the real RPC client and a real
// scan: loopback "devices" answer every query with one fixed body. Nothing a
// device sends may crash the process or end the scan, and whatever is stored
// must load back from db.json.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "discovery/scanner.hpp"
#include "discovery_support.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "inventory/inventory.hpp"
#include "log_capture.hpp"

namespace tamrix {
namespace {

using discovery_test::addDevice;
using discovery_test::addressesOf;
using discovery_test::deviceIdAt;
using discovery_test::refusingAddress;

// Answers every POST /rpc on address:80 with the same body.
class FixedReplyDevice {
public:
    explicit FixedReplyDevice(std::string body) : address_(refusingAddress()) {
        auto router = std::make_shared<http::Router>();
        router->handle("POST", "/rpc", [body = std::move(body)](http::Context& c) {
            c.write(200, "application/json", body);
        });
        server_ = std::make_unique<http::Server>(router);
        auto listener = http::listenTcp(address_ + ":80");
        if (!listener) throw std::runtime_error(listener.error().message());
        served_ = std::async(std::launch::async, [this, l = *listener] { return server_->serve(l); });
    }
    ~FixedReplyDevice() {
        server_->shutdown(std::chrono::seconds(5));
        served_.wait();
    }
    const std::string& address() const { return address_; }

private:
    std::string address_;
    std::unique_ptr<http::Server> server_;
    std::future<Error> served_;
};

std::string repeat(std::string_view piece, int n) {
    std::string s;
    s.reserve(piece.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

// A reply whose result names the device and holds a member nested so that
// the whole reply is `depth` levels deep (the envelope and the result are
// the first two).
std::string replyOfDepth(const std::string& id, int depth, bool objects) {
    const int inner = depth - 2;
    const std::string deep = objects ? repeat("{\"k\":", inner - 1) + "{}" + repeat("}", inner - 1)
                                     : repeat("[", inner) + repeat("]", inner);
    return R"({"id":1,"result":{"id":")" + id + R"(","deep":)" + deep + "}}";
}

const std::string kBom = "\xEF\xBB\xBF";

class HostileReplyTest : public discovery_test::SiteTest {};

TEST_F(HostileReplyTest, HostileBodiesAreRefusedAndRepliesAtTheBoundLoadBackFromTheFile) {
    constexpr int bound = json::kMaxReplyDepth;
    struct Case {
        const char* name;
        std::string body;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"mark and a million levels", kBom + replyOfDepth("hostile-a1", 1000000, false), false},
        {"a million levels of arrays", replyOfDepth("hostile-a2", 1000000, false), false},
        {"a million levels of objects", replyOfDepth("hostile-a3", 1000000, true), false},
        {"a million unclosed brackets", std::string(1000000, '['), false},
        {"arrays one past the bound", replyOfDepth("hostile-a4", bound + 1, false), false},
        {"objects one past the bound", replyOfDepth("hostile-a5", bound + 1, true), false},
        {"mark before a healthy reply", kBom + replyOfDepth("hostile-a6", 3, false), false},
        {"arrays at the bound", replyOfDepth("hostile-b1", bound, false), true},
        {"objects at the bound", replyOfDepth("hostile-b2", bound, true), true},
    };
    std::vector<std::unique_ptr<FixedReplyDevice>> devices;
    std::vector<std::string> addresses;
    for (const Case& c : cases) {
        devices.push_back(std::make_unique<FixedReplyDevice>(c.body));
        addresses.push_back(devices.back()->address());
    }
    // A healthy device in the same scan is found all the same.
    devsim::Simulator sim;
    const std::string healthy = addDevice(sim);
    addresses.push_back(healthy);
    sim.start();

    lanTamrixScanner scanner({[&] { return addressesOf(addresses); }, probeIntoInventory(), {}, {}, {}, nullptr, {}});
    EXPECT_EQ(scanner.Scan().rfind("scan completed cost: ", 0), 0u);

    EXPECT_TRUE(DbDeviceFirst(deviceIdAt(healthy)));
    std::size_t storedCount = 1;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::vector<Device> all = DbDeviceAll();
        bool found = false;
        for (const Device& d : all) found = found || d.ScanIp == addresses[i];
        EXPECT_EQ(found, cases[i].stored);
        storedCount += cases[i].stored;
    }
    ASSERT_EQ(DbDeviceAll().size(), storedCount);

    // Saved and loaded back, the records at the bound are all there, whole.
    std::vector<std::string> before;
    for (const Device& d : DbDeviceAll())
        before.push_back(d.Id + json::Writer().object(d.TamrixStatus).take() +
                         json::Writer().object(d.TamrixSetting).take());
    LogCapture log;
    DbUnload();
    resetSite();
    DbLoad();
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
    std::vector<std::string> after;
    for (const Device& d : DbDeviceAll())
        after.push_back(d.Id + json::Writer().object(d.TamrixStatus).take() +
                        json::Writer().object(d.TamrixSetting).take());
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    const auto b1 = DbDeviceFirst(ExtractHexID("hostile-b1"));
    ASSERT_TRUE(b1);
    ASSERT_TRUE(b1->TamrixStatus);
    EXPECT_TRUE(b1->TamrixStatus->contains("deep"));
}

}  // namespace
}  // namespace tamrix
