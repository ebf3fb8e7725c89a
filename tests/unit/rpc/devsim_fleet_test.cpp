// The simulated fleet covers every component kind the web UI draws, and
// each address is a distinct device.
#include <gtest/gtest.h>

#include <set>

#include "profiles.hpp"
#include "rpc/queries.hpp"

namespace tamrix {
namespace {

// Builds each simulator profile's status in memory and reduces its keys to component kinds, then
// checks separately that a few addresses give ids that do not collide.
TEST(DevsimFleet, CoversEveryComponentKind) {
    std::set<std::string> kinds;
    std::set<std::string> inputTypes;
    for (const auto& p : devsim::profiles()) {
        const nlohmann::json status = devsim::DeviceModel(p.name, "10.250.0.2").status();
        for (const auto& [key, value] : status.items()) {
            // "cover:0" is cut to "cover"; a key without a colon, such as "sys", stays whole
            // because substr accepts npos as its length.
            kinds.insert(key.substr(0, key.find(':')));
            if (key.starts_with("input:")) inputTypes.insert(value.value("type", ""));
        }
    }
    for (const char* kind : {"switch", "light", "rgbw", "cover", "em", "emdata", "em1", "em1data", "temperature",
                             "humidity", "input", "wifi", "sys", "cloud", "mqtt", "ws", "matter"})
        EXPECT_TRUE(kinds.count(kind)) << kind;
    // Equality also rejects extra types, and an input lacking "type" would add "" and fail here.
    EXPECT_EQ(inputTypes, (std::set<std::string>{"switch", "button", "analog", "count"}));
}

TEST(DevsimFleet, EachAddressIsADistinctDevice) {
    std::set<std::string> ids;
    for (const char* address : {"10.250.0.2", "10.250.0.3", "127.100.3.4"}) {
        const devsim::DeviceModel model("relay2pm", address);
        // The second member is false when an earlier address already produced this hex id.
        EXPECT_TRUE(ids.insert(ExtractHexID(model.id())).second) << model.id();
        EXPECT_EQ(model.info()["id"], model.id());
    }
}

}  // namespace
}  // namespace tamrix
