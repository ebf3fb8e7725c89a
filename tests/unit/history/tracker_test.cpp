// The event decision: the online rule and every kind of event as tables of
// cases, each a script of inventory changes and clock ticks over a device of
// the simulator, and the events it must give (and nothing else).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "history/tracker.hpp"
#include "unit/history/history_support.hpp"

namespace tamrix::history {
namespace {

using namespace testing;
using Kind = InventoryChange::Kind;

// run() plays these in order, and for a Tick it reads nothing but `at`. The helpers below fill the
// fields by position, so a field moved or inserted here shifts their values.
struct Step {
    enum class Type { Change, Tick } type;
    Kind kind = Kind::Refreshed;
    Millis at = 0;                       // the change's (and updated_at's) time, or the tick's
    std::function<void(Device&)> edit;   // applied to the record before the change
    bool keepUpdatedAt = false;          // the record's updated_at stays as it was
};

// The three kinds of change differ in `kind` alone; an empty `edit` hands over the record as the
// previous step left it.
Step scan(Millis at, std::function<void(Device&)> edit = {}) { return {Step::Type::Change, Kind::Upserted, at, std::move(edit)}; }
Step load(Millis at, std::function<void(Device&)> edit = {}) { return {Step::Type::Change, Kind::Loaded, at, std::move(edit)}; }
Step refresh(Millis at, std::function<void(Device&)> edit = {}) { return {Step::Type::Change, Kind::Refreshed, at, std::move(edit)}; }
// The kind here is a filler: run() goes on to the next step before it would read it.
Step tick(Millis at) { return {Step::Type::Tick, Kind::Refreshed, at, {}}; }

struct Expected {
    std::string kind;
    std::string details;  // compact JSON
};

// `model` picks the simulated device and `name` labels the failures. `events` is the whole
// expected output in order, so an extra event fails a case as much as a missing one.
struct Case {
    const char* name;
    const char* model;
    std::vector<Step> steps;
    std::vector<Expected> events;
};

// One tracker and one record live through the whole script, so edits add up: after restart(true) a
// plain refresh still carries the flag, which is how the cases show that an unchanged value gives
// no second event.
std::vector<Expected> run(const Case& c) {
    EventTracker tracker;
    Device d = simulated(c.model, "10.0.0.5", kT0);
    std::vector<Event> out;
    for (const Step& s : c.steps) {
        if (s.type == Step::Type::Tick) {
            // A tick moves the clock without touching the record; this is where a device can turn
            // offline with no change arriving.
            tracker.evaluate(s.at, out);
            continue;
        }
        Device next = d;
        // Stamped before the edit runs, so that an edit can put an older time back. The refresh
        // that did not reach the device relies on it: the tracker is told kT0 + 100 s while the
        // record still says kT0.
        if (!s.keepUpdatedAt) next.UpdatedAt = utcTimestamp(s.at);
        // Calling an empty std::function throws, hence the test.
        if (s.edit) s.edit(next);
        d = next;
        // A refresh that kept an object passes it as null; the record keeps it.
        tracker.apply(change(s.kind, next), s.at, out);
    }
    std::vector<Expected> got;
    for (const Event& e : out) {
        // Details are compared as written text, so the order of the keys counts as well as their
        // values.
        json::Writer w;
        w.value(e.details);
        got.push_back({std::string(kindName(e.kind)), w.take()});
    }
    return got;
}

// The size is asserted first because the loop indexes both lists by the same i. A failed ASSERT
// returns from this function alone, so the caller's remaining cases still run.
void expectEvents(const Case& c) {
    const auto got = run(c);
    ASSERT_EQ(got.size(), c.events.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, c.events[i].kind) << c.name << ", event " << i;
        EXPECT_EQ(got[i].details, c.events[i].details) << c.name << ", event " << i;
    }
}

// Holds just for a relay2pm first seen at 10.0.0.5. Cases with another model, or with a device
// moved before its first scan, spell out their own discovery.
const Expected kRelayDiscovered{"discovered", R"({"address":"10.0.0.5","app":"Relay2PM","model":"TRX-R2PM-EU"})"};

// `at` is the record's last updated_at, not the time of the tick that noticed the silence: scanned
// at kT0 and ticked at kT0 + 200 s, the event says kT0.
std::string lastSeen(Millis at) { return R"({"last_seen":")" + formatUtc(at) + "\"}"; }

