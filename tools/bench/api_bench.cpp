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

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "api/routes.hpp"
#include "http/server.hpp"
#include "inventory/inventory.hpp"
#include "log/log.hpp"
#include "server_output.hpp"
#include "profiles.hpp"
#include "simulated_record.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace tamrix;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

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

double percentile(std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
    return sorted[at];
}

struct LoadResult {
    std::vector<double> latenciesMs;
    std::size_t bodyBytes = 0;
    long failures = 0;
};

// One keep-alive client sending GET /api/devices until the deadline.
void client(unsigned short port, Clock::time_point deadline, LoadResult& out) {
    try {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        socket.set_option(asio::ip::tcp::no_delay(true));
        boost::beast::flat_buffer buffer;
        bhttp::request<bhttp::string_body> req{bhttp::verb::get, "/api/devices", 11};
        req.set(bhttp::field::host, "127.0.0.1");
        while (Clock::now() < deadline) {
            const auto t0 = Clock::now();
            bhttp::write(socket, req);
            bhttp::response<bhttp::string_body> res;
            bhttp::read(socket, buffer, res);
            out.latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            out.bodyBytes = res.body().size();
            if (res.result_int() != 200) ++out.failures;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "client: %s\n", e.what());
        ++out.failures;
    }
}

int api(double seconds, int connections) {
    silenceServerOutput();
    auto listener = http::listenTcp("127.0.0.1:0");
    if (!listener) {
        std::fprintf(stderr, "listen: %s\n", listener.error().message().c_str());
        return 1;
    }
    const std::string address = http::listenerAddress(**listener);
    const auto port = static_cast<unsigned short>(std::stoi(address.substr(address.rfind(':') + 1)));
    // A site that scans nothing. Each size upserts records 0..n-1, which
    // holds exactly those records since the sizes only grow.
    Site::Options options;
    options.inventory.filePath = "/nonexistent/db.json";
    options.scan.addresses = [] { return AddressList{}; };
    Site site(std::move(options));
    http::Server server(StartHTTP(site));
    std::thread serving([&] { (void)server.serve(*listener); });

    std::fprintf(figures, "GET /api/devices on %s, %d keep-alive connection(s), %.0f s per size\n", address.c_str(),
                connections, seconds);
    std::fprintf(figures, "%8s %10s %10s %9s %9s %9s %9s\n", "records", "body", "req/s", "p50 ms", "p90 ms", "p99 ms",
                "max ms");
    for (const int records : {0, 100, 1000}) {
        fillInventory(site.inventory(), records);
        // A short warm-up so the first request's allocations are not counted.
        {
            LoadResult warm;
            client(port, Clock::now() + std::chrono::milliseconds(200), warm);
        }
        std::vector<LoadResult> results(static_cast<std::size_t>(connections));
        const auto start = Clock::now();
        const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        std::vector<std::thread> clients;
        for (auto& r : results) clients.emplace_back([&, deadline] { client(port, deadline, r); });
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
        std::sort(all.begin(), all.end());
        std::fprintf(figures, "%8d %10zu %10.0f %9.3f %9.3f %9.3f %9.3f%s\n", records, body,
                    static_cast<double>(all.size()) / elapsed, percentile(all, 0.5), percentile(all, 0.9),
                    percentile(all, 0.99), all.empty() ? 0.0 : all.back(),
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
