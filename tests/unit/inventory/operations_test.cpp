// The table operations: upsert, status/configuration update, look-up, list.
#include <cmath>
#include <set>

#include "inventory/inventory.hpp"
#include "inventory_fixture.hpp"

namespace tamrix {
namespace {

using testing::InventoryTest;

// Each call parses afresh, so two calls with the same text give separate objects that are equal
// only by value.
json::SharedObject obj(const char* text) { return json::share(json::Value::parse(text)); }

// Comparing the written form checks a whole record at once, including the time offsets and the
// contents of both objects.
std::string written(const Device& d) {
    json::Writer w;
    writeDevice(w, d);
    return w.take();
}

// An object as written ("null" for none): copies compare by value.
std::string objectText(const json::SharedObject& o) { return json::Writer().object(o).take(); }

// Every field is set to something other than its zero value, so a field that gets lost or cleared
// shows up in a comparison. The two times also differ in their offset.
Device storedDevice() {
    Device d;
    d.Id = "0a1b2c";
    d.Model = "EX-100";
    d.App = "Example";
    d.Gen = 2;
    d.ScanIp = "10.1.2.3";
    d.TamrixStatus = obj(R"({"sys": {"uptime": 1}})");
    d.TamrixSetting = obj(R"({"name": "hall"})");
    d.UpdatedAt = *parseRfc3339("2024-01-01T00:00:00Z");
    d.CreatedAt = *parseRfc3339("2023-01-01T00:00:00+01:00");
    d.Provision = "complete";
    d.AuthEnabled = true;
    return d;
}

TEST_F(InventoryTest, UpsertRefusesAnEmptyId) {
    // The operations return an error or nothing, so ASSERT_FALSE here means success.
    ASSERT_FALSE(DbDeviceUpsert(storedDevice()));
    Device noId = storedDevice();
    noId.Id.clear();
    auto err = DbDeviceUpsert(noId);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), "device id cannot be empty");
    // The refused record must leave no trace: neither a second entry nor a change to the one
    // already held.
    ASSERT_EQ(DbDeviceAll().size(), 1u);
    EXPECT_EQ(written(DbDeviceAll()[0]), written(storedDevice()));
}

TEST_F(InventoryTest, UpsertReplacesEveryFieldOfTheHeldRecord) {
    ASSERT_FALSE(DbDeviceUpsert(storedDevice()));
    // Only three fields are set. The others stay at zero, and those zeros must overwrite the held
    // values too.
    Device fresh;
    fresh.Id = "0a1b2c";
    fresh.Model = "EX-200";
    fresh.UpdatedAt = *parseRfc3339("2025-06-01T10:00:00+02:00");
    ASSERT_FALSE(DbDeviceUpsert(fresh));
    auto got = DbDeviceFirst("0a1b2c");
    ASSERT_TRUE(got);
    EXPECT_EQ(written(*got), written(fresh));  // created_at and both objects are gone
    EXPECT_EQ(DbDeviceAll().size(), 1u);
}

