// The summaries that lists and the export read instead of whole records: the
// facts of each record's objects and its stored encoding must be those of the
// record as it is now, after every kind of write and every way of loading.
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "inventory/inventory.hpp"
#include "inventory/table_entry.hpp"
#include "inventory_fixture.hpp"

namespace tamrix {
namespace {

using testing::InventoryTest;

json::SharedObject obj(const std::string& text) { return json::share(json::Value::parse(text)); }

std::string written(const Device& d) {
    json::Writer w;
    writeDevice(w, d);
    return w.take();
}

// Every fact on one line, so that a difference shows which one.
std::string factsText(const RecordFacts& f) {
    const StatusFacts& s = f.status;
    return "present=" + std::to_string(s.present) + " ip=" + s.ip + " firmware=" + s.firmware + " update=" + s.update +
           " mac=" + s.mac + " restart=" + std::to_string(s.restartRequired) + " weak=" + std::to_string(s.weakSignal) +
           " name=" + f.setting.name + " static_ip=" + f.setting.ip;
}

RecordFacts factsOf(const Device& whole) {
    return {readStatusFacts(whole.TamrixStatus), readSettingFacts(whole.TamrixSetting)};
}

class SummariesTest : public InventoryTest {
protected:
    // Each summary agrees with the whole record as a look-up decodes it now:
    // its own fields, its facts and its encoding.
    void expectSummariesAsRecords() {
        const auto summaries = inventory().DbDeviceSummaries();
        EXPECT_EQ(summaries.size(), DbDeviceAll().size());
        for (const DeviceSummary& s : summaries) {
            SCOPED_TRACE(s.device.Id);
            const auto whole = DbDeviceFirst(s.device.Id);
            ASSERT_TRUE(whole);
            EXPECT_EQ(factsText(s.facts), factsText(factsOf(*whole)));
            if (!s.json) {  // the record's objects come decoded instead
                EXPECT_EQ(written(s.device), written(*whole));
                continue;
            }
            EXPECT_EQ(*s.json, written(*whole));
            EXPECT_EQ(s.device.TamrixStatus, nullptr);
            EXPECT_EQ(s.device.TamrixSetting, nullptr);
            Device own = *whole;
            own.TamrixStatus = nullptr;
            own.TamrixSetting = nullptr;
            EXPECT_EQ(written(s.device), written(own));
        }
    }

