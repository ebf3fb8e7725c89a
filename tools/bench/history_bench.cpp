// Figures for the site history, printed, never asserted:
//   tamrix-history-bench [DIR [CACHE_KIB]]
// In a temporary folder (or DIR): writes 1,000,000 events of 2,000 devices
// into site.sqlite in batches (events per second), starts the history on
// that file (what it costs the caller, when it is ready, resident memory it
// adds), measures the history route and the first events page through the
// router (p50, p95), then writes a day of 2,000 devices changing state every
// minute with the pruning on and prints the file's size. CACHE_KIB sets the
// writer's page cache (the program's own when absent).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "api/history_routes.hpp"
#include "history/history.hpp"
#include "history/sqlite.hpp"
#include "history/store.hpp"
#include "http/router.hpp"
#include "log/log.hpp"

namespace {

using namespace tamrix;
using namespace tamrix::history;
using Clock = std::chrono::steady_clock;

// Runs in two halves over one database file. The first fills it through a Store, checks it over a
// read-only connection, then hands it to a History and times router requests against it; the
// second deletes the file and writes a simulated day through a new Store, pruning as it goes.
// eventOf and stateOf derive the records from a counter and a time, so runs write the same
// pattern, shifted to the present. The first Store goes out of scope before the checks and the
// History open the file.
constexpr int kDevices = 2000;
constexpr std::int64_t kEvents = 1'000'000;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double residentMb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    // The second number in statm counts resident pages, hence the page size: with 4,096-byte
    // pages, 25,600 of them give 100 MB.
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

std::string deviceId(int i) {
    char buf[32];
    // Six padded hex digits give each device a 12-character id: 1999 becomes 027a0a0007cf.
    std::snprintf(buf, sizeof buf, "027a0a%06x", i);
    return buf;
}

DeviceState stateOf(int i, Millis now, bool online) {
    DeviceState s;
    s.id = deviceId(i);
    s.online = online;
    s.since = now;
    s.lastSeen = now;
    s.firstSeen = now - 30LL * 86'400'000;
    // The last octet runs from 1 to 250, so 0 and 255 never occur: device 1999 gets 10.1.7.250.
    s.scanIp = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    s.model = "TRX-R2PM-EU";
    s.app = "Relay2PM";
    s.statusKnown = s.settingKnown = true;
    s.firmware = "20240611-101500/1.4.2-g3c1f0e2";
    s.name = "Device " + std::to_string(i);
    return s;
}

// The n-th event of a mostly flapping site: offline and online in turn, an
// address change or a firmware change now and then.
Event eventOf(std::int64_t n, Millis time) {
    Event e;
    const int device = static_cast<int>(n % kDevices);
    e.deviceId = deviceId(device);
    e.time = time;
    // A round is one pass over all devices, which therefore change in step: events 0 to 1,999 are
    // offline, 2,000 to 3,999 online. Every fiftieth round, first events 98,000 to 99,999, carries
    // address changes in place of online events.
    const std::int64_t round = n / kDevices;
    if (round % 50 == 49) {
        e.kind = EventKind::AddressChanged;
        e.details = {{"from", "10.1.0.1"}, {"to", "10.1.0.2"}};
    } else if (round % 2 == 0) {
        e.kind = EventKind::Offline;
        e.details = {{"last_seen", formatUtc(time - 150'000)}};
    } else {
        e.kind = EventKind::Online;
        e.details = {{"offline_ms", 60'000}};
    }
    return e;
}

// Takes the samples by value, so the caller's order survives the sort, and needs at least one. Of
// 400 samples it prints the sorted positions 200 and 380, counted from 0.
void percentiles(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s p50 %7.2f ms   p95 %7.2f ms   (%zu requests)\n", what, ms[ms.size() / 2],
                ms[ms.size() * 95 / 100], ms.size());
}

http::Request get(const std::string& target) {
    http::Request req{http::bhttp::verb::get, target, 11};
    req.set(http::bhttp::field::host, "127.0.0.1:8081");
    return req;
}

}  // namespace

int main(int argc, char** argv) {
    // Log lines go to stderr, which keeps stdout for the figures alone.
    log::setSinkForTesting([](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); });
    // Only a folder chosen here is deleted at the end; a DIR from the command line stays, with the
    // last site.sqlite in it.
    const bool own = argc < 2;
    std::filesystem::path dir = own ? std::filesystem::temp_directory_path() / ("tamrix-history-bench-" + std::to_string(::getpid()))
                                    : std::filesystem::path(argv[1]);
    std::filesystem::create_directories(dir);
    const auto file = dir / "site.sqlite";
    std::filesystem::remove(file);
    const Millis now = toMillis(Timestamp::now());
    StoreOptions how;
    if (argc > 2) how.cacheKiB = std::atoll(argv[2]);
    std::printf("the writer's page cache: %lld KiB\n", static_cast<long long>(how.cacheKiB));

    // ---- writing 1,000,000 events in batches ----------------------------
    {
        auto store = Store::open(file, how);
        if (!store) {
            std::fprintf(stderr, "%s\n", store.error().message().c_str());
            return 1;
        }
        const Millis span = 30LL * 86'400'000;  // a month of events
        constexpr std::int64_t kBatch = 10'000;
        std::vector<DeviceState> states;
        for (int i = 0; i < kDevices; ++i) states.push_back(stateOf(i, now, i % 10 != 0));
        const auto start = Clock::now();
        for (std::int64_t n = 0; n < kEvents; n += kBatch) {
            std::vector<Event> batch;
            batch.reserve(kBatch);
            // Spreads the events evenly over the span, one every 2,592 ms, the last just before
            // now. Multiplying before dividing keeps the fraction, and the largest product, about
            // 2.6e15, fits 64 bits.
            for (std::int64_t k = n; k < n + kBatch; ++k) batch.push_back(eventOf(k, now - span + span * k / kEvents));
            // Only the first batch carries the device states; the others pass an empty list. The
            // events are made inside the timed loop, so the rate includes that work.
            if (auto e = (*store)->write(batch, n == 0 ? states : std::vector<DeviceState>{})) {
                std::fprintf(stderr, "write failed: %s\n", e->message().c_str());
                return 1;
            }
        }
        const double s = msSince(start) / 1000;
        std::printf("writing: %lld events in batches of %lld: %.1f s, %.0f events/s\n",
                    static_cast<long long>(kEvents), static_cast<long long>(kBatch), s, kEvents / s);
    }
    {
        auto db = sql::Connection::open(file, sql::Connection::Mode::ReadOnly);
        for (const char* check : {"PRAGMA quick_check", "PRAGMA integrity_check"}) {
            const auto t = Clock::now();
            auto r = (*db)->queryText(check);
            std::printf("%s: %s in %.0f ms\n", check, r ? r->c_str() : r.error().message().c_str(), msSince(t));
        }
    }
    std::printf("file with %d devices and %lld events: %.1f MB\n", kDevices, static_cast<long long>(kEvents),
                static_cast<double>(std::filesystem::file_size(file)) / 1048576.0);

    // ---- start ----------------------------------------------------------------
    const double rssBefore = residentMb();
    InventoryChanges changes;
    auto started = Clock::now();
    HistoryOptions historyOptions;
    historyOptions.store = how;
    History h(file, changes, historyOptions);
    h.start();
    const double callerMs = msSince(started);
    EventQuery first;
    first.limit = 1;
    auto ready = h.events(first);  // waits until the file is open, checked, pruned and the states loaded
    // Counted from the same start as callerMs, so it includes the constructor, start() and the
    // one-event query.
    const double readyMs = msSince(started);
    if (!ready) {
        std::fprintf(stderr, "history not ready: %s\n", ready.error().message().c_str());
        return 1;
    }
    std::printf("start: the caller waits %.2f ms; the history is ready after %.0f ms on its own thread "
                "(open, integrity check, prune, %zu states)\n", callerMs, readyMs, h.states().size());

    auto router = std::make_shared<http::Router>();
    auto api = router->group("/api");
    registerHistoryRoutes(api, h);
    // A fixed seed makes each run ask for the same devices and the same before_id values, so runs
    // can be compared.
    std::mt19937 rng(7);
    std::vector<double> historyMs, pageMs, filteredMs;
    for (int i = 0; i < 400; ++i) {
        const std::string id = deviceId(static_cast<int>(rng() % kDevices));
        auto t = Clock::now();
        // The router is called directly, with no socket, so the times leave out the network. An
        // answer other than 200 is reported, but its time stays in the sample.
        auto res = router->serve(get("/api/devices/" + id + "/history?days=7&limit=200"), "127.0.0.1");
        historyMs.push_back(msSince(t));
        if (res.result_int() != 200) std::fprintf(stderr, "history route: %u\n", res.result_int());
        t = Clock::now();
        res = router->serve(get("/api/events?limit=100"), "127.0.0.1");
        pageMs.push_back(msSince(t));
        t = Clock::now();
        // Address changes sit in blocks of 2,000 events in every 100,000, so a random starting
        // point can have up to 98,000 other events between it and the nearest older match.
        res = router->serve(get("/api/events?limit=100&kinds=address_changed&before_id=" +
                                std::to_string(1 + rng() % kEvents)), "127.0.0.1");
        filteredMs.push_back(msSince(t));
    }
    percentiles("GET /api/devices/:id/history (7 days, 200)", historyMs);
    percentiles("GET /api/events (first page, 100)", pageMs);
    percentiles("GET /api/events?kinds=address_changed (any page)", filteredMs);
    // The 1200 is 400 turns of three requests; change it together with the loop.
    std::printf("resident memory: %.1f MB before the history, %.1f MB after start and %d queries (+%.1f MB)\n",
                rssBefore, residentMb(), 1200, residentMb() - rssBefore);
    // h lives until main returns, so it has to be stopped here, before its file is deleted and
    // written anew.
    h.stop();

    // ---- a day of 2,000 devices changing state every minute -------------------
    std::filesystem::remove(file);
    // SQLite keeps its write-ahead log and shared memory beside the database under these names;
    // leftovers of the old database must not meet the new file.
    std::filesystem::remove(file.string() + "-wal");
    std::filesystem::remove(file.string() + "-shm");
    {
        auto store = Store::open(file, how);
        if (!store) return 1;
        std::int64_t stored = 0;
        const auto start = Clock::now();
        std::int64_t n = 0;
        for (int minute = 0; minute < 1440; ++minute) {
            std::vector<Event> batch;
            std::vector<DeviceState> states;
            const Millis t = now - 86'400'000 + minute * 60'000LL;
            // n runs on across the minutes, and each minute adds exactly one round, so eventOf's
            // round equals the minute. That keeps its even-offline, odd-online turns in step with
            // the state passed below. The day comes to 2,880,000 events.
            for (int i = 0; i < kDevices; ++i, ++n) {
                batch.push_back(eventOf(n, t));
                states.push_back(stateOf(i, t, minute % 2 == 1));
            }
            if (auto e = (*store)->write(batch, states)) {
                std::fprintf(stderr, "write failed: %s\n", e->message().c_str());
                return 1;
            }
            stored += kDevices;
            // Waits for a twentieth above the limit, so that pruning does not run on every batch:
            // a limit of 1,000,000 would prune above 1,050,000. The time passed is the simulated
            // minute, not the clock.
            if (stored > kKeepEvents + kKeepEvents / 20) {  // as the writer does
                auto left = (*store)->prune(t, kKeepAgeMs, kKeepEvents);
                // After a failed prune the count stays high, so the next minute tries again.
                if (left) stored = *left;
            }
        }
        const double s = msSince(start) / 1000;
        std::printf("a day of %d devices changing state every minute: %lld events (with their states) in %.1f s, "
                    "%.0f events/s\n", kDevices, static_cast<long long>(n), s, static_cast<double>(n) / s);
    }
    const double mb = static_cast<double>(std::filesystem::file_size(file)) / 1048576.0;
    // The bytes per event are worked out from the count that triggers pruning, not from the
    // smaller number of events kept.
    std::printf("file size after that day, kept to the newest %lld events: %.1f MB (%.0f bytes an event)\n",
                static_cast<long long>(kKeepEvents), mb, mb * 1048576.0 / static_cast<double>(kKeepEvents + kKeepEvents / 20));
    if (own) std::filesystem::remove_all(dir);
    return 0;
}
