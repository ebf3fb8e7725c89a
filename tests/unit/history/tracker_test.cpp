// The event decision: the online rule and every kind of event as tables of
// cases, each a script of inventory changes and clock ticks over a device of
// the simulator, and the events it must give (and nothing else).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "history/tracker.hpp"
#include "unit/history/history_support.hpp"

namespace tamrix::history {
namespace {

using namespace testing;
using Kind = InventoryChange::Kind;

// One entry of a script that run() plays. A Change publishes the current record again under the
// given kind, and a Tick has the online rule applied at its time, with the other fields unused.
struct Step {
    enum class Type { Change, Tick } type;
    Kind kind = Kind::Refreshed;
    Millis at = 0;                       // the change's (and updated_at's) time, or the tick's
    std::function<void(Device&)> edit;   // applied to the record before the change
    bool keepUpdatedAt = false;          // the record's updated_at stays as it was
};

// scan, load and refresh build the same step and differ in the kind of change alone. Without an
// edit the step means that the device answered again with the same contents.
Step scan(Millis at, std::function<void(Device&)> edit = {}) { return {Step::Type::Change, Kind::Upserted, at, std::move(edit)}; }
Step load(Millis at, std::function<void(Device&)> edit = {}) { return {Step::Type::Change, Kind::Loaded, at, std::move(edit)}; }
Step refresh(Millis at, std::function<void(Device&)> edit = {}) { return {Step::Type::Change, Kind::Refreshed, at, std::move(edit)}; }
Step tick(Millis at) { return {Step::Type::Tick, Kind::Refreshed, at, {}}; }

// The details are compared as text, so the order of their members matters and must be the order
// the writer puts out.
struct Expected {
    std::string kind;
    std::string details;  // compact JSON
};

struct Case {
    const char* name;
    const char* model;
    std::vector<Step> steps;
    std::vector<Expected> events;
};

// Plays a case on a fresh tracker and returns the events in the order they were given. The record
// d is carried from step to step, so an edit stays in force: a later refresh without an edit
// repeats the edited contents, which is how the cases show that an event isn't repeated.
std::vector<Expected> run(const Case& c) {
    EventTracker tracker;
    Device d = simulated(c.model, "10.0.0.5", kT0);
    std::vector<Event> out;
    for (const Step& s : c.steps) {
        if (s.type == Step::Type::Tick) {
            tracker.evaluate(s.at, out);
            continue;
        }
        Device next = d;
        // Set before the edit runs, so that an edit can put another time in its place. The cases
        // of an unreached device and of an old db.json rely on this.
        if (!s.keepUpdatedAt) next.UpdatedAt = utcTimestamp(s.at);
        if (s.edit) s.edit(next);
        d = next;
        // A refresh that kept an object passes it as null; the record keeps it.
        tracker.apply(change(s.kind, next), s.at, out);
    }
    std::vector<Expected> got;
    for (const Event& e : out) {
        json::Writer w;
        w.value(e.details);
        got.push_back({std::string(kindName(e.kind)), w.take()});
    }
    return got;
}

// The numbers of events must match before they are compared one by one, because the loop indexes
// both lists. An extra event therefore fails the case as surely as a missing one.
void expectEvents(const Case& c) {
    const auto got = run(c);
    ASSERT_EQ(got.size(), c.events.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, c.events[i].kind) << c.name << ", event " << i;
        EXPECT_EQ(got[i].details, c.events[i].details) << c.name << ", event " << i;
    }
}

// The first event of nearly every relay case, as the simulator's record for that model gives it at
// the address run() uses.
const Expected kRelayDiscovered{"discovered", R"({"address":"10.0.0.5","app":"Relay2PM","model":"TRX-R2PM-EU"})"};

// An offline event's details: the last answer, and when the rule decided it.
std::string lastSeen(Millis at, Millis decided) {
    return R"({"decided_at":")" + formatUtc(decided) + R"(","last_seen":")" + formatUtc(at) + "\"}";
}

