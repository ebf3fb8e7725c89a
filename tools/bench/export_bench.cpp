// Figures for the site export, printed, never asserted:
//   tamrix-export-bench [DEVICES] [RUNS]
// An inventory of DEVICES records (2,000 by default) of the simulator's device
// models, its history in a temporary folder, and the export route on a
// loopback server: the time to read the records whole and as the summaries
// the export reads, the memory the summaries' facts take per record, the time
// to apply the page's query and write the CSV in the process, and the whole
// GET /api/devices/export (CSV and JSON, with and without a query) as a
// client sees it. Talks to 127.0.0.1 only.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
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
#include "device_query/device_facts.hpp"
#include "device_query/device_query.hpp"
#include "export/device_export.hpp"
#include "history/history.hpp"
#include "http/server.hpp"
#include "inventory/inventory.hpp"
#include "log/log.hpp"
#include "loopback_listener.hpp"
#include "profiles.hpp"
#include "simulated_record.hpp"

namespace {

using namespace tamrix;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

struct Figures {
    double p50, p90, max;
};

Figures percentiles(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    auto at = [&](double p) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * ms.size()))]; };
    return {at(0.5), at(0.9), ms.back()};
}

std::vector<double> timed(int runs, const std::function<void()>& work) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        work();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const int devices = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 50;
    log::setSinkForTesting([](std::string_view) {});
    const auto dir = std::filesystem::temp_directory_path() / ("tamrix-export-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    Inventory inventory{{(dir / "db.json").string()}};
    history::History history(dir / "site.sqlite", inventory.changes());
    history.start();
    const auto& models = devsim::profiles();
    const auto now = history::toMillis(Timestamp::now());
    for (int i = 0; i < devices; ++i) {
        const std::string ip = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        Device d = devsim::simulatedRecord(models[static_cast<std::size_t>(i) % models.size()].name, ip);
        json::Value setting = d.TamrixSetting ? *d.TamrixSetting : json::Value::object();
        setting["sys"]["device"]["name"] = "Room " + std::to_string(i % 97) + ", \"floor\" " + std::to_string(i % 7);
        d.TamrixSetting = json::share(std::move(setting));
        // every tenth device silent for an hour
        d.UpdatedAt = history::utcTimestamp(i % 10 == 0 ? now - 3'600'000 : now);
        (void)inventory.DbDeviceUpsert(d);
    }
    history.evaluate(Timestamp::now());
    history.flush();

    // In the process: the page's query and the CSV writer over every record.
    const auto states = history.states();
    const auto all = inventory.DbDeviceSummaries();
    auto inProcess = [&](const std::string& sort) {
        auto query = device_query::parseQuery(std::nullopt, std::nullopt, sort);
        const auto shown = device_query::applyQuery(all, *query, [&](const Device& d) {
            auto it = states.find(d.Id);
            device_query::DecidedState s;
            s.online = it != states.end() && it->second.online;
            s.retired = it != states.end() && it->second.retired;
            if (it != states.end() && !s.online) s.offlineSince = it->second.since;
            return s;
        });
        std::vector<device_export::Row> rows;
        for (const DeviceSummary* r : shown) {
            auto it = states.find(r->device.Id);
            rows.push_back({r, {it != states.end() && it->second.online, std::nullopt, std::nullopt}});
        }
        const std::string csv = device_export::writeCsv(rows);
        if (csv.empty()) std::abort();
    };
    std::printf("CSV export of %d devices (%d runs each)\n", devices, runs);
    std::printf("%-44s %9s %9s %9s %10s\n", "", "p50 ms", "p90 ms", "max ms", "bytes");
    {
        const Figures f = percentiles(timed(runs, [&] { (void)inventory.DbDeviceAll(); }));
        std::printf("%-44s %9.2f %9.2f %9.2f %10s\n", "reading the records (objects decoded)", f.p50, f.p90, f.max, "-");
        const Figures s = percentiles(timed(runs, [&] { (void)inventory.DbDeviceSummaries(); }));
        std::printf("%-44s %9.2f %9.2f %9.2f %10s\n", "reading the summaries (no object decoded)", s.p50, s.p90, s.max, "-");
        // Beside each record the table keeps its facts: a fixed part, and
        // the texts too long to sit inside a string on the heap.
        std::size_t longTexts = 0;
        for (const DeviceSummary& r : all)
            for (const std::string* t : {&r.facts.status.ip, &r.facts.status.firmware, &r.facts.status.update,
                                         &r.facts.status.mac, &r.facts.setting.name, &r.facts.setting.ip})
                if (t->size() > 15) longTexts += (t->size() + 1 + 15) / 16 * 16;  // as allocated in 16-byte steps
        std::printf("%-44s %zu + %.0f bytes\n", "facts kept per record (fixed + long texts)",
                    sizeof(std::optional<RecordFacts>), static_cast<double>(longTexts) / static_cast<double>(all.size()));
        const Figures g = percentiles(timed(runs, [&] { (void)history.states(); }));
        std::printf("%-44s %9.2f %9.2f %9.2f %10s\n", "the history's states", g.p50, g.p90, g.max, "-");
    }
    for (const char* sort : {"model", "name_asc", "offline_first"}) {
        const Figures f = percentiles(timed(runs, [&] { inProcess(sort); }));
        std::printf("%-44s %9.2f %9.2f %9.2f %10s\n", (std::string("query + CSV writer, sort=") + sort).c_str(), f.p50,
                    f.p90, f.max, "-");
    }

    // Through a real server on loopback, as the page's Export menu asks.
    auto router = std::make_shared<http::Router>();
    auto api = router->group("/api");
    registerDeviceExportRoute(api, inventory, &history);
    const auto [listener, address, port] = bench::listenOnLoopback();
    http::Server server(router);
    std::thread serving([&] { (void)server.serve(listener); });
    {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        socket.set_option(asio::ip::tcp::no_delay(true));
        boost::beast::flat_buffer buffer;
        for (const char* target : {"/api/devices/export?format=csv", "/api/devices/export?format=csv&sort=name_asc&q=room",
                                   "/api/devices/export?format=json"}) {
            std::size_t bytes = 0;
            const Figures f = percentiles(timed(runs, [&] {
                bhttp::request<bhttp::string_body> req{bhttp::verb::get, target, 11};
                req.set(bhttp::field::host, "127.0.0.1");
                bhttp::write(socket, req);
                bhttp::response<bhttp::string_body> res;
                bhttp::read(socket, buffer, res);
                bytes = res.body().size();
            }));
            std::printf("%-44s %9.2f %9.2f %9.2f %10zu\n", (std::string("GET ") + (target + 4)).c_str(), f.p50, f.p90,
                        f.max, bytes);
        }
    }
    (void)server.shutdown(std::chrono::seconds(5));
    serving.join();
    history.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
