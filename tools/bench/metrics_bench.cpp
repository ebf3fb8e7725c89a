// Figures for the metrics page, printed, never asserted:
//   tamrix-metrics-bench [DEVICES] [SECONDS] [CONNECTIONS] [PAGE_FILE]
// A site (with its history, in a temporary folder) holding DEVICES (2,000 by
// default) records of the simulator's device models, served on a loopback
// server. Prints the page's size, the time to build the devices' part after
// a change (p50 of 20 changes) and from nothing, and GET /metrics latency
// percentiles over SECONDS (5) each: alone, while CONNECTIONS (20) keep-alive
// clients load GET /api/devices as the API benchmark does, and under that
// load while devices are refreshed one after another, and during a refresh
// run (every device in turn, about 2,000 a second); then the same as a
// scraper makes them, asking for gzip. Talks to 127.0.0.1 only.
// PAGE_FILE, when given, receives the devices' part of the page, so the
// pages of two builds can be compared.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "api/routes.hpp"
#include "http/server.hpp"
#include "log/log.hpp"
#include "load_client.hpp"
#include "loopback_listener.hpp"
#include "server_output.hpp"
#include "profiles.hpp"
#include "simulated_record.hpp"

namespace {

using namespace tamrix;
using bench::Clock;

FILE* figures = stdout;

void silenceServerOutput() { figures = bench::silenceServerOutput(); }

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void printLatencies(const char* what, bench::Load& l) {
    std::fprintf(figures, "  %-44s %6zu scrapes  p50 %7.2f ms  p90 %7.2f ms  p99 %7.2f ms%s\n", what,
                 l.latenciesMs.size(), bench::percentile(l.latenciesMs, 0.5), bench::percentile(l.latenciesMs, 0.9),
                 bench::percentile(l.latenciesMs, 0.99), l.failures ? "  (failures!)" : "");
}

}  // namespace

