#include "discovery/scanner.hpp"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "common/duration_text.hpp"
#include "common/timestamp.hpp"
#include "discovery/networks.hpp"
#include "inventory/inventory.hpp"
#include "log/log.hpp"
#include "rpc/queries.hpp"

namespace tamrix {
namespace {

lanTamrixScanner::Hooks withDefaults(lanTamrixScanner::Hooks h) {
    if (!h.addresses) h.addresses = [] { return CIDRsToIPs(); };
    if (!h.now) h.now = [] { return lanTamrixScanner::Clock::now(); };
    if (!h.probe) h.probe = [](const std::string&) {};  // a scanner without a probe finds nothing
    return h;
}

// A fault escaping one probe must not end the process nor the other probes.
void runProbe(const std::function<void(const std::string&)>& probe, const std::string& ip) {
    try {
        probe(ip);
    } catch (const std::exception& e) {
        log::error("device probe failed", {{"ip", ip}, {"error", e.what()}});
    } catch (...) {
        log::error("device probe failed", {{"ip", ip}, {"error", "unknown fault"}});
    }
}

}  // namespace

std::string cronTaskDeviceScanLan(lanTamrixScanner& scanner) {
    std::string message = scanner.Scan();
    log::info("cronTaskDeviceScanLan completed", {{"message", message}});
    return message;
}

lanTamrixScanner::lanTamrixScanner(Hooks hooks) : hooks_(withDefaults(std::move(hooks))) {}

void lanTamrixScanner::requestStop() { stopping_ = true; }

lanTamrixScanner::Progress lanTamrixScanner::progress() const {
    Progress p;
    p.running = running_.load();
    p.probed = probed_.load();
    p.total = total_.load();
    return p;
}

std::optional<lanTamrixScanner::LastScan> lanTamrixScanner::lastScan() const {
    std::lock_guard lock(lastScanMu_);
    return lastScan_;
}

std::string lanTamrixScanner::Scan() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return "scan already in progress";

    const auto start = hooks_.now();
    if (stopping_) return "scan cut short cost: " + durationText(hooks_.now() - start);
    if (lastExecAt_ && start - *lastExecAt_ < minExecInterval) return "scan too frequent, please wait";

    const AddressList list = hooks_.addresses();
    probed_ = 0;
    total_ = list.size();
    running_ = true;
    if (watchers_.started) watchers_.started();
    probeAll(list);
    running_ = false;

    const auto end = hooks_.now();
    lastExecAt_ = end;
    {
        std::lock_guard last(lastScanMu_);
        lastScan_ = LastScan{std::chrono::duration_cast<std::chrono::nanoseconds>(end - start), probed_.load()};
    }
    if (stopping_ && probed_.load() < list.size()) {
        log::info("scan cut short", {{"probed", static_cast<std::int64_t>(probed_.load())},
                                     {"addresses", static_cast<std::int64_t>(list.size())}});
        return "scan cut short cost: " + durationText(end - start);
    }
    if (watchers_.completed) watchers_.completed(list);
    log::debug("lan tamrix scan completed");
    return "scan completed cost: " + durationText(end - start);
}

// A pool of up to maxConcurrent threads, each taking the next address in
// list order until none is left: at most maxConcurrent probes are in flight,
// and the scan goes on only when every probe has ended (every thread joined).
void lanTamrixScanner::probeAll(const AddressList& list) {
    if (list.empty()) return;
    std::atomic<std::uint64_t> next{0};
    auto work = [&] {
        for (std::uint64_t i = next.fetch_add(1); i < list.size() && !stopping_; i = next.fetch_add(1)) {
            runProbe(hooks_.probe, list.textAt(i));
            probed_.fetch_add(1);
        }
    };
    const std::size_t wanted = list.size() < maxConcurrent ? static_cast<std::size_t>(list.size()) : maxConcurrent;
    std::vector<std::thread> workers;
    workers.reserve(wanted);
    for (std::size_t k = 0; k < wanted; ++k) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error& e) {
            // Out of threads: scan with the ones we have (or on this one).
            log::error("failed to start probe thread", {{"error", e.what()}});
            break;
        }
    }
    if (workers.empty()) work();
    for (auto& t : workers) t.join();
}

namespace {

// Whether the id the device at ip reported may be stored from here (see
// IdentityGuard): a new id within the address's daily share, or an id whose
// record's device no longer answers with it at the record's address.
boost::asio::awaitable<bool> identityAllowed(DeviceQueryClient& client, Inventory& inventory, const std::string& ip,
                                             const std::string& id, IdentityGuard& guard) {
    const auto record = inventory.DbDeviceFirst(id);
    if (!record) co_return guard.mayAddRecord(ip, id);
    if (record->ScanIp.empty() || record->ScanIp == ip) co_return true;
    // A device that moved no longer answers at its old address; one that
    // answers there with the same id is another device.
    auto there = co_await client.getDeviceInfo(record->ScanIp);
    if (!there || there->IDhex() != id) co_return true;
    guard.conflict(id, record->ScanIp, ip);
    co_return false;
}

}  // namespace

boost::asio::awaitable<void> discoverDevice(DeviceQueryClient& client, Inventory& inventory, std::string ip,
                                            std::function<bool()> stopping, IdentityGuard* guard) {
    if (guard && guard->skipped(ip)) co_return;
    auto info = co_await client.getDeviceInfo(ip);
    if (!info) {
        log::debug("failed to get device info", {{"ip", ip}, {"error", info.error()}});
        co_return;
    }
    if (guard && !co_await identityAllowed(client, inventory, ip, info->IDhex(), *guard)) co_return;
    // A probe cut short stores nothing: an upsert replaces the whole record,
    // and half of what the device would have said is not its state.
    if (stopping && stopping()) co_return;
    auto config = co_await client.getConfig(ip);
    if (!config) log::debug("failed to get device config", {{"ip", ip}, {"error", config.error()}});
    if (stopping && stopping()) co_return;
    auto status = co_await client.getStatus(ip);
    if (!status) log::debug("failed to get device status", {{"ip", ip}, {"error", status.error()}});

    Device d;
    d.Id = info->IDhex();
    d.Model = info->Model;
    d.App = info->App;
    d.Gen = info->Gen;
    d.Provision = info->Provision;
    d.ScanIp = ip;
    d.TamrixStatus = status ? *status : nullptr;
    d.TamrixSetting = config ? *config : nullptr;
    d.UpdatedAt = Timestamp::now();
    d.AuthEnabled = info->AuthEn;
    if (auto err = inventory.DbDeviceUpsert(d)) log::error("failed to upsert device", {{"id", d.Id}, {"error", *err}});
}

void tamrixDeviceDiscovery(DeviceQueryClient& client, Inventory& inventory, const std::string& ip,
                           std::function<bool()> stopping, IdentityGuard* guard) {
    try {
        client.runAndWait([&inventory, ip, stopping, guard](DeviceQueryClient& c) {
            return discoverDevice(c, inventory, ip, stopping, guard);
        });
    } catch (const DeviceQueryClient::Stopped&) {
        // the program is stopping: the probe ends without a record
    }
}

}  // namespace tamrix
