#include "discovery/scanner.hpp"

#include <atomic>
#include <exception>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/duration_text.hpp"
#include "common/timestamp.hpp"
#include "discovery/networks.hpp"
#include "inventory/inventory.hpp"
#include "log/log.hpp"
#include "rpc/queries.hpp"

namespace tamrix {
namespace {

lanTamrixScanner::Hooks withDefaults(lanTamrixScanner::Hooks h) {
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

// One scan's targets and how far each got. Addresses are handed out target
// by target in turn, so every target holds its share of the probes in
// flight and a small one is done early whatever else is scanned.
struct lanTamrixScanner::Run {
    explicit Run(std::vector<ScanTarget> t) : targets(std::move(t)), offset(targets.size(), 0) {
        for (const ScanTarget& x : targets) {
            progress.push_back(TargetProgress{x.name, x.label, x.attached, x.addresses.size(), 0, 0});
            total += x.addresses.size();
        }
    }
    struct Next {
        std::string ip;
        std::size_t target;
    };
    std::optional<Next> next() {
        std::lock_guard lock(mu);
        for (std::size_t k = 0; k < targets.size(); ++k) {
            const std::size_t t = (turn + k) % targets.size();
            if (offset[t] < targets[t].addresses.size()) {
                turn = t + 1;
                return Next{targets[t].addresses.textAt(offset[t]++), t};
            }
        }
        return std::nullopt;
    }
    void ended(std::size_t target, ProbeOutcome o) {
        std::lock_guard lock(mu);
        ++progress[target].probed;
        if (o.found) {
            ++progress[target].found;
            ++found;
        }
        if (o.isNew) ++isNew;
    }
    // Each worker's stop signal: a timer that a stop makes expire at once.
    // Held weakly: a timer lives in its worker, on the client's loop, and
    // must not outlive that loop here.
    void addSignal(const std::shared_ptr<boost::asio::steady_timer>& t) {
        std::lock_guard lock(mu);
        signals.push_back(t);
    }
    void signalStop() {
        std::lock_guard lock(mu);
        for (auto& weak : signals)
            if (auto t = weak.lock())
                boost::asio::post(t->get_executor(), [weak] {
                    if (auto timer = weak.lock()) timer->expires_at(boost::asio::steady_timer::time_point::min());
                });
    }
    AddressList everyAddress() const {
        AddressList all;
        for (const ScanTarget& t : targets)
            for (const auto& r : t.addresses.ranges()) all.add(r.first, r.last);
        return all;
    }

    const std::vector<ScanTarget> targets;
    std::uint64_t total = 0;
    std::chrono::system_clock::time_point startedAt = std::chrono::system_clock::now();
    Clock::time_point startedMono = Clock::now();
    mutable std::mutex mu;  // guards the members below
    std::vector<std::uint64_t> offset;
    std::size_t turn = 0;
    std::vector<TargetProgress> progress;
    std::uint64_t found = 0;
    std::uint64_t isNew = 0;
    std::vector<std::weak_ptr<boost::asio::steady_timer>> signals;
};

void lanTamrixScanner::requestStop() { stopping_ = true; }

bool lanTamrixScanner::stopScan() {
    if (!running_.load()) return false;
    userStop_ = true;
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(lastScanMu_);
        run = run_;
    }
    if (run) run->signalStop();
    return true;
}

lanTamrixScanner::Progress lanTamrixScanner::progress() const {
    Progress p;
    p.running = running_.load();
    p.stopping = p.running && (userStop_.load() || stopping_.load());
    p.probed = probed_.load();
    p.total = total_.load();
    if (hooks_.nextAt) p.nextAt = hooks_.nextAt();
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(lastScanMu_);
        p.last = lastScan_;
        run = run_;
    }
    if (!run) return p;
    p.startedAt = run->startedAt;
    std::lock_guard lock(run->mu);
    p.found = run->found;
    p.isNew = run->isNew;
    p.targets = run->progress;
    if (!p.running) return p;
    for (const TargetProgress& t : run->progress)
        if (t.probed < t.total) {
            p.target = t.name;
            break;
        }
    const std::uint64_t left = p.total > p.probed ? p.total - p.probed : 0;
    const double elapsed = std::chrono::duration<double>(Clock::now() - run->startedMono).count();
    // The pace seen so far once a round of probes has ended, else the
    // slowest pace (every address silent).
    p.etaS = p.probed >= maxConcurrent && elapsed > 0
                 ? elapsed / static_cast<double>(p.probed) * static_cast<double>(left)
                 : longestScanSeconds(left);
    return p;
}

std::optional<lanTamrixScanner::LastScan> lanTamrixScanner::lastScan() const {
    std::lock_guard lock(lastScanMu_);
    return lastScan_;
}

std::vector<ScanTarget> lanTamrixScanner::currentTargets() {
    if (hooks_.addresses) return {ScanTarget{"", "", true, 0, hooks_.addresses()}};
    if (hooks_.targets) return hooks_.targets();
    auto networks = attachedNetworks();
    if (!networks) {
        log::error("failed to get host CIDRs", {{"error", networks.error()}});
        return {};
    }
    return scanTargets(*networks, {});
}

std::string lanTamrixScanner::Scan() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return "scan already in progress";

    const auto start = hooks_.now();
    if (stopping_) return "scan cut short cost: " + durationText(hooks_.now() - start);
    if (lastExecAt_ && start - *lastExecAt_ < minExecInterval) return "scan too frequent, please wait";

    auto run = std::make_shared<Run>(currentTargets());
    probed_ = 0;
    total_ = run->total;
    userStop_ = false;
    {
        std::lock_guard last(lastScanMu_);
        run_ = run;
    }
    running_ = true;
    if (watchers_.started) watchers_.started();
    probeAll(*run);

