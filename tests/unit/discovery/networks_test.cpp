// Host address lists of local networks: the CIDR walk, the interface
// selection, and the compact list that holds the result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/networks.hpp"
#include "log_capture.hpp"

namespace tamrix {
namespace {

// Both ends are included: range("192.168.1.", 1, 254) gives 254 texts.
std::vector<std::string> range(const std::string& prefix, int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct WalkCase {
    const char* name;
    std::vector<std::string> cidrs;
    std::vector<std::string> expected;
};

TEST(CidrsToIps, ListsEveryHostAddressOfEachNetworkInOrder) {
    const WalkCase cases[] = {
        {"slash24 includes the host's own address", {"192.168.1.23/24"}, range("192.168.1.", 1, 254)},
        {"slash23 crosses the byte boundary", {"172.16.0.1/23"},
         concat(range("172.16.0.", 1, 255), range("172.16.1.", 0, 254))},
        {"slash30 has two hosts", {"10.0.0.5/30"}, {"10.0.0.5", "10.0.0.6"}},
        {"slash31 has none", {"10.0.0.5/31"}, {}},
        {"slash32 has none", {"10.0.0.5/32"}, {}},
        {"texts are trimmed", {"  \t10.0.0.5/30\n"}, {"10.0.0.5", "10.0.0.6"}},
        {"a network listed twice gives its addresses twice", {"10.0.0.1/30", "10.0.0.2/30"},
         {"10.0.0.1", "10.0.0.2", "10.0.0.1", "10.0.0.2"}},
        {"networks keep the order given", {"10.9.0.1/30", "10.1.0.1/30"},
         {"10.9.0.1", "10.9.0.2", "10.1.0.1", "10.1.0.2"}},
        {"the top of the address space", {"255.255.255.1/30"}, {"255.255.255.1", "255.255.255.2"}},
        {"no networks", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CIDRsToIPs(c.cidrs).texts(), c.expected) << c.name;
    }
}

TEST(CidrsToIps, SkipsATextThatDoesNotParseAndLogsIt) {
    // Outer blanks are trimmed, as the test above shows, but a blank before the slash is an error.
    // So are leading zeros, in the address as well as in the prefix, and IPv6 networks.
    const std::vector<std::string> bad = {
        "", "10.0.0.1", "10.0.0.1/", "10.0.0.1/33", "10.0.0.256/24", "10.0.0/24", "10.0.0.1.1/24",
        "010.0.0.1/24", "10.0.0.1/024", "10.0.0.1/24x", "10.0.0.1 /24", "fe80::1/64", "a.b.c.d/8", "10.0.0.1/-1",
    };
    for (const auto& text : bad) {
        // A new capture for each text keeps the count of one line below about that text alone.
        LogCapture log;
        // The good network after the bad one must still be listed: one unreadable text does not
        // end the walk.
        EXPECT_TRUE(CIDRsToIPs({text, "10.0.0.5/30"}).texts() == (std::vector<std::string>{"10.0.0.5", "10.0.0.6"}))
            << text;
        ASSERT_EQ(log.lines().size(), 1u) << text;
        EXPECT_TRUE(log.has("ERROR failed to parse CIDR cidr=")) << log.lines()[0];
        EXPECT_TRUE(log.has("error=\"invalid CIDR address: ")) << log.lines()[0];
    }
}

TEST(CidrsToIps, NarrowsNetworksWiderThanSlash8ToTheirSlash8) {
    for (const char* cidr : {"10.1.2.3/0", "10.1.2.3/7"}) {
        LogCapture log;
        const AddressList list = CIDRsToIPs({cidr});
        ASSERT_EQ(list.ranges().size(), 1u) << cidr;
        EXPECT_EQ(ipv4Text(list.ranges()[0].first), "10.0.0.1") << cidr;
        EXPECT_EQ(ipv4Text(list.ranges()[0].last), "10.255.255.254") << cidr;
        EXPECT_EQ(list.size(), 16'777'214u) << cidr;
        EXPECT_TRUE(log.has("WARN network wider than /8")) << cidr;
    }
}

TEST(CidrsToIps, HoldsLargeNetworksAsRanges) {
    const AddressList list = CIDRsToIPs({"10.20.30.40/8", "192.168.7.9/16"});
    EXPECT_EQ(list.ranges().size(), 2u);
    EXPECT_EQ(list.size(), 16'777'214u + 65'534u);
    // Positions map across ranges in list order.
    EXPECT_EQ(list.textAt(0), "10.0.0.1");
    // Positions count from zero, so the first range ends at 16,777,213 and the next position is
    // the first host of the second network.
    EXPECT_EQ(list.textAt(16'777'213), "10.255.255.254");
    EXPECT_EQ(list.textAt(16'777'214), "192.168.0.1");
    EXPECT_EQ(list.textAt(list.size() - 1), "192.168.255.254");
    // Iteration visits the same addresses as positional access.
    std::uint64_t i = 0;
    // Only the /16 is walked, which keeps the loop at 65,534 steps. Its addresses start at
    // position 16,777,214 of the combined list, hence the offset.
    for (std::uint32_t a : CIDRsToIPs({"192.168.7.9/16"})) {
        ASSERT_EQ(ipv4Text(a), list.textAt(16'777'214 + i));
        ++i;
    }
    // Without this count, an iteration that stopped early or visited nothing would pass.
    EXPECT_EQ(i, 65'534u);
}

TEST(LastIp, IsTheBroadcastAddress) {
    const struct { const char* cidr; std::array<std::uint8_t, 4> last; } cases[] = {
        {"192.168.1.23/24", {192, 168, 1, 255}},
        {"172.16.0.1/23", {172, 16, 1, 255}},
        {"10.0.0.5/30", {10, 0, 0, 7}},
        {"10.0.0.5/32", {10, 0, 0, 5}},
        {"10.1.2.3/0", {255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        auto net = parseCidr(c.cidr);
        ASSERT_TRUE(net) << c.cidr;
        EXPECT_EQ(lastIP(*net), c.last) << c.cidr;
    }
}

// ipInc() works in place on addresses of 4 or 16 bytes. A carry moves left past each 255, and the
// highest address wraps round to all zeros.
TEST(IpInc, CarriesIntoEarlierBytes) {
    const struct { std::vector<std::uint8_t> in, out; } cases[] = {
        {{10, 0, 0, 1}, {10, 0, 0, 2}},
        {{172, 16, 0, 255}, {172, 16, 1, 0}},
        {{10, 0, 255, 255}, {10, 1, 0, 0}},
        {{255, 255, 255, 255}, {0, 0, 0, 0}},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 10, 0, 0, 255},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 10, 0, 1, 0}},
    };
    // Each case is copied because the table is const and ipInc() changes its argument.
    for (auto c : cases) {
        ipInc(c.in);
        EXPECT_EQ(c.in, c.out);
    }
}

// ---- selection of the networks from the interfaces --------------------------

platform::InterfaceAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, int prefix) {
    return {{a, b, c, d}, prefix};
}

TEST(Ipv4Cidrs, KeepsUpNonLoopbackIpv4NetworksInInterfaceOrder) {
    using platform::NetworkInterface;
    std::vector<std::uint8_t> mapped(16, 0);
    mapped[10] = mapped[11] = 0xFF;
    mapped[12] = 192; mapped[13] = 168; mapped[14] = 5; mapped[15] = 7;
    // The IPv6 link-local address fe80::1, which must be dropped.
    std::vector<std::uint8_t> v6(16, 0);
    v6[0] = 0xfe; v6[1] = 0x80; v6[15] = 1;

    std::vector<NetworkInterface> itfs = {
        {"lo", true, true, {v4(127, 0, 0, 1, 8), v4(10, 1, 1, 1, 24)}, {}},
        {"eth0", true, false,
         {v4(192, 168, 1, 23, 24), {v6, 64}, v4(127, 1, 2, 3, 8), v4(169, 254, 3, 4, 16), v4(10, 0, 0, 5, 30)}, {}},
        {"down0", false, false, {v4(10, 7, 7, 7, 24)}, {}},
        {"wlan0", true, false, {{mapped, 120}, {{10, 3, 3, 3}, std::nullopt}, v4(169, 253, 0, 1, 16)}, {}},
        {"empty0", true, false, {}, {}},
    };
    auto cidrs = ipv4CidrsOf(itfs);
    ASSERT_TRUE(cidrs);
    EXPECT_EQ(*cidrs, (std::vector<std::string>{"192.168.1.23/24", "10.0.0.5/30", "192.168.5.7/24", "169.253.0.1/16"}));

    // Finding no usable network is a success with an empty list, not an error.
    EXPECT_EQ(ipv4CidrsOf(std::vector<NetworkInterface>{{"lo", true, true, {v4(127, 0, 0, 1, 8)}, {}},
                                                         {"eth0", true, false, {v4(169, 254, 1, 1, 16)}, {}}})
                  ->size(),
              0u);
}

// One unreadable interface that is up fails the whole call, even though eth0 before it has a good
// address; a partial list is not returned.
TEST(Ipv4Cidrs, FailsWholeWhenInterfacesOrTheirAddressesCannotBeRead) {
    using platform::NetworkInterface;
    const Result<std::vector<NetworkInterface>> listFailed = Error("operation not permitted");
    auto r = ipv4CidrsOf(listFailed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "list interfaces failed: operation not permitted");
    ASSERT_NE(r.error().cause(), nullptr);

    std::vector<NetworkInterface> itfs = {
        {"eth0", true, false, {v4(192, 168, 1, 23, 24)}, {}},
        {"eth1", true, false, {}, Error("no such device")},
    };
    r = ipv4CidrsOf(itfs);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "get eth1 addr failed: no such device");

    // A down interface is skipped before its addresses are looked at.
    itfs[1].up = false;
    EXPECT_TRUE(ipv4CidrsOf(itfs));
}

TEST(ListInterfaces, ReportsTheLoopbackInterfaceWithItsPrefix) {
    // Reads the local configuration only; nothing is sent.
    auto itfs = platform::listInterfaces();
    ASSERT_TRUE(itfs) << itfs.error().message();
    // The checks in the loop run only on a match, so the flag makes the test fail if the address
    // is never listed.
    bool found = false;
    for (const auto& i : *itfs) {
        for (const auto& a : i.addresses) {
            if (a.bytes == std::vector<std::uint8_t>{127, 0, 0, 1}) {
                found = true;
                EXPECT_TRUE(i.up);
                EXPECT_TRUE(i.loopback);
                EXPECT_EQ(a.prefixLength, 8);
            }
        }
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace tamrix
