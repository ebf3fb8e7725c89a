// The metrics page of a site: what each record says about its device, the
// page of the simulated fleet as the monitoring system's own checker reads
// it, the devices' part kept between scrapes until something changes, and
// GET /metrics through the real router and server.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "api/routes.hpp"
#include "history/event.hpp"
#include "metrics/device_metrics.hpp"
#include "metrics/exposition.hpp"
#include "profiles.hpp"
#include "simulated_record.hpp"
#include "site/site.hpp"
#include "unit/app/temp_dir.hpp"
#include "unit/http/test_server.hpp"
#include "unit/metrics/promtool.hpp"
#include "unit/support/records_only_site.hpp"

namespace tamrix::metrics {
namespace {

// Checks the metrics at three depths: the facts drawn from one record and its history state, the
// text a whole site renders, and the answers of its two HTTP servers. Page tests store simulated
// records in the inventory, ask for the page or its device part, and look for exact lines. The
// tests of kept lines compare that part with one from a new SiteMetrics over the same inventory,
// so a stale line shows as a difference. The facts tests pass this fixed time in as the present,
// while the page tests go by the real clock and stamp records relative to it where the online
// state matters.
constexpr history::Millis kNow = 1'750'000'000'000;

// Only the update time is replaced; the name, firmware and model expected in the tables below are
// those of the simulated profile.
Device relayRecord(history::Millis updatedAt) {
    Device d = devsim::simulatedRecord("relay2pm", "10.0.0.2");
    d.UpdatedAt = history::utcTimestamp(updatedAt);
    return d;
}

TEST(DeviceFacts, StateNameFirmwareAndAddressComeFromTheRecordOrTheHistory) {
    // Only online is set here. Nothing is marked as known, so the name and firmware expected with
    // this state are still the record's.
    history::DeviceState offlineState;
    offlineState.online = false;
    // The two known flags go with the learned values: statusKnown with the firmware and update,
    // settingKnown with the name. The non-empty updateVersion is what makes an update available in
    // its row.
    history::DeviceState learned;
    learned.online = true;
    learned.statusKnown = true;
    learned.firmware = "20240101-000000/1.0.0-old";
    learned.updateVersion = "1.1.0";
    learned.settingKnown = true;
    learned.name = "Learned name";

    Device unreachable = relayRecord(kNow - 10'000);
    // Both objects are null, as after a refresh that fetched neither. The record is only 10
    // seconds old, so it still counts as online when no history says otherwise.
    unreachable.TamrixStatus = nullptr;
    unreachable.TamrixSetting = nullptr;
    Device never = relayRecord(kNow);
    // A default Timestamp stands for a device that never answered; it must give no last-seen time
    // at all, not the time zero.
    never.UpdatedAt = Timestamp{};

    // The first two rows lie one millisecond apart on either side of the limit: an age of exactly
    // 150 000 ms is still online, 150 001 ms is offline. In the rows without a state this rule
    // alone decides.
    const struct {
        const char* what;
        Device record;
        const history::DeviceState* state;
        bool online;
        bool lastSeen;
        const char* name;
        const char* firmware;
        bool update;
        const char* address;
    } cases[] = {
        {"record 150 s old, no history: online by the 150 s rule", relayRecord(kNow - 150'000), nullptr, true, true,
         "Kitchen relay", "20240611-101500/1.4.2-g3c1f0e2", true, "10.0.0.2"},
        {"record older than 150 s, no history: offline", relayRecord(kNow - 150'001), nullptr, false, true,
         "Kitchen relay", "20240611-101500/1.4.2-g3c1f0e2", true, "10.0.0.2"},
        {"never updated: offline, no last-seen time", never, nullptr, false, false, "Kitchen relay",
         "20240611-101500/1.4.2-g3c1f0e2", true, "10.0.0.2"},
        {"the history's decision wins over the rule", relayRecord(kNow), &offlineState, false, true,
         "Kitchen relay", "20240611-101500/1.4.2-g3c1f0e2", true, "10.0.0.2"},
        {"objects the last refresh could not fetch: the history's learned values", unreachable, &learned, true, true,
         "Learned name", "20240101-000000/1.0.0-old", true, "10.0.0.2"},
        {"objects missing and no history: empty texts", unreachable, nullptr, true, true, "", "", false, "10.0.0.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The present is an argument, so the ages are exact and do not depend on how fast the test
        // runs.
        const DeviceFacts f = factsOf(c.record, c.state, history::utcTimestamp(kNow));
        EXPECT_EQ(f.online, c.online);
        EXPECT_EQ(f.lastSeenSeconds.has_value(), c.lastSeen);
        if (c.lastSeen) {
            // Milliseconds become seconds with the fraction kept: the record 150 s old has 1 749
            // 999 850 000 ms and gives 1749999850.
            EXPECT_DOUBLE_EQ(*f.lastSeenSeconds, static_cast<double>(history::toMillis(c.record.UpdatedAt)) / 1000.0);
        }
        EXPECT_EQ(f.name, c.name);
        EXPECT_EQ(f.firmware, c.firmware);
        EXPECT_EQ(f.updateAvailable, c.update);
        EXPECT_EQ(f.address, c.address);
        // Model and generation are the same in every row, including those whose status and setting
        // are missing.
        EXPECT_EQ(f.model, "TRX-R2PM-EU");
        EXPECT_EQ(f.generation, 2);
    }
}

// db.json written long before a kill holds an older updated_at than the
// history saw: the last answer shown is the later of the two.
TEST(DeviceFacts, LastSeenIsTheLaterOfTheRecordAndTheHistory) {
    history::DeviceState later;
    later.online = false;
    later.lastSeen = kNow - 5'000;
    // A copy that differs only in lastSeen, so the two history rows can differ for no other
    // reason.
    history::DeviceState earlier = later;
    earlier.lastSeen = kNow - 500'000;
    const struct {
        const char* what;
        const history::DeviceState* state;
        double seconds;
    } cases[] = {
        {"no history: the record's", nullptr, static_cast<double>(kNow - 100'000) / 1000},
        {"the history saw a later answer: that one", &later, static_cast<double>(kNow - 5'000) / 1000},
        {"the record is newer: the record's", &earlier, static_cast<double>(kNow - 100'000) / 1000},
    };
    // The record is always 100 s old. Against a history time 5 s old the result is 1749999995,
    // against one 500 s old it stays at the record's 1749999900.
    for (const auto& c : cases) {
        const DeviceFacts f = factsOf(relayRecord(kNow - 100'000), c.state, history::utcTimestamp(kNow));
        ASSERT_TRUE(f.lastSeenSeconds) << c.what;
        EXPECT_DOUBLE_EQ(*f.lastSeenSeconds, c.seconds) << c.what;
    }
}

// A device whose owner and firmware put everything awkward in its texts.
Device awkwardRecord() {
    // The id holds a quote and ends in a backslash, which would swallow the label's closing quote
    // if it were written unescaped. The page has to show it as awkward\"id\\.
    Device d = devsim::simulatedRecord("plug", "10.0.0.99");
    d.Id = "awkward\"id\\";
    // The record holds its JSON through a shared pointer, so the value is copied, changed and
    // shared anew instead of being altered in place.
    json::Value setting = *d.TamrixSetting;
    // Besides the quotes, backslash and newline to escape, the name ends in the byte FF, which
    // can't occur in UTF-8; the page is expected to carry the replacement character EF BF BD in
    // its place.
    setting["sys"]["device"]["name"] = "Bob's \"best\" plug \\ kitchen\nsecond line \xFF";
    d.TamrixSetting = json::share(std::move(setting));
    json::Value status = *d.TamrixStatus;
    status["sys"]["fw_id"] = "v1\"\\\n";
    // A text where a number belongs: the page must leave this sample out and still show the
    // device's other lines.
    status["switch:0"]["apower"] = "not a number";
    d.TamrixStatus = json::share(std::move(status));
    return d;
}

class SiteMetricsTest : public ::testing::Test {
protected:
    SiteMetricsTest() : site_(tamrix::testing::recordsOnlySite()) {}
    // Stores one record per profile, an hour-old one that counts as offline, and the awkward one.
    // With ten profiles that makes 11 online and 1 offline, the counts expected below; a new
    // profile changes them.
    void fillFleet() {
        int i = 2;
        for (const auto& p : devsim::profiles())
            ASSERT_FALSE(site_.inventory().DbDeviceUpsert(devsim::simulatedRecord(p.name, "10.250.0." + std::to_string(i++))));
        Device old = devsim::simulatedRecord("ht", "10.250.0.40");
        old.UpdatedAt = history::utcTimestamp(history::toMillis(Timestamp::now()) - 3'600'000);
        ASSERT_FALSE(site_.inventory().DbDeviceUpsert(old));
        ASSERT_FALSE(site_.inventory().DbDeviceUpsert(awkwardRecord()));
    }
    Site site_;
};

// A plain substring search. Expected lines end in a newline where the value matters, so that a 1
// does not also match 12.
bool contains(const std::string& page, const std::string& line) { return page.find(line) != std::string::npos; }

TEST_F(SiteMetricsTest, PageOfTheSimulatedFleetSaysWhatTheRecordsSay) {
    fillFleet();
    const std::string page = site_.metrics().page();
    // The texts are escaped twice, once for C++ and once for the page: \\\" here is \" there.
    // Entries that end in a space check only that the series exists, as its value differs from
    // process to process.
    for (const char* line : {
             "tamrix_devices{state=\"online\"} 11\n",
             "tamrix_devices{state=\"offline\"} 1\n",
             "tamrix_device_up{device_id=\"awkward\\\"id\\\\\"} 1\n",
             "name=\"Bob's \\\"best\\\" plug \\\\ kitchen\\nsecond line \xEF\xBF\xBD\"",
             "firmware=\"v1\\\"\\\\\\n\"",
             "tamrix_device_info{device_id=\"027a0afa0002\",name=\"Kitchen relay\",model=\"TRX-R2PM-EU\",app=\"Relay2PM\","
             "generation=\"2\",firmware=\"20240611-101500/1.4.2-g3c1f0e2\",address=\"10.250.0.2\"} 1\n",
             "tamrix_device_update_available{device_id=\"027a0afa0002\"} 1\n",
             "tamrix_power_watts{device_id=\"027a0afa0002\",component=\"switch:0\"} 118.4\n",
             "tamrix_power_watts{device_id=\"027a0afa0007\",component=\"em:0\",phase=\"c\"} -540.2\n",
             "tamrix_humidity_ratio{device_id=\"027a0afa000b\",component=\"humidity:0\"} 0.7120000000000001\n",
             "# TYPE tamrix_energy_joules_total counter\n",
             "tamrix_scan_running 0\n",
             "tamrix_refresh_failed_queries_total 0\n",
             "# TYPE process_cpu_seconds_total counter\n",
             "process_resident_memory_bytes ",
             "process_open_fds ",
             "process_start_time_seconds ",
         })
        EXPECT_TRUE(contains(page, line)) << line;
    // The awkward plug reports its power as a text: no sample for it.
    EXPECT_FALSE(contains(page, "tamrix_power_watts{device_id=\"awkward\\\"id\\\\\""));
}

// A retired device is counted apart and has no up series to alert on; its
// other lines stay. Restored, it is counted by its state again.
TEST(SiteMetricsRetired, CountedApartWithoutAnUpSeries) {
    tamrix::testing::TempDir dir;
    Site::Options o;
    o.inventory.filePath = (dir.path() / "db.json").string();
    o.scan.addresses = [] { return AddressList{}; };
    Site site(std::move(o));
    Device relay = devsim::simulatedRecord("relay2pm", "10.0.0.2");
    Device plug = devsim::simulatedRecord("plug", "10.0.0.3");
    // Both are stamped with the present, so both start out online and retiring one must bring that
    // count from 2 to 1.
    relay.UpdatedAt = plug.UpdatedAt = Timestamp::now();
    ASSERT_FALSE(site.inventory().DbDeviceUpsert(relay));
    ASSERT_FALSE(site.inventory().DbDeviceUpsert(plug));
    history::History& h = *site.siteHistory();
    // The history takes in inventory changes on its own time; flushing first makes sure it knows
    // both devices before one is retired.
    h.flush();
    auto retired = h.setRetired({relay.Id}, true);
    ASSERT_TRUE(retired.ok()) << retired.error().message();
    EXPECT_EQ(retired->changed, 1);

    std::string page = site.metrics().page();
    EXPECT_TRUE(contains(page, "tamrix_devices{state=\"online\"} 1\n")) << page;
    EXPECT_TRUE(contains(page, "tamrix_devices{state=\"offline\"} 0\n")) << page;
    EXPECT_TRUE(contains(page, "tamrix_devices{state=\"retired\"} 1\n")) << page;
    // Matched up to the closing brace without a value, so an up series showing 0 would fail as
    // well.
    EXPECT_FALSE(contains(page, "tamrix_device_up{device_id=\"" + relay.Id + "\"}")) << page;
    EXPECT_TRUE(contains(page, "tamrix_device_up{device_id=\"" + plug.Id + "\"} 1\n")) << page;
    EXPECT_TRUE(contains(page, "tamrix_device_last_seen_timestamp_seconds{device_id=\"" + relay.Id + "\"}")) << page;

    // No record in the inventory changes here, only the history does, and the page must follow all
    // the same.
    ASSERT_TRUE(h.setRetired({relay.Id}, false).ok());
    page = site.metrics().page();
    EXPECT_TRUE(contains(page, "tamrix_devices{state=\"online\"} 2\n")) << page;
    EXPECT_TRUE(contains(page, "tamrix_devices{state=\"retired\"} 0\n")) << page;
    EXPECT_TRUE(contains(page, "tamrix_device_up{device_id=\"" + relay.Id + "\"} 1\n")) << page;
}

TEST_F(SiteMetricsTest, PageOfTheSimulatedFleetPassesTheMonitoringSystemsChecker) {
    const std::string tool = testing::promtool();
    if (tool.empty()) GTEST_SKIP() << "promtool is not installed (scripts/setup-deps --test installs it)";
    // The fleet includes the awkward record, so the checker also judges the escaped labels.
    fillFleet();
    const auto verdict = testing::checkWithPromtool(tool, site_.metrics().page());
    EXPECT_TRUE(verdict.passed) << verdict.output;
    // Checked besides the status, so that a remark from the checker fails the test even when it
    // exits with 0.
    EXPECT_EQ(verdict.output, "") << verdict.output;
}

// The line itself: the record's updated_at in seconds, and no line for a
// device never seen (a made-up time would read as "seen in 1970").
TEST_F(SiteMetricsTest, LastSeenLineCarriesTheRecordsTimeAndNoneForADeviceNeverSeen) {
    // 1 750 000 000 000 - 3 600 000 + 500 is 1 749 996 400 500 ms, hence 1749996400.5 on the page.
    // The half second shows that the fraction survives and that the number is not shortened to an
    // exponent form.
    const Device seen = relayRecord(kNow - 3'600'000 + 500);
    Device never = devsim::simulatedRecord("plug", "10.0.0.3");
    never.UpdatedAt = Timestamp{};
    ASSERT_FALSE(site_.inventory().DbDeviceUpsert(seen));
    ASSERT_FALSE(site_.inventory().DbDeviceUpsert(never));
    const std::string page = site_.metrics().page();
    for (const std::string& line : {
             std::string("# TYPE tamrix_device_last_seen_timestamp_seconds gauge\n"),
             "tamrix_device_last_seen_timestamp_seconds{device_id=\"" + seen.Id + "\"} 1749996400.5\n",
             "tamrix_device_up{device_id=\"" + never.Id + "\"} 0\n",
         })
        EXPECT_TRUE(contains(page, line)) << line << page;
    // Only the last-seen line is left out; the same device does have an up line, with 0.
    EXPECT_FALSE(contains(page, "tamrix_device_last_seen_timestamp_seconds{device_id=\"" + never.Id + "\"}")) << page;
}

TEST_F(SiteMetricsTest, DevicesPartIsKeptUntilTheInventoryChanges) {
    fillFleet();
    const auto first = site_.metrics().devicePart();
    // Compares the pointers, not the texts: an unchanged inventory must give back the very same
    // part.
    EXPECT_EQ(site_.metrics().devicePart(), first);
    ASSERT_FALSE(site_.inventory().DbDeviceUpsert(devsim::simulatedRecord("pm1", "10.250.0.50")));
    const auto second = site_.metrics().devicePart();
    EXPECT_NE(second, first);
    // The 11 online devices of the fleet and the one just stored.
    EXPECT_TRUE(contains(*second, "tamrix_devices{state=\"online\"} 12\n")) << *second;
    // Both objects are null, yet the call still counts as a change, so a new part is expected.
    ASSERT_FALSE(site_.inventory().DbDeviceUpdateStatusSetting("027a0afa0032", nullptr, nullptr));
    EXPECT_NE(site_.metrics().devicePart(), second);
}

// The devices' part is joined from lines kept per device: after each kind of
// change it must be byte for byte what a page built from nothing says.
TEST_F(SiteMetricsTest, DevicesPartFromKeptLinesEqualsOneBuiltAfresh) {
    fillFleet();
    Inventory& inventory = site_.inventory();
    // Starts from the record as the inventory holds it when the change runs and alters one
    // reading, so whatever earlier rows stored is kept.
    auto withPower = [&](double watts) {
        Device d = *inventory.DbDeviceFirst("027a0afa0002");
        json::Value status = *d.TamrixStatus;
        status["switch:0"]["apower"] = watts;
        return json::share(std::move(status));
    };
    // Keeps the awkward record's id, so the upsert replaces that device instead of adding one.
    auto renamed = [](const char* name) {
        Device d = awkwardRecord();
        json::Value setting = *d.TamrixSetting;
        setting["sys"]["device"]["name"] = name;
        d.TamrixSetting = json::share(std::move(setting));
        return d;
    };
    auto hourOld = [] {
        Device d = devsim::simulatedRecord("relay2pm", "10.250.0.2");
        d.UpdatedAt = history::utcTimestamp(history::toMillis(Timestamp::now()) - 3'600'000);
        return d;
    };
    // The rows run in order on one site and build on each other: the second expects the 250.5 W
    // that the first stored. The changes are functions so that they run inside the loop and not
    // while the table is built.
    const struct {
        const char* what;
        std::function<MaybeError()> change;
        const char* line;  // in the page after the change
    } cases[] = {
        {"a refresh with a new power reading",
         [&] { return inventory.DbDeviceUpdateStatusSetting("027a0afa0002", withPower(250.5), nullptr); },
         "tamrix_power_watts{device_id=\"027a0afa0002\",component=\"switch:0\"} 250.5\n"},
        {"a refresh whose queries failed keeps what was known",
         [&] { return inventory.DbDeviceUpdateStatusSetting("027a0afa0002", nullptr, nullptr); },
         "tamrix_power_watts{device_id=\"027a0afa0002\",component=\"switch:0\"} 250.5\n"},
        {"a scan stores a record under a new name", [&] { return inventory.DbDeviceUpsert(renamed("Hall \"plug\"")); },
         "name=\"Hall \\\"plug\\\"\""},
        {"a new device", [&] { return inventory.DbDeviceUpsert(devsim::simulatedRecord("pm1", "10.250.0.50")); },
         "tamrix_device_up{device_id=\"027a0afa0032\"} 1\n"},
        {"a record replaced by one an hour old: offline", [&] { return inventory.DbDeviceUpsert(hourOld()); },
         "tamrix_device_up{device_id=\"027a0afa0002\"} 0\n"},
    };
    (void)site_.metrics().devicePart();
    // The part was asked for once just before, so there are kept lines for the first change to
    // make stale.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.change());
        const auto kept = site_.metrics().devicePart();
        // A new object has no kept lines and must build each from the records. It gets no history,
        // so it judges the online state by the record's age alone.
        SiteMetrics afresh(inventory, nullptr, site_.LanTamrixScanner(), site_.refresher());
        EXPECT_EQ(*kept, *afresh.devicePart());
        // Needed besides the comparison, since two parts that both missed the change would be
        // equal too.
        EXPECT_TRUE(contains(*kept, c.line)) << c.line;
    }
}

// A load takes a whole table in at once: the lines kept from before it give
// way to the loaded records' own, as a page built afresh shows them.
TEST(SiteMetricsLoad, LinesFollowTheLoadedTable) {
    testing::TempDir dir;
    Site::Options o;
    o.inventory.filePath = dir / "db.json";
    o.scan.addresses = [] { return AddressList{}; };
    o.history = false;
    // The options are copied, not moved, as the file path is needed again for the second table.
    Site site(o);
    ASSERT_FALSE(site.inventory().DbDeviceUpsert(devsim::simulatedRecord("relay2pm", "10.250.0.2")));
    // Makes the site keep lines for the old record; without this the load would have nothing stale
    // to replace.
    const auto before = site.metrics().devicePart();
    ASSERT_TRUE(contains(*before, "tamrix_device_up{device_id=\"027a0afa0002\"} 1\n")) << *before;
    {
        // The same device with a new power reading, and a second one,
        // written by another table.
        Inventory other({.filePath = o.inventory.filePath});
        // The same address gives the same id, so the load meets a device whose lines are already
        // kept.
        Device changed = devsim::simulatedRecord("relay2pm", "10.250.0.2");
        json::Value status = *changed.TamrixStatus;
        status["switch:0"]["apower"] = 250.5;
        changed.TamrixStatus = json::share(std::move(status));
        ASSERT_FALSE(other.DbDeviceUpsert(changed));
        ASSERT_FALSE(other.DbDeviceUpsert(devsim::simulatedRecord("pm1", "10.250.0.50")));
        // Writes the file that the site's own inventory loads below; until then the site knows
        // nothing of these records.
        ASSERT_FALSE(other.DbSave());
    }
    site.inventory().DbLoad();
    const auto after = site.metrics().devicePart();
    SiteMetrics afresh(site.inventory(), nullptr, site.LanTamrixScanner(), site.refresher());
    EXPECT_EQ(*after, *afresh.devicePart());
    // This line shows that a known device's kept line was replaced, the next check that a device
    // known only from the file got lines of its own.
    EXPECT_TRUE(contains(*after, "tamrix_power_watts{device_id=\"027a0afa0002\",component=\"switch:0\"} 250.5\n"))
        << *after;
    EXPECT_TRUE(contains(*after, "tamrix_device_up{device_id=\"027a0afa0032\"} 1\n")) << *after;
}

// With a history: refreshes change records and their states (the history
// learns them a moment later); the lines kept and updated device by device
// equal a page built afresh once the history has caught up, and in gzip too.
TEST(SiteMetricsWithHistory, DevicesPartFollowsRecordsAndStatesAsABuildAfresh) {
    tamrix::testing::TempDir dir;
    Site::Options o;
    o.inventory.filePath = dir / "db.json";
    o.scan.addresses = [] { return AddressList{}; };
    o.historyFile = dir.path() / "site.sqlite";
    Site site(o);
    std::vector<std::string> ids;
    int i = 2;
    for (const auto& p : devsim::profiles()) {
        const Device d = devsim::simulatedRecord(p.name, "10.250.0." + std::to_string(i++));
        ids.push_back(d.Id);
        ASSERT_FALSE(site.inventory().DbDeviceUpsert(d));
    }
    // Lets the history take in all the new devices first, so the rounds start from settled states.
    site.siteHistory()->flush();
    (void)site.metrics().devicePart();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // The remainder keeps the index valid if there are fewer than four profiles.
        const std::string& id = ids[static_cast<std::size_t>(round) % ids.size()];
        Device d = *site.inventory().DbDeviceFirst(id);
        // One round stores an old record and so changes the online state; the others hand a device
        // its own status and setting again, a refresh without new values.
        if (round == 2) {
            // An hour old: offline, which the history records as a state.
            d.UpdatedAt = history::utcTimestamp(history::toMillis(Timestamp::now()) - 3'600'000);
            ASSERT_FALSE(site.inventory().DbDeviceUpsert(d));
        } else {
            ASSERT_FALSE(site.inventory().DbDeviceUpdateStatusSetting(id, d.TamrixStatus, d.TamrixSetting));
        }
        (void)site.metrics().devicePart();  // before the history has the change
        // The part asked for just before may have been built with the old state. After the flush
        // the history has the new one, and the kept lines must take it up although the record has
        // not changed again.
        site.siteHistory()->flush();
        const auto kept = site.metrics().devicePart();
        // Given the same history as the site, so both read the same states and any difference
        // comes from the kept lines.
        SiteMetrics afresh(site.inventory(), site.siteHistory(), site.LanTamrixScanner(), site.refresher());
        EXPECT_EQ(*kept, *afresh.devicePart());
    }
}

TEST_F(SiteMetricsTest, MetricsRouteOnTheLoopbackServerAndTheMetricsOnlyListener) {
    fillFleet();
    // Both servers stand on the same site and add to one set of request counts, which the end of
    // the test reads.
    testing::RunningServer main(StartHTTP(site_));
    testing::RunningServer metricsOnly(StartMetricsHTTP(site_));
    const struct {
        const char* what;
        unsigned short port;
        const char* target;
        const char* host;  // nullptr: the loopback address
        unsigned status;
    } cases[] = {
        {"a scraper (no Origin) on the loopback server", main.port(), "/metrics", nullptr, 200},
        {"the loopback server named as another host", main.port(), "/metrics", "metrics.evil.example", 403},
        {"the metrics-only listener named by a LAN address", metricsOnly.port(), "/metrics", "10.250.0.1:9464", 200},
        {"nothing else there: the API", metricsOnly.port(), "/api/devices", nullptr, 404},
        {"nothing else there: the UI", metricsOnly.port(), "/", nullptr, 404},
        {"nothing else there: another method", metricsOnly.port(), "/metrics", nullptr, 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::HttpClient client(c.port);
        // The method is picked by the word "method" in the row's description, which only the last
        // row has; a new row using that word would be sent as a POST.
        const bool post = std::string_view(c.what).find("method") != std::string_view::npos;
        const char* method = post ? "POST" : "GET";
        const http::Response res =
            c.host ? client.request(method, c.target, {{"Host", c.host}}) : client.request(method, c.target);
        EXPECT_EQ(res.result_int(), c.status);
        if (c.status == 200) {
            EXPECT_EQ(res[http::bhttp::field::content_type], kExpositionContentType);
            EXPECT_TRUE(contains(std::string(res.body()), "tamrix_devices{state=\"online\"} 11\n"));
        }
    }
    // Both servers count what they answered, by route pattern and status.
    const std::string page = site_.metrics().page();
    // The counts follow from the table: two rows answered 200, one GET refused with 403, two GETs
    // and one POST not found. The refused request has the route "unmatched" although its path
    // exists. The page is taken directly from the site, so reading it adds no request.
    for (const char* line : {
             "tamrix_http_requests_total{method=\"GET\",route=\"/metrics\",status=\"200\"} 2\n",
             "tamrix_http_requests_total{method=\"GET\",route=\"unmatched\",status=\"403\"} 1\n",
             "tamrix_http_requests_total{method=\"GET\",route=\"unmatched\",status=\"404\"} 2\n",
             "tamrix_http_requests_total{method=\"POST\",route=\"unmatched\",status=\"404\"} 1\n",
         })
        EXPECT_TRUE(contains(page, line)) << line << page.substr(page.find("tamrix_http"), 800);
}

}  // namespace
}  // namespace tamrix::metrics