    const auto end = hooks_.now();
    lastExecAt_ = end;
    const bool unfinished = probed_.load() < run->total;
    const bool stopped = unfinished && userStop_.load() && !stopping_.load();
    {
        std::lock_guard last(lastScanMu_);
        std::lock_guard r(run->mu);
        lastScan_ = LastScan{std::chrono::duration_cast<std::chrono::nanoseconds>(end - start), probed_.load(),
                             run->found, run->isNew, stopped, std::chrono::system_clock::now()};
    }
    running_ = false;
    if (stopping_ && unfinished) {
        log::info("scan cut short", {{"probed", static_cast<std::int64_t>(probed_.load())},
                                     {"addresses", static_cast<std::int64_t>(run->total)}});
        return "scan cut short cost: " + durationText(end - start);
    }
    if (stopped) {
        log::info("scan stopped", {{"probed", static_cast<std::int64_t>(probed_.load())},
                                   {"addresses", static_cast<std::int64_t>(run->total)}});
        return "scan stopped cost: " + durationText(end - start);
    }
    if (watchers_.completed) watchers_.completed(run->everyAddress());
    log::debug("lan tamrix scan completed");
    return "scan completed cost: " + durationText(end - start);
}

// Up to maxConcurrent workers, each taking the next address until none is
// left or a stop was asked for: at most maxConcurrent probes are in flight,
// and the scan goes on only when every worker has ended. The real probes are
// jobs in the device query client's window (no thread per probe); a
// stand-in probe runs on threads of the scanner's own.
void lanTamrixScanner::probeAll(Run& run) {
    if (run.total == 0) return;
    auto next = [&]() -> std::optional<Run::Next> {
        if (stopping_ || userStop_) return std::nullopt;
        return run.next();
    };
    const std::size_t wanted = run.total < maxConcurrent ? static_cast<std::size_t>(run.total) : maxConcurrent;
    if (hooks_.job && hooks_.client) {
        std::vector<std::future<void>> workers;
        workers.reserve(wanted);
        for (std::size_t k = 0; k < wanted; ++k)
            workers.push_back(hooks_.client->submit([this, &run, &next](DeviceQueryClient& c) -> boost::asio::awaitable<void> {
                using namespace boost::asio::experimental::awaitable_operators;
                // A stop cuts short the probes of silent addresses at once;
                // a probe whose device has answered goes on to its end.
                auto signal = std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor,
                                                                          boost::asio::steady_timer::time_point::max());
                run.addSignal(signal);
                if (userStop_) signal->expires_at(boost::asio::steady_timer::time_point::min());
                while (auto n = next()) {
                    ProbeOutcome outcome;
                    try {
                        auto ended = co_await (hooks_.job(c, n->ip) || signal->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
                        if (ended.index() == 0) outcome = std::get<0>(ended);
                    } catch (const boost::system::system_error&) {
                        // the stop's signal came first or a cut-short probe ended so
                    } catch (const std::exception& e) {
                        log::error("device probe failed", {{"ip", n->ip}, {"error", e.what()}});
                    }
                    run.ended(n->target, outcome);
                    probed_.fetch_add(1);
                }
            }));
        for (auto& w : workers) {
            try {
                w.get();
            } catch (const std::exception&) {
                // the client stopped: the program is on its way out
            }
        }
        return;
    }
    auto work = [&] {
        while (auto n = next()) {
            runProbe(hooks_.probe, n->ip);
            run.ended(n->target, ProbeOutcome{});
            probed_.fetch_add(1);
        }
    };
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

boost::asio::awaitable<lanTamrixScanner::ProbeOutcome> discoverDevice(DeviceQueryClient& client, Inventory& inventory,
                                                                      std::string ip, std::function<bool()> stopping,
                                                                      IdentityGuard* guard) {
    lanTamrixScanner::ProbeOutcome outcome;
    if (guard && guard->skipped(ip)) co_return outcome;
    auto info = co_await client.getDeviceInfo(ip);
    if (!info) {
        log::debug("failed to get device info", {{"ip", ip}, {"error", info.error()}});
        co_return outcome;
    }
    outcome.found = true;
    // Someone answered: a technician's stop lets this probe finish.
    co_await boost::asio::this_coro::reset_cancellation_state(boost::asio::disable_cancellation());
    if (guard && !co_await identityAllowed(client, inventory, ip, info->IDhex(), *guard)) co_return outcome;
    // A probe cut short stores nothing: an upsert replaces the whole record,
    // and half of what the device would have said is not its state.
    if (stopping && stopping()) co_return outcome;
    auto config = co_await client.getConfig(ip);
    if (!config) log::debug("failed to get device config", {{"ip", ip}, {"error", config.error()}});
    if (stopping && stopping()) co_return outcome;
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
    outcome.isNew = !d.Id.empty() && !inventory.DbDeviceFirst(d.Id).has_value();
    if (auto err = inventory.DbDeviceUpsert(d)) log::error("failed to upsert device", {{"id", d.Id}, {"error", *err}});
    co_return outcome;
}

void tamrixDeviceDiscovery(DeviceQueryClient& client, Inventory& inventory, const std::string& ip,
                           std::function<bool()> stopping, IdentityGuard* guard) {
    try {
        (void)client.runAndWait([&inventory, ip, stopping, guard](DeviceQueryClient& c) {
            return discoverDevice(c, inventory, ip, stopping, guard);
        });
    } catch (const DeviceQueryClient::Stopped&) {
        // the program is stopping: the probe ends without a record
    }
}

}  // namespace tamrix
