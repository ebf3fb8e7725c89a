// The command table: every command the page sends and the device call it
// becomes, and every refusal, from the shared case table
// (tests/cases/control_command_cases.json).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/command.hpp"

namespace tamrix::control {
namespace {

// Takes request bodies through parseControlRequest and then mapControlCommand, and compares the
// device call or the refusal with what is expected. The table test reads its bodies, its
// expectations and one status shared by its cases from the document loadCases parses, while the
// other two tests carry their bodies in the code. No device or server takes part: checking ends at
// the DeviceCommand value.
json::Value loadCases() {
    std::ifstream in(std::string(TAMRIX_CASES_DIR) + "/control_command_cases.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return json::Value::parse(text.str());
}

TEST(ControlCommand, EveryCaseOfTheTable) {
    const json::Value doc = loadCases();
    const json::SharedObject status = json::share(doc.at("status"));
    // A loop over an empty list would pass without checking anything, so a table of 20 cases or
    // fewer fails here.
    ASSERT_GT(doc.at("cases").size(), 20u);
    for (const auto& c : doc.at("cases")) {
        const std::string name = c.at("name").get<std::string>();
        SCOPED_TRACE(name);
        auto request = parseControlRequest(c.at("body").dump());
        // A refusal by either step lands in the same Result, so a case gives only the error text
        // and not which step refused. The condition also keeps *request from being read after a
        // failed parse.
        Result<DeviceCommand> command = request ? mapControlCommand(*request, status) : Result<DeviceCommand>(request.error());
        if (c.contains("error")) {
            ASSERT_FALSE(command) << "accepted: " << (command ? command->rpcMethod : "");
            EXPECT_NE(command.error().message().find(c.at("error").get<std::string>()), std::string::npos)
                << command.error().message();
            continue;
        }
        ASSERT_TRUE(command) << command.error().message();
        EXPECT_EQ(command->rpcMethod, c.at("rpc_method").get<std::string>());
        // Numbers compare as the device reads them.
        EXPECT_EQ(*json::share(command->rpcParams), *json::share(c.at("rpc_params")));
        EXPECT_EQ(command->component, c.at("body").at("component").get<std::string>());
    }
}

TEST(ControlCommand, RefusesBodiesThatAreNoCommand) {
    for (const std::string& body : std::vector<std::string>{"", "not json", "{\"component\":\"switch:0\",\"method\":\"On\"} trailing",
                                    std::string(kMaxCommandBody + 1, ' ')}) {
        SCOPED_TRACE(body.substr(0, 40));
        EXPECT_FALSE(parseControlRequest(body));
    }
}

TEST(ControlCommand, NeedsAKnownStatus) {
    auto request = parseControlRequest(R"({"component":"switch:0","method":"On"})");
    ASSERT_TRUE(request);
    EXPECT_FALSE(mapControlCommand(*request, nullptr));
    EXPECT_FALSE(mapControlCommand(*request, json::share(json::Value::object())));
    EXPECT_TRUE(mapControlCommand(*request, json::share(json::Value::parse(R"({"switch:0":{}})"))));
}

}  // namespace
}  // namespace tamrix::control
