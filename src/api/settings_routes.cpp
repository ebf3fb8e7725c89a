// GET and PUT /api/settings, the mute controls, a channel's test message and
// the delivery log. Every body is JSON (415 otherwise); a field that is
// wrong is named in the 400's text, and nothing is stored then.
#include <map>
#include <random>
#include <string>

#include "alerts/engine.hpp"
#include "api/settings_routes.hpp"
#include "history/history.hpp"
#include "http/envelope.hpp"
#include "settings/settings_json.hpp"
#include "settings/settings_store.hpp"

namespace tamrix {
namespace {

using settings::Settings;

// Compares only the media type: parameters after ';' are cut, trailing spaces dropped and case
// folded, so "Application/JSON ; charset=utf-8" passes as "application/json". Without a ';' the
// find gives npos and substr keeps the whole value. A request with no Content-Type is refused.
bool isJson(const http::Context& c) {
    const auto it = c.request().find(boost::beast::http::field::content_type);
    if (it == c.request().end()) return false;
    std::string type(it->value().substr(0, it->value().find(';')));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    // The cast to unsigned char is needed because tolower is undefined for negative char values,
    // which bytes above 127 can be.
    for (auto& ch : type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return type == "application/json";
}

// The body as a JSON value, or the answer already written.
std::optional<json::Value> jsonBody(http::Context& c) {
    // An empty result means the error is already written, so callers must return at once without
    // answering again.
    if (!isJson(c)) {
        http::returnError(c, std::string("Content-Type must be application/json"), 415);
        return std::nullopt;
    }
    auto v = json::parse(c.request().body(), 16);
    if (!v) {
        http::returnError(c, std::string("body: not valid JSON"), 400);
        return std::nullopt;
    }
    return std::move(*v);
}

// Builds "ch-" and 12 hex digits from the low 48 bits of one 64-bit draw, lowest digit first: a
// draw ending in 2f gives an id starting "ch-f2". Uniqueness rests on the draw alone, since no
// existing id is looked at here.
std::string newChannelId() {
    // One generator per thread, seeded on first use, so concurrent requests need no lock.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string id = "ch-";
    std::uint64_t n = random();
    for (int i = 0; i < 12; ++i, n >>= 4) id += kDigits[n & 15];
    return id;
}

// The history's muted and unmuted events for what changed between two
// versions of the settings.
void recordMutes(history::History* history, const Settings& before, const Settings& after) {
    if (!history) return;
    const settings::Millis now = history::toMillis(Timestamp::now());
    // Keys and pointers refer into `before`, which must therefore stay alive and unchanged until
    // both loops are done.
    std::map<std::string_view, const settings::Mute*> old;
    for (const auto& m : before.alerts.muted) old.emplace(m.deviceId, &m);
    for (const auto& m : after.alerts.muted) {
        auto it = old.find(m.deviceId);
        // Two mutes without an end also compare equal, as both optionals are empty. A mute whose
        // end time moved counts as changed and is recorded as muted again.
        const bool same = it != old.end() && it->second->until == m.until;
        // Erased even when nothing changed: what stays in `old` after this loop is exactly the
        // devices no longer muted, which the loop below records as unmuted.
        if (it != old.end()) old.erase(it);
        if (same) continue;
        history::Event e;
        e.time = now;
        e.deviceId = m.deviceId;
        e.kind = history::EventKind::Muted;
        e.details = {{"until", m.until ? json::Value(settings::formatTime(*m.until)) : json::Value(nullptr)}};
        history->record(std::move(e));
    }
    for (const auto& [id, m] : old) {
        history::Event e;
        e.time = now;
        e.deviceId = std::string(id);
        e.kind = history::EventKind::Unmuted;
        history->record(std::move(e));
    }
}

// State shared by the handlers below. It holds references and a raw history pointer, owning
// neither, so the store, the engine and any history must outlive the router's handlers.
struct Routes {
    settings::SettingsStore& store;
    alerts::AlertEngine& engine;
    history::History* history;
    std::function<bool(std::string_view)> knownDevice;

    void answerSettings(http::Context& c, const Settings& s) {
        settings::ApiView view{engine.siteName(), [this](std::string_view id) { return engine.channelStatus(id); }};
        // The default site name comes from the engine, which knows the host.
        view.defaultSiteName = s.site.name.empty() ? engine.siteName() : s.site.name;
        http::returnOk(c, [&](json::Writer& w) { settings::writeApi(w, s, view); });
    }

    void answerOutcome(http::Context& c, const settings::SettingsStore::Outcome& out) {
        // Checked before ok() so that a version conflict is answered 409, not as a refusal (400)
        // or a failed store (500).
        if (out.stale)
            return http::returnError(c, "version: the settings changed since version was read (now " +
                                            std::to_string(store.current()->version) + ")", 409);
        if (!out.ok())
            return http::returnError(c, out.error ? *out.error : Error("settings not stored"), out.refused ? 400 : 500);
        // Reached only once the change is stored, so a refused or stale change leaves no mute
        // events in the history.
        if (out.previous) recordMutes(history, *out.previous, *out.settings);
        answerSettings(c, *out.settings);
    }

    void get(http::Context& c) { answerSettings(c, *store.current()); }

    void put(http::Context& c) {
        auto body = jsonBody(c);
        if (!body) return;
        const auto current = store.current();
        // Validation works against the snapshot taken above, with newChannelId passed in as the
        // source of ids. A change stored in between is left to replace(), whose stale outcome
        // becomes a 409.
        auto next = settings::readPut(*body, {*current, knownDevice, newChannelId});
        if (!next) return http::returnError(c, next.error(), 400);
        answerOutcome(c, store.replace(std::move(*next)));
    }

    // {"device_id": "...", "until": "<RFC 3339>|null"}, or only the id to unmute.
    void mute(http::Context& c, bool on) {
        auto body = jsonBody(c);
        if (!body) return;
        if (!body->is_object()) return http::returnError(c, std::string("body: must be an object"), 400);
        // `until` is accepted only when muting: an unmute body of {"device_id": "a", "until":
        // null} is answered 400 with "until: unknown field".
        for (const auto& [k, _] : body->items())
            if (k != "device_id" && (k != "until" || !on)) return http::returnError(c, k + ": unknown field", 400);
        if (!body->contains("device_id") || !(*body)["device_id"].is_string() ||
            (*body)["device_id"].get_ref<const std::string&>().empty())
            return http::returnError(c, std::string("device_id: is required"), 400);
        const std::string id = (*body)["device_id"].get<std::string>();
        // The length is tested first, so an overlong id never reaches the lookup.
        if (id.size() > settings::kMaxDeviceIdChars || !knownDevice(id))
            return http::returnError(c, std::string("device_id: no such device"), 400);
        // Stays empty when `until` is absent or null, which stores a mute without an end time.
        std::optional<settings::Millis> until;
        if (on && body->contains("until") && !(*body)["until"].is_null()) {
            const auto& u = (*body)["until"];
            // The empty error only marks a value that is not a string as failed; the caller sees
            // the text of the next line.
            auto t = u.is_string() ? settings::parseTime(u.get_ref<const std::string&>()) : Result<settings::Millis>(Error(""));
            if (!t) return http::returnError(c, std::string("until: must be an RFC 3339 time or null"), 400);
            until = *t;
        }
        auto out = store.modify([&](Settings& s) -> MaybeError {
            auto& list = s.alerts.muted;
            // Removing the old entry before the size check keeps one mute per device and lets a
            // muted device get a new end time even when the list is full: at 10000 entries it
            // drops to 9999 and the new one fits.
            std::erase_if(list, [&](const settings::Mute& m) { return m.deviceId == id; });
            if (on) {
                if (list.size() >= settings::kMaxMutes) return Error("alerts.muted: at most 10000 devices can be muted");
                list.push_back({id, until});
            }
            return std::nullopt;
        });
        answerOutcome(c, out);
    }

    void deliveries(http::Context& c) {
        const auto list = engine.deliveries();
        http::returnOk(c, [&](json::Writer& w) {
            w.beginArray();
            for (const auto& d : list) {
                w.beginObject();
                w.key("id").integer(d.id);
                w.key("time").string(settings::formatTime(d.time));
                w.key("channel_id").string(d.channelId);
                w.key("channel_name").string(d.channelName);
                w.key("summary").string(d.summary);
                w.key("outcome").string(d.outcome);
                w.key("status");
                // A status of 0 is written as null, as is an empty error text below.
                if (d.status) w.integer(d.status);
                else w.null();
                w.key("error");
                if (d.error.empty()) w.null();
                else w.string(d.error);
                w.key("attempt").integer(d.attempt);
                w.endObject();
            }
            w.endArray();
        });
    }
};

}  // namespace

void registerSettingsRoutes(http::Router::Group& api, settings::SettingsStore& store, alerts::AlertEngine& engine,
                            history::History* history, std::function<bool(std::string_view)> knownDevice) {
    // Each handler holds a copy of this pointer, so the shared state lives on after this function
    // returns.
    auto routes = std::make_shared<Routes>(Routes{store, engine, history, std::move(knownDevice)});
    api.GET("/settings", [routes](http::Context& c) { routes->get(c); });
    api.handle("PUT", "/settings", [routes](http::Context& c) { routes->put(c); });
    api.POST("/alerts/mute", [routes](http::Context& c) { routes->mute(c, true); });
    api.POST("/alerts/unmute", [routes](http::Context& c) { routes->mute(c, false); });
    api.GET("/alerts/deliveries", [routes](http::Context& c) { routes->deliveries(c); });
    // The answer is written later, from sendTest's callback. Capturing `c` by value keeps the
    // request context alive until then.
    api.POSTAsync("/alerts/channels/:id/test", [routes](std::shared_ptr<http::Context> c, std::function<void()> done) {
        const std::string id = c->param("id");
        routes->engine.sendTest(id, [c, done = std::move(done)](alerts::TestOutcome out) {
            if (!out.found) {
                http::returnError(*c, std::string("channel not found"), 404);
            } else {
                http::returnOk(*c, [&](json::Writer& w) {
                    w.beginObject();
                    w.key("ok").boolean(out.ok);
                    w.key("status");
                    if (out.status) w.integer(out.status);
                    else w.null();
                    w.key("time").string(settings::formatTime(out.time));
                    w.key("duration_ms").integer(out.durationMs);
                    w.key("body").string(out.body);
                    w.key("error");
                    if (out.error.empty()) w.null();
                    else w.string(out.error);
                    w.endObject();
                });
            }
            // Must run on both paths and after the answer is written, since it tells the router
            // that this asynchronous handler has finished.
            done();
        });
    });
}

}  // namespace tamrix