TEST(EventTracker, OnlineRule) {
    const Millis s = 1000;  // one second
    // The window is 150 s and includes its end: an answer 150'000 ms old still counts as online,
    // one of 150'001 ms doesn't. An outage is measured between answers, not from the decision:
    // last answer at kT0, decided at 200 s, back at 500 s gives offline_ms 500000. In the flapping
    // case the second outage starts from the answer at 160 s, which is 240 s old at the tick at
    // 400 s.
    const Case cases[] = {
        {"seen now: online, no transition", "relay2pm", {scan(kT0), tick(kT0)}, {kRelayDiscovered}},
        {"150 s old: still online", "relay2pm", {scan(kT0), tick(kT0 + 150 * s)}, {kRelayDiscovered}},
        {"150.001 s old: offline, with the last seen time", "relay2pm", {scan(kT0), tick(kT0 + 150 * s + 1)},
         {kRelayDiscovered, {"offline", lastSeen(kT0, kT0 + 150 * s + 1)}}},
        {"offline is reported once however many ticks", "relay2pm",
         {scan(kT0), tick(kT0 + 200 * s), tick(kT0 + 300 * s), tick(kT0 + 3600 * s)},
         {kRelayDiscovered, {"offline", lastSeen(kT0, kT0 + 200 * s)}}},
        {"a refresh brings it back at once: offline from the last answer before to the first after", "relay2pm",
         {scan(kT0), tick(kT0 + 200 * s), refresh(kT0 + 500 * s), tick(kT0 + 510 * s)},
         {kRelayDiscovered, {"offline", lastSeen(kT0, kT0 + 200 * s)}, {"online", R"({"offline_ms":500000})"}}},
        {"a refresh that did not reach the device moves nothing", "relay2pm",
         {scan(kT0), refresh(kT0 + 100 * s, [](Device& d) { d.UpdatedAt = utcTimestamp(kT0); }), tick(kT0 + 160 * s)},
         {kRelayDiscovered, {"offline", lastSeen(kT0, kT0 + 160 * s)}}},
        {"discovered from an old db.json: offline from the start, no transition", "relay2pm",
         {load(kT0, [](Device& d) { d.UpdatedAt = utcTimestamp(kT0 - 3600 * 1000); }), tick(kT0 + s)},
         {kRelayDiscovered}},
        {"never updated record: offline, no transition", "relay2pm",
         {load(kT0, [](Device& d) { d.UpdatedAt = Timestamp{}; }), tick(kT0 + s)}, {kRelayDiscovered}},
        {"flapping: every transition once", "relay2pm",
         {scan(kT0), tick(kT0 + 151 * s), refresh(kT0 + 160 * s), tick(kT0 + 165 * s), tick(kT0 + 400 * s)},
         {kRelayDiscovered, {"offline", lastSeen(kT0, kT0 + 151 * s)}, {"online", R"({"offline_ms":160000})"},
          {"offline", lastSeen(kT0 + 160 * s, kT0 + 400 * s)}}},
    };
    for (const Case& c : cases) expectEvents(c);
}