// A device is online while its updated_at is at most 150 s old, and the limit itself still counts:
// 150,000 ms is online, 150,001 ms is offline. The first verdict on a device is no transition, so
// a record already an hour old when loaded gives its discovery and no offline event.
TEST(EventTracker, OnlineRule) {
    const Millis s = 1000;  // one second
    // offline_ms runs from the tick that reported offline to the tick that reported online, not
    // from the last contact or to the refresh. Ticks at 200 s and 510 s give 310,000 although the
    // refresh came at 500 s; in the flapping case 165 s - 151 s gives 14,000. The failed refresh
    // at 100 s leaves the age at 160 s on the last tick, so the device goes offline; had it
    // counted, the age would be 60 s.
    const Case cases[] = {
        {"seen now: online, no transition", "relay2pm", {scan(kT0), tick(kT0)}, {kRelayDiscovered}},
        {"150 s old: still online", "relay2pm", {scan(kT0), tick(kT0 + 150 * s)}, {kRelayDiscovered}},
        {"150.001 s old: offline, with the last seen time", "relay2pm", {scan(kT0), tick(kT0 + 150 * s + 1)},
         {kRelayDiscovered, {"offline", lastSeen(kT0)}}},
        {"offline is reported once however many ticks", "relay2pm",
         {scan(kT0), tick(kT0 + 200 * s), tick(kT0 + 300 * s), tick(kT0 + 3600 * s)},
         {kRelayDiscovered, {"offline", lastSeen(kT0)}}},
        {"a refresh brings it back: online with how long it was offline", "relay2pm",
         {scan(kT0), tick(kT0 + 200 * s), refresh(kT0 + 500 * s), tick(kT0 + 510 * s)},
         {kRelayDiscovered, {"offline", lastSeen(kT0)}, {"online", R"({"offline_ms":310000})"}}},
        {"a refresh that did not reach the device moves nothing", "relay2pm",
         {scan(kT0), refresh(kT0 + 100 * s, [](Device& d) { d.UpdatedAt = utcTimestamp(kT0); }), tick(kT0 + 160 * s)},
         {kRelayDiscovered, {"offline", lastSeen(kT0)}}},
        {"discovered from an old db.json: offline from the start, no transition", "relay2pm",
         {load(kT0, [](Device& d) { d.UpdatedAt = utcTimestamp(kT0 - 3600 * 1000); }), tick(kT0 + s)},
         {kRelayDiscovered}},
        {"never updated record: offline, no transition", "relay2pm",
         {load(kT0, [](Device& d) { d.UpdatedAt = Timestamp{}; }), tick(kT0 + s)}, {kRelayDiscovered}},
        {"flapping: every transition once", "relay2pm",
         {scan(kT0), tick(kT0 + 151 * s), refresh(kT0 + 160 * s), tick(kT0 + 165 * s), tick(kT0 + 400 * s)},
         {kRelayDiscovered, {"offline", lastSeen(kT0)}, {"online", R"({"offline_ms":14000})"},
          {"offline", lastSeen(kT0 + 160 * s)}}},
    };
    for (const Case& c : cases) expectEvents(c);
}

