// Devices behind a password, against simulated devices on loopback that
// check digest answers for real: no credentials (identity only), the right
// password (SHA-256 and MD5, the nonce used again, a stale nonce renewed), a
// wrong one (one answer, no further attempts, not offered again until it
// changes).
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "device_setup.hpp"
#include "rpc/device_credentials.hpp"
#include "rpc/queries.hpp"
#include "unit/rpc/sim_fixture.hpp"

namespace tamrix {
namespace {

class ProtectedDevice : public testing::SimulatorTest {
protected:
    void SetUp() override {
        SimulatorTest::SetUp();
        setDeviceCredentialsLookup([this](std::string_view ip) -> std::optional<DeviceCredentials> {
            std::lock_guard lock(mu);
            const auto it = passwords.find(std::string(ip));
            if (it == passwords.end()) return std::nullopt;
            return DeviceCredentials{"admin", it->second};
        });
    }
    void TearDown() override { setDeviceCredentialsLookup({}); }

    void setPassword(const std::string& ip, std::string password) {
        std::lock_guard lock(mu);
        passwords[ip] = std::move(password);
    }

    // The device's own password: the simulator's rule applied to the id it reports.
    std::string rightPassword(const std::string& ip) {
        auto info = TamrixLanRpcGetDeviceInfo(ip);
        EXPECT_TRUE(info) << info.error().message();
        return devsim::simulatedPassword(info ? info->Id : "");
    }

    std::size_t answersTo(const std::string& ip) {
        std::size_t n = 0;
        for (const auto& r : sim.requests(ip)) n += !r.authorization.empty();
        return n;
    }

    std::mutex mu;
    std::map<std::string, std::string> passwords;
};

TEST_F(ProtectedDevice, WithoutCredentialsOnlyTheIdentityIsRead) {
    const std::string ip = device("relay2pm+password");
    EXPECT_TRUE(TamrixLanRpcGetDeviceInfo(ip));
    const auto status = TamrixLanRpcGetStatus(ip);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "error calling Tamrix.GetStatus: device returned non-200 status: 401");
    EXPECT_EQ(answersTo(ip), 0u);
}

TEST_F(ProtectedDevice, TheRightPasswordOpensStatusAndConfigurationWithBothAlgorithms) {
    for (const char* setup : {"relay2pm+password", "dimmer+password-md5"}) {
        SCOPED_TRACE(setup);
        const std::string ip = device(setup);
        setPassword(ip, rightPassword(ip));
        const auto status = TamrixLanRpcGetStatus(ip);
        ASSERT_TRUE(status) << status.error().message();
        EXPECT_TRUE((*status)->contains("sys"));
        // The nonce is used again: the next queries are answered at the first request.
        const std::size_t before = sim.requests(ip).size();
        ASSERT_TRUE(TamrixLanRpcGetConfig(ip));
        ASSERT_TRUE(TamrixLanRpcGetStatus(ip));
        EXPECT_EQ(sim.requests(ip).size(), before + 2);
        const auto records = sim.requests(ip);
        EXPECT_NE(records.back().authorization.find("nc=00000003"), std::string::npos) << records.back().authorization;

        // A used-up nonce: the device says stale, the client answers the new one.
        sim.expireNonce(ip);
        const std::size_t beforeStale = sim.requests(ip).size();
        ASSERT_TRUE(TamrixLanRpcGetStatus(ip));
        EXPECT_EQ(sim.requests(ip).size(), beforeStale + 2);
        EXPECT_NE(sim.requests(ip).back().authorization.find("nc=00000001"), std::string::npos);
    }
}

TEST_F(ProtectedDevice, AWrongPasswordIsTriedOnceAndNotAgainUntilItChanges) {
    const std::string ip = device("cover+password");
    setPassword(ip, "not-the-password");
    const auto status = TamrixLanRpcGetStatus(ip);
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().message().find("refused the password"), std::string::npos) << status.error().message();
    EXPECT_EQ(status.error().message().find("401"), std::string::npos) << status.error().message();
    // One request, one answer to its challenge, and no further attempts.
    EXPECT_EQ(sim.requests(ip).size(), 2u);
    EXPECT_EQ(answersTo(ip), 1u);

    // Not offered again: the device only sees the unanswered request.
    ASSERT_FALSE(TamrixLanRpcGetConfig(ip));
    EXPECT_EQ(sim.requests(ip).size(), 3u);
    EXPECT_EQ(answersTo(ip), 1u);

    setPassword(ip, rightPassword(ip));
    EXPECT_TRUE(TamrixLanRpcGetStatus(ip));
}

}  // namespace
}  // namespace tamrix