int main(int argc, char** argv) {
    const int devices = argc > 1 ? std::atoi(argv[1]) : 2000;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 5;
    const int connections = argc > 3 ? std::atoi(argv[3]) : 20;
    const char* pageFile = argc > 4 ? argv[4] : nullptr;
    silenceServerOutput();

    const auto dir = std::filesystem::temp_directory_path() / ("tamrix-metrics-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    int status = 0;
    {
        Site::Options options;
        options.inventory.filePath = (dir / "db.json").string();
        options.scan.addresses = [] { return AddressList{}; };
        Site site(std::move(options));
        const auto& models = devsim::profiles();
        std::vector<std::string> ids;
        for (int i = 0; i < devices; ++i) {
            const std::string ip = "10." + std::to_string((i >> 16) & 255) + "." + std::to_string((i >> 8) & 255) + "." +
                                   std::to_string(i & 255);
            const Device d = devsim::simulatedRecord(models[static_cast<std::size_t>(i) % models.size()].name, ip);
            ids.push_back(d.Id);
            (void)site.inventory().DbDeviceUpsert(d);
        }
        site.siteHistory()->flush();

        // The devices' part built afresh after each of 20 refreshes of one device.
        std::vector<double> builds;
        std::size_t pageBytes = 0;
        for (int k = 0; k < 20; ++k) {
            const Device d = *site.inventory().DbDeviceFirst(ids[static_cast<std::size_t>(k) % ids.size()]);
            (void)site.inventory().DbDeviceUpdateStatusSetting(d.Id, d.TamrixStatus, d.TamrixSetting);
            const auto t0 = Clock::now();
            pageBytes = site.metrics().page().size();
            builds.push_back(msSince(t0));
        }
        // The devices' part built from nothing, as at the first scrape.
        std::vector<double> fullBuilds;
        for (int k = 0; k < 5; ++k) {
            metrics::SiteMetrics fresh(site.inventory(), site.siteHistory(), site.LanTamrixScanner(), site.refresher());
            const auto t0 = Clock::now();
            (void)fresh.devicePart();
            fullBuilds.push_back(msSince(t0));
        }
        if (pageFile) {
            std::ofstream(pageFile, std::ios::binary) << *site.metrics().devicePart();
        }
        std::vector<double> cached;
        for (int k = 0; k < 200; ++k) {
            const auto t0 = Clock::now();
            (void)site.metrics().page();
            cached.push_back(msSince(t0));
        }

        const auto [listener, address, port] = bench::listenOnLoopback();
        http::Server server(StartHTTP(site));
        std::thread serving([&] { (void)server.serve(listener); });

        std::fprintf(figures, "metrics page of %d devices: %zu bytes (%.1f MB)\n", devices, pageBytes,
                     static_cast<double>(pageBytes) / 1e6);
        const double buildP50 = bench::percentile(builds, 0.5);  // sorts builds
        std::fprintf(figures, "  devices' part rebuilt after a change        p50 %7.2f ms  max %7.2f ms\n", buildP50,
                     builds.back());
        std::fprintf(figures, "  devices' part built from nothing            p50 %7.2f ms\n", bench::percentile(fullBuilds, 0.5));
        std::fprintf(figures, "  page from the kept devices' part            p50 %7.2f ms\n", bench::percentile(cached, 0.5));

        const std::atomic<bool> never{false};
        auto until = [&] { return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)); };
        bench::Load alone;
        bench::keepAliveClient(port, "/metrics", until(), never, alone);
        printLatencies("GET /metrics over HTTP, alone", alone);

        // Scrapes while `clients` load the list; with `refreshing`, one
        // device after another is refreshed every 5 ms meanwhile, as during a
        // refresh run, so the devices' part is out of date at nearly every scrape.
        auto loaded = [&](int clients, bool refreshing, const std::string& label, bool gzip = false,
                          std::chrono::microseconds pause = std::chrono::milliseconds(5)) {
            std::atomic<bool> stop{false};
            std::vector<bench::Load> loads(static_cast<std::size_t>(clients));
            std::vector<std::thread> loaders;
            const auto loadDeadline = until() + std::chrono::seconds(5);
            for (auto& l : loads) loaders.emplace_back([&, loadDeadline] { bench::keepAliveClient(port, "/api/devices", loadDeadline, stop, l); });
            std::size_t refreshes = 0;
            std::thread refresher;
            if (refreshing) {
                refresher = std::thread([&] {
                    while (!stop) {
                        const Device d = *site.inventory().DbDeviceFirst(ids[refreshes % ids.size()]);
                        (void)site.inventory().DbDeviceUpdateStatusSetting(d.Id, d.TamrixStatus, d.TamrixSetting);
                        ++refreshes;
                        std::this_thread::sleep_for(pause);
                    }
                });
            }
            bench::Load scrapes;
            bench::keepAliveClient(port, "/metrics", until(), never, scrapes, gzip);
            stop = true;
            for (auto& t : loaders) t.join();
            if (refresher.joinable()) refresher.join();
            std::size_t listRequests = 0;
            for (const auto& l : loads) listRequests += l.latenciesMs.size();
            printLatencies(label.c_str(), scrapes);
            std::fprintf(figures, "  (the load: %zu list answers of %zu bytes, %zu device refreshes meanwhile)\n",
                         listRequests, loads.empty() ? std::size_t{0} : loads.front().bodyBytes, refreshes);
            return scrapes.failures;
        };
        const std::string clients = std::to_string(connections) + " clients loading /api/devices";
        const long refreshFailures = loaded(0, true, "GET /metrics alone, a device refreshed every 5 ms");
        const long loadFailures = loaded(connections, false, "GET /metrics, " + clients);
        const long bothFailures = loaded(connections, true, "... and a device refreshed every 5 ms");
        // A refresh run: every device in turn, as fast as the devices answer
        // (about 2,000 a second).
        const auto run = std::chrono::microseconds(500);
        const long runFailures = loaded(0, true, "GET /metrics during a refresh run", false, run);
        bench::Load gzipAlone;
        bench::keepAliveClient(port, "/metrics", until(), never, gzipAlone, true);
        std::fprintf(figures, "gzip answers (%zu bytes):\n", gzipAlone.bodyBytes);
        printLatencies("GET /metrics with gzip, alone", gzipAlone);
        const long gzipRefreshFailures = loaded(0, true, "gzip, a device refreshed every 5 ms", true);
        const long gzipBothFailures = loaded(connections, true, "gzip, " + clients + ", refreshing", true);
        const long gzipRunFailures = loaded(0, true, "gzip, during a refresh run", true, run);
        status = alone.failures || refreshFailures || loadFailures || bothFailures || gzipAlone.failures ||
                         gzipRefreshFailures || gzipBothFailures || runFailures || gzipRunFailures
                     ? 1
                     : 0;

        (void)server.shutdown(std::chrono::seconds(5));
        serving.join();
    }
    std::filesystem::remove_all(dir);
    return status;
}
