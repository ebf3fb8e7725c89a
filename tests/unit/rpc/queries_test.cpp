// The three device queries against simulated devices: decoding of the
// identity record, the free-form objects, and what each failure returns.
#include <gtest/gtest.h>

#include "profiles.hpp"
#include "rpc/queries.hpp"
#include "rpc/rpc.hpp"
#include "sim_fixture.hpp"

namespace tamrix {
namespace {

class DeviceQueries : public testing::SimulatorTest {};

std::string lowerAscii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Every field of the record comes from its own member of the reply.
TEST_F(DeviceQueries, InformationFillsEveryField) {
    for (const char* profile : {"dimmer", "relay2pm", "ht"}) {
        const std::string addr = device(profile);
        const json::Value sent = devsim::DeviceModel(profile, addr).info();
        auto info = TamrixLanRpcGetDeviceInfo(addr);
        ASSERT_TRUE(info) << profile << ": " << info.error().message();
        auto text = [&](const char* key) { return sent[key].is_string() ? sent[key].get<std::string>() : ""; };
        EXPECT_EQ(info->App, text("app"));
        EXPECT_EQ(info->AuthDomain, text("auth_domain"));  // null in some profiles: stays empty
        EXPECT_EQ(info->AuthEn, sent["auth_en"].get<bool>());
        EXPECT_FALSE(info->EnhancedSecurity);
        EXPECT_EQ(info->FwId, text("fw_id"));
        EXPECT_EQ(info->Gen, sent["gen"].get<std::int64_t>());
        EXPECT_EQ(info->Id, text("id"));
        EXPECT_EQ(info->Mac, text("mac"));
        EXPECT_EQ(info->Matter, sent.value("matter", false));
        EXPECT_EQ(info->Model, text("model"));
        EXPECT_EQ(info->Name, text("name"));
        EXPECT_EQ(info->Slot, sent["slot"].get<std::int64_t>());
        EXPECT_EQ(info->Ver, text("ver"));
        EXPECT_EQ(info->Provision, text("provision"));
        // The device id is the lower-case MAC, whatever case the device uses.
        EXPECT_EQ(info->IDhex(), lowerAscii(text("mac"))) << profile;
    }
}

TEST_F(DeviceQueries, StatusAndConfigurationAreKeptAsSent) {
    const std::string addr = device("cover");
    const devsim::DeviceModel model("cover", addr);
    auto config = TamrixLanRpcGetConfig(addr);
    ASSERT_TRUE(config) << config.error().message();
    ASSERT_TRUE(*config);
    EXPECT_EQ(**config, *json::share(model.config()));

    auto status = TamrixLanRpcGetStatus(addr);
    ASSERT_TRUE(status) << status.error().message();
    ASSERT_TRUE(*status);
    EXPECT_EQ((**status)["cover:0"], (*json::share(model.status()))["cover:0"]);
    EXPECT_TRUE((**status)["sys"]["uptime"].is_number_float());
}

// A JSON-RPC error reply is a success: an empty object, an all-zero record.
TEST_F(DeviceQueries, RpcErrorReplyGivesEmptyValues) {
    const std::string addr = device("rpc-error");
    auto status = TamrixLanRpcGetStatus(addr);
    ASSERT_TRUE(status) << status.error().message();
    ASSERT_TRUE(*status);
    EXPECT_EQ(**status, json::Value::object());

    auto info = TamrixLanRpcGetDeviceInfo(addr);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->Id, "");
    EXPECT_EQ(info->Gen, 0);
    EXPECT_FALSE(info->AuthEn);
    EXPECT_EQ(requestsTo(addr), 2u);
}

// Any HTTP server answering {} looks like a device without an id, which the
// inventory then refuses.
TEST_F(DeviceQueries, ServerAnsweringEmptyObjectHasEmptyId) {
    const std::string addr = device("not-a-device");
    auto info = TamrixLanRpcGetDeviceInfo(addr);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->IDhex(), "");
}

TEST_F(DeviceQueries, GenAsTextFailsAfterFourAttempts) {
    const std::string addr = device("wrong-types");
    auto info = TamrixLanRpcGetDeviceInfo(addr);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(),
              "error calling Tamrix.GetDeviceInfo: error decoding response from device: "
              "json: cannot unmarshal string into field \"gen\" of type int64");
    EXPECT_EQ(requestsTo(addr), 4u);
}

// All attempts decode into one record: members of a failed attempt stay
// when a later attempt succeeds without carrying them.
TEST_F(DeviceQueries, MembersOfAFailedAttemptStay) {
    const std::string addr = device("relay2pm+wrong-types+rpc-error");
    auto info = TamrixLanRpcGetDeviceInfo(addr);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(requestsTo(addr), 2u);
    EXPECT_EQ(info->Id, devsim::DeviceModel("relay2pm", addr).id());
    EXPECT_EQ(info->Model, "TRX-R2PM-EU");
    EXPECT_EQ(info->Gen, 0);  // the text was refused, the error reply set nothing
}

TEST_F(DeviceQueries, FailuresWrapTheTransportError) {
    const std::string addr = device("http-401");
    auto info = TamrixLanRpcGetDeviceInfo(addr);
    auto status = TamrixLanRpcGetStatus(addr);
    auto config = TamrixLanRpcGetConfig(addr);
    ASSERT_FALSE(info);
    ASSERT_FALSE(status);
    ASSERT_FALSE(config);
    EXPECT_EQ(info.error().message(), "error calling Tamrix.GetDeviceInfo: device returned non-200 status: 401");
    EXPECT_EQ(status.error().message(), "error calling Tamrix.GetStatus: device returned non-200 status: 401");
    EXPECT_EQ(config.error().message(), "error calling Tamrix.GetConfig: device returned non-200 status: 401");
    ASSERT_NE(status.error().cause(), nullptr);
    EXPECT_EQ(status.error().cause()->message(), "device returned non-200 status: 401");
    EXPECT_EQ(requestsTo(addr), 12u);
}

}  // namespace
}  // namespace tamrix
