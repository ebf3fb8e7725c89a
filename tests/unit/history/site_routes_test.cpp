// The history routes as the program serves them (the site's own router on a
// real loopback server), beside a simulated device that counts every
// connection made to it: a device's history is read from the file alone,
// where its detail route asks the device.
#include <gtest/gtest.h>

#include <string>

#include "api/routes.hpp"
#include "simulated_record.hpp"
#include "simulator.hpp"
#include "site/site.hpp"
#include "unit/app/temp_dir.hpp"
#include "unit/http/test_server.hpp"

namespace tamrix::history {
namespace {

TEST(HistoryOnTheSite, HistoryRouteAsksNoDeviceWhereTheDetailRouteDoes) {
    devsim::Simulator sim;
    sim.start();
    auto address = sim.addOnFreeLoopback({});
    ASSERT_TRUE(address.ok()) << address.error().message();

    tamrix::testing::TempDir dir;
    Site::Options options;
    options.inventory.filePath = (dir.path() / "db.json").string();
    options.scan.addresses = [] { return AddressList{}; };  // no scan ever reaches the device
    Site site(std::move(options));
    const Device record = devsim::simulatedRecord("relay2pm", *address);
    ASSERT_FALSE(site.inventory().DbDeviceUpsert(record));
    site.siteHistory()->flush();
    tamrix::testing::RunningServer server(StartHTTP(site));

    struct Case {
        std::string target;
        bool asksTheDevice;
    };
    const std::string device = "/api/devices/" + record.Id;
    const Case cases[] = {
        {device + "/history", false},
        {device + "/history?days=1&limit=1", false},
        {"/api/events?device=" + record.Id, false},
        {"/api/devices/states", false},
        {device, true},  // the detail route refreshes the device
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::size_t before = sim.connectionsAccepted(*address);
        const http::Response res = tamrix::testing::fetch(server.port(), "GET", c.target);
        EXPECT_EQ(res.result_int(), 200u) << std::string(res.body());
        EXPECT_NE(std::string(res.body()).find(record.Id), std::string::npos) << std::string(res.body());
        const std::size_t made = sim.connectionsAccepted(*address) - before;
        if (c.asksTheDevice)
            EXPECT_GT(made, 0u);
        else
            EXPECT_EQ(made, 0u) << "the route asked the device";
    }
}

}  // namespace
}  // namespace tamrix::history
