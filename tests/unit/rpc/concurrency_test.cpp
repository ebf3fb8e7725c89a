// Many tasks call devices at once, as a scan's probes and the refresh
// tasks do: every call succeeds and every attempt has its own id.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "rpc/queries.hpp"
#include "sim_fixture.hpp"

namespace tamrix {
namespace {

class RpcConcurrency : public testing::SimulatorTest {};

TEST_F(RpcConcurrency, ParallelCallsShareNothingButTheIdSource) {
    constexpr int kTasks = 24;
    constexpr int kCallsPerTask = 5;
    std::vector<std::string> fleet;
    for (const char* setup : {"relay2pm", "dimmer+chunked", "ht+trailing", "meter3", "http-404+normal"})
        fleet.push_back(device(setup));

    std::vector<std::string> failures(kTasks);
    std::vector<std::thread> tasks;
    for (int t = 0; t < kTasks; ++t) {
        tasks.emplace_back([&, t] {
            for (int i = 0; i < kCallsPerTask; ++i) {
                const std::string& addr = fleet[(t + i) % fleet.size()];
                auto info = TamrixLanRpcGetDeviceInfo(addr);
                auto status = TamrixLanRpcGetStatus(addr);
                if (!info) failures[t] += info.error().message() + "\n";
                else if (info->IDhex().empty()) failures[t] += "empty id from " + addr + "\n";
                if (!status) failures[t] += status.error().message() + "\n";
            }
        });
    }
    for (auto& t : tasks) t.join();
    for (const auto& f : failures) EXPECT_EQ(f, "");

    std::set<std::string> ids;
    const auto requests = sim.requests();
    const std::regex idField(R"("id":([0-9]+),)");
    for (const auto& r : requests) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.body, m, idField)) << r.body;
        ids.insert(m[1]);
    }
    EXPECT_EQ(ids.size(), requests.size());
    EXPECT_GE(requests.size(), static_cast<std::size_t>(kTasks * kCallsPerTask * 2));
    // Every attempt closes its connection: once the calls are done, the
    // simulator sees them all end. (Its own count of simultaneous connections
    // is no bound on the client: it notices a close only after the client has
    // moved on to its next connection.)
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (sim.openConnections() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(sim.openConnections(), 0);
}

}  // namespace
}  // namespace tamrix
