#include "app/app.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <variant>

#include "api/routes.hpp"
#include "app/data_folder.hpp"
#include "app/shutdown_queues.hpp"
#include "build_info/build_info.hpp"
#include "http/server.hpp"
#include "log/log.hpp"
#include "platform/browser.hpp"
#include "platform/memory.hpp"
#include "platform/open_files.hpp"
#include "platform/signals.hpp"
#include "platform/terminal.hpp"
#include "site/site.hpp"
#include "storage/folder_probe.hpp"

namespace tamrix::app {

namespace {

constexpr std::string_view kPrimaryAddress = "127.0.0.1:8081";
// Port 0: the system picks a free loopback port.
constexpr std::string_view kFallbackAddress = "127.0.0.1:0";
constexpr std::chrono::seconds kDrainDeadline{5};

// Descriptors kept beside the HTTP connections: the device queries' window
// (256) and the scanner's probes (24) each hold a socket, and the files,
// the history and the console want a few more.
constexpr std::uint64_t kOpenFilesBesideConnections = 256 + 24 + 64;
constexpr std::size_t kMostConnections = 2048;
constexpr std::size_t kFewestConnections = 16;
// The metrics listener's own bound: a few scrapers at a time.
constexpr std::size_t kMetricsConnections = 64;

// The loopback server's connection bound under the process's open-file limit
// (none on Windows), the metrics listener's places (`besides`) left out:
// past it a connection is answered 503 instead of finding no descriptor and
// no answer at all.
std::size_t connectionBound(const std::optional<platform::OpenFileLimit>& limit, std::size_t besides) {
    if (!limit) return kMostConnections;
    const std::uint64_t kept = kOpenFilesBesideConnections + besides;
    const std::uint64_t room = limit->soft > kept ? limit->soft - kept : 0;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(room, kFewestConnections, kMostConnections));
}

// The last two clean-up steps of every way out. Stopping the scheduler waits
// for job runs in progress (a scan in progress starts no new probe), so the
// inventory written afterwards holds what they found.
void stopSchedulerAndSave(Site& site) {
    site.CronStop();
    site.inventory().DbUnload();
}

Result<std::shared_ptr<http::Listener>> listen() {
    auto listener = http::listenTcp(kPrimaryAddress);
    if (listener) return listener;
    // Port 8081 is taken or refused: any free port will do, and the banner
    // and the browser follow it. Only the second failure is worth reporting.
    return http::listenTcp(kFallbackAddress);
}

// Starts the serving task, which posts the error serving ended with.
std::thread startServing(http::Server& server, std::shared_ptr<http::Listener> listener,
                         std::shared_ptr<ShutdownQueues> queues) {
    try {
        return std::thread([&server, listener = std::move(listener), queues] {
            try {
                queues->postServerError(server.serve(listener));
            } catch (const std::exception& e) {
                queues->postServerError(Error(e.what()));
            }
        });
    } catch (const std::system_error& e) {
        queues->postServerError(Error(std::string("starting the serving task: ") + e.what(), e.code()));
        return {};
    }
}

// The metrics-only listener and its serving task; empty when it is off or
// could not be bound (a failure to bind or to serve is logged and the
// program goes on without it).
struct MetricsListener {
    std::unique_ptr<http::Server> server;
    std::thread serving;

    // Ends it as the main server ends: a drain, then what is left is closed
    // and its threads joined.
    void stop() {
        if (!server) return;
        if (auto err = server->shutdown(std::chrono::duration_cast<std::chrono::milliseconds>(kDrainDeadline)))
            log::error("metrics listener shutdown failed", {{"error", *err}});
        (void)server->shutdown(std::chrono::milliseconds(0));
        if (serving.joinable()) serving.join();
        server.reset();
    }
};

MetricsListener startMetricsListener(Site& site, const std::string& address, const std::vector<std::string>& names,
                                     http::ServerOptions options) {
    MetricsListener out;
    auto listener = http::listenTcp(address);
    if (!listener) {
        log::error("failed to bind the metrics listener, going on without it",
                   {{"address", address}, {"error", listener.error()}});
        return out;
    }
    const std::string url = "http://" + http::listenerAddress(**listener) + "/metrics";
    auto router = StartMetricsHTTP(site);
    router->useListenerGuard(http::listenerAddress(**listener), names);
    // A few scrapers, and not the program's pages: no place is kept for those.
    options.maxConnections = kMetricsConnections;
    options.reservedConnections = 0;
    out.server = std::make_unique<http::Server>(std::move(router), options);
    try {
        out.serving = std::thread([server = out.server.get(), listener = std::move(*listener), url] {
            Error ended = server->serve(listener);
            if (!http::isServerClosed(ended)) log::error("metrics listener stopped", {{"url", url}, {"error", ended}});
        });
    } catch (const std::system_error& e) {
        log::error("failed to start the metrics listener", {{"error", e.what()}});
        out.server.reset();
        return out;
    }
    log::info("serving metrics", {{"url", url}});
    return out;
}

}  // namespace

std::string buildBrowserURL(std::string_view hostPort) { return "http://" + std::string(hostPort) + "/"; }

