// Figures for the LAN scan, printed, never asserted:
//   tamrix-scan-bench memory CIDR   resident memory of the host address list of one network
//   tamrix-scan-bench scan          one full scan of this machine's networks, with the peak
//                                   number of probes in flight; refuses to run outside a
//                                   namespace made by tests/lab/netns-lab
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "discovery/networks.hpp"
#include "discovery/scanner.hpp"
#include "inventory/inventory.hpp"
#include "rpc/rpc.hpp"

namespace {

using namespace tamrix;

// Offers two separate measurements, chosen by the first argument. One builds the address list of a
// network and compares resident memory and time around it; the other runs the real scanner with a
// probe callback that counts itself in and out, then sets the elapsed time beside a computed upper
// bound. A finished measurement returns 0, while wrong arguments or a refused scan return 2.
// Resident memory reads as -1 where /proc has no VmRSS line.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

int memory(const std::string& cidr) {
    const long before = residentKiB();
    const auto t0 = std::chrono::steady_clock::now();
    const AddressList list = CIDRsToIPs(std::vector<std::string>{cidr});
    const auto t1 = std::chrono::steady_clock::now();
    // Read while the list is alive and before any text is made, so the difference reflects the
    // list alone.
    const long after = residentKiB();

    // Texts are made on demand; walking them all shows what that costs.
    std::size_t chars = 0;
    for (std::uint32_t a : list) chars += ipv4Text(a).size();
    const auto t2 = std::chrono::steady_clock::now();

    using ms = std::chrono::duration<double, std::milli>;
    std::printf("CIDRsToIPs(%s): %llu addresses in %zu range(s)\n", cidr.c_str(),
                static_cast<unsigned long long>(list.size()), list.ranges().size());
    std::printf("  resident memory: %ld KiB before, %ld KiB after (+%ld KiB); list object %zu bytes + ranges\n", before,
                after, after - before, sizeof list);
    std::printf("  build %.3f ms; producing every address text on demand %.1f ms (%zu chars)\n",
                ms(t1 - t0).count(), ms(t2 - t1).count(), chars);
    // Counts only the string objects, not heap memory: at 32 bytes each, 65,536 addresses would
    // take 2.0 MiB.
    std::printf("  for comparison, one std::string per address would hold %.1f MiB\n",
                static_cast<double>(list.size()) * sizeof(std::string) / (1024.0 * 1024.0));
    return 0;
}

int scan() {
    if (!std::getenv("NETNS_LAB_NAME")) {
        std::fprintf(stderr, "refusing to scan: run me through tests/lab/netns-lab\n");
        return 2;
    }
    // Built once, before the clock starts; the scanner gets this same list, so the bound below is
    // worked out from the addresses it was given.
    const AddressList list = CIDRsToIPs();
    Inventory inventory({"/nonexistent/db.json"});
    DeviceQueryClient client;
    std::atomic<int> inFlight{0}, peak{0};
    lanTamrixScanner scanner({[&] { return list; },
                              [&](const std::string& ip) {
                                  const int now = ++inFlight;
                                  // Raises the peak without a lock. A failed exchange reloads
                                  // seen: if probes hold 6 and 7 and 7 is stored first, the other
                                  // sees 7 and stops, so the peak never falls.
                                  for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
                                  }
                                  tamrixDeviceDiscovery(client, inventory, ip);
                                  --inFlight;
                              },
                              {}, {}, {}, nullptr, {}});
    const auto t0 = std::chrono::steady_clock::now();
    const std::string result = scanner.Scan();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    // The longest one address should take: each attempt runs to its deadline and is followed by a
    // pause, the last one included.
    const double perAddress =
        kRpcAttempts * std::chrono::duration<double>(kRpcAttemptDeadline + kRpcRetryPause).count();
    // Rounds up, since a part-filled round still takes a full wait: 254 addresses at a limit of
    // 100 would make 3 rounds.
    const auto rounds = static_cast<long long>(std::ceil(static_cast<double>(list.size()) / maxConcurrent));
    std::printf("scanned %llu addresses: %s\n", static_cast<unsigned long long>(list.size()), result.c_str());
    std::printf("  elapsed %.2f s; bound %lld rounds x %.2f s = %.1f s\n", elapsed, rounds, perAddress,
                static_cast<double>(rounds) * perAddress);
    std::printf("  peak probes in flight: %d (limit %zu)\n", peak.load(), maxConcurrent);
    std::printf("  devices found: %zu\n", inventory.DbDeviceAll().size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "memory" && argc == 3) return memory(argv[2]);
    if (what == "scan" && argc == 2) return scan();
    std::fprintf(stderr, "usage: %s memory CIDR | %s scan\n", argv[0], argv[0]);
    return 2;
}
