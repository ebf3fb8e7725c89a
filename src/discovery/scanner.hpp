#pragma once
// The LAN scanner: probes every host address of the local IPv4 networks for a
// Tamrix device, at most 24 at a time, and upserts every device that answers.
// One scan at a time, and none sooner than 80 s after the previous one ended.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "discovery/address_list.hpp"
#include "discovery/identity_guard.hpp"
#include "discovery/scan_targets.hpp"
#include "inventory/inventory.hpp"
#include "rpc/device_query_client.hpp"

namespace tamrix {

inline constexpr std::chrono::seconds minExecInterval{80};
inline constexpr std::size_t maxConcurrent = 24;

class lanTamrixScanner {
public:
    using Clock = std::chrono::steady_clock;

    // What one probe saw: a device answered, and it was not in the inventory.
    struct ProbeOutcome {
        bool found = false;
        bool isNew = false;
    };
    using ProbeJob = std::function<boost::asio::awaitable<ProbeOutcome>(DeviceQueryClient&, std::string ip)>;

    // What a scan works with. `addresses` (one target) or `targets` (unset:
    // the machine's networks); `job` the probe of one address, run in the
    // window of `client`, or else `probe`, a stand-in run on threads of the
    // scanner's own; and (when unset) the monotonic clock.
    struct Hooks {
        std::function<AddressList()> addresses;
        std::function<void(const std::string& ip)> probe;
        std::function<Clock::time_point()> now;
        std::function<std::vector<ScanTarget>()> targets;
        ProbeJob job;
        DeviceQueryClient* client = nullptr;
        // When the scheduler's next scan is due; none while it is not running.
        std::function<std::optional<std::chrono::system_clock::time_point>()> nextAt;
    };

    // Told when a scan starts probing and when it has probed every address
    // of its list (not when it was cut short). Set before the first scan.
    struct Watchers {
        std::function<void()> started;
        std::function<void(const AddressList&)> completed;
    };
    void watch(Watchers watchers) { watchers_ = std::move(watchers); }

    // How one target of the scan in progress (or the last one) got on.
    struct TargetProgress {
        std::string name;
        std::string label;
        bool attached = false;
        std::uint64_t total = 0;
        std::uint64_t probed = 0;
        std::uint64_t found = 0;
    };
    // The last scan that probed addresses (ended, stopped or cut short).
    struct LastScan {
        std::chrono::nanoseconds duration{0};
        std::uint64_t probed = 0;
        std::uint64_t found = 0;
        std::uint64_t isNew = 0;
        bool stopped = false;
        std::chrono::system_clock::time_point finishedAt;
    };
    // How far the scan in progress (or the last one) got.
    struct Progress {
        bool running = false;
        bool stopping = false;
        std::chrono::system_clock::time_point startedAt;
        std::uint64_t probed = 0;  // addresses whose probe has ended
        std::uint64_t total = 0;   // addresses of the scan
        std::uint64_t found = 0;
        std::uint64_t isNew = 0;
        std::string target;        // the first target not yet probed to its end
        std::optional<double> etaS;
        std::optional<LastScan> last;
        std::optional<std::chrono::system_clock::time_point> nextAt;
        std::vector<TargetProgress> targets;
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

    // A technician's stop: the scan in progress starts no new probe, lets
    // those in flight finish and ends as a completed scan marked stopped.
    // False when no scan runs.
    bool stopScan();

    Progress progress() const;
    std::optional<LastScan> lastScan() const;

private:
    struct Run;
    void probeAll(Run& run);
    std::vector<ScanTarget> currentTargets();

    std::mutex mutex_;                       // held for a whole scan, only ever try-locked
    std::optional<Clock::time_point> lastExecAt_;  // end of the last scan; guarded by mutex_
    Hooks hooks_;
    Watchers watchers_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> userStop_{false};
    std::atomic<std::uint64_t> probed_{0};
    std::atomic<std::uint64_t> total_{0};
    mutable std::mutex lastScanMu_;     // guards the members below
    std::optional<LastScan> lastScan_;
    std::shared_ptr<Run> run_;          // the scan in progress, or the last one
};

// Probes one address (information, configuration, status) and upserts the
// device found there. Once `stopping` says so, the probe asks nothing more
// and stores nothing. The first runs inside a device query job; the second
// waits for it (never on one of the client's threads).
// With a guard, an address it skips is not asked, a new id is stored only
// while the address may add records, and an id whose record's device still
// answers with it at its own address is a conflict that stores nothing.
boost::asio::awaitable<lanTamrixScanner::ProbeOutcome> discoverDevice(DeviceQueryClient& client, Inventory& inventory,
                                                                      std::string ip, std::function<bool()> stopping = {},
                                                                      IdentityGuard* guard = nullptr);
void tamrixDeviceDiscovery(DeviceQueryClient& client, Inventory& inventory, const std::string& ip,
                           std::function<bool()> stopping = {}, IdentityGuard* guard = nullptr);

// Runs a scan and logs its outcome: the body of the "device-scan-lan" job.
std::string cronTaskDeviceScanLan(lanTamrixScanner& scanner);

}  // namespace tamrix
