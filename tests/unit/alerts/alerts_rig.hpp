#pragma once
// The alerts as the site runs them, on a real site.sqlite: a history fed
// with inventory changes and decided at chosen times, the settings store and
// the engine with a clock the test moves.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "alerts/engine.hpp"
#include "history/history.hpp"
#include "settings/settings_store.hpp"
#include "unit/app/temp_dir.hpp"

namespace tamrix::alerts::testing {

// A minute after the test program started: the history counts an outage
// from the later of the last answer and its own start, so the test's times
// come after that start.
inline const Millis kT0 = history::toMillis(Timestamp::now()) + 60'000;
inline constexpr Millis kSec = 1000;

class AlertsRig {
public:
    AlertsRig() { open(); }
    ~AlertsRig() { close(); }

    EngineOptions options() {
        EngineOptions o;
        o.evaluateEvery = std::chrono::hours(1);  // the test evaluates
        o.retryDelays = {std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
        o.clock = [this] { return now.load(); };
        o.defaultSiteName = "Test site";
        o.uiBase = "http://127.0.0.1:8081";
        return o;
    }
    void open() { open(options()); }
    void open(EngineOptions o) {
        history = std::make_unique<history::History>(file(), changes);
        history->start();
        history->waitReady();
        store = std::make_unique<settings::SettingsStore>(file());
        engine = std::make_unique<AlertEngine>(history.get(), *store, file(), std::move(o));
        engine->start();
    }
    void close() {
        engine.reset();
        store.reset();
        if (history) history->stop();
        history.reset();
    }
    // Closed and opened again on the same file, with the engine's options
    // as `change` leaves them.
    void reopen(const std::function<void(EngineOptions&)>& change) {
        close();
        EngineOptions o = options();
        change(o);
        open(std::move(o));
    }
    std::filesystem::path file() const { return dir.path() / "site.sqlite"; }

    void addChannel(settings::Channel c) {
        store->modify([&](settings::Settings& s) -> MaybeError {
            s.channels.push_back(c);
            return std::nullopt;
        });
    }
    void edit(const std::function<void(settings::Settings&)>& change) {
        store->modify([&](settings::Settings& s) -> MaybeError {
            change(s);
            return std::nullopt;
        });
    }
    // The device answered at `at`.
    void answered(const std::string& id, Millis at, const std::string& model = "relay2pm") {
        InventoryChange c;
        c.kind = InventoryChange::Kind::Refreshed;
        c.after.Id = id;
        c.after.ScanIp = "10.0.0." + std::to_string(id.size() + id.back() % 50);
        c.after.Model = model;
        c.after.UpdatedAt = history::utcTimestamp(at);
        changes.publish(c);
        history->flush();
    }
    // A refresh run that asked every device ended at `at`: the history
    // applies its online rule; its events reach the engine.
    void decide(Millis at) {
        history->asked(history::utcTimestamp(at));
        history->flush();
    }
    Batch evaluateAt(Millis at) {
        now = at;
        return engine->evaluateNow();
    }

    tamrix::testing::TempDir dir;
    InventoryChanges changes;
    std::atomic<Millis> now{kT0};
    std::unique_ptr<history::History> history;
    std::unique_ptr<settings::SettingsStore> store;
    std::unique_ptr<AlertEngine> engine;
};

// Waits until `done()` holds (a delivery's outcome is written just after the
// receiver answered), giving up after a generous deadline.
template <class F>
bool eventually(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline settings::Channel channel(std::string id, settings::ChannelType type, std::string url) {
    settings::Channel c;
    c.id = id;
    c.name = "Channel " + id;
    c.type = type;
    c.url = std::move(url);
    return c;
}

}  // namespace tamrix::alerts::testing
