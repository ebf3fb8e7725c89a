// Extra scan ranges read from the shared table of cases, and what a scan
// covers: attached networks (excluded, too wide) and ranges, each address
// in one target only.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "discovery/address_list.hpp"
#include "discovery/scan_range.hpp"
#include "discovery/scan_targets.hpp"
#include "json/json.hpp"

namespace tamrix {
namespace {

// Binary mode hands the parser the bytes as they are on disk. TAMRIX_CASES_DIR has to come from
// the build as a string.
json::Value readCases() {
    std::ifstream in(std::string(TAMRIX_CASES_DIR) + "/scan_range_cases.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return json::Value::parse(text.str());
}

TEST(ScanRange, ReadsEveryCaseOfTheTable) {
    // Copied out of the temporary document, so the loop does not walk a destroyed object. An empty
    // list has to fail, since the loop would then pass without checking anything.
    const json::Value cases = readCases()["cases"];
    ASSERT_FALSE(cases.empty());
    for (const json::Value& c : cases) {
        const std::string text = c["range"].get<std::string>();
        SCOPED_TRACE(text);
        auto r = parseScanRange(text);
        // A case holds either the exact error text or the first address, the last one and the
        // count. The range may be read only after ASSERT_TRUE.
        if (c.contains("error")) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), c["error"].get<std::string>());
        } else {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(ipv4Text(r->first), c["first"].get<std::string>());
            EXPECT_EQ(ipv4Text(r->last), c["last"].get<std::string>());
            EXPECT_EQ(r->size(), c["addresses"].get<std::uint64_t>());
        }
    }
}

TEST(ScanRange, LongestScanIsRoundsOf24SilentAddresses) {
    // Rounds are counted up: 24 addresses fill one, while 254 need 11, since ten rounds cover 240
    // and the last 14 still cost a full one.
    EXPECT_DOUBLE_EQ(longestScanSeconds(0), 0.0);
    EXPECT_DOUBLE_EQ(longestScanSeconds(24), kSilentAddressCostS);
    EXPECT_DOUBLE_EQ(longestScanSeconds(254), 11 * kSilentAddressCostS);
}

platform::NetworkInterface itf(std::string name, std::vector<std::uint8_t> ip, int prefix) {
    platform::NetworkInterface i;
    i.name = std::move(name);
    i.up = true;
    i.addresses.push_back({std::move(ip), prefix});
    return i;
}

TEST(ScanTargets, NetworksAreListedWithTheirCostAndWideOnesLeftOut) {
    auto nets = attachedNetworksOf(std::vector<platform::NetworkInterface>{
        itf("eth0", {192, 168, 1, 23}, 24), itf("vpn0", {10, 8, 0, 2}, 16), itf("big0", {10, 64, 0, 1}, 10)});
    // The counts leave out a network's first and last address: 256 - 2 = 254 for the /24, 65534
    // for the /16, 4194302 for the /10. Only the /10 is marked wide.
    ASSERT_TRUE(nets);
    ASSERT_EQ(nets->size(), 3u);
    EXPECT_EQ((*nets)[0].interface, "eth0");
    EXPECT_EQ((*nets)[0].cidr, "192.168.1.23/24");
    EXPECT_EQ((*nets)[0].addresses, 254u);
    EXPECT_FALSE((*nets)[1].wide);
    EXPECT_EQ((*nets)[1].addresses, 65534u);
    EXPECT_TRUE((*nets)[2].wide);
    EXPECT_EQ((*nets)[2].addresses, 4194302u);

    settings::ScanSettings scan;
    // The same form as the listed cidr, with the adapter's own address in it.
    scan.excludedNetworks = {"10.8.0.2/16"};
    // Overlaps the attached /24 in part, and names part of the wide network.
    scan.ranges = {{"192.168.1.200-192.168.2.10", "annex", true}, {"10.64.1.0/24", "plant", true},
                   {"10.30.0.0/24", "off", false}};
    // Left are eth0's network, annex and plant. The excluded /16, the wide /10 and the range
    // switched off give no target, yet plant counts although it lies inside the wide network.
    const auto targets = scanTargets(*nets, scan);
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0].name, "192.168.1.23/24");
    EXPECT_EQ(targets[0].addresses.size(), 254u);
    EXPECT_EQ(targets[1].label, "annex");
    // listed counts the range before the overlap goes: 56 addresses from .200 to .255 and 11 from
    // .0 to .10.
    EXPECT_EQ(targets[1].listed, 67u);
    // 192.168.1.255 and 192.168.2.0-10: the attached network probes the rest.
    EXPECT_EQ(targets[1].addresses.texts().front(), "192.168.1.255");
    EXPECT_EQ(targets[1].addresses.size(), 12u);
    EXPECT_EQ(targets[2].addresses.size(), 254u);
}

TEST(ScanTargets, WithoutSettingsTheyAreTheNetworksAddresses) {
    auto nets = attachedNetworksOf(std::vector<platform::NetworkInterface>{itf("eth0", {172, 16, 0, 1}, 23),
                                                                          itf("eth1", {172, 16, 1, 9}, 23)});
    ASSERT_TRUE(nets);
    const auto targets = scanTargets(*nets, {});
    ASSERT_EQ(targets.size(), 2u);
    // A /23 spans 512 addresses, 510 without the first and last.
    EXPECT_EQ(targets[0].addresses.size(), 510u);
    EXPECT_EQ(targets[0].addresses.texts().front(), "172.16.0.1");
    EXPECT_EQ(targets[0].addresses.texts().back(), "172.16.1.254");
    // The second adapter on the same network: each address is probed once.
    EXPECT_EQ(targets[1].addresses.size(), 0u);
}

}  // namespace
}  // namespace tamrix
