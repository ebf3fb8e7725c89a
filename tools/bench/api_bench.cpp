// Figures for the API and the inventory file, printed, never asserted:
//   tamrix-api-bench api [SECONDS] [CONNECTIONS]
//       GET /api/devices on a loopback server holding 0, 100 and 1000 device
//       records: requests per second and latency percentiles, with
//       CONNECTIONS keep-alive clients each sending one request at a time
//   tamrix-api-bench db [RECORDS]
//       writing and reading db.json holding RECORDS device records (10,000
//       by default), in a temporary folder
//   tamrix-api-bench write-db RECORDS FILE
//       writes a db.json of RECORDS device records to FILE (for perf.sh)
// Records are the simulator's device models (every component kind), so
// their sizes are those of real devices. Talks to 127.0.0.1 only.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api/routes.hpp"
#include "http/server.hpp"
#include "inventory/inventory.hpp"
#include "log/log.hpp"
#include "load_client.hpp"
#include "loopback_listener.hpp"
#include "server_output.hpp"
#include "profiles.hpp"
#include "simulated_record.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace tamrix;
using bench::Clock;

// Figures go here; standard output itself is sent to /dev/null so that the
// server's access log costs what writing it costs, without flooding the page.
FILE* figures = stdout;

void silenceServerOutput() { figures = bench::silenceServerOutput(); }

// n records at 10.x.y.z, cycling through the simulator's device models.
void fillInventory(Inventory& inventory, int n) {
    const auto& models = devsim::profiles();
    for (int i = 0; i < n; ++i) {
        const std::string ip = "10." + std::to_string((i >> 16) & 255) + "." + std::to_string((i >> 8) & 255) + "." +
                               std::to_string(i & 255);
        const Device d = devsim::simulatedRecord(models[static_cast<std::size_t>(i) % models.size()].name, ip);
        if (auto err = inventory.DbDeviceUpsert(d)) {
            std::fprintf(stderr, "upsert failed: %s\n", err->message().c_str());
            std::exit(1);
        }
    }
}

int api(double seconds, int connections) {
    silenceServerOutput();
    const auto [listener, address, port] = bench::listenOnLoopback();
    // A site that scans nothing. Each size upserts records 0..n-1, which
    // holds exactly those records since the sizes only grow.
    Site::Options options;
    options.inventory.filePath = "/nonexistent/db.json";
    options.scan.addresses = [] { return AddressList{}; };
    Site site(std::move(options));
    http::Server server(StartHTTP(site));
    std::thread serving([&] { (void)server.serve(listener); });

    std::fprintf(figures, "GET /api/devices on %s, %d keep-alive connection(s), %.0f s per size\n", address.c_str(),
                connections, seconds);
    std::fprintf(figures, "%8s %10s %10s %9s %9s %9s %9s\n", "records", "body", "req/s", "p50 ms", "p90 ms", "p99 ms",
                "max ms");
    const std::atomic<bool> never{false};  // the clients end at their deadline
    for (const int records : {0, 100, 1000}) {
        fillInventory(site.inventory(), records);
        // A short warm-up so the first request's allocations are not counted.
        {
            bench::Load warm;
            bench::keepAliveClient(port, "/api/devices", Clock::now() + std::chrono::milliseconds(200), never, warm);
        }
        std::vector<bench::Load> results(static_cast<std::size_t>(connections));
        const auto start = Clock::now();
        const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        std::vector<std::thread> clients;
        for (auto& r : results)
            clients.emplace_back([&, deadline] { bench::keepAliveClient(port, "/api/devices", deadline, never, r); });
        for (auto& t : clients) t.join();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

        std::vector<double> all;
        long failures = 0;
        std::size_t body = 0;
        for (auto& r : results) {
            all.insert(all.end(), r.latenciesMs.begin(), r.latenciesMs.end());
            failures += r.failures;
            body = std::max(body, r.bodyBytes);
        }
        const double p50 = bench::percentile(all, 0.5);  // sorts all
        std::fprintf(figures, "%8d %10zu %10.0f %9.3f %9.3f %9.3f %9.3f%s\n", records, body,
                    static_cast<double>(all.size()) / elapsed, p50, bench::percentile(all, 0.9),
                    bench::percentile(all, 0.99), all.empty() ? 0.0 : all.back(),
                    failures ? "  (failures!)" : "");
    }
    (void)server.shutdown(std::chrono::seconds(5));
    serving.join();
    return 0;
}

int db(int records) {
    silenceServerOutput();
    const auto dir = std::filesystem::temp_directory_path() / ("tamrix-db-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "db.json").string();
    auto inventory = std::make_unique<Inventory>(Inventory::Options{path});
    fillInventory(*inventory, records);

    using ms = std::chrono::duration<double, std::milli>;
    const auto t0 = Clock::now();
    inventory->DbUnload();
    const auto t1 = Clock::now();
    const auto size = std::filesystem::file_size(path);
    inventory = std::make_unique<Inventory>(Inventory::Options{path});
    const auto t2 = Clock::now();
    inventory->DbLoad();
    const auto t3 = Clock::now();
    const std::size_t loaded = inventory->DbDeviceAll().size();
    std::filesystem::remove_all(dir);

    std::fprintf(figures, "db.json with %d records: %.1f MB\n", records, static_cast<double>(size) / 1e6);
    std::fprintf(figures, "  save (encode, write, sync, rename) %.0f ms\n", ms(t1 - t0).count());
    std::fprintf(figures, "  load (read, decode, insert)        %.0f ms, %zu records back%s\n", ms(t3 - t2).count(), loaded,
                loaded == static_cast<std::size_t>(records) ? "" : "  (records lost!)");
    return loaded == static_cast<std::size_t>(records) ? 0 : 1;
}

int writeDb(int records, const std::string& path) {
    log::setSinkForTesting([](std::string_view line) { std::fprintf(stderr, "%.*s", static_cast<int>(line.size()), line.data()); });
    Inventory inventory({path});
    fillInventory(inventory, records);
    inventory.DbUnload();
    return std::filesystem::exists(path) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "api") return api(argc > 2 ? std::atof(argv[2]) : 3.0, argc > 3 ? std::atoi(argv[3]) : 4);
    if (what == "db") return db(argc > 2 ? std::atoi(argv[2]) : 10000);
    if (what == "write-db" && argc > 3) return writeDb(std::atoi(argv[2]), argv[3]);
    std::fprintf(stderr, "usage: tamrix-api-bench api [SECONDS] [CONNECTIONS] | db [RECORDS] | write-db RECORDS FILE\n");
    return 2;
}
