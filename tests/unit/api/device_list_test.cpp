// GET /api/devices: the answer, encoded once per inventory version and shared
// between requests, is byte for byte what the plain encoder makes of the
// inventory's records, over a fleet of the simulator's device models.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "api/routes.hpp"
#include "http/router.hpp"
#include "inventory/inventory.hpp"
#include "profiles.hpp"
#include "unit/http/test_server.hpp"
#include "simulated_record.hpp"

namespace tamrix {
namespace {

// What the list answer is, encoded afresh from a copy of every record.
std::string plainAnswer(const Inventory& inventory) {
    // Written in one pass with nothing kept between calls, so it always reflects the inventory at
    // the moment of the call. With no records the loop adds nothing and the data member is still
    // an empty array, not null.
    json::Writer w;
    w.beginObject();
    w.key("code").integer(200);
    w.key("data").beginArray();
    for (const Device& d : inventory.DbDeviceAll()) writeDevice(w, d);
    w.endArray();
    w.endObject();
    return w.take();
}

Device modelRecord(int i, const std::string& modelName) {
    const std::string ip = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    Device d = devsim::simulatedRecord(modelName, ip);
    // Every third record has authentication on, so a fleet covers both values of the flag.
    d.AuthEnabled = (i % 3) == 0;
    return d;
}

// A record whose texts and numbers take every escaping and number path.
Device awkwardRecord() {
    Device d;
    d.Id = "awkward<&>";
    // The bytes E2 80 A8 are the line separator U+2028, valid UTF-8 that some JSON encoders
    // escape; FF can't occur in UTF-8 at all.
    d.Model = "name \xE2\x80\xA8 with \"quotes\", \\ and a bad byte \xFF";
    // The numbers include a negative zero and an integer above the signed 64-bit maximum
    // (9223372036854775807). The key z comes before A, so key order matters to the bytes as well.
    d.TamrixStatus = json::share(json::Value::parse(
        R"({"tiny":1e-7,"huge":1e21,"neg":-0.0,"pi":3.141592653589793,"big":12345678901234567890,)"
        R"("z":[true,false,null,"\u0001\u001f"],"A":{"b":{"c":[[]],"a":{}}}})"));
    // Taken anew on each call, so expected answers are encoded from the stored records, not
    // written out as fixed text.
    d.CreatedAt = Timestamp::now();
    return d;
}

class DeviceListRoute : public ::testing::Test {
protected:
    std::shared_ptr<http::Router> listRouter() {
        auto router = std::make_shared<http::Router>();
        auto api = router->group("/api");
        registerDeviceListRoute(api, inventory);
        return router;
    }
    // The qualification is needed: inside the class this member hides the free function of the
    // same name.
    std::string plainAnswer() const { return tamrix::plainAnswer(inventory); }
    MaybeError DbDeviceUpsert(const Device& d) { return inventory.DbDeviceUpsert(d); }
    std::vector<Device> DbDeviceAll() const { return inventory.DbDeviceAll(); }
    MaybeError DbDeviceUpdateStatusSetting(std::string_view id, json::SharedObject status, json::SharedObject setting) {
        return inventory.DbDeviceUpdateStatusSetting(id, std::move(status), std::move(setting));
    }

    // Stores n model records, cycling through the profiles, plus the awkward one: n + 1 in all. A
    // failed ASSERT here returns only from this helper, not from the test that called it.
    void fillFleet(int n) {
        const auto& models = devsim::profiles();
        for (int i = 0; i < n; ++i)
            ASSERT_FALSE(DbDeviceUpsert(modelRecord(i, models[static_cast<std::size_t>(i) % models.size()].name)));
        ASSERT_FALSE(DbDeviceUpsert(awkwardRecord()));
    }

    Inventory inventory{{"/nonexistent/db.json"}};
};

TEST_F(DeviceListRoute, AnswerBytesEqualThePlainEncodingAcrossChanges) {
    testing::RunningServer server(listRouter());
    // Returns the body so that steps can also be compared with each other. Equality is checked
    // inside EXPECT_TRUE so that a mismatch doesn't print two answers of several hundred
    // kilobytes.
    auto expectSame = [&](const char* step) {
        const http::Response res = testing::fetch(server.port(), "GET", "/api/devices");
        EXPECT_EQ(res.result_int(), 200) << step;
        EXPECT_EQ(res[http::bhttp::field::content_type], "application/json; charset=utf-8") << step;
        EXPECT_TRUE(std::string(res.body()) == plainAnswer()) << step << ": answer differs from the plain encoding";
        return std::string(res.body());
    };

    EXPECT_EQ(expectSame("empty"), R"({"code":200,"data":[]})");
    fillFleet(300);
    const std::string fleet = expectSame("fleet");
    // Guards against a fleet of nearly empty records: 301 of them must come to over 300,000 bytes.
    EXPECT_GT(fleet.size(), 300u * 1000u);
    EXPECT_EQ(expectSame("unchanged fleet, from the cache"), fleet);

    // Each kind of change shows in the next answer.
    const Device first = DbDeviceAll().front();
    ASSERT_FALSE(DbDeviceUpdateStatusSetting(first.Id, json::share(json::Value::parse(R"({"x":1})")), nullptr));
    const std::string updated = expectSame("after a status update");
    EXPECT_NE(updated, fleet);
    EXPECT_NE(updated.find(R"("tamrix_status":{"x":1})"), std::string::npos);
    Device added = modelRecord(999, devsim::profiles().front().name);
    added.Id = "added-device";
    ASSERT_FALSE(DbDeviceUpsert(added));
    EXPECT_NE(expectSame("after an upsert").find(R"("id":"added-device")"), std::string::npos);
}

TEST_F(DeviceListRoute, ConcurrentRequestsShareOneBuffer) {
    fillFleet(50);
    const auto router = listRouter();
    // Requests go straight to the router, since the identity of a body's buffer can only be seen
    // within the process. 11 is Beast's notation for HTTP/1.1.
    http::Request req{http::bhttp::verb::get, "/api/devices", 11};
    req.set(http::bhttp::field::host, "127.0.0.1:8081");  // HTTP/1.1 requires it
    std::vector<std::future<http::Response>> answers;
    // The async policy forces a thread per request; the default could defer them all to get() and
    // run them one by one. The lambdas borrow router and req, which outlive them because every
    // future is collected below.
    for (int i = 0; i < 8; ++i)
        answers.push_back(std::async(std::launch::async, [&] { return router->serve(req, "127.0.0.1"); }));
    std::vector<http::Response> got;
    for (auto& a : answers) got.push_back(a.get());
    // A reference into the first answer, which keeps the old buffer alive through the change
    // below; got must not be modified while it is in use.
    const auto& buffer = got.front().body().shared();
    ASSERT_NE(buffer, nullptr);
    // Compares pointers, not text: equal copies would fail.
    for (const auto& res : got) EXPECT_EQ(res.body().shared(), buffer);
    EXPECT_EQ(*buffer, plainAnswer());

    // A change makes a new buffer; the old one stays intact for answers still sending it.
    const std::string before = *buffer;
    ASSERT_FALSE(DbDeviceUpsert(awkwardRecord()));
    const http::Response after = router->serve(req, "127.0.0.1");
    EXPECT_NE(after.body().shared(), buffer);
    EXPECT_EQ(*buffer, before);
    EXPECT_EQ(*after.body().shared(), plainAnswer());
}

}  // namespace
}  // namespace tamrix
