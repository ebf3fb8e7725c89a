// Benchmark: the live stream at a site of N simulated devices refreshed once
// a minute (each device's refresh spread evenly over the minute, as a refresh
// run does). Prints, for each number of open pages, the bytes a page receives
// per minute, its messages, and the process's CPU over the minute; the CPU of
// the streams is the difference to the run with no page open. Runs on
// loopback only; asserts nothing.
//
//   tests/lab/netns-lab -- build/tools/bench/tamrix-stream-bench [--devices 2000] [--seconds 60] [--pages 4]
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "api/routes.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "inventory/inventory.hpp"
#include "live/live_hub.hpp"
#include "loopback_listener.hpp"
#include "profiles.hpp"
#include "simulated_record.hpp"

namespace {

using namespace tamrix;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The first occurrence of the name wins, and its value is the argument after it. The loop stops
// one short of the end, so a name given last with no value behind it leaves the fallback.
int option(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

// Adds user and system time over all threads of the process, so a run's figure includes the
// server, the hub's loop threads and the pages' own readers. Callers use the difference of two
// calls.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A page's stream: counts what arrives until stopped.
struct Page {
    // The reader thread writes the counts while runMinute reads them from the main thread, hence
    // atomic.
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> messages{0};
    std::atomic<bool> stop{false};
    std::thread reader;
    asio::io_context io;
    // Must follow io: members are built in the order of their declaration, and the socket needs
    // its context.
    asio::ip::tcp::socket socket{io};

    // Sends the request before the reader starts, so the thread has nothing to do but read. It
    // captures this, so a Page must stay where it was built; runMinute holds each one by
    // unique_ptr.
    explicit Page(unsigned short port) {
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        const std::string req = "GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
        asio::write(socket, asio::buffer(req));
        reader = std::thread([this] {
            std::vector<char> buf(256 * 1024);
            char last = 0;
            for (;;) {
                boost::system::error_code ec;
                const std::size_t n = socket.read_some(asio::buffer(buf), ec);
                if (ec) return;
                bytes += n;
                // An event ends in a blank line, seen here as two '\n' in a row: "data: x\n\n"
                // counts one. The response's header lines end in "\r\n", so the blank line after
                // them does not count. last outlives the single read, so a pair split over two
                // reads is still found.
                for (std::size_t i = 0; i < n; ++i) {
                    if (buf[i] == '\n' && last == '\n') ++messages;
                    last = buf[i];
                }
            }
        });
    }
    // The shutdown makes the blocking read return with end of file or an error, which is how the
    // reader's loop ends. The join has to come before the members are destroyed, as the thread
    // uses them.
    ~Page() {
        boost::system::error_code ignored;
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        reader.join();
    }
};

// One run's totals: bytes and messages are summed over its pages, and main divides them by the
// number of pages.
struct Figures {
    double cpu = 0;
    std::uint64_t bytes = 0;
    std::uint64_t messages = 0;
};

Figures runMinute(Inventory& inventory, const std::vector<Device>& fleet, unsigned short port, int pages, int seconds) {
    std::vector<std::unique_ptr<Page>> open;
    for (int i = 0; i < pages; ++i) open.push_back(std::make_unique<Page>(port));
    // Lets what arrives on connecting come in before the starting counts are taken, so that it
    // stays out of the figures.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::uint64_t bytes0 = 0, messages0 = 0;
    for (auto& p : open) bytes0 += p->bytes, messages0 += p->messages;
    const double cpu0 = cpuSeconds();
    const auto start = Clock::now();
    const auto span = std::chrono::seconds(seconds);
    for (std::size_t i = 0; i < fleet.size(); ++i) {
        // Due times are counted from start, not from the previous update, so a slow update does
        // not push back the later ones. With 2000 devices and 60 s, device 500 is due after 15 s.
        std::this_thread::sleep_until(start + span * static_cast<std::int64_t>(i) / static_cast<std::int64_t>(fleet.size()));
        // What a refresh stores: the device's status and configuration, and the time.
        (void)inventory.DbDeviceUpdateStatusSetting(fleet[i].Id, fleet[i].TamrixStatus, fleet[i].TamrixSetting);
    }
    // Gives the messages of the last updates time to reach the pages before the counts are read.
    std::this_thread::sleep_until(start + span + std::chrono::milliseconds(1500));
    Figures f;
    f.cpu = cpuSeconds() - cpu0;
    for (auto& p : open) f.bytes += p->bytes, f.messages += p->messages;
    f.bytes -= bytes0;
    f.messages -= messages0;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int devices = option(argc, argv, "--devices", 2000);
    const int seconds = option(argc, argv, "--seconds", 60);
    const int maxPages = option(argc, argv, "--pages", 4);

    Inventory inventory{{"/nonexistent/db.json"}};
    std::vector<Device> fleet;
    const auto& models = devsim::profiles();
    for (int i = 0; i < devices; ++i) {
        const std::string ip = "10." + std::to_string(20 + i / 62500) + "." + std::to_string((i / 250) % 250) + "." +
                               std::to_string(i % 250 + 1);
        fleet.push_back(devsim::simulatedRecord(models[static_cast<std::size_t>(i) % models.size()].name, ip));
        (void)inventory.DbDeviceUpsert(fleet.back());
    }
    std::string list;
    inventory.DbAppendDeviceListJson(list);

    asio::io_context loop{2};
    // Keeps run() from returning while the loop has nothing to do, so it must exist before the
    // threads start.
    auto work = asio::make_work_guard(loop);
    std::vector<std::thread> loopThreads;
    for (int i = 0; i < 2; ++i) loopThreads.emplace_back([&] { loop.run(); });
    lanTamrixScanner::Hooks noScan;  // a scanner that never scans
    noScan.addresses = [] { return AddressList(); };
    noScan.probe = [](const std::string&) {};
    lanTamrixScanner scanner{std::move(noScan)};
    auto hub = std::make_unique<live::LiveHub>(loop.get_executor(), inventory, nullptr, scanner);

    auto router = std::make_shared<http::Router>();
    auto api = router->group("/api");
    registerLiveStreamRoute(api, *hub);
    const auto [listener, address, port] = bench::listenOnLoopback();
    http::Server server(router);
    std::thread serving([&] { (void)server.serve(listener); });

    std::printf("live stream: %d devices refreshed over %d s; the whole list is %.2f MB\n", devices, seconds,
                static_cast<double>(list.size()) / 1e6);
    std::optional<double> baseline;
    // The run without pages comes first, because its CPU is the baseline the second run subtracts.
    for (const int pages : {0, maxPages}) {
        const Figures f = runMinute(inventory, fleet, port, pages, seconds);
        const double perMinute = 60.0 / seconds;
        // CPU seconds per second of the run: 3 s over 60 s is 5 %. Several busy threads can bring
        // it above 100.
        const double corePercent = f.cpu / seconds * 100.0;
        std::printf("  %d pages: process CPU %.2f %% of a core", pages, corePercent);
        if (!baseline) {
            std::printf(" (the inventory's changes and the hub's messages without a page)\n");
            baseline = corePercent;
        } else {
            std::printf(", streams %.2f %% of a core; per page %.2f MB/min in %.0f messages/min\n",
                        corePercent - *baseline, static_cast<double>(f.bytes) / pages / 1e6 * perMinute,
                        static_cast<double>(f.messages) / pages * perMinute);
        }
    }

    (void)server.shutdown(std::chrono::seconds(5));
    serving.join();
    // The hub works on the loop's executor, so it is stopped while the loop's threads still run.
    hub->stop();
    work.reset();
    loop.stop();
    for (auto& t : loopThreads) t.join();
    return 0;
}
