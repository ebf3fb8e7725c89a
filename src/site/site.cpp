#include "site/site.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

#include <boost/asio/ip/address_v4.hpp>

#include "discovery/jobs.hpp"
#include "log/log.hpp"
#include "rpc/device_credentials.hpp"
#include "platform/memory.hpp"
#include "storage/folder_probe.hpp"

namespace tamrix {
namespace {

// The real probe unless the options give another: the device's queries run
// on the client, and a stop asked for meanwhile ends the probe between them.
// Unless the options give others, the targets are the machine's networks
// and the settings' ranges, and the probes are jobs of the device query client.
lanTamrixScanner::Hooks scanHooks(lanTamrixScanner::Hooks hooks, DeviceQueryClient& client, Inventory& inventory,
                                  const lanTamrixScanner& scanner, const std::optional<settings::SettingsStore>& store,
                                  const Site& site, IdentityGuard& identity) {
    if (!hooks.nextAt) hooks.nextAt = [&site] { return site.nextScanAt(); };
    if (!hooks.probe && !hooks.job) {
        hooks.client = &client;
        hooks.job = [&inventory, &scanner, &identity](DeviceQueryClient& c, std::string ip) {
            return discoverDevice(c, inventory, std::move(ip), [&scanner] { return scanner.stopRequested(); }, &identity);
        };
    }
    if (!hooks.addresses && !hooks.targets)
        hooks.targets = [&store]() -> std::vector<ScanTarget> {
            auto networks = attachedNetworks();
            if (!networks) {
                log::error("failed to get host CIDRs", {{"error", networks.error()}});
                networks = std::vector<AttachedNetwork>{};
            }
            return scanTargets(*networks, store ? store->current()->scan : settings::ScanSettings{});
        };
    return hooks;
}

// An IPv4 address in dotted-quad form as a host-order number.
std::optional<std::uint32_t> ipv4Number(std::string_view text) {
    boost::system::error_code ec;
    const auto a = boost::asio::ip::make_address_v4(std::string(text), ec);
    if (ec) return std::nullopt;
    return a.to_uint();
}

// Whether a scan of `list` probed `address`.
bool probedBy(const std::vector<AddressList::Range>& list, std::string_view address) {
    const auto n = ipv4Number(address);
    if (!n) return false;
    return std::any_of(list.begin(), list.end(), [&](const AddressList::Range& r) { return *n >= r.first && *n <= r.last; });
}

std::filesystem::path historyFileOf(const Site::Options& options) {
    if (options.historyFile) return *options.historyFile;
    return std::filesystem::path(options.inventory.filePath).replace_filename("site.sqlite");
}

// The online rule is applied at least this often, so a device that stopped
// answering turns offline within this much of its 150 s.
}  // namespace

Site::Site() : Site(Options{}) {}

Site::Site(Options options)
    : client_(options.deviceQueries),
      inventory_(options.inventory),
      storage_(storage::folderOf(inventory_.filePath())),
      identity_(IdentityGuard::Options{{}, [this](const std::string& id, const std::string& recordIp, const std::string& otherIp) {
          if (history_) history_->recordIdConflict(id, recordIp, otherIp, Timestamp::now());
      }}),
      refresher_(inventory_, client_, [this] { refreshRunEnded(); }, &identity_),
      scanner_(scanHooks(std::move(options.scan), client_, inventory_, scanner_, settings_, *this, identity_)),
      report_(std::move(options.report)),
      historyClock_(options.historyClock ? std::move(options.historyClock) : [] { return Timestamp::now(); }),
      historyTick_(options.historyTick) {
    if (options.periodicSave) periodicSave_.emplace(inventory_, storage_, options.save);
    if (options.history) {
        history_.emplace(historyFileOf(options), inventory_.changes());
        history_->start();
        storage_.setHistorySource([history = &*history_]() -> std::optional<storage::WriteTrouble> {
            const history::WriteState w = history->writeState();
            if (!w.failing) return std::nullopt;
            return storage::WriteTrouble{w.diskFull ? storage::Problem::DiskFull : storage::Problem::WriteFailed, w.error,
                                         w.unwritten};
        });
        watchScansForHistory();
    }
    commands_.emplace(inventory_, client_, siteHistory());
    metrics_.emplace(inventory_, siteHistory(), scanner_, refresher_);
    // The settings and the alerts share the history's file once its schema
    // is current and it is recorded in; without one (or with a file served
    // read-only, of which not a byte may change) they live in memory only.
    std::optional<std::filesystem::path> file;
    if (history_ && history_->waitReady() && history_->fileState() == history::FileState::Recording)
        file = historyFileOf(options);
    settings_.emplace(file);
    alerts_.emplace(siteHistory(), *settings_, file, std::move(options.alerts));
    alerts_->start();
    useDevicePasswords();
    live_.emplace(client_.executor(), inventory_, siteHistory(), scanner_);
    registerDiscoveryJobs(cron_, scanner_, refresher_);
}

// The device calls of the process answer password challenges with the
// settings' passwords: a device's override, else the site's.
void Site::useDevicePasswords() {
    setDeviceCredentialsLookup([this](std::string_view ip) -> std::optional<DeviceCredentials> {
        const auto settings = settings_->current();
        const settings::DeviceAuth& auth = settings->deviceAuth;
        if (!auth.overrides.empty()) {
            for (const Device& d : inventory_.DbDeviceAllWithoutObjects()) {
                if (d.ScanIp != ip) continue;
                if (const auto* o = auth.overrideOf(d.Id); o && !o->password.empty())
                    return DeviceCredentials{o->user, o->password};
                break;
            }
        }
        if (auth.password.empty()) return std::nullopt;
        return DeviceCredentials{auth.user, auth.password};
    });
}

Site::~Site() {
    setDeviceCredentialsLookup({});
    CronStop();
    blockingWork_.join();  // a scan route's scan ends soon: a stop was asked for
    // The hub's timers live on the device query loop: they end before it does.
    live_->stop();
    live_.reset();
    client_.stop();
    refresher_.waitIdle();
    // Before the history ends: no more events come, and deliveries in flight end.
    if (alerts_) alerts_->stop();
    // Last: every change is published by now, and the history writes it.
    if (history_) history_->stop();
}

void Site::startFirstScan() {
    if (firstScan_.joinable()) return;
    try {
        firstScan_ = std::thread([this] { cronTaskDeviceScanLan(scanner_); });
    } catch (const std::system_error& e) {
        log::error("failed to start the first scan", {{"error", e.what()}});
    }
}

std::optional<std::chrono::system_clock::time_point> Site::nextScanAt() const {
    std::lock_guard lock(cronStartMu_);
    if (!cronStartedAt_) return std::nullopt;
    // The job's ticks fall on whole periods after the scheduler started.
    const auto now = std::chrono::system_clock::now();
    const auto periods = (now - *cronStartedAt_) / kScanJobPeriod + 1;
    return *cronStartedAt_ + periods * kScanJobPeriod;
}

void Site::CronStart() {
    {
        std::lock_guard lock(cronStartMu_);
        if (!cronStartedAt_) cronStartedAt_ = std::chrono::system_clock::now();
    }
    cron_.start();
    if (periodicSave_) periodicSave_->start();
    if (history_ && !historyTicker_.joinable()) {
        try {
            historyTicker_ = std::thread([this] { runHistoryTicker(); });
        } catch (const std::system_error& e) {
            log::error("failed to start the history's online check", {{"error", e.what()}});
        }
    }
}

void Site::watchScansForHistory() {
    // A scan asks every address of its list: the devices there are checked,
    // answered or not, and its discoveries are grouped under its start.
    scanner_.watch({[this] { history_->scanStarted(historyClock_()); },
                    [this](const AddressList& list) {
                        history_->scanEnded(historyClock_(), [ranges = list.ranges()](std::string_view address) {
                            return probedBy(ranges, address);
                        });
                    }});
}

void Site::refreshRunEnded() {
    // A run asked every device, answered or not.
    if (history_) history_->asked(historyClock_());
    // A run parses and replaces every device's objects: what the old ones
    // used goes back to the system instead of staying resident.
    platform::returnFreedMemory();
}

void Site::evaluateHistory() {
    if (history_) history_->evaluate(historyClock_());
}

void Site::runHistoryTicker() {
    std::unique_lock lock(tickerMu_);
    while (!tickerWake_.wait_for(lock, historyTick_, [this] { return tickerStopping_; })) evaluateHistory();
}

void Site::CronStop() {
    scanner_.requestStop();
    cron_.stop();
    if (firstScan_.joinable()) firstScan_.join();
    {
        std::lock_guard lock(tickerMu_);
        tickerStopping_ = true;
    }
    tickerWake_.notify_all();
    if (historyTicker_.joinable()) historyTicker_.join();
    if (periodicSave_) periodicSave_->stop();
}

}  // namespace tamrix