// Each event here comes from comparing a new record with what the tracker last knew. No case has a
// tick, so online and offline events cannot mix into the expected lists.
TEST(EventTracker, EachKindOfEvent) {
    // These helpers return the edit to be run later, inside run(). The returned lambda must
    // therefore hold its argument by value, as a reference would outlive the helper's parameter.
    auto fw = [](const char* id) { return [id](Device& d) { editStatus(d, [&](json::Value& v) { v["sys"]["fw_id"] = id; }); }; };
    // Replaces the whole object, leaving one channel such as {"stable":{"version":"1.7.0"}}. The
    // beta2 offer thus takes the place of beta1 instead of standing beside it.
    auto update = [](const char* channel, const char* version) {
        return [=](Device& d) {
            editStatus(d, [&](json::Value& v) { v["sys"]["available_updates"] = {{channel, {{"version", version}}}}; });
        };
    };
    // Clears the offer the relay already had at discovery, so that the next one counts as newly
    // appeared.
    auto noUpdate = [](Device& d) { editStatus(d, [](json::Value& v) { v["sys"]["available_updates"] = json::Value::object(); }); };
    // The event belongs to the change from false to true: the script true, unchanged, false, true
    // gives two events, not three.
    auto restart = [](bool on) { return [on](Device& d) { editStatus(d, [&](json::Value& v) { v["sys"]["restart_required"] = on; }); }; };
    // Takes a JSON value and not a string so that a case can pass null, the removed name, which is
    // reported as an empty "to".
    auto name = [](json::Value n) { return [n](Device& d) { editSetting(d, [&](json::Value& v) { v["sys"]["device"]["name"] = n; }); }; };
    auto move = [](const char* ip) { return [ip](Device& d) { d.ScanIp = ip; }; };
    // A missing object means "not known", not "empty": neither losing both nor first learning them
    // later may look like a change. The discovery without them still reports app and model, so
    // those two do not depend on these objects.
    auto nullObjects = [](Device& d) { d.TamrixStatus = nullptr; d.TamrixSetting = nullptr; };
    // The firmware both relay2pm and input4 start with; input4 carries it at the top of its status
    // instead of under sys.
    const std::string fwRelay = "20240611-101500/1.4.2-g3c1f0e2";

    // Two cases turn on exact numbers. A load stamped kT0 after a scan at kT0 + 10 is older than
    // what is known, so its different address is ignored, while one stamped kT0 + 10 after a scan
    // at kT0 is compared. The long name is 199 letters plus a two-byte character, 201 bytes, and
    // comes out as the 199 letters: the last character goes whole, with no half of it left behind.
    const Case cases[] = {
        {"discovered: address, model and app", "meter3", {scan(kT0)},
         {{"discovered", R"({"address":"10.0.0.5","app":"Meter3Phase","model":"TRX-EM3-63A"})"}}},
        {"a second scan of the same device is no discovery", "relay2pm", {scan(kT0), scan(kT0 + 1)}, {kRelayDiscovered}},
        {"address_changed: from and to", "relay2pm", {scan(kT0), scan(kT0 + 1, move("10.0.0.9"))},
         {kRelayDiscovered, {"address_changed", R"({"from":"10.0.0.5","to":"10.0.0.9"})"}}},
        {"firmware_changed in sys.fw_id", "relay2pm", {scan(kT0), refresh(kT0 + 1, fw("20250101-000000/1.5.0-gabc"))},
         {kRelayDiscovered,
          {"firmware_changed", R"({"from":")" + fwRelay + R"(","to":"20250101-000000/1.5.0-gabc"})"}}},
        {"firmware_changed at the top of the status (older firmware)", "input4",
         {scan(kT0), refresh(kT0 + 1, [](Device& d) { editStatus(d, [](json::Value& v) { v["fw_id"] = "new-fw"; }); })},
         {{"discovered", R"({"address":"10.0.0.5","app":"Input4","model":"TRX-IN4-DC"})"},
          {"firmware_changed", R"({"from":")" + fwRelay + R"(","to":"new-fw"})"}}},
        {"update_available when a stable version appears, once", "plug",
         {scan(kT0), refresh(kT0 + 1, update("stable", "1.7.0")), refresh(kT0 + 2)},
         {{"discovered", R"({"address":"10.0.0.5","app":"PlugS","model":"TRX-PLG-S3"})"},
          {"update_available", R"({"version":"1.7.0"})"}}},
        {"update_available from the beta channel, and again when it changes", "plug",
         {scan(kT0), refresh(kT0 + 1, update("beta", "1.7.0-beta1")), refresh(kT0 + 2, update("beta", "1.7.0-beta2"))},
         {{"discovered", R"({"address":"10.0.0.5","app":"PlugS","model":"TRX-PLG-S3"})"},
          {"update_available", R"({"version":"1.7.0-beta1"})"}, {"update_available", R"({"version":"1.7.0-beta2"})"}}},
        {"an update offered at discovery is no event; installed and offered again is", "relay2pm",
         {scan(kT0), refresh(kT0 + 1, noUpdate), refresh(kT0 + 2, update("stable", "1.5.0"))},
         {kRelayDiscovered, {"update_available", R"({"version":"1.5.0"})"}}},
        {"restart_required when the device starts asking, once", "relay2pm",
         {scan(kT0), refresh(kT0 + 1, restart(true)), refresh(kT0 + 2), refresh(kT0 + 3, restart(false)),
          refresh(kT0 + 4, restart(true))},
         {kRelayDiscovered, {"restart_required", "{}"}, {"restart_required", "{}"}}},
        {"name_changed: from and to, trimmed", "relay2pm", {scan(kT0), refresh(kT0 + 1, name("  Boiler room  "))},
         {kRelayDiscovered, {"name_changed", R"({"from":"Kitchen relay","to":"Boiler room"})"}}},
        {"name_changed when the owner removes the name", "relay2pm", {scan(kT0), refresh(kT0 + 1, name(nullptr))},
         {kRelayDiscovered, {"name_changed", R"({"from":"Kitchen relay","to":""})"}}},
        {"a refresh that kept its objects (null) changes nothing", "relay2pm",
         {scan(kT0), refresh(kT0 + 1, nullObjects), refresh(kT0 + 2, name("Kitchen relay"))}, {kRelayDiscovered}},
        {"objects first learned after a discovery without them are no change", "relay2pm",
         {scan(kT0, nullObjects), refresh(kT0 + 1, [](Device& d) {
              Device full = simulated("relay2pm", "10.0.0.5", kT0);
              // Even a flag that is already true is no event here, because there was no earlier
              // status for it to differ from.
              editStatus(full, [](json::Value& v) { v["sys"]["restart_required"] = true; });
              d.TamrixStatus = full.TamrixStatus;
              d.TamrixSetting = full.TamrixSetting;
          })},
         {kRelayDiscovered}},
        {"several changes in one refresh, in a fixed order", "relay2pm",
         {scan(kT0), scan(kT0 + 1, [&](Device& d) {
              // All four edits are done before the tracker sees the record, so the order of the
              // events is the tracker's own and not that of these calls.
              move("10.0.0.7")(d);
              fw("fw-2")(d);
              restart(true)(d);
              name("Hall")(d);
          })},
         {kRelayDiscovered, {"address_changed", R"({"from":"10.0.0.5","to":"10.0.0.7"})"},
          {"firmware_changed", R"({"from":")" + fwRelay + R"(","to":"fw-2"})"}, {"restart_required", "{}"},
          {"name_changed", R"({"from":"Kitchen relay","to":"Hall"})"}}},
        {"a db.json older than what was seen is stale: no event", "relay2pm",
         {scan(kT0 + 10, move("10.0.0.9")), load(kT0, move("10.0.0.5"))},
         {{"discovered", R"({"address":"10.0.0.9","app":"Relay2PM","model":"TRX-R2PM-EU"})"}}},
        {"a newer db.json is compared like a scan", "relay2pm", {scan(kT0), load(kT0 + 10, move("10.0.0.8"))},
         {kRelayDiscovered, {"address_changed", R"({"from":"10.0.0.5","to":"10.0.0.8"})"}}},
        {"a device's over-long name is cut at a character boundary", "relay2pm",
         {scan(kT0), refresh(kT0 + 1, name(std::string(199, 'x') + "\xC3\xA9"))},
         {kRelayDiscovered, {"name_changed", R"({"from":"Kitchen relay","to":")" + std::string(199, 'x') + "\"}"}}},
    };
    for (const Case& c : cases) expectEvents(c);
}