TEST(EventTracker, EachKindOfEvent) {
    // Returns an edit for a step. The id is captured by value because run() calls the edit long
    // after this helper has returned, while the inner lambda may use references, as editStatus
    // gets it within the same call.
    auto fw = [](const char* id) { return [id](Device& d) { editStatus(d, [&](json::Value& v) { v["sys"]["fw_id"] = id; }); }; };
    // Replaces the whole available_updates object, so the given channel is the single one offered
    // afterwards.
    auto update = [](const char* channel, const char* version) {
        return [=](Device& d) {
            editStatus(d, [&](json::Value& v) { v["sys"]["available_updates"] = {{channel, {{"version", version}}}}; });
        };
    };
    auto noUpdate = [](Device& d) { editStatus(d, [](json::Value& v) { v["sys"]["available_updates"] = json::Value::object(); }); };
    auto restart = [](bool on) { return [on](Device& d) { editStatus(d, [&](json::Value& v) { v["sys"]["restart_required"] = on; }); }; };
    // Takes a JSON value rather than a text, so that a case can pass null for a name the owner has
    // removed.
    auto name = [](json::Value n) { return [n](Device& d) { editSetting(d, [&](json::Value& v) { v["sys"]["device"]["name"] = n; }); }; };
    auto move = [](const char* ip) { return [ip](Device& d) { d.ScanIp = ip; }; };
    // Imitates a refresh that didn't fetch the two objects again. Null means that nothing new is
    // known, which must not be read as a device that lost its name or firmware.
    auto nullObjects = [](Device& d) { d.TamrixStatus = nullptr; d.TamrixSetting = nullptr; };
    const std::string fwRelay = "20240611-101500/1.4.2-g3c1f0e2";

    // The first sight of a device sets what later changes are compared with: an update offered at
    // discovery is no event, but one that goes away and is offered again is. In the restart case
    // the flag goes true, true, false, true, and its two rises give two events. A db.json is
    // judged by its age: loaded at kT0 after a scan at kT0 + 10 it is ignored, at kT0 + 10 after a
    // scan at kT0 it is compared. The long name has 199 + 2 bytes, and its two-byte character is
    // dropped whole.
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
              // A second record supplies the objects that the discovery lacked. Its
              // restart_required is on, which would be an event if the unknown value before it
              // were taken as false.
              Device full = simulated("relay2pm", "10.0.0.5", kT0);
              editStatus(full, [](json::Value& v) { v["sys"]["restart_required"] = true; });
              d.TamrixStatus = full.TamrixStatus;
              d.TamrixSetting = full.TamrixSetting;
          })},
         {kRelayDiscovered}},
        {"several changes in one refresh, in a fixed order", "relay2pm",
         {scan(kT0), scan(kT0 + 1, [&](Device& d) {
              // Four changes on one record, so a single apply sees them together. The events must
              // come as address, firmware, restart and name.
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

// A script across the program's stops: each step at a time, the events with
// their times, and the device's state at the end.
struct RunStep {
    // An Answer and a Silent both ask the device and differ in whether its answer time moves.
    // AskedAll asks without publishing a record, Tick applies the rule without asking, and Restart
    // puts a new tracker in place of the old one.
    enum class Type { Answer, Silent, Tick, Restart, AskedAll, Retire, Restore } type;
    Millis at = 0;
};
RunStep answer(Millis at) { return {RunStep::Type::Answer, at}; }    // a refresh the device answered
RunStep silent(Millis at) { return {RunStep::Type::Silent, at}; }    // a refresh it did not answer
RunStep tickAt(Millis at) { return {RunStep::Type::Tick, at}; }
RunStep restart(Millis at) { return {RunStep::Type::Restart, at}; }  // stopped earlier, started at `at`
RunStep askedAll(Millis at) { return {RunStep::Type::AskedAll, at}; } // a refresh run ended
RunStep retire(Millis at) { return {RunStep::Type::Retire, at}; }
RunStep restoreAt(Millis at) { return {RunStep::Type::Restore, at}; }

// Adds the event's own time to kind and details, because an offline event is dated at the last
// answer while decided_at in its details holds the time of the decision.
struct TimedEvent {
    std::string kind;
    Millis time;
    std::string details;
    friend bool operator==(const TimedEvent&, const TimedEvent&) = default;
};
// Used by GoogleTest when a comparison fails. Times are printed as milliseconds after kT0, which
// can be matched to the script by eye.
std::ostream& operator<<(std::ostream& os, const TimedEvent& e) {
    return os << e.kind << "@" << (e.time - kT0) << " " << e.details;
}

// What the tracker must hold for the device after the last step. since is the start of the present
// state: for an offline device its last answer, for an online one the answer that began the online
// time. checked tells whether the device has been asked since the tracker last began.
struct EndState {
    bool online;
    Millis since;
    bool checked;
    bool retired;
};

struct RunCase {
    const char* name;
    std::vector<RunStep> steps;
    std::vector<TimedEvent> events;  // after the discovery at kT0
    EndState end;
};

// Plays a script for one relay and compares both the events and the final state. The list of
// events outlives the restarts, so one that a new tracker repeats shows up as an extra entry.
void expectRun(const RunCase& c) {
    SCOPED_TRACE(c.name);
    // Held by pointer so that a Restart step can replace it with an empty tracker, as a new
    // process would have.
    auto tracker = std::make_unique<EventTracker>();
    tracker->begin(kT0 - 1000);
    Device d = simulated("relay2pm", "10.0.0.5", kT0);
    std::vector<Event> out;
    tracker->apply(change(Kind::Upserted, d), kT0, out);
    for (const RunStep& s : c.steps) {
        switch (s.type) {
        case RunStep::Type::Answer:
            // Changes d itself, so the new answer time is what a later Restart loads again. The
            // record is applied before the rule runs, so the rule sees the fresh answer and not
            // the old one.
            d.UpdatedAt = utcTimestamp(s.at);
            tracker->apply(change(Kind::Refreshed, d), s.at, out);
            tracker->asked();
            tracker->evaluate(s.at, out);
            break;
        case RunStep::Type::Silent: {
            // A copy loses its objects and keeps the old answer time, while d stays complete for
            // the steps after it. The device counts as asked although it didn't answer, and this
            // lets the rule decide an outage after a restart.
            Device same = d;
            same.TamrixStatus = nullptr;
            same.TamrixSetting = nullptr;
            tracker->apply(change(Kind::Refreshed, same), s.at, out);
            tracker->asked();
            tracker->evaluate(s.at, out);
            break;
        }
        // No asked() here: time passing alone must not make a restored device count as checked.
        case RunStep::Type::Tick: tracker->evaluate(s.at, out); break;
        case RunStep::Type::AskedAll:
            tracker->asked();
            tracker->evaluate(s.at, out);
            break;
        case RunStep::Type::Restart: {
            std::vector<DeviceState> saved;
            (void)tracker->takeDirty();
            // The states are copied by value before the old tracker is destroyed on the next line,
            // so that nothing but their contents crosses the restart.
            for (const auto& state : tracker->states()) saved.push_back(*state);
            tracker = std::make_unique<EventTracker>();
            // The saved states go in before the start time is set and before db.json is loaded.
            // Otherwise the record would meet an empty tracker and be discovered a second time.
            tracker->restore(saved);
            tracker->begin(s.at);
            // The same db.json loaded again, and the tick that follows a start.
            tracker->apply(change(Kind::Loaded, d), s.at, out);
            tracker->evaluate(s.at, out);
            break;
        }
        case RunStep::Type::Retire: tracker->setRetired(d.Id, true, s.at, out); break;
        case RunStep::Type::Restore: tracker->setRetired(d.Id, false, s.at, out); break;
        }
    }
    std::vector<TimedEvent> got;
    // Starts at 1 to leave out the discovery at kT0, which each script has in common and whose
    // details the other cases check.
    for (std::size_t i = 1; i < out.size(); ++i) {
        json::Writer w;
        w.value(out[i].details);
        got.push_back({std::string(kindName(out[i].kind)), out[i].time, w.take()});
    }
    EXPECT_EQ(got, c.events);
    // The pointer is tested first, since a state lost in a restart would otherwise be read through
    // null.
    const DeviceState* st = tracker->find(d.Id);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->online, c.end.online);
    EXPECT_EQ(st->since, c.end.since);
    EXPECT_EQ(st->checked, c.end.checked);
    EXPECT_EQ(st->retired, c.end.retired);
}

TEST(EventTracker, TheProgramsOwnStopIsNoOutage) {
    const Millis s = 1000;
    // Takes the last answer twice over, as the event's time and as last_seen in its details. The
    // time of the decision appears in the details alone.
    const auto offline = [](Millis last, Millis decided) { return TimedEvent{"offline", last, lastSeen(last, decided)}; };
    const auto online = [](Millis first, Millis ms) {
        return TimedEvent{"online", first, R"({"offline_ms":)" + std::to_string(ms) + "}"};
    };
    // A restored device stays as it was until it has been asked. Once asked, the 150 s count from
    // the start if that is later than its last answer: started at 660 s, it is still online at 810
    // s and offline at 811 s, yet the event is dated at the last answer, 60 s. Back at 1000 s, the
    // outage is 1000 - 60 = 940 s. When the device answers after the start, since stays kT0,
    // because the stop didn't break its online time.
    const RunCase cases[] = {
        {"stopped 10 min with the device up: online and unchecked after the start, whatever the ticks",
         {answer(kT0 + 60 * s), restart(kT0 + 660 * s), tickAt(kT0 + 900 * s), tickAt(kT0 + 3600 * s)},
         {},
         {true, kT0, false, false}},
        {"the first answer after the start checks it: still no event",
         {answer(kT0 + 60 * s), restart(kT0 + 660 * s), answer(kT0 + 700 * s), tickAt(kT0 + 800 * s)},
         {},
         {true, kT0, true, false}},
        {"an ask after the start that fails: the rule counts from the start, the outage from the last answer",
         {answer(kT0 + 60 * s), restart(kT0 + 660 * s), silent(kT0 + 700 * s), tickAt(kT0 + 660 * s + 150 * s),
          tickAt(kT0 + 660 * s + 151 * s)},
         {offline(kT0 + 60 * s, kT0 + 811 * s)},
         {false, kT0 + 60 * s, true, false}},
        {"asked by a run's end (not answered), then back: the outage lasts from last answer to first answer",
         {answer(kT0 + 60 * s), restart(kT0 + 660 * s), askedAll(kT0 + 700 * s), tickAt(kT0 + 900 * s),
          answer(kT0 + 1000 * s)},
         {offline(kT0 + 60 * s, kT0 + 900 * s), online(kT0 + 1000 * s, 940 * s)},
         {true, kT0 + 1000 * s, true, false}},
        {"offline at the stop: stays offline, unchecked, since its last answer",
         {tickAt(kT0 + 200 * s), restart(kT0 + 600 * s), tickAt(kT0 + 700 * s)},
         {offline(kT0, kT0 + 200 * s)},
         {false, kT0, false, false}},
        {"offline at the stop and answering after the start: back, the outage from its last answer",
         {tickAt(kT0 + 200 * s), restart(kT0 + 600 * s), answer(kT0 + 610 * s)},
         {offline(kT0, kT0 + 200 * s), online(kT0 + 610 * s, 610 * s)},
         {true, kT0 + 610 * s, true, false}},
        {"an outage within a run: decided at 150 s, dated at the last answer",
         {answer(kT0 + 10 * s), silent(kT0 + 70 * s), silent(kT0 + 130 * s), tickAt(kT0 + 165 * s)},
         {offline(kT0 + 10 * s, kT0 + 165 * s)},
         {false, kT0 + 10 * s, true, false}},
    };
    for (const RunCase& c : cases) expectRun(c);
}

TEST(EventTracker, RetiredAndRestored) {
    const Millis s = 1000;
    // Retiring leaves the online state alone, so a device retired while online ends online and
    // retired. Doing it again, or restoring twice, adds no event. When a retired device answers,
    // restored comes before online with the same time, and offline_ms still counts from the last
    // answer at kT0: 400000. A refresh without an answer doesn't restore it.
    const RunCase cases[] = {
        {"retired: an event, kept across a restart",
         {tickAt(kT0 + 200 * s), retire(kT0 + 300 * s), restart(kT0 + 400 * s)},
         {{"offline", kT0, lastSeen(kT0, kT0 + 200 * s)}, {"retired", kT0 + 300 * s, "{}"}},
         {false, kT0, false, true}},
        {"retired twice: one event", {retire(kT0 + 10 * s), retire(kT0 + 20 * s)}, {{"retired", kT0 + 10 * s, "{}"}},
         {true, kT0, true, true}},
        {"restored by the operator", {retire(kT0 + 10 * s), restoreAt(kT0 + 20 * s), restoreAt(kT0 + 30 * s)},
         {{"retired", kT0 + 10 * s, "{}"}, {"restored", kT0 + 20 * s, R"({"by":"operator"})"}},
         {true, kT0, true, false}},
        {"a retired device that answers again restores itself",
         {tickAt(kT0 + 200 * s), retire(kT0 + 300 * s), answer(kT0 + 400 * s)},
         {{"offline", kT0, lastSeen(kT0, kT0 + 200 * s)}, {"retired", kT0 + 300 * s, "{}"},
          {"restored", kT0 + 400 * s, R"({"by":"answer"})"}, {"online", kT0 + 400 * s, R"({"offline_ms":400000})"}},
         {true, kT0 + 400 * s, true, false}},
        {"a refresh it did not answer keeps it retired", {tickAt(kT0 + 200 * s), retire(kT0 + 300 * s), silent(kT0 + 400 * s)},
         {{"offline", kT0, lastSeen(kT0, kT0 + 200 * s)}, {"retired", kT0 + 300 * s, "{}"}},
         {false, kT0, true, true}},
    };
    for (const RunCase& c : cases) expectRun(c);
}

// Discoveries made while a scan runs carry the scan's start in their details, so that those of one
// scan can be grouped. The four devices come before, twice during and after the scan.
TEST(EventTracker, AScansDiscoveriesNameItsStart) {
    EventTracker tracker;
    std::vector<Event> out;
    tracker.apply(change(Kind::Loaded, simulated("relay2pm", "10.0.0.4", kT0)), kT0, out);
    // Sets the scan's start for the discoveries that follow, until the call with nullopt below
    // ends it.
    tracker.scanning(kT0 + 1000);
    tracker.apply(change(Kind::Upserted, simulated("plug", "10.0.0.5", kT0 + 2000)), kT0 + 2000, out);
    tracker.apply(change(Kind::Upserted, simulated("meter3", "10.0.0.6", kT0 + 3000)), kT0 + 3000, out);
    tracker.scanning(std::nullopt);
    tracker.apply(change(Kind::Upserted, simulated("input4", "10.0.0.7", kT0 + 4000)), kT0 + 4000, out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_FALSE(out[0].details.contains("scan")) << "loaded from db.json";
    // The value is the scan's start and not the device's own time, which is 1000 ms later for the
    // plug and 2000 ms for the meter. value() gives an empty text when the member is missing, so a
    // failure shows as a mismatch rather than an exception.
    EXPECT_EQ(out[1].details.value("scan", ""), formatUtc(kT0 + 1000));
    EXPECT_EQ(out[2].details.value("scan", ""), formatUtc(kT0 + 1000));
    EXPECT_FALSE(out[3].details.contains("scan")) << "after the scan ended";
}

TEST(EventTracker, RestoredStatesRepeatNoEvent) {
    EventTracker first;
    std::vector<Event> out;
    Device d = simulated("relay2pm", "10.0.0.5", kT0);
    first.apply(change(Kind::Upserted, d), kT0, out);
    // 200'000 ms after the last answer, beyond the 150 s window, so the state to be saved is an
    // offline one with its event already given.
    first.evaluate(kT0 + 200'000, out);  // offline
    ASSERT_EQ(out.size(), 2u);
    std::vector<DeviceState> saved;
    // takeDirty names the devices whose state has changed since it was last called. Their states
    // are copied, which stands in for writing them to the file and reading them back.
    for (const auto& id : first.takeDirty()) saved.push_back(*first.find(id));

    EventTracker second;
    second.restore(saved);
    out.clear();
    // Loading the same record and applying the rule again could repeat the discovery or the
    // outage. Both must be recognised from the restored state.
    second.apply(change(Kind::Loaded, d), kT0 + 300'000, out);  // the same db.json
    second.evaluate(kT0 + 300'000, out);
    EXPECT_TRUE(out.empty()) << "first repeated event: " << (out.empty() ? "" : kindName(out.front().kind));
    // Nothing changed, so nothing is marked to be saved again either.
    EXPECT_TRUE(second.takeDirty().empty());
}

TEST(EventTracker, AStateReadBeforeAChangeStaysAsItWasRead) {
    // The tracker's states are shared with the history's readers: a change
    // puts a new object in the state's place, the one read stays whole; what
    // changes nothing keeps the same object.
    struct Case {
        const char* name;
        // Makes one change, or none, to a tracker that already knows the device, using the same
        // calls the program's changes and ticks lead to.
        std::function<void(EventTracker&, const Device&, std::vector<Event>&)> step;
        bool changes;
    };
    // Three steps alter the state by different ways in: a record, the online rule and the
    // operator. The last two give the tracker nothing new: the same record again, and a tick after
    // 1 s, well within the 150 s window.
    const Case cases[] = {
        {"a refresh from a new address",
         [](EventTracker& t, const Device& d, std::vector<Event>& out) {
             Device moved = d;
             moved.ScanIp = "10.0.0.9";
             moved.UpdatedAt = utcTimestamp(kT0 + 10'000);
             t.apply(change(Kind::Refreshed, moved), kT0 + 10'000, out);
         },
         true},
        {"the online rule deciding an outage", [](EventTracker& t, const Device&, std::vector<Event>& out) { t.evaluate(kT0 + 200'000, out); },
         true},
        {"retired", [](EventTracker& t, const Device& d, std::vector<Event>& out) { t.setRetired(d.Id, true, kT0 + 1000, out); }, true},
        {"the same record again", [](EventTracker& t, const Device& d, std::vector<Event>& out) { t.apply(change(Kind::Refreshed, d), kT0, out); },
         false},
        {"a tick within the window", [](EventTracker& t, const Device&, std::vector<Event>& out) { t.evaluate(kT0 + 1000, out); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventTracker tracker;
        std::vector<Event> out;
        const Device d = simulated("relay2pm", "10.0.0.5", kT0);
        tracker.apply(change(Kind::Upserted, d), kT0, out);
        // Holding the shared pointer keeps the state alive after the tracker has moved on to
        // another object, as it does for a reader.
        const StatePtr read = tracker.shared(d.Id);
        ASSERT_NE(read, nullptr);
        // A copy by value. Comparing the object with itself through the pointer could not show
        // that it was altered in place.
        const DeviceState asRead = *read;
        c.step(tracker, d, out);
        EXPECT_EQ(*read, asRead) << "the state read changed under its reader";
        const StatePtr now = tracker.shared(d.Id);
        ASSERT_NE(now, nullptr);
        // The two checks belong together: the object is replaced exactly when its contents differ.
        // A new object with equal contents would fail the first, an altered one in the old place
        // the second.
        EXPECT_EQ(now.get() != read.get(), c.changes);
        EXPECT_EQ(!(*now == asRead), c.changes);
        // find and shared must lead to the same object, so a caller of either sees the newest
        // state.
        EXPECT_EQ(tracker.find(d.Id), now.get());
    }
}

TEST(EventTracker, AskedReplacesOnlyTheStatesItChecks) {
    EventTracker tracker;
    // Bare states are enough here, with just an id and an address filled in. They are restored and
    // not applied, so both begin unchecked.
    std::vector<DeviceState> saved(2);
    saved[0].id = "a";
    saved[0].scanIp = "10.0.0.1";
    saved[1].id = "b";
    saved[1].scanIp = "10.0.0.2";
    tracker.restore(saved);
    const StatePtr a = tracker.shared("a"), b = tracker.shared("b");
    // The condition picks the devices that were asked, here by address, and matches the first of
    // the two alone. Called without one, as the scripts above do, asked() takes in the script's
    // device.
    tracker.asked([](const DeviceState& s) { return s.scanIp == "10.0.0.1"; });
    EXPECT_FALSE(a->checked) << "the state read stays as it was";
    EXPECT_TRUE(tracker.find("a")->checked);
    // Compares pointers, not contents: a state that wasn't asked for must not even be replaced by
    // an equal copy.
    EXPECT_EQ(tracker.shared("b"), b) << "not asked: the same object";
    ASSERT_EQ(tracker.states().size(), 2u);
    EXPECT_EQ((*tracker.states().begin())->id, "a") << "ordered by id";
}

}  // namespace
}  // namespace tamrix::history
