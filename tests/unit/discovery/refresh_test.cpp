// Refresh of known devices: the detail route GET /api/devices/:id through the
// real router and server, and the status job, against simulated devices.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "discovery/refresh.hpp"
#include "discovery_support.hpp"
#include "inventory/inventory.hpp"
#include "log_capture.hpp"

namespace tamrix {
namespace {

using discovery_test::addDevice;
using discovery_test::deviceIdAt;
using discovery_test::object;
using discovery_test::refusingAddress;
using devsim::Mode;

// The fraction and the +02:00 offset let the detail test check that the time comes back in the
// text it was given, not converted to UTC.
const Timestamp kOld = *parseRfc3339("2024-05-06T07:08:09.5+02:00");

// The stored objects hold "old" and never "sys", while the simulated devices' replies hold "sys".
// That is how the tests tell a kept object from a refreshed one.
Device knownDevice(const std::string& id, const std::string& ip) {
    Device d;
    d.Id = id;
    d.Model = "EX-100";
    d.ScanIp = ip;
    d.TamrixStatus = object(R"({"old":"status"})");
    d.TamrixSetting = object(R"({"old":"setting"})");
    d.UpdatedAt = kOld;
    return d;
}

class RefreshTest : public discovery_test::SiteTest {};

// The inventory holds a device that is up and answering, so a wrong look-up or a needless query
// would show in the simulator's request list or in the record's time.
TEST_F(RefreshTest, UnknownIdAnswers404WithoutAskingAnyDevice) {
    devsim::Simulator sim;
    const std::string ip = addDevice(sim);
    sim.start();
    const std::string id = deviceIdAt(ip);
    // The inventory calls return an error that tests true on failure, so ASSERT_FALSE means the
    // record was stored.
    ASSERT_FALSE(DbDeviceUpsert(knownDevice(id, ip)));

    discovery_test::ApiServer api(site());
    // Look-up is exact: another case is another id; "report" is just an id here.
    std::string upper = id;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // An id made of digits alone would be unchanged by upper-casing, and the request would then
    // find the device.
    ASSERT_NE(upper, id);
    for (const std::string& path : std::vector<std::string>{"/api/devices/nope", "/api/devices/report", "/api/devices/" + upper}) {
        EXPECT_EQ(api.get(path), (std::pair<unsigned, std::string>{404, R"({"code":404,"msg":"device not found"})"}))
            << path;
    }
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_EQ(DbDeviceFirst(id)->UpdatedAt, kOld);
}

// What one detail request shows and leaves stored, by what answers at the
// record's address.
TEST_F(RefreshTest, DetailRequestShowsFreshObjectsAndMarksOnlyARecordWhoseDeviceAnswered) {
    // Fresh is an object from the device (it has "sys"), Null is a JSON null in the answer, and
    // Old is the object knownDevice() stored. Shown and stored can differ: a failed query shows
    // null but leaves the old object in the record.
    enum class Obj { Fresh, Null, Old };
    struct Case {
        const char* name;
        std::vector<Mode> modes;  // of the device at the address; empty: nobody listens
        bool otherDevice;         // the record's id differs from the one reported there
        bool otherKnown;          // ... and that other device is in the inventory
        bool stamped;             // the stored updated_at moves to the time of the request
        Obj shownStatus, shownSetting, storedStatus, storedSetting;
        std::vector<std::string> logged;
    };
    // Information, then status, then configuration; each query has four attempts.
    const std::vector<Mode> statusFails = {Mode::Normal, Mode::Http401, Mode::Http401, Mode::Http401, Mode::Http401,
                                           Mode::Normal};
    // The two cases with another device differ only in whether the reported id has a record.
    // Either way the requested record must stay untouched, since the objects belong to a different
    // device.
    const Case cases[] = {
        {"device answers", {Mode::Normal}, false, false, true, Obj::Fresh, Obj::Fresh, Obj::Fresh, Obj::Fresh, {}},
        {"status query fails", statusFails, false, false, true, Obj::Null, Obj::Fresh, Obj::Old, Obj::Fresh, {}},
        {"only information answered", {Mode::InfoOnly}, false, false, true, Obj::Null, Obj::Null, Obj::Old, Obj::Old, {}},
        {"nobody answers", {}, false, false, false, Obj::Null, Obj::Null, Obj::Old, Obj::Old,
         {"ERROR failed to get device info ip="}},
        {"another device, not in the inventory", {Mode::Normal}, true, false, false, Obj::Null, Obj::Null, Obj::Old, Obj::Old,
         {"ERROR failed to update device status and setting device_id=", "error=\"device not found\""}},
        {"another device, in the inventory", {Mode::Normal}, true, true, false, Obj::Null, Obj::Null, Obj::Old, Obj::Old, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The site is replaced before the API server is built because the server's routes are
        // registered with parts of the current site. The server of the previous case is already
        // gone, being local to the loop body.
        resetSite();
        discovery_test::ApiServer api(site());
        devsim::Simulator sim;
        const std::string ip = c.modes.empty() ? refusingAddress() : addDevice(sim, c.modes);
        sim.start();
        const std::string reported = deviceIdAt(ip);
        const std::string id = c.otherDevice ? "0a1b2c3d4e5f" : reported;
        ASSERT_FALSE(DbDeviceUpsert(knownDevice(id, ip)));
        // This address differs from the one that answers, so the check further down can show that
        // a refresh leaves the record's scan_ip alone.
        if (c.otherKnown) {
            ASSERT_FALSE(DbDeviceUpsert(knownDevice(reported, "127.9.9.9")));
        }

        // Capture starts after the set-up, so the line count below covers the request alone.
        LogCapture log;
        const auto [status, body] = api.get("/api/devices/" + id);
        ASSERT_EQ(status, 200u) << body;
        const json::Value answer = json::Value::parse(body);
        ASSERT_EQ(answer["code"], 200);
        const json::Value& shown = answer["data"];
        EXPECT_EQ(shown["id"], id);
        EXPECT_EQ(shown["scan_ip"], ip);
        // The answer carries the time from before the request in all cases, even where the stored
        // time moves.
        EXPECT_EQ(shown["updated_at"], "2024-05-06T07:08:09.5+02:00");

        const auto stored = DbDeviceFirst(id);
        ASSERT_TRUE(stored);
        // Only an answer from this very device marks the record as refreshed.
        if (c.stamped) {
            EXPECT_NE(stored->UpdatedAt, kOld);
        } else {
            EXPECT_EQ(stored->UpdatedAt, kOld);
        }

        // Compares one object as shown in the answer with the same object as kept in the record. A
        // failed ASSERT in here leaves only the lambda, so the remaining checks of the case still
        // run.
        auto check = [&](const char* what, const json::Value& v, const json::SharedObject& kept, Obj shownAs, Obj storedAs) {
            SCOPED_TRACE(what);
            if (shownAs == Obj::Null) EXPECT_TRUE(v.is_null()) << v.dump();
            else EXPECT_TRUE(v.contains("sys")) << v.dump();
            ASSERT_TRUE(kept);
            if (storedAs == Obj::Old) EXPECT_TRUE(kept->contains("old")) << kept->dump();
            else EXPECT_EQ(*kept, v);  // what was shown is what is stored
        };
        check("status", shown["tamrix_status"], stored->TamrixStatus, c.shownStatus, c.storedStatus);
        check("setting", shown["tamrix_setting"], stored->TamrixSetting, c.shownSetting, c.storedSetting);

        if (c.otherKnown) {
            // The device that answered gets its own objects in its own record.
            const auto other = DbDeviceFirst(reported);
            ASSERT_TRUE(other);
            EXPECT_TRUE(other->TamrixStatus->contains("sys"));
            EXPECT_TRUE(other->TamrixSetting->contains("sys"));
            EXPECT_EQ(other->ScanIp, "127.9.9.9");
            EXPECT_NE(other->UpdatedAt, kOld);
        }
        // A case logs either nothing or exactly one line. Where two texts are listed, both are
        // therefore parts of the same line.
        EXPECT_EQ(log.lines().size(), c.logged.empty() ? 0u : 1u) << ::testing::PrintToString(log.lines());
        for (const auto& text : c.logged) EXPECT_TRUE(log.has(text)) << ::testing::PrintToString(log.lines());
        if (c.otherDevice && !c.otherKnown) {
            // The log names the id the device reported, not the one in the request.
            EXPECT_TRUE(log.has("device_id=" + reported));
        }
    }
}

// No record exists for this device, yet the result carries its id and both objects: what is
// returned does not depend on what could be stored.
TEST_F(RefreshTest, FetchReportsWhichDeviceAnswered) {
    devsim::Simulator sim;
    const std::string ip = addDevice(sim);
    sim.start();
    LogCapture log;

    DeviceRefresh r = fetchUpdateDeviceStatusAndConfig(ip);
    EXPECT_TRUE(r.infoOk);
    EXPECT_EQ(r.reportedId, deviceIdAt(ip));
    ASSERT_TRUE(r.status);
    ASSERT_TRUE(r.config);
    // Queries run information, status, configuration.
    std::vector<std::string> methods;
    for (const auto& q : sim.requests(ip)) methods.push_back(q.method);
    EXPECT_EQ(methods, (std::vector<std::string>{"Tamrix.GetDeviceInfo", "Tamrix.GetStatus", "Tamrix.GetConfig"}));

    // When the information query fails, both objects come back null.
    r = fetchUpdateDeviceStatusAndConfig(refusingAddress());
    EXPECT_FALSE(r.infoOk);
    EXPECT_EQ(r.status, nullptr);
    EXPECT_EQ(r.config, nullptr);
}

TEST_F(RefreshTest, StatusJobRefreshesEveryDeviceWithoutWaiting) {
    DeviceRefresher& refresher = site().refresher();
    // Starts are compared with this earlier count, so the test does not depend on the counter
    // beginning at zero.
    const auto before = refresher.tasksStarted();
    cronTaskDeviceStatusUpdate();  // empty inventory: no task at all
    EXPECT_EQ(refresher.tasksStarted(), before);
    EXPECT_EQ(refresher.tasksRunning(), 0u);

    devsim::Simulator sim;
    std::vector<std::string> ips;
    for (int i = 0; i < 5; ++i) ips.push_back(addDevice(sim));
    sim.start();
    for (const auto& ip : ips) ASSERT_FALSE(DbDeviceUpsert(knownDevice(deviceIdAt(ip), ip)));

    cronTaskDeviceStatusUpdate();
    // Checked before waitIdle(): all five tasks must already be counted as started when the job
    // returns, whether or not they have finished.
    EXPECT_EQ(refresher.tasksStarted(), before + ips.size());
    // The tasks write the records in the background, so reading them before this point could still
    // find the old objects and time.
    refresher.waitIdle();
    for (const auto& ip : ips) {
        const auto d = DbDeviceFirst(deviceIdAt(ip));
        ASSERT_TRUE(d);
        EXPECT_NE(d->UpdatedAt, kOld) << ip;
        EXPECT_TRUE(d->TamrixStatus->contains("sys")) << ip;
        EXPECT_TRUE(d->TamrixSetting->contains("sys")) << ip;
    }
}

}  // namespace
}  // namespace tamrix
