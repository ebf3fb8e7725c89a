// The interface walk on a real system: addresses listed in interface order,
// an address with a label ("eth0:1") kept with its interface, interfaces
// that are down left out. Runs inside a lab namespace with its own links.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "discovery/networks.hpp"
#include "process/lab.hpp"

namespace tamrix {
namespace {

using process_testing::Lab;
using process_testing::LabTest;

class InterfaceWalk : public LabTest {};

TEST_F(InterfaceWalk, ListsAddressesByInterfaceWithLabelledOnesInPlace) {
    Lab lab;
    for (const std::string name : {"tx0", "tx1", "tx2"})
        lab.ip({"link", "add", name, "type", "veth", "peer", "name", name + "p"});
    lab.ip({"link", "set", "tx0", "up"});
    lab.ip({"link", "set", "tx1", "up"});  // tx2 stays down
    lab.ip({"addr", "add", "10.77.1.1/24", "dev", "tx0"});
    lab.ip({"addr", "add", "10.77.2.1/24", "dev", "tx1"});
    lab.ip({"addr", "add", "10.77.3.1/24", "dev", "tx2"});
    // Added last, yet it belongs with tx0's other address.
    lab.ip({"addr", "add", "10.77.4.1/16", "dev", "tx0", "label", "tx0:1"});

    const auto cidrs = getAllIpv4Cidrs();
    ASSERT_TRUE(cidrs.ok()) << cidrs.error().message();
    std::vector<std::string> ours;
    for (const auto& c : *cidrs)
        if (c.rfind("10.77.", 0) == 0) ours.push_back(c);
    EXPECT_EQ(ours, (std::vector<std::string>{"10.77.1.1/24", "10.77.4.1/16", "10.77.2.1/24"}));
}

}  // namespace
}  // namespace tamrix