int run(const RunOptions& options) {
    // First of all, before any file is opened: one copy per data folder.
    Site::Options siteOptions;
    if (!options.dataDir.empty()) {
        if (prepareDataFolder(options.dataDir)) return kExitUnusableDataFolder;
        siteOptions.inventory.filePath = (std::filesystem::path(options.dataDir) / "db.json").string();
    }
    const std::string inventoryFile = siteOptions.inventory.filePath;
    const std::filesystem::path folder = storage::folderOf(inventoryFile);
    FolderClaim claim = claimDataFolder(folder);
    if (claim.exitStatus) return *claim.exitStatus;
    // Said at once rather than at the first save, and on the page for as
    // long as the program runs.
    const MaybeError folderProblem = checkDataFolderWritable(folder, inventoryFile);

    platform::useCompactHeap();
    // A console or client that went away must show up as a failed write, not
    // end the process before the inventory is saved.
    platform::ignoreBrokenPipes();
    // Device queries in flight and HTTP connections each hold a descriptor;
    // the program still works at a low limit, only with less room.
    http::ServerOptions serverOptions;
    const std::size_t metricsPlaces = options.metricsListen.empty() ? 0 : kMetricsConnections;
    if (auto limit = platform::raiseOpenFileLimit(); !limit) {
        log::warn("could not raise the open-file limit", {{"error", limit.error()}});
        serverOptions.maxConnections = connectionBound(platform::openFileLimit(), metricsPlaces);
    } else {
        serverOptions.maxConnections = connectionBound(*limit, metricsPlaces);
    }
    if (serverOptions.maxConnections < kMostConnections)
        log::info("connections bounded by the open-file limit",
                  {{"connections", static_cast<std::int64_t>(serverOptions.maxConnections)}});

    // The program's parts, with the two periodic jobs; the first LAN scan
    // starts here on its own task.
    Site site(std::move(siteOptions));
    site.storage().setFolderCheck(folderProblem);
    site.startFirstScan();
    if (build_info::isPlaceholderReportUrl(site.reportEndpoint().url))
        log::warn("this build has no report address: device reports cannot be sent",
                  {{"endpoint", site.reportEndpoint().url}});

    site.inventory().DbLoad();
    // What reading and decoding the file used is free again; the process
    // keeps only what the table holds.
    platform::returnFreedMemory();
    site.CronStart();
    std::shared_ptr<http::Router> router = StartHTTP(site);

    auto listener = listen();
    if (!listener) {
        log::error("failed to bind server", {{"error", listener.error()}});
        stopSchedulerAndSave(site);
        return 0;
    }

    router->setOwnAddress(http::listenerAddress(**listener));
    const std::string url = buildBrowserURL(http::listenerAddress(**listener));
    // A second copy started from now on sends its browser here.
    if (claim.lock)
        if (auto err = claim.lock->publish(url)) log::warn("could not write the folder lock", {{"error", *err}});
    // The links in alert messages lead to this server's pages.
    site.alerts().setUiBase("http://" + http::listenerAddress(**listener));
    console::writeStdout("server starting at " + url + "\n");
    log::info(std::string(build_info::kProductName) + " is running, press Ctrl+C to stop",
              {{"version", std::string(build_info::version())},
               {"data_folder", folder.string()}});
    platform::setConsoleTitle(std::string(build_info::kProductName) + " - " + url);

    // The socket already listens, so the browser's first request waits in its
    // accept queue until serving starts below.
    if (auto err = platform::openBrowser(url)) log::warn("failed to open default browser", {{"url", url}, {"error", *err}});

    auto queues = std::make_shared<ShutdownQueues>();
    auto signals = platform::SignalRelay::start([queues](int number) { queues->postSignal(number); });
    if (!signals) {
        // Serving is still worth doing; interrupt and termination keep their
        // default action (ending the process without saving).
        log::warn("signal handling unavailable", {{"error", signals.error()}});
    }

    auto server = std::make_unique<http::Server>(router, serverOptions);
    std::thread serving = startServing(*server, std::move(*listener), queues);
    MetricsListener metricsListener;
    if (!options.metricsListen.empty())
        metricsListener = startMetricsListener(site, options.metricsListen, options.metricsHosts, serverOptions);

    const ShutdownCause cause = queues->waitAny();
    if (const auto* received = std::get_if<ReceivedSignal>(&cause)) {
        log::info("shutting down", {{"signal", log::Signal{received->number}}});
        // Stops accepting at once; the serving task's "closed" result then
        // lands in its queue, where nothing reads it any more.
        if (auto err = server->shutdown(std::chrono::duration_cast<std::chrono::milliseconds>(kDrainDeadline)))
            log::error("server shutdown failed", {{"error", *err}});
    } else if (const auto& err = std::get<Error>(cause); !http::isServerClosed(err)) {
        log::error("server stopped", {{"error", err}});
    }
    // The server ends with the drain: connections still busy after its
    // deadline are closed unanswered, and no thread of it is left.
    (void)server->shutdown(std::chrono::milliseconds(0));
    if (serving.joinable()) serving.join();
    server.reset();
    metricsListener.stop();

    // From here on a further signal ends the process by its default action.
    if (signals) (*signals)->release();
    stopSchedulerAndSave(site);
    return 0;
}

}  // namespace tamrix::app
