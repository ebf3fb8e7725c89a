// The alert rules, fed with the history's events as it records them and
// evaluated at chosen times: what is sent, once, and what is held back.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "alerts/rules.hpp"

namespace tamrix::alerts {
namespace {

using history::EventKind;

// Drives AlertRules by hand: a test creates the rules with a start time, feeds events through
// observe and calls evaluate with a chosen time, settings and device facts, then checks the
// notices in the returned Batch. The rules object carries state from call to call, so the order of
// observe and evaluate is part of each scenario, and a second evaluate shows whether something is
// sent twice. Times are offsets from kT0. The helpers below build the events and the sorted device
// facts.
constexpr Millis kT0 = 1'750'000'000'000;
constexpr Millis kSec = 1000;
constexpr Millis kMin = 60 * kSec;

// Without details the event carries an empty JSON object, which is how the tests make an online or
// offline event that names no length or last answer.
history::Event event(EventKind kind, const std::string& id, Millis time, json::Value details = json::Value::object()) {
    history::Event e;
    e.kind = kind;
    e.deviceId = id;
    e.time = time;
    e.details = std::move(details);
    return e;
}

// The history decides an outage 150 s after the last answer, which its
// event names.
history::Event offline(const std::string& id, Millis lastAnswer) {
    // For a last answer at kT0 the event's own time is kT0 + 150 s, while last_seen carries kT0 as
    // UTC text. The two differ on purpose, so a test can tell which one the rules count from.
    return event(EventKind::Offline, id, lastAnswer + 150 * kSec, {{"last_seen", history::formatUtc(lastAnswer)}});
}
history::Event online(const std::string& id, Millis at) { return event(EventKind::Online, id, at); }

// The devices as the history holds them: dev0 at 10.0.0.1 named "Device 0"...
std::vector<history::DeviceState> devices(int count) {
    std::vector<history::DeviceState> out;
    for (int i = 0; i < count; ++i) {
        history::DeviceState s;
        s.id = "dev" + std::to_string(i);
        s.name = "Device " + std::to_string(i);
        s.model = "relay";
        s.scanIp = "10.0.0." + std::to_string(i + 1);
        out.push_back(s);
    }
    return out;
}

// Takes the states by value, so a caller can change its own vector and build new facts from it
// later. The sort compares ids as text, so dev10 comes before dev2. Each state is then moved into
// a shared const object.
Facts factsOf(std::vector<history::DeviceState> states) {
    std::sort(states.begin(), states.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    std::vector<history::StatePtr> shared;
    for (auto& s : states) shared.push_back(std::make_shared<const history::DeviceState>(std::move(s)));
    return Facts(std::move(shared));
}

Facts site(int count) { return factsOf(devices(count)); }

// Default settings put the offline length at 300 s, and the tests that use them depend on that
// number for their times.
settings::Settings defaults() { return settings::Settings{}; }

std::vector<std::string> summaries(const Batch& b) {
    std::vector<std::string> out;
    for (const auto& n : b.notices) out.push_back(n.summary);
    return out;
}

// The rules start an hour before the outage, so their start time has no influence on the count
// here.
TEST(AlertRules, OfflineOnceAfterItsLengthFromTheLastAnswerAndAPairedRecovery) {
    AlertRules rules(kT0 - 60 * kMin);
    const Facts facts = site(10);
    const auto s = defaults();  // 300 s
    rules.observe(offline("dev1", kT0));
    // The outage was already decided at 150 s, but at 299 s from the last answer it is still one
    // second short.
    EXPECT_TRUE(rules.evaluate(kT0 + 299 * kSec, s, facts).notices.empty());
    // The limit is inclusive: exactly 300 s is enough.
    const Batch sent = rules.evaluate(kT0 + 300 * kSec, s, facts);
    ASSERT_EQ(sent.notices.size(), 1u);
    const Notice down = sent.notices[0];
    EXPECT_EQ(down.kind, AlertKind::Offline);
    EXPECT_TRUE(down.firing);
    EXPECT_EQ(down.startsAt, kT0);  // the last answer, not the decision
    EXPECT_EQ(down.name, "Device 1");
    EXPECT_EQ(down.address, "10.0.0.2");
    EXPECT_EQ(down.summary, "Device 1 is offline");
    EXPECT_TRUE(rules.evaluate(kT0 + 10 * kMin, s, facts).notices.empty()) << "sent twice";

    rules.observe(online("dev1", kT0 + 12 * kMin));
    const Batch back = rules.evaluate(kT0 + 12 * kMin + 5 * kSec, s, facts);
    ASSERT_EQ(back.notices.size(), 1u);
    EXPECT_FALSE(back.notices[0].firing);
    // The same fingerprint on both notices is what lets a receiver match the recovery to its
    // outage.
    EXPECT_EQ(back.notices[0].fingerprint(), down.fingerprint());
    EXPECT_EQ(back.notices[0].startsAt, kT0);
    // The end is the online event's time, 12 min, not the evaluation's 12 min 5 s.
    EXPECT_EQ(back.notices[0].endsAt, kT0 + 12 * kMin);
    EXPECT_TRUE(rules.evaluate(kT0 + 20 * kMin, s, facts).notices.empty());
    // A resolved alert must leave the firing list, since that list is what a later start restores.
    EXPECT_TRUE(rules.firing().empty());
}

TEST(AlertRules, NoRecoveryWithoutItsOfflineAndFingerprintsDifferByDeviceAndKind) {
    AlertRules rules(kT0 - 60 * kMin);
    const Facts facts = site(10);
    rules.observe(offline("dev2", kT0));
    // The outage lasts 200 s, under the 300 s limit. Since no offline notice went out, the
    // recovery has nothing to pair with and stays silent too.
    rules.observe(online("dev2", kT0 + 200 * kSec));  // back before 300 s
    EXPECT_TRUE(rules.evaluate(kT0 + 10 * kMin, defaults(), facts).notices.empty());

    Notice a, b, c;
    a.deviceId = "dev1";
    b.deviceId = "dev2";
    c.deviceId = "dev1";
    // c shares its device with a and differs only in the kind, so the second inequality proves
    // that the kind goes into the fingerprint.
    c.kind = AlertKind::Flapping;
    EXPECT_NE(a.fingerprint(), b.fingerprint());
    EXPECT_NE(a.fingerprint(), c.fingerprint());
    EXPECT_EQ(a.fingerprint().size(), 16u);
}

TEST(AlertRules, TheProgramsOwnStoppedTimeDoesNotCount) {
    // Started at kT0 after a stop: an outage whose last answer was before the
    // stop counts from the start.
    AlertRules rules(kT0);
    const Facts facts = site(10);
    rules.observe(offline("dev3", kT0 - 60 * kMin));
    EXPECT_TRUE(rules.evaluate(kT0 + 299 * kSec, defaults(), facts).notices.empty());
    // The last answer is an hour old, yet the notice comes 300 s after the start. Counted from the
    // last answer, it would have been due at the first evaluation.
    EXPECT_EQ(rules.evaluate(kT0 + 300 * kSec, defaults(), facts).notices.size(), 1u);
}

// Each case plays 90 minutes against fresh rules and compares everything sent. Only dev1 is muted
// and only dev1 goes offline.
TEST(AlertRules, MutesHoldOutagesUntilTheyEnd) {
    struct Case {
        std::string name;
        std::optional<Millis> until;  // of dev1's mute
        bool quiet;
        Millis backAt;  // 0: still offline
        std::vector<std::string> expected;  // over the whole run
    };
    const Case cases[] = {
        {"an outage inside a mute sends nothing", kT0 + 60 * kMin, false, kT0 + 30 * kMin, {}},
        {"one still going when the mute ends is sent then", kT0 + 60 * kMin, false, 0, {"Device 1 is offline"}},
        {"a mute until unmuted holds it", std::nullopt, false, 0, {}},
        {"the quiet switch holds everything", kT0 - 1, true, 0, {}},
        {"a mute that ended lets it through", kT0 - 1, false, 0, {"Device 1 is offline"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlertRules rules(kT0 - 60 * kMin);
        const Facts facts = site(10);
        settings::Settings s;
        s.alerts.quiet = c.quiet;
        // The mute is added in every case. In the quiet case it ended at kT0 - 1, so only the
        // quiet switch can be holding the notice.
        s.alerts.muted.push_back({"dev1", c.until});
        rules.observe(offline("dev1", kT0));
        std::vector<std::string> got;
        std::vector<Millis> sentAt;
        for (Millis t = kT0; t <= kT0 + 90 * kMin; t += 15 * kSec) {
            // The comparison is exact, so backAt has to fall on a 15 s step from kT0, as 30 min
            // does.
            if (c.backAt && t == c.backAt) rules.observe(online("dev1", t));
            for (auto& text : summaries(rules.evaluate(t, s, facts))) {
                got.push_back(text);
                sentAt.push_back(t);
            }
        }
        EXPECT_EQ(got, c.expected);
        if (c.name == "one still going when the mute ends is sent then") {
            ASSERT_EQ(sentAt.size(), 1u);
            // The notice may come at the step where the mute ends or at the next one, 60 min to 60
            // min 15 s. It was due at 5 min, so the mute delayed it and did not drop it.
            EXPECT_GE(sentAt[0], *c.until);
            EXPECT_LE(sentAt[0], *c.until + 15 * kSec);
        }
    }
}

TEST(AlertRules, AFlappingDeviceIsReportedOnceAndHeldUntilStable) {
    AlertRules rules(kT0 - 60 * kMin);
    const Facts facts = site(10);
    settings::Settings s;
    // With a limit of 1 s, an outage decided 150 s after its last answer is due at the next
    // evaluation.
    s.alerts.offlineAfterS = 1;
    std::vector<Notice> all;
    // Evaluates every 15 s from the first time up to, but not including, the second. Runs placed
    // end to end therefore never evaluate the same moment twice.
    auto run = [&](Millis from, Millis to) {
        for (Millis t = from; t < to; t += 15 * kSec)
            for (auto& n : rules.evaluate(t, s, facts).notices) all.push_back(n);
    };
    // Six changes in 12 minutes: offline, online, offline, online, offline, online.
    Millis t = kT0;
    for (int i = 0; i < 3; ++i) {
        // Moving the last answer back by 150 s makes the event's own time t. The changes fall at
        // 0, 2, 4, 6, 8 and 10 min, and the fifth is the offline at 8 min.
        rules.observe(offline("dev4", t - 150 * kSec));
        run(t, t + 2 * kMin);
        t += 2 * kMin;
        rules.observe(online("dev4", t));
        run(t, t + 2 * kMin);
        t += 2 * kMin;
    }
    // An offline and online were sent for the first changes (1 s rule), then
    // the fifth change makes it flapping: one message, nothing after it.
    std::vector<AlertKind> kinds;
    for (const auto& n : all) kinds.push_back(n.kind);
    const auto flaps = std::count_if(all.begin(), all.end(), [](const Notice& n) { return n.kind == AlertKind::Flapping && n.firing; });
    EXPECT_EQ(flaps, 1);
    const auto flapAt = std::find_if(all.begin(), all.end(), [](const Notice& n) { return n.kind == AlertKind::Flapping; });
    ASSERT_NE(flapAt, all.end());
    // Counts what follows the first flapping notice, whether of the same kind or another. The
    // assertion before it is needed because the distance from end() would wrap around.
    const std::size_t afterFlap = static_cast<std::size_t>(all.end() - flapAt) - 1;
    EXPECT_EQ(afterFlap, 0u) << "messages of a flapping device: " << ::testing::PrintToString(summaries(Batch{0, {flapAt, all.end()}}));
    // Stable for 15 minutes: its flapping resolves, once.
    all.clear();
    // The last change was at 10 min and this run covers 12 to 28 min, so 15 stable minutes fit in
    // it.
    run(t, t + 16 * kMin);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].kind, AlertKind::Flapping);
    EXPECT_FALSE(all[0].firing);
    // The summary also gives the state the device settled in, here online after the last event.
    EXPECT_EQ(all[0].summary, "Device 4 is stable again (online)");
}

TEST(AlertRules, HalfTheSiteOfflineAtOnceIsOneSiteMessageAndOneRecovery) {
    AlertRules rules(kT0 - 60 * kMin);
    const Facts facts = site(10);
    const auto s = defaults();
    // Five of ten is exactly half, and that already counts as the site.
    for (int i = 0; i < 5; ++i) rules.observe(offline("dev" + std::to_string(i), kT0));
    const Batch down = rules.evaluate(kT0 + 5 * kMin, s, facts);
    ASSERT_EQ(down.notices.size(), 1u) << ::testing::PrintToString(summaries(down));
    EXPECT_EQ(down.notices[0].kind, AlertKind::SiteUnreachable);
    EXPECT_EQ(down.notices[0].summary, "Site unreachable: 5 of 10 devices offline");
    // More going down meanwhile are covered too.
    rules.observe(offline("dev5", kT0 + 1 * kMin));
    // dev5's last answer was at 1 min, so its own notice would be due at 6 min. At 7 min it is
    // still held back by the site alert.
    EXPECT_TRUE(rules.evaluate(kT0 + 7 * kMin, s, facts).notices.empty());
    for (int i = 0; i < 6; ++i) rules.observe(online("dev" + std::to_string(i), kT0 + 8 * kMin));
    const Batch up = rules.evaluate(kT0 + 8 * kMin + 15 * kSec, s, facts);
    // Six devices return, dev5 among them, and none gets a recovery of its own.
    ASSERT_EQ(up.notices.size(), 1u) << ::testing::PrintToString(summaries(up));
    EXPECT_EQ(up.notices[0].kind, AlertKind::SiteUnreachable);
    EXPECT_FALSE(up.notices[0].firing);
    EXPECT_TRUE(rules.evaluate(kT0 + 20 * kMin, s, facts).notices.empty());
}

TEST(AlertRules, TwoThousandDevicesOfflineAtOnceAreOneNotice) {
    AlertRules rules(kT0 - 60 * kMin);
    const Facts facts = site(2000);
    // The ids come from the facts themselves, so every device known to the rules goes offline.
    for (const history::DeviceState& f : facts) rules.observe(offline(f.id, kT0));
    const Batch b = rules.evaluate(kT0 + 5 * kMin, defaults(), facts);
    ASSERT_EQ(b.notices.size(), 1u);
    EXPECT_EQ(b.notices[0].kind, AlertKind::SiteUnreachable);
}

TEST(AlertRules, FewerThanHalfAreListedInOneBatch) {
    AlertRules rules(kT0 - 60 * kMin);
    const Facts facts = site(10);
    for (int i = 0; i < 4; ++i) rules.observe(offline("dev" + std::to_string(i), kT0));
    const Batch b = rules.evaluate(kT0 + 5 * kMin, defaults(), facts);
    // Four of ten is below half, so each device keeps its own notice, all returned by one
    // evaluation.
    EXPECT_EQ(b.notices.size(), 4u);
}

TEST(AlertRules, RetiredDevicesAreNeverNamed) {
    AlertRules rules(kT0 - 60 * kMin);
    auto site = devices(10);
    site[1].retired = true;
    const Facts facts = factsOf(site);
    settings::Settings s;
    // Discovery notices are switched on so that the silence below comes from the device being
    // retired and not from the switch.
    s.alerts.notifyDiscovered = true;
    rules.observe(offline("dev1", kT0));
    rules.observe(event(EventKind::Discovered, "dev1", kT0, {{"address", "10.0.0.2"}}));
    EXPECT_TRUE(rules.evaluate(kT0 + 10 * kMin, s, facts).notices.empty());
}

TEST(AlertRules, AnUncheckedDeviceWaitsForItsFirstAsk) {
    // Offline at the stop, not asked since the start: its state is the one
    // recorded then, and no outage of it is counted until it is asked.
    AlertRules rules(kT0);
    auto site = devices(10);
    site[1].checked = false;
    // The first argument holds the alerts that were firing, none here; the second gives the open
    // outages with their starts.
    rules.restore({}, {{"dev1", kT0 - 60 * kMin}});
    EXPECT_TRUE(rules.evaluate(kT0 + 10 * kMin, defaults(), factsOf(site)).notices.empty());
    site[1].checked = true;  // asked, and still not answering
    // The notice comes at once, not 300 s after the first ask: counted from the start at kT0, the
    // outage is already over ten minutes long.
    EXPECT_EQ(rules.evaluate(kT0 + 10 * kMin + 15 * kSec, defaults(), factsOf(site)).notices.size(), 1u);
}

TEST(AlertRules, TheOtherKindsFollowTheirSwitches) {
    struct Case {
        history::Event event;
        // A pointer to member, so that one loop can set a different switch for each case.
        bool settings::AlertSettings::*flag;
        AlertKind kind;
        std::string summary;
    };
    const Case cases[] = {
        {event(EventKind::Discovered, "dev1", kT0, {{"address", "10.0.0.2"}}), &settings::AlertSettings::notifyDiscovered,
         AlertKind::Discovered, "New device found: Device 1"},
        {event(EventKind::AddressChanged, "dev1", kT0, {{"from", "10.0.0.2"}, {"to", "10.0.0.9"}}),
         &settings::AlertSettings::notifyAddressChanged, AlertKind::AddressChanged, "Device 1 changed its address"},
        {event(EventKind::UpdateAvailable, "dev1", kT0, {{"version", "1.4.2"}}),
         &settings::AlertSettings::notifyUpdateAvailable, AlertKind::UpdateAvailable, "Update available for Device 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary);
        // The switch is set explicitly both ways, so the test does not depend on its default.
        // Fresh rules each round keep the first event out of the second.
        for (bool on : {false, true}) {
            AlertRules rules(kT0 - 60 * kMin);
            settings::Settings s;
            s.alerts.*c.flag = on;
            rules.observe(c.event);
            // These kinds have no waiting time: 15 s after the event the notice is there.
            const Batch b = rules.evaluate(kT0 + 15 * kSec, s, site(10));
            if (!on) {
                EXPECT_TRUE(b.notices.empty());
                continue;
            }
            ASSERT_EQ(b.notices.size(), 1u);
            EXPECT_EQ(b.notices[0].kind, c.kind);
            EXPECT_EQ(b.notices[0].summary, c.summary);
        }
    }
}

TEST(AlertRules, WhatWasFiringBeforeARestartStaysPaired) {
    const Facts facts = site(10);
    std::vector<FiringAlert> firing;
    {
        AlertRules rules(kT0 - 60 * kMin);
        rules.observe(offline("dev1", kT0));
        ASSERT_EQ(rules.evaluate(kT0 + 5 * kMin, defaults(), facts).notices.size(), 1u);
        // Only this list outlives the first rules object, standing for what a program carries over
        // a restart.
        firing = rules.firing();
    }
    ASSERT_EQ(firing.size(), 1u);
    // Still offline at the start: nothing new; its recovery pairs.
    AlertRules rules(kT0 + 10 * kMin);
    rules.restore(firing, {{"dev1", kT0}});
    // Ten minutes after the start the outage is past its 300 s, so it is the restored firing alert
    // that keeps it from being sent again.
    EXPECT_TRUE(rules.evaluate(kT0 + 20 * kMin, defaults(), facts).notices.empty());
    rules.observe(online("dev1", kT0 + 21 * kMin));
    const Batch b = rules.evaluate(kT0 + 21 * kMin + kSec, defaults(), facts);
    ASSERT_EQ(b.notices.size(), 1u);
    EXPECT_FALSE(b.notices[0].firing);
    // The start comes from the restored state and not from the second start at 10 min.
    EXPECT_EQ(b.notices[0].startsAt, kT0);
}

TEST(AlertRules, ARecoveryTheOperatorDoesNotWantStillResolvesTrackingReceivers) {
    AlertRules rules(kT0 - 60 * kMin);
    settings::Settings s;
    s.alerts.notifyOnline = false;
    rules.observe(offline("dev1", kT0));
    ASSERT_EQ(rules.evaluate(kT0 + 5 * kMin, s, site(10)).notices.size(), 1u);
    rules.observe(online("dev1", kT0 + 6 * kMin));
    const Batch b = rules.evaluate(kT0 + 6 * kMin + kSec, s, site(10));
    // With notifyOnline off the recovery is still returned, but marked trackingOnly, so whoever
    // delivers it has to look at that flag.
    ASSERT_EQ(b.notices.size(), 1u);
    EXPECT_TRUE(b.notices[0].trackingOnly);
}

TEST(AlertRules, KeepOfEachEventOnlyWhatTheyRead) {
    // What waits for an evaluation is the slim form of the event: the texts
    // and times the notices use, nothing of a kind no rule reads.
    struct Case {
        std::string label;
        history::Event event;
        bool kept;
        // Stays 0 for every kind but offline. There it is the earlier of last_seen and the event's
        // time: a last_seen one minute after the event gives kT0, the event's time.
        Millis outageStart = 0;
        std::optional<Millis> offlineMs;
        std::string detail;
    };
    const std::optional<Millis> none;
    const Case cases[] = {
        {"offline names its last answer", offline("dev1", kT0), true, kT0, none, ""},
        {"offline without one starts at its time", event(EventKind::Offline, "dev1", kT0), true, kT0, none, ""},
        {"offline with a last answer after it",
         event(EventKind::Offline, "dev1", kT0, {{"last_seen", history::formatUtc(kT0 + kMin)}}), true, kT0, none, ""},
        {"online with its length", event(EventKind::Online, "dev1", kT0, {{"offline_ms", 90'000}}), true, 0, 90'000, ""},
        {"online without one", online("dev1", kT0), true, 0, none, ""},
        {"discovered", event(EventKind::Discovered, "dev1", kT0, {{"address", "10.0.0.2"}, {"model", "relay"}, {"app", "R"}}),
         true, 0, none, "10.0.0.2"},
        {"address changed", event(EventKind::AddressChanged, "dev1", kT0, {{"from", "10.0.0.2"}, {"to", "10.0.0.9"}}), true,
         0, none, "10.0.0.2 → 10.0.0.9"},
        {"update available", event(EventKind::UpdateAvailable, "dev1", kT0, {{"version", "1.4.2"}}), true, 0, none, "1.4.2"},
        {"firmware changed", event(EventKind::FirmwareChanged, "dev1", kT0, {{"from", "1"}, {"to", "2"}}), false, 0, none, ""},
        {"name changed", event(EventKind::NameChanged, "dev1", kT0, {{"from", "a"}, {"to", "b"}}), false, 0, none, ""},
        {"restart required", event(EventKind::RestartRequired, "dev1", kT0), false, 0, none, ""},
        {"monitoring started", event(EventKind::MonitoringStarted, "", kT0, {{"clean_stop", true}}), false, 0, none, ""},
        {"retired", event(EventKind::Retired, "dev1", kT0), false, 0, none, ""},
        {"command", event(EventKind::Command, "dev1", kT0, {{"component", "switch:0"}}), false, 0, none, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto o = observedOf(c.event);
        ASSERT_EQ(o.has_value(), c.kept);
        // An event that is not kept has no fields to compare.
        if (!o) continue;
        EXPECT_EQ(o->kind, c.event.kind);
        EXPECT_EQ(o->deviceId, c.event.deviceId);
        EXPECT_EQ(o->time, c.event.time);
        EXPECT_EQ(o->outageStart, c.outageStart);
        EXPECT_EQ(o->offlineMs, c.offlineMs);
        EXPECT_EQ(o->detail, c.detail);
    }
}

TEST(AlertRules, ARecoveryEndsWhereTheOnlineEventSaysTheOutageEnded) {
    // The online event comes at the decision; its length from the last
    // answer before the outage is what dates the recovery.
    AlertRules rules(kT0 - 60 * kMin);
    auto site = devices(10);
    site[1].name.clear();  // a device without a configured name is named by its model
    const Facts facts = factsOf(site);
    rules.observe(offline("dev1", kT0));
    const Batch down = rules.evaluate(kT0 + 5 * kMin, defaults(), facts);
    ASSERT_EQ(down.notices.size(), 1u);
    EXPECT_EQ(down.notices[0].summary, "relay is offline");
    // The event comes at 12 min but states a length of 11 min. Added to the outage's start at kT0,
    // that gives the end expected below, kT0 + 11 min.
    rules.observe(event(EventKind::Online, "dev1", kT0 + 12 * kMin, {{"offline_ms", 11 * kMin}}));
    const Batch back = rules.evaluate(kT0 + 12 * kMin + kSec, defaults(), facts);
    ASSERT_EQ(back.notices.size(), 1u);
    EXPECT_EQ(back.notices[0].endsAt, kT0 + 11 * kMin);
}

}  // namespace
}  // namespace tamrix::alerts
