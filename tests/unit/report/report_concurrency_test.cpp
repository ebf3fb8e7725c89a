// Reports sent at the same time are independent uploads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "https_receiver.hpp"
#include "report/report.hpp"
#include "test_pki.hpp"

namespace tamrix {
namespace {

// Eight threads send five reports each, so 40 bodies must arrive, none mixed with another or lost.
TEST(ReportConcurrency, SimultaneousReportsArriveWhole) {
    testing::TestCa ca("Tamrix Test CA");
    testing::TempFile caFile(ca.certPem());
    testing::HttpsReceiver receiver(ca.issue());
    const ReportEndpoint endpoint{receiver.url("/api/debugs"), {caFile.path()}};

    Device d;
    d.Id = "a1";
    d.TamrixStatus = json::share(json::Value::parse(R"({"uptime":1})"));
    const std::vector<Device> devices(50, d);  // a body of a few kilobytes

    constexpr int kSenders = 8;
    constexpr int kRounds = 5;
    std::vector<std::string> expected;
    for (int t = 0; t < kSenders; ++t)
        for (int r = 0; r < kRounds; ++r) {
            // The configuration is nullptr because d has only a status set.
            std::vector<DebugTable> entries(devices.size(), DebugTable{"a1", "", {nullptr, d.TamrixStatus}});
            // The address is all that tells senders apart. The five rounds of one sender have
            // equal bodies, so the list holds each body five times and a lost or doubled upload
            // still shows.
            for (auto& e : entries) e.Email = "sender" + std::to_string(t) + "@x";
            expected.push_back(encodeDeviceReport(entries));
        }

    std::vector<std::thread> senders;
    std::atomic<int> failures{0};
    for (int t = 0; t < kSenders; ++t)
        senders.emplace_back([&, t] {
            // A result that tests true is an error, so this counts failed uploads.
            for (int r = 0; r < kRounds; ++r)
                if (httpPostDevices(devices, "sender" + std::to_string(t) + "@x", endpoint)) ++failures;
        });
    for (auto& s : senders) s.join();

    EXPECT_EQ(failures.load(), 0);
    std::vector<std::string> got;
    for (const auto& r : receiver.requests()) got.push_back(r.body);
    // Uploads arrive in no fixed order, so both lists are sorted and compared as multisets.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace tamrix
