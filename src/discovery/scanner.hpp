#pragma once
// The LAN scanner: probes every host address of the local IPv4 networks for a
// Tamrix device, at most 24 at a time, and upserts every device that answers.
// One scan at a time, and none sooner than 80 s after the previous one ended.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "discovery/address_list.hpp"
#include "discovery/identity_guard.hpp"
#include "inventory/inventory.hpp"
#include "rpc/device_query_client.hpp"

namespace tamrix {

inline constexpr std::chrono::seconds minExecInterval{80};
inline constexpr std::size_t maxConcurrent = 24;

class lanTamrixScanner {
public:
    using Clock = std::chrono::steady_clock;

    // What a scan works with: the probe of one address, and (when unset) the
    // machine's networks and the monotonic clock.
    struct Hooks {
        std::function<AddressList()> addresses;
        std::function<void(const std::string& ip)> probe;
        std::function<Clock::time_point()> now;
    };

    // Told when a scan starts probing and when it has probed every address
    // of its list (not when it was cut short). Set before the first scan.
    struct Watchers {
        std::function<void()> started;
        std::function<void(const AddressList&)> completed;
    };
    void watch(Watchers watchers) { watchers_ = std::move(watchers); }

    // How far the scan in progress (or the last one) got.
    struct Progress {
        bool running = false;
        std::uint64_t probed = 0;  // addresses whose probe has ended
        std::uint64_t total = 0;   // addresses of the scan
    };

    explicit lanTamrixScanner(Hooks hooks);
    lanTamrixScanner(const lanTamrixScanner&) = delete;
    lanTamrixScanner& operator=(const lanTamrixScanner&) = delete;

    // Runs one whole scan on the calling thread and returns the text to show:
    // "scan already in progress", "scan too frequent, please wait",
    // "scan completed cost: <duration>", or once stopping was asked for,
    // "scan cut short cost: <duration>".
    std::string Scan();

    // The program is stopping: a scan in progress starts no new probe and
    // returns once the probes in flight have ended; no scan starts again.
    void requestStop();
    bool stopRequested() const { return stopping_.load(); }

    Progress progress() const;

    // The last scan that probed addresses (ended or cut short): how long it
    // took and how many addresses it probed; none before the first.
    struct LastScan {
        std::chrono::nanoseconds duration{0};
        std::uint64_t probed = 0;
    };
    std::optional<LastScan> lastScan() const;

private:
    void probeAll(const AddressList& list);

    std::mutex mutex_;                       // held for a whole scan, only ever try-locked
    std::optional<Clock::time_point> lastExecAt_;  // end of the last scan; guarded by mutex_
    Hooks hooks_;
    Watchers watchers_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> probed_{0};
    std::atomic<std::uint64_t> total_{0};
    mutable std::mutex lastScanMu_;
    std::optional<LastScan> lastScan_;  // guarded by lastScanMu_
};

// Probes one address (information, configuration, status) and upserts the
// device found there. Once `stopping` says so, the probe asks nothing more
// and stores nothing. The first runs inside a device query job; the second
// waits for it (never on one of the client's threads).
// With a guard, an address it skips is not asked, a new id is stored only
// while the address may add records, and an id whose record's device still
// answers with it at its own address is a conflict that stores nothing.
boost::asio::awaitable<void> discoverDevice(DeviceQueryClient& client, Inventory& inventory, std::string ip,
                                            std::function<bool()> stopping = {}, IdentityGuard* guard = nullptr);
void tamrixDeviceDiscovery(DeviceQueryClient& client, Inventory& inventory, const std::string& ip,
                           std::function<bool()> stopping = {}, IdentityGuard* guard = nullptr);

// Runs a scan and logs its outcome: the body of the "device-scan-lan" job.
std::string cronTaskDeviceScanLan(lanTamrixScanner& scanner);

}  // namespace tamrix
