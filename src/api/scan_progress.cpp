// GET /api/scan/progress: whether a LAN scan runs, how far it got and what
// it found, the last scan's outcome and when the next is due, so the page
// can show a scan wherever it was started. POST /api/scan/stop: a
// technician's stop of the scan in progress.
#include <chrono>
#include <cstdint>

#include "api/routes.hpp"
#include "history/event.hpp"
#include "http/envelope.hpp"

namespace tamrix {
namespace {

std::string timeText(std::chrono::system_clock::time_point t) {
    return history::formatUtc(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

std::int64_t count(std::uint64_t n) { return static_cast<std::int64_t>(n); }

void writeProgress(json::Writer& w, const lanTamrixScanner::Progress& p) {
    w.beginObject();
    w.key("running").boolean(p.running);
    w.key("started_at");
    if (p.running) w.string(timeText(p.startedAt));
    else w.null();
    w.key("probed").integer(count(p.probed));
    w.key("total").integer(count(p.total));
    w.key("found").integer(count(p.running ? p.found : 0));
    w.key("new").integer(count(p.running ? p.isNew : 0));
    w.key("target");
    if (p.running && !p.target.empty()) w.string(p.target);
    else w.null();
    w.key("eta_s");
    if (p.etaS) w.integer(static_cast<std::int64_t>(*p.etaS + 0.5));
    else w.null();
    w.key("stopping").boolean(p.stopping);
    w.key("last");
    if (p.last) {
        w.beginObject();
        w.key("finished_at").string(timeText(p.last->finishedAt));
        w.key("cost_s").number(std::chrono::duration<double>(p.last->duration).count());
        w.key("probed").integer(count(p.last->probed));
        w.key("found").integer(count(p.last->found));
        w.key("new").integer(count(p.last->isNew));
        w.key("stopped").boolean(p.last->stopped);
        w.endObject();
    } else {
        w.null();
    }
    w.key("next_at");
    if (p.nextAt) w.string(timeText(*p.nextAt));
    else w.null();
    // Each target of the scan in progress, or of the last one.
    w.key("targets").beginArray();
    for (const auto& t : p.targets) {
        w.beginObject();
        w.key("name").string(t.name);
        w.key("label").string(t.label);
        w.key("attached").boolean(t.attached);
        w.key("total").integer(count(t.total));
        w.key("probed").integer(count(t.probed));
        w.key("found").integer(count(t.found));
        w.endObject();
    }
    w.endArray();
    w.endObject();
}

}  // namespace

void registerScanProgressRoute(http::Router::Group& api, lanTamrixScanner& scanner) {
    api.GET("/scan/progress", [&scanner](http::Context& c) {
        const auto p = scanner.progress();
        http::returnOk(c, [&](json::Writer& w) { writeProgress(w, p); });
    });
    api.POST("/scan/stop", [&scanner](http::Context& c) {
        if (!scanner.stopScan()) {
            http::returnError(c, "no scan is running", 409);
            return;
        }
        const auto p = scanner.progress();
        http::returnOk(c, [&](json::Writer& w) { writeProgress(w, p); });
    });
}

}  // namespace tamrix