    RecordFacts summaryFacts(const std::string& id) {
        for (const DeviceSummary& s : inventory().DbDeviceSummaries())
            if (s.device.Id == id) return s.facts;
        ADD_FAILURE() << id << " has no summary";
        return {};
    }
};

Device relay(const std::string& name, const std::string& firmware) {
    Device d;
    d.Id = "a1";
    d.Model = "R-1";
    d.ScanIp = "10.0.0.1";
    d.TamrixStatus = obj(R"({"sys":{"fw_id":"20240101-000000/)" + firmware + R"(","mac":"AABBCC"},"eth":{"ip":"10.0.0.5"}})");
    d.TamrixSetting = obj(R"({"sys":{"device":{"name":")" + name + R"("}}})");
    return d;
}

// Each step writes, then the record's facts must show the write at once.
// The table keeps the facts packed: every text and flag reads back as given,
// empty ones and ones holding a NUL or any byte included.
TEST(PackedFacts, ReadBackAsGiven) {
    const std::string nul("a\0b", 3);
    const RecordFacts cases[] = {
        {},
        {{"10.0.0.2", "1.4.2-g3c1f0e2", "1.5.0", "027A0A000000", true, true, true}, {"Hall \"plug\" \xFF", "10.0.0.9"}},
        {{"", nul, "", "m", true, false, true}, {"", ""}},
        {{"", "", "", "", false, true, false}, {std::string(70'000, 'n'), "ip"}},
    };
    for (const RecordFacts& f : cases) {
        inventory::PackedFacts packed;
        EXPECT_FALSE(packed);
        packed = f;
        ASSERT_TRUE(packed);
        EXPECT_EQ(factsText(packed.unpacked()), factsText(f));
    }
}

TEST_F(SummariesTest, FactsFollowEveryWrite) {
    struct Step {
        const char* what;
        std::function<MaybeError(Inventory&)> write;
        std::string facts;  // of record a1 afterwards
    };
    const Step steps[] = {
        {"a new record", [](Inventory& inv) { return inv.DbDeviceUpsert(relay("Boiler", "1.0.0")); },
         "present=1 ip=10.0.0.5 firmware=1.0.0 update= mac=AABBCC restart=0 weak=0 name=Boiler static_ip="},
        {"a scan renames it and finds new firmware",
         [](Inventory& inv) { return inv.DbDeviceUpsert(relay("Boiler room", "1.1.0")); },
         "present=1 ip=10.0.0.5 firmware=1.1.0 update= mac=AABBCC restart=0 weak=0 name=Boiler room static_ip="},
        {"a refresh with a new status only",
         [](Inventory& inv) {
             return inv.DbDeviceUpdateStatusSetting(
                 "a1",
                 obj(R"({"sys":{"fw_id":"x/1.2.0","restart_required":true,"available_updates":{"beta":{"version":"1.3.0-beta1"}}},)"
                     R"("wifi":{"sta_ip":"10.0.0.9","rssi":-85}})"),
                 nullptr);
         },
         "present=1 ip=10.0.0.9 firmware=1.2.0 update=1.3.0-beta1 mac= restart=1 weak=1 name=Boiler room static_ip="},
        {"a refresh with a new configuration only (an empty status is no status)",
         [](Inventory& inv) {
             return inv.DbDeviceUpdateStatusSetting("a1", obj("{}"),
                                                    obj(R"({"sys":{"device":{"name":"Cellar"}},"wifi":{"sta":{"ip":"10.0.0.77"}}})"));
         },
         "present=1 ip=10.0.0.9 firmware=1.2.0 update=1.3.0-beta1 mac= restart=1 weak=1 name=Cellar static_ip=10.0.0.77"},
        {"a refresh whose queries both failed",
         [](Inventory& inv) { return inv.DbDeviceUpdateStatusSetting("a1", nullptr, nullptr); },
         "present=1 ip=10.0.0.9 firmware=1.2.0 update=1.3.0-beta1 mac= restart=1 weak=1 name=Cellar static_ip=10.0.0.77"},
        {"a scan stores it without objects",
         [](Inventory& inv) {
             Device bare = relay("", "");
             bare.TamrixStatus = nullptr;
             bare.TamrixSetting = nullptr;
             return inv.DbDeviceUpsert(bare);
         },
         "present=0 ip= firmware= update= mac= restart=0 weak=0 name= static_ip="},
        {"values the file cannot hold as given read as stored: a bad byte, an infinite flag",
         [](Inventory& inv) {
             Device odd = relay("", "2.0.0");
             json::Value status = *odd.TamrixStatus;
             status["sys"]["restart_required"] = std::numeric_limits<double>::infinity();  // stored as null
             odd.TamrixStatus = json::share(std::move(status));
             json::Value setting = json::Value::object();
             setting["sys"]["device"]["name"] = "Bad \xFF byte";  // stored as U+FFFD
             odd.TamrixSetting = json::share(std::move(setting));
             return inv.DbDeviceUpsert(odd);
         },
         "present=1 ip=10.0.0.5 firmware=2.0.0 update= mac=AABBCC restart=0 weak=0 name=Bad \xEF\xBF\xBD byte static_ip="},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_FALSE(step.write(inventory()));
        EXPECT_EQ(factsText(summaryFacts("a1")), step.facts);
        expectSummariesAsRecords();
    }
    // The bad byte is stored as an escape, which a decoded copy does not
    // write: that record comes whole.
    const auto summaries = inventory().DbDeviceSummaries();
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_FALSE(summaries[0].json);
    EXPECT_TRUE(summaries[0].device.TamrixSetting);
}

// The file's records get their facts whichever reader takes them in, with or
// without subscribers (whose records the load decodes anyway), and keep them
// up to date through the writes that follow.
TEST_F(SummariesTest, LoadedRecordsHaveTheirFacts) {
    struct Case {
        const char* what;
        bool quickScan;
        bool subscribed;
    };
    const Case cases[] = {
        {"quick scan", true, false},
        {"quick scan, subscribed", true, true},
        {"full reader", false, false},
        {"full reader, subscribed", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetInventory();
        Device other = relay("Pump", "0.9.0");
        other.Id = "b2";
        ASSERT_FALSE(DbDeviceUpsert(relay("Boiler", "1.0.0")));
        ASSERT_FALSE(DbDeviceUpsert(other));
        DbUnload();

        resetInventory(c.quickScan);
        // A subscriber that reads the summaries while the load publishes:
        // then the records may not have their facts yet, and are read whole.
        std::vector<std::string> namesWhileLoading;
        std::optional<InventoryChanges::Subscription> subscription;
        if (c.subscribed)
            subscription = inventory().changes().subscribe([&](const InventoryChange&) {
                for (const DeviceSummary& s : inventory().DbDeviceSummaries()) namesWhileLoading.push_back(s.facts.setting.name);
            });
        DbLoad();
        if (c.subscribed) {
            ASSERT_EQ(namesWhileLoading.size(), 4u);  // two changes, two records each
            for (const std::string& name : namesWhileLoading) EXPECT_TRUE(name == "Boiler" || name == "Pump") << name;
        }
        EXPECT_EQ(factsText(summaryFacts("a1")),
                  "present=1 ip=10.0.0.5 firmware=1.0.0 update= mac=AABBCC restart=0 weak=0 name=Boiler static_ip=");
        expectSummariesAsRecords();

        ASSERT_FALSE(DbDeviceUpdateStatusSetting("a1", nullptr, obj(R"({"sys":{"device":{"name":"Cellar"}}})")));
        ASSERT_FALSE(DbDeviceUpsert(relay("Attic", "1.5.0")));
        ASSERT_FALSE(DbDeviceUpdateStatusSetting("b2", obj(R"({"sys":{"fw_id":"x/0.9.1"}})"), nullptr));
        EXPECT_EQ(summaryFacts("a1").setting.name, "Attic");
        EXPECT_EQ(summaryFacts("a1").status.firmware, "1.5.0");
        EXPECT_EQ(summaryFacts("b2").setting.name, "Pump");
        EXPECT_EQ(summaryFacts("b2").status.firmware, "0.9.1");
        expectSummariesAsRecords();
    }
}

}  // namespace
}  // namespace tamrix
