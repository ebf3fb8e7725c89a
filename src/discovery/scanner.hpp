#pragma once
// The LAN scanner: probes every host address of the local IPv4 networks for a
// Tamrix device, at most 24 at a time, and upserts every device that answers.
// One scan at a time, and none sooner than 80 s after the previous one ended.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "discovery/address_list.hpp"

namespace tamrix {

inline constexpr std::chrono::seconds minExecInterval{80};
inline constexpr std::size_t maxConcurrent = 24;

class lanTamrixScanner {
public:
    using Clock = std::chrono::steady_clock;

    // What a scan works with; the defaults are the machine's networks, the
    // real device probe and the monotonic clock. Tests replace them.
    struct Hooks {
        std::function<AddressList()> addresses;
        std::function<void(const std::string& ip)> probe;
        std::function<Clock::time_point()> now;
    };

    lanTamrixScanner();
    explicit lanTamrixScanner(Hooks hooks);
    lanTamrixScanner(const lanTamrixScanner&) = delete;
    lanTamrixScanner& operator=(const lanTamrixScanner&) = delete;

    // Runs one whole scan on the calling thread and returns the text to show:
    // "scan already in progress", "scan too frequent, please wait" or
    // "scan completed cost: <duration>".
    std::string Scan();

private:
    friend void scanner_testing_replaceHooks(lanTamrixScanner&, Hooks);
    void probeAll(const AddressList& list);

    std::mutex mutex_;                       // held for a whole scan, only ever try-locked
    std::optional<Clock::time_point> lastExecAt_;  // end of the last scan; guarded by mutex_
    Hooks hooks_;
};

// The process-wide scanner.
lanTamrixScanner& LanTamrixScanner();

// Probes one address (information, configuration, status) and upserts the
// device found there.
void tamrixDeviceDiscovery(const std::string& ip);

// Starts the first scan on a background thread and returns the body of the
// "device-scan-lan" job.
std::function<void()> cronTaskDeviceScanLanFn();

namespace scanner_testing {
// Points the process-wide scanner at the given hooks (unset ones keep their
// defaults) and forgets its last scan, so that tests never probe the
// machine's own networks. Waits for a scan in progress.
void setSharedScannerHooks(lanTamrixScanner::Hooks hooks);
}  // namespace scanner_testing

}  // namespace tamrix