// Null and an empty object both mean "keep what is held". Each case sets the two arguments
// separately, so replacing one must not touch the other.
TEST_F(InventoryTest, UpdateReplacesOnlyObjectsWithMembers) {
    struct Case {
        const char* name;
        const char* status;   // nullptr: null object
        const char* setting;
        bool statusReplaced;
        bool settingReplaced;
    };
    const Case cases[] = {
        {"both null", nullptr, nullptr, false, false},
        {"both empty", "{}", "{}", false, false},
        {"status only", R"({"sys": {"uptime": 2}})", nullptr, true, false},
        {"setting only", "{}", R"({"name": "attic"})", false, true},
        {"both", R"({"sys": {"uptime": 3}})", R"({"name": "cellar"})", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Device before = storedDevice();
        // Storing the record again undoes the previous case, including its update time.
        ASSERT_FALSE(DbDeviceUpsert(before));
        const auto status = c.status ? obj(c.status) : nullptr;
        const auto setting = c.setting ? obj(c.setting) : nullptr;
        // Taken before the call, so the update cannot be earlier. It may fall in a later second,
        // which is why the check below is "not less" rather than "equal".
        const Timestamp earliest = Timestamp::now();
        ASSERT_FALSE(DbDeviceUpdateStatusSetting("0a1b2c", status, setting));

        auto got = DbDeviceFirst("0a1b2c");
        ASSERT_TRUE(got);
        EXPECT_EQ(objectText(got->TamrixStatus), objectText(c.statusReplaced ? status : before.TamrixStatus));
        EXPECT_EQ(objectText(got->TamrixSetting), objectText(c.settingReplaced ? setting : before.TamrixSetting));
        // The update time is always taken now, in the local zone.
        EXPECT_GE(got->UpdatedAt.unixSeconds, earliest.unixSeconds);
        // The stored record had offset 0, so in a zone other than UTC this also shows that the old
        // offset was not carried over.
        EXPECT_EQ(got->UpdatedAt.offsetSeconds, earliest.offsetSeconds);
        // Every other field is as it was.
        Device expected = before;
        // These three fields were checked above, so they are copied from the result and the
        // comparison covers the remaining ones.
        expected.TamrixStatus = got->TamrixStatus;
        expected.TamrixSetting = got->TamrixSetting;
        expected.UpdatedAt = got->UpdatedAt;
        EXPECT_EQ(written(*got), written(expected));
    }
}

TEST_F(InventoryTest, UpdateOfAnUnknownIdFails) {
    ASSERT_FALSE(DbDeviceUpsert(storedDevice()));
    // Near misses of the stored id: empty, in upper case, with a trailing space, and one
    // unrelated.
    for (const char* id : {"", "0A1B2C", "0a1b2c ", "other"}) {
        auto err = DbDeviceUpdateStatusSetting(id, obj(R"({"a": 1})"), nullptr);
        ASSERT_TRUE(err) << id;
        EXPECT_EQ(err->message(), "device not found");
    }
    // The update time is part of the written form, so even a failed call that only touched the
    // time would show here.
    EXPECT_EQ(written(*DbDeviceFirst("0a1b2c")), written(storedDevice()));
}

TEST_F(InventoryTest, LookUpIsExact) {
    ASSERT_FALSE(DbDeviceUpsert(storedDevice()));
    EXPECT_TRUE(DbDeviceFirst("0a1b2c"));
    for (const char* id : {"0A1B2C", " 0a1b2c", "0a1b2", ""}) EXPECT_FALSE(DbDeviceFirst(id)) << id;
}

// Records leave the table as copies of their own: changing one changes
// neither the table nor the next copy.
TEST_F(InventoryTest, CopiesAreIndependent) {
    const Device d = storedDevice();
    ASSERT_FALSE(DbDeviceUpsert(d));

    auto copy = DbDeviceFirst("0a1b2c");
    ASSERT_TRUE(copy);
    ASSERT_TRUE(copy->TamrixStatus);
    // Compares the values behind the pointers, since the copy need not share the stored object.
    EXPECT_EQ(*copy->TamrixStatus, *d.TamrixStatus);
    copy->Model = "changed";
    // Changes one plain field and one object pointer, then looks the record up again to see that
    // neither change reached the table.
    copy->TamrixStatus = nullptr;
    EXPECT_EQ(written(*DbDeviceFirst("0a1b2c")), written(d));

    auto all = DbDeviceAll();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(written(all[0]), written(d));
}

// The walk without the free-form objects gives every other field as stored.
TEST_F(InventoryTest, ListWithoutObjectsKeepsTheOtherFields) {
    const Device d = storedDevice();
    ASSERT_FALSE(DbDeviceUpsert(d));
    const auto all = DbDeviceAllWithoutObjects();
    ASSERT_EQ(all.size(), 1u);
    // The expected record differs from the stored one only in its two null objects, so any other
    // field dropped by this walk fails the comparison.
    Device expected = d;
    expected.TamrixStatus = nullptr;
    expected.TamrixSetting = nullptr;
    EXPECT_EQ(written(all[0]), written(expected));
}

// Stored objects come back as the same values: numbers as doubles, texts
// with every escape, nesting, empty containers.
TEST_F(InventoryTest, ObjectsComeBackAsStored) {
    Device d = storedDevice();
    d.TamrixStatus = obj(R"({"tiny":1e-7,"huge":1e21,"neg":-0.0,"big":12345678901234567890,"n":-3,)"
                         R"("s":"<&> \" \\ \u2028 caf\u00e9 {[,:]}","z":[true,false,null,[],{}],"A":{"b":{"c":[[1]]}}})");
    d.TamrixSetting = obj("{}");
    ASSERT_FALSE(DbDeviceUpsert(d));
    const auto copy = DbDeviceFirst(d.Id);
    ASSERT_TRUE(copy);
    // An empty object must come back as an object and not as null, so both pointers are checked
    // before they are followed.
    ASSERT_TRUE(copy->TamrixStatus && copy->TamrixSetting);
    EXPECT_EQ(*copy->TamrixStatus, *d.TamrixStatus);
    // Equality cannot tell -0.0 from 0.0, so the sign is checked by itself.
    EXPECT_TRUE(std::signbit(copy->TamrixStatus->at("neg").get<double>()));
    EXPECT_EQ(*copy->TamrixSetting, *d.TamrixSetting);
    EXPECT_EQ(written(*copy), written(d));
}

TEST_F(InventoryTest, ListHoldsEveryRecord) {
    // A new inventory lists nothing, so the ids found later come from this loop alone.
    EXPECT_TRUE(DbDeviceAll().empty());
    std::set<std::string> ids;
    for (int i = 0; i < 50; ++i) {
        Device d = storedDevice();
        d.Id = "dev" + std::to_string(i);
        ids.insert(d.Id);
        ASSERT_FALSE(DbDeviceUpsert(d));
    }
    // Sets are compared because the test relies on no particular order of the list.
    std::set<std::string> listed;
    for (const Device& d : DbDeviceAll()) listed.insert(d.Id);
    EXPECT_EQ(listed, ids);
}

}  // namespace
}  // namespace tamrix