// Stands for a restart of the program: a second tracker gets the first one's saved states and then
// the same record again. Neither the discovery nor the offline transition may be told twice.
TEST(EventTracker, RestoredStatesRepeatNoEvent) {
    EventTracker first;
    std::vector<Event> out;
    Device d = simulated("relay2pm", "10.0.0.5", kT0);
    first.apply(change(Kind::Upserted, d), kT0, out);
    // 200 s without an update is past the 150 s limit, so with the discovery there are two events.
    first.evaluate(kT0 + 200'000, out);  // offline
    ASSERT_EQ(out.size(), 2u);
    std::vector<DeviceState> saved;
    // The states are copied out, since they have to serve the second tracker on their own.
    for (const auto& id : first.takeDirty()) saved.push_back(*first.find(id));

    EventTracker second;
    // Must come before the first apply; without the restored state the load below would be a
    // discovery.
    second.restore(saved);
    out.clear();
    second.apply(change(Kind::Loaded, d), kT0 + 300'000, out);  // the same db.json
    second.evaluate(kT0 + 300'000, out);
    EXPECT_TRUE(out.empty()) << "first repeated event: " << (out.empty() ? "" : kindName(out.front().kind));
    // Restoring and seeing the same again leaves no state marked for saving.
    EXPECT_TRUE(second.takeDirty().empty());
}

}  // namespace
}  // namespace tamrix::history
