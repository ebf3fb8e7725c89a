// The events a real site records through its own refresh and scan, against
// simulated devices that stop answering, move to another address, or come
// back with other firmware or another name; read back from the history file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "history/history.hpp"
#include "profiles.hpp"
#include "unit/discovery/discovery_support.hpp"

namespace tamrix {
namespace {

using history::EventKind;
using history::Millis;

// The online rule: a device is online while its updated_at is at most 150 s old.
constexpr Millis kWindowMs = 150'000;

// What happens to the device after its first discovery, before the checks.
enum class Change { Stops, Moves, NewFirmware, Renamed };

struct Expected {
    EventKind kind;
    json::Value details;  // null: checked by the case's own code
};

class RefreshEventsTest : public discovery_test::SiteTest {
protected:
    history::History& siteHistory() {
        history::History* h = site().siteHistory();
        if (!h) throw std::runtime_error("the site has no history");
        return *h;
    }

    // One run of the status job, as the scheduler starts it, to its end.
    void refreshRun() {
        cronTaskDeviceStatusUpdate();
        site().refresher().waitIdle();
    }

    // The device's events, oldest first, once everything queued is written.
    std::vector<history::Event> eventsOf(const std::string& id) {
        siteHistory().flush();
        history::EventQuery q;
        q.deviceId = id;
        auto events = siteHistory().events(q);
        if (!events) throw std::runtime_error(events.error().message());
        return {events->rbegin(), events->rend()};
    }

    // The device's last known state once everything queued is handled.
    bool online(const std::string& id) {
        siteHistory().flush();
        const auto s = siteHistory().state(id);
        if (!s) throw std::runtime_error("no state of " + id);
        return s->online;
    }

    Millis lastUpdate(const std::string& id) {
        const auto d = DbDeviceFirst(id);
        if (!d) throw std::runtime_error("no record of " + id);
        return history::toMillis(d->UpdatedAt);
    }
};

std::string fwIdOf(const devsim::DeviceSetup& setup, const std::string& ip) {
    return devsim::DeviceModel(setup, ip).info()["fw_id"].get<std::string>();
}

TEST_F(RefreshEventsTest, OnlineRuleAndEachChangeOfASimulatedDeviceGiveTheirEvents) {
    struct Case {
        const char* name;
        Change change;
    };
    const Case cases[] = {
        {"stops answering, then answers again", Change::Stops},
        {"moves to another address", Change::Moves},
        {"comes back with new firmware", Change::NewFirmware},
        {"comes back with another configured name", Change::Renamed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetSite();
        devsim::DeviceSetup setup;
        setup.firmware = "1.4.2";
        setup.name = "Boiler room relay";
        auto sim = std::make_unique<devsim::Simulator>();
        const std::string ip = discovery_test::addDevice(*sim, setup);
        sim->start();
        const std::string id = discovery_test::deviceIdAt(ip);

        // First seen by a scan's probe.
        tamrixDeviceDiscovery(ip);
        ASSERT_TRUE(DbDeviceFirst(id));
        const devsim::DeviceModel model(setup, ip);
        const nlohmann::json& info = model.info();
        std::vector<Expected> expected = {{EventKind::Discovered,
                                           {{"address", ip},
                                            {"model", info["model"].get<std::string>()},
                                            {"app", info["app"].get<std::string>()}}}};

        // The same device, changed as the case says, on a fresh simulator
        // (a stopped one is gone for good, like a device unplugged).
        auto replace = [&](const devsim::DeviceSetup& s, const std::string& at) {
            sim.reset();
            sim = std::make_unique<devsim::Simulator>();
            ASSERT_FALSE(sim->add(at, s));
            sim->start();
        };

        switch (c.change) {
            case Change::Stops: {
                sim.reset();
                refreshRun();
                const Millis seen = lastUpdate(id);
                siteHistory().evaluate(history::utcTimestamp(seen + kWindowMs));
                EXPECT_TRUE(online(id));
                siteHistory().evaluate(history::utcTimestamp(seen + kWindowMs + 1000));
                // Dated at its last answer, decided when the rule ran out.
                expected.push_back({EventKind::Offline,
                                    {{"last_seen", history::formatUtc(seen)},
                                     {"decided_at", history::formatUtc(seen + kWindowMs + 1000)}}});
                EXPECT_EQ(eventsOf(id).back().time, seen);
                ASSERT_EQ(eventsOf(id).size(), expected.size());
                EXPECT_FALSE(online(id));
                // Refreshes that still fail leave it offline with one event.
                refreshRun();
                siteHistory().evaluate(history::utcTimestamp(seen + 2 * kWindowMs));

                replace(setup, ip);
                refreshRun();
                EXPECT_GT(lastUpdate(id), seen);
                expected.push_back({EventKind::Online, nullptr});
                break;
            }
            case Change::Moves: {
                devsim::DeviceSetup moved = setup;
                moved.idAddress = ip;
                const std::string newIp = discovery_test::refusingAddress();  // free until the device takes it
                replace(moved, newIp);
                // Its old address no longer answers; the next scan finds it.
                refreshRun();
                tamrixDeviceDiscovery(newIp);
                EXPECT_EQ(DbDeviceFirst(id)->ScanIp, newIp);
                refreshRun();
                expected.push_back({EventKind::AddressChanged, {{"from", ip}, {"to", newIp}}});
                break;
            }
            case Change::NewFirmware: {
                devsim::DeviceSetup updated = setup;
                updated.firmware = "1.5.0";
                replace(updated, ip);
                refreshRun();
                expected.push_back(
                    {EventKind::FirmwareChanged, {{"from", fwIdOf(setup, ip)}, {"to", fwIdOf(updated, ip)}}});
                break;
            }
            case Change::Renamed: {
                devsim::DeviceSetup renamed = setup;
                renamed.name = "Boiler room relay (east)";
                replace(renamed, ip);
                refreshRun();
                expected.push_back(
                    {EventKind::NameChanged, {{"from", "Boiler room relay"}, {"to", "Boiler room relay (east)"}}});
                break;
            }
        }
        // Whatever the run itself evaluated, the rule at this moment adds nothing new.
        siteHistory().evaluate(Timestamp::now());

        const auto events = eventsOf(id);
        ASSERT_EQ(events.size(), expected.size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            SCOPED_TRACE(history::kindName(expected[i].kind));
            const history::Event& e = events[i];
            EXPECT_EQ(e.kind, expected[i].kind);
            EXPECT_EQ(e.deviceId, id);
            if (i > 0) {
                EXPECT_GT(e.id, events[i - 1].id);
            }
            if (!expected[i].details.is_null()) {
                EXPECT_EQ(e.details, expected[i].details) << e.details.dump();
            } else if (e.kind == EventKind::Online) {
                // From its last answer before to its first answer after.
                ASSERT_TRUE(e.details.contains("offline_ms")) << e.details.dump();
                EXPECT_EQ(e.details["offline_ms"].get<Millis>(), lastUpdate(id) - events[i - 1].time);
            }
        }
        EXPECT_TRUE(online(id));
    }
}

}  // namespace
}  // namespace tamrix
