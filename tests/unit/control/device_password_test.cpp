// Devices behind a password on a whole site: the site's device password and
// per-device overrides set through PUT /api/settings (write-only), used by
// the refresh and by commands against simulated devices that check digest
// answers, kept across a restart in a file of their own (0600), and never
// found in an answer, a log line, db.json, site.sqlite or the export.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "api/routes.hpp"
#include "device_setup.hpp"
#include "json/json.hpp"
#include "simulated_record.hpp"
#include "site/site.hpp"
#include "unit/app/temp_dir.hpp"
#include "unit/discovery/log_capture.hpp"
#include "unit/http/test_server.hpp"
#include "unit/rpc/sim_fixture.hpp"

namespace tamrix {
namespace {

using json::Value;

std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class DevicePasswords : public testing::SimulatorTest {
protected:
    void startSite() {
        server.reset();
        site.reset();
        Site::Options options;
        options.inventory.filePath = dir / "db.json";
        options.scan.addresses = [] { return AddressList{}; };
        site = std::make_unique<Site>(std::move(options));
        server = std::make_unique<testing::RunningServer>(StartHTTP(*site));
    }
    void TearDown() override {
        server.reset();
        site.reset();
    }

    // A protected simulated device, known to the inventory; its id.
    std::string protectedDevice(const std::string& profile) {
        const std::string ip = device(profile + "+password");
        Device d = devsim::simulatedRecord(profile, ip);
        d.TamrixStatus = nullptr;  // as a scan stores it without the password
        d.TamrixSetting = nullptr;
        d.AuthEnabled = true;
        EXPECT_FALSE(site->inventory().DbDeviceUpsert(d));
        ips[d.Id] = ip;
        return d.Id;
    }
    std::string passwordOf(const std::string& id) {
        return devsim::simulatedPassword(id);  // the record's id is the last piece of the device's
    }

    http::Response request(std::string_view method, std::string_view target, const std::string& body = {}) {
        testing::HttpClient client(server->port());
        return client.request(method, target, {{"Content-Type", "application/json"}}, body);
    }
    Value settings() { return Value::parse(std::string(request("GET", "/api/settings").body()))["data"]; }
    http::Response putDeviceAuth(const Value& deviceAuth) {
        Value body = settings();
        body["device_auth"] = deviceAuth;
        return request("PUT", "/api/settings", body.dump());
    }
    DeviceRefresh refresh(const std::string& id) { return site->refresher().fetchUpdateDeviceStatusAndConfig(ips[id]); }
    bool stored(const std::string& id) {
        auto d = site->inventory().DbDeviceFirst(id);
        return d && d->TamrixStatus && d->TamrixSetting;
    }

    testing::TempDir dir;
    std::unique_ptr<Site> site;
    std::unique_ptr<testing::RunningServer> server;
    std::map<std::string, std::string> ips;
};

TEST_F(DevicePasswords, SitePasswordOverridesAndRefusals) {
    LogCapture logs;
    startSite();
    const std::string relay = protectedDevice("relay2pm");
    const std::string cover = protectedDevice("cover");
    const std::string sitePassword = passwordOf(relay);

    auto passwordState = [&](const std::string& id) {
        return Value::parse(std::string(request("GET", "/api/devices/" + id + "/password").body()))["data"]["state"];
    };
    EXPECT_EQ(passwordState(relay), "none");

    // Without a password: identity only, the status refused as before.
    DeviceRefresh r = refresh(relay);
    EXPECT_TRUE(r.infoOk);
    EXPECT_EQ(r.status, nullptr);
    EXPECT_FALSE(stored(relay));
    EXPECT_EQ(settings()["device_auth"], Value::parse(R"({"user":"admin","password_set":false,"overrides":[]})"));

    // The site's password: the relay's status and configuration are stored.
    http::Response put = putDeviceAuth(Value{{"user", "admin"}, {"password", sitePassword}});
    ASSERT_EQ(put.result_int(), 200u) << put.body();
    EXPECT_EQ(std::string(put.body()).find(sitePassword), std::string::npos);
    EXPECT_EQ(settings()["device_auth"]["password_set"], true);
    refresh(relay);
    EXPECT_TRUE(stored(relay));

    // Commands work on the protected device.
    http::Response on = request("POST", "/api/devices/" + relay + "/control", R"({"component":"switch:0","method":"Off"})");
    EXPECT_EQ(on.result_int(), 200u) << on.body();

    // The cover has another password: the site's is refused once, then not offered again.
    const std::size_t before = sim.requests(ips[cover]).size();
    r = refresh(cover);
    EXPECT_FALSE(stored(cover));
    std::size_t answers = 0;
    for (const auto& rec : sim.requests(ips[cover])) answers += !rec.authorization.empty();
    EXPECT_EQ(answers, 1u);
    EXPECT_EQ(passwordState(cover), "refused");
    EXPECT_EQ(passwordState(relay), "accepted");
    refresh(cover);
    answers = 0;
    for (const auto& rec : sim.requests(ips[cover])) answers += !rec.authorization.empty();
    EXPECT_EQ(answers, 1u) << "asked again with a refused password";
    EXPECT_GT(sim.requests(ips[cover]).size(), before);

    // Its own override: stored; the GET says an override is set, never its text.
    put = putDeviceAuth(Value{{"user", "admin"},
                              {"overrides", Value::array({Value{{"device_id", cover}, {"user", "admin"}, {"password", passwordOf(cover)}}})}});
    ASSERT_EQ(put.result_int(), 200u) << put.body();
    EXPECT_EQ(settings()["device_auth"]["overrides"][0], (Value{{"device_id", cover}, {"user", "admin"}, {"password_set", true}}));
    EXPECT_EQ(settings()["device_auth"]["password_set"], true) << "left out, the site password is kept";
    EXPECT_EQ(passwordState(cover), "untried");
    refresh(cover);
    EXPECT_TRUE(stored(cover));
    EXPECT_EQ(passwordState(cover), "accepted");

    // An override for a device the site does not know, and a password that is no text.
    EXPECT_EQ(putDeviceAuth(Value{{"overrides", Value::array({Value{{"device_id", "nosuch"}, {"password", "x"}}})}}).result_int(), 400u);
    const http::Response bad = putDeviceAuth(Value{{"password", 12}});
    EXPECT_EQ(bad.result_int(), 400u);
    EXPECT_NE(std::string(bad.body()).find("device_auth.password"), std::string::npos) << bad.body();

    // Kept across a restart, in a file only the user can read.
    startSite();
    EXPECT_EQ(settings()["device_auth"]["password_set"], true);
    struct stat st{};
    ASSERT_EQ(::stat((dir / "device-passwords").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);

    // The password is in none of the program's answers, logs or files.
    const std::string list(request("GET", "/api/devices").body());
    const std::string exported(request("GET", "/api/devices/export?format=json").body());
    const std::string answer(request("GET", "/api/settings").body());
    site->siteHistory()->flush();
    for (const std::string& password : {sitePassword, passwordOf(cover)}) {
        SCOPED_TRACE(password);
        for (const auto& line : logs.lines()) EXPECT_EQ(line.find(password), std::string::npos) << line;
        EXPECT_EQ(list.find(password), std::string::npos);
        EXPECT_EQ(exported.find(password), std::string::npos);
        EXPECT_EQ(answer.find(password), std::string::npos);
        EXPECT_EQ(fileText(dir / "site.sqlite").find(password), std::string::npos);
        EXPECT_EQ(fileText(dir / "site.sqlite-wal").find(password), std::string::npos);
    }

    // null removes a password.
    ASSERT_EQ(putDeviceAuth(Value{{"password", nullptr}}).result_int(), 200u);
    EXPECT_EQ(settings()["device_auth"]["password_set"], false);
    EXPECT_EQ(fileText(dir / "device-passwords").find(sitePassword), std::string::npos);
}

}  // namespace
}  // namespace tamrix
