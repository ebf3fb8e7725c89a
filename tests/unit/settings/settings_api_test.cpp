// GET and PUT /api/settings and the mute routes as the program serves them
// (the site's own router on a real loopback server, a real site.sqlite):
// the shape, the version check, the refusals of the shared case table (which
// the UI's tests read too), write-only secrets and what a restart keeps.
#include <gtest/gtest.h>

#include <boost/asio/ip/host_name.hpp>
#include <fstream>
#include <string>

#include "api/routes.hpp"
#include "json/json.hpp"
#include "site/site.hpp"
#include "unit/app/temp_dir.hpp"
#include "unit/discovery/log_capture.hpp"
#include "unit/http/test_server.hpp"

namespace tamrix::settings {
namespace {

using json::Value;
using tamrix::testing::Header;

// Both strings are planted by validBody and later searched for in answers, refusals and log lines,
// so they must stay distinctive: text that could turn up there for another reason would make those
// searches fail wrongly.
constexpr std::string_view kSecret = "s3cr3t-token-value";
constexpr std::string_view kHeaderSecret = "Basic aGVhZGVyLXNlY3JldA==";

// Reads the shared table afresh on each call. Its "base" member is a complete settings body and
// "cases" is a list of single edits to it. If the file can't be opened the text stays empty, which
// is not valid JSON, so the parse is where a wrong TAMRIX_CASES_DIR shows up.
Value readCases() {
    std::ifstream in(std::string(TAMRIX_CASES_DIR) + "/settings_put_cases.json", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Value::parse(text);
}

// A site and its HTTP server running on a folder that the test owns. The folder is only
// referenced, so the TempDir must be declared first and outlive this object; destroying one
// SiteUnderTest and building another on the same folder is how a test restarts the program.
struct SiteUnderTest {
    tamrix::testing::TempDir& dir;
    std::unique_ptr<Site> site;
    std::unique_ptr<tamrix::testing::RunningServer> server;

    // The device goes in before the server starts, so the mute routes know the id "known-device"
    // from the first request on. DbDeviceUpsert returns an error value that is true on failure,
    // hence EXPECT_FALSE. The scan gets an empty address list, so it adds no devices of its own.
    explicit SiteUnderTest(tamrix::testing::TempDir& d) : dir(d) {
        Site::Options options;
        options.inventory.filePath = dir / "db.json";
        options.scan.addresses = [] { return AddressList{}; };
        site = std::make_unique<Site>(std::move(options));
        Device known;
        known.Id = "known-device";
        known.ScanIp = "192.168.1.50";
        EXPECT_FALSE(site->inventory().DbDeviceUpsert(known));
        site->siteHistory()->flush();
        server = std::make_unique<tamrix::testing::RunningServer>(StartHTTP(*site));
    }
    // The server was made from a reference to the site, so it has to go first; the other way
    // round, a request could still reach a destroyed site.
    ~SiteUnderTest() {
        server.reset();
        site.reset();
    }

    // Opens a new client for each call. An empty type sends no Content-Type header at all, rather
    // than one with an empty value; the first 415 case below depends on that.
    http::Response request(std::string_view method, std::string_view target, const std::string& body = {},
                           std::string_view type = "application/json") {
        tamrix::testing::HttpClient client(server->port());
        if (type.empty()) return client.request(method, target, {}, body);
        return client.request(method, target, {{"Content-Type", std::string(type)}}, body);
    }
    // Returns only the "data" member of the answer, which has the same shape as a PUT body and can
    // be changed and sent back. The status check is not fatal, so after a bad status the parse
    // still runs.
    Value get() {
        auto res = request("GET", "/api/settings");
        EXPECT_EQ(res.result_int(), 200u);
        return Value::parse(std::string(res.body()))["data"];
    }
    http::Response put(const Value& body) { return request("PUT", "/api/settings", body.dump()); }
};

// Builds a body the server accepts as long as version equals the stored one: 1 on a new folder,
// then one more after each accepted PUT. The secrets go into channel 0, so the table's base must
// have at least one channel; other tests also rely on its id being "hook".
Value validBody(std::int64_t version) {
    Value body = readCases()["base"];
    body["version"] = version;
    body["channels"][0]["secret"] = kSecret;
    body["channels"][0]["headers"] = {{"X-Extra", kHeaderSecret}};
    return body;
}

TEST(SettingsApi, DefaultsUntilFirstPut) {
    tamrix::testing::TempDir dir;
    SiteUnderTest s(dir);
    const Value got = s.get();
    EXPECT_EQ(got["version"], 1);
    EXPECT_EQ(got["site"]["name"], boost::asio::ip::host_name());
    EXPECT_EQ(got["alerts"], Value::parse(R"({"offline_after_s":300,"notify_online":true,"notify_discovered":false,
        "notify_address_changed":false,"notify_update_available":false,"quiet":false,"muted":[]})"));
    EXPECT_EQ(got["channels"], Value::array());
}

// The version traces the whole test: the first PUT sends 1 and gets 2, sending the read-back
// object makes it 3, and the second site must read 3 from disk. The log capture is declared
// outside both blocks, so it also holds what each site logs while starting and closing.
TEST(SettingsApi, PutStoresTheWholeObjectAndSecretsNeverComeBack) {
    tamrix::testing::TempDir dir;
    LogCapture logs;
    std::string firstAnswer;
    {
        // The block ends this site before the next one opens the same folder, so the values
        // checked after the restart can only come from disk.
        SiteUnderTest s(dir);
        auto res = s.put(validBody(1));
        ASSERT_EQ(res.result_int(), 200u) << std::string(res.body());
        // Kept as raw text, so the search at the end covers the whole answer and not just the
        // members checked by name here.
        firstAnswer = std::string(res.body());
        const Value data = Value::parse(firstAnswer)["data"];
        EXPECT_EQ(data["version"], 2);
        EXPECT_EQ(data["site"]["name"], "Head office");
        const Value& ch = data["channels"][0];
        EXPECT_EQ(ch["id"], "hook");
        EXPECT_EQ(ch["secret_set"], true);
        EXPECT_EQ(ch["header_names"], Value::array({"X-Extra"}));
        EXPECT_FALSE(ch.contains("secret"));
        EXPECT_FALSE(ch.contains("headers"));
        EXPECT_TRUE(ch["last_delivery"].is_null());
        EXPECT_TRUE(ch["last_error"].is_null());

        // The answer to GET is the answer to PUT; a body sent back as read,
        // read-only members and all, keeps the secrets.
        Value again = s.get();
        EXPECT_EQ(again, data);
        // The read-back object has no "secret" or "headers" member, and a missing member means
        // keep what is stored. An empty one means clear it, as the second block does, so a client
        // must not fill in blanks for secrets it can't read.
        auto res2 = s.put(again);
        ASSERT_EQ(res2.result_int(), 200u) << std::string(res2.body());
        EXPECT_EQ(Value::parse(std::string(res2.body()))["data"]["channels"][0]["secret_set"], true);
    }
    // A restart reads them back from site.sqlite.
    {
        SiteUnderTest s(dir);
        const Value got = s.get();
        EXPECT_EQ(got["version"], 3);
        EXPECT_EQ(got["channels"][0]["secret_set"], true);
        EXPECT_EQ(got["channels"][0]["header_names"], Value::array({"X-Extra"}));
        // Clearing them: an empty secret and no headers.
        Value body = got;
        body["channels"][0]["secret"] = "";
        body["channels"][0]["headers"] = Value::object();
        auto res = s.put(body);
        ASSERT_EQ(res.result_int(), 200u) << std::string(res.body());
        EXPECT_EQ(Value::parse(std::string(res.body()))["data"]["channels"][0]["secret_set"], false);
    }
    EXPECT_EQ(firstAnswer.find(kSecret), std::string::npos);
    for (const auto& line : logs.lines()) {
        EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
        EXPECT_EQ(line.find(kHeaderSecret), std::string::npos) << line;
    }
}

// An id may be left out or sent empty, and either way the server assigns one. The two assigned ids
// must differ, because a body with a repeated id is refused.
TEST(SettingsApi, NewChannelsGetAnId) {
    tamrix::testing::TempDir dir;
    SiteUnderTest s(dir);
    Value body = validBody(1);
    body["channels"].push_back({{"type", "ntfy"}, {"url", "https://ntfy.example/topic"}});
    body["channels"].push_back({{"id", ""}, {"type", "alertmanager"}, {"url", "http://10.0.0.5:9093"}});
    auto res = s.put(body);
    ASSERT_EQ(res.result_int(), 200u) << std::string(res.body());
    const Value ch = Value::parse(std::string(res.body()))["data"]["channels"];
    ASSERT_EQ(ch.size(), 3u);
    EXPECT_NE(ch[1]["id"], "");
    EXPECT_NE(ch[2]["id"], "");
    EXPECT_NE(ch[1]["id"], ch[2]["id"]);
    EXPECT_EQ(ch[1]["name"], "ntfy");  // a channel without a name is called by its type
    // The body gave no priorities for this channel, so 4 and 2 are the defaults the server fills
    // in.
    EXPECT_EQ(ch[1]["priority_down"], 4);
    EXPECT_EQ(ch[1]["priority_up"], 2);
    // Two channels with one id are refused.
    Value twice = s.get();
    // The object was just read and so carries the current version, which leaves the repeated id as
    // the only ground for refusal. Channel 0 already has "hook", and the message must name the
    // later one, index 1.
    twice["channels"][1]["id"] = "hook";
    auto refused = s.put(twice);
    EXPECT_EQ(refused.result_int(), 400u);
    // rfind with position 0 only tries the start of the string, so this is a starts-with test; a
    // field named further along in the message would not pass.
    EXPECT_EQ(Value::parse(std::string(refused.body()))["msg"].get<std::string>().rfind("channels[1].id:", 0), 0u);
}

// Runs the shared table: each case makes one edit to a valid body, by "set" or by "remove", and
// states the field that the refusal must name. One version serves every case because a refused PUT
// doesn't raise it.
TEST(SettingsApi, RefusalsNameTheFieldAndStoreNothing) {
    tamrix::testing::TempDir dir;
    SiteUnderTest s(dir);
    ASSERT_EQ(s.put(validBody(1)).result_int(), 200u);
    const Value before = s.get();
    const Value cases = readCases()["cases"];
    ASSERT_FALSE(cases.empty());
    for (const Value& c : cases) {
        SCOPED_TRACE(c["name"].get<std::string>());
        // Built anew for each case, so that edits don't add up and the refusal can only come from
        // this case's own change.
        Value body = validBody(before["version"].get<std::int64_t>());
        if (c.contains("set")) {
            // "value_repeat" holds a text and a count, and gives the first character of the text
            // repeated that often: ["x", 500] would become 500 times x. Long values thus need not
            // be written out in the table.
            Value v = c.contains("value_repeat")
                          ? Value(std::string(c["value_repeat"][1].get<std::size_t>(), c["value_repeat"][0].get<std::string>()[0]))
                          : c["value"];
            // Indexing with a JSON pointer creates a member that isn't there yet, so a case can
            // add an unknown member as well as replace a known one.
            body[Value::json_pointer(c["set"].get<std::string>())] = v;
        } else {
            // A member is erased through its parent: "/site/name" becomes the object at "/site"
            // and the key "name". Erasing by key works on objects only, so a "remove" case can't
            // point at an array element.
            const auto pointer = Value::json_pointer(c["remove"].get<std::string>());
            body[pointer.parent_pointer()].erase(pointer.back());
        }
        auto res = s.put(body);
        // A case without a "status" of its own expects 400.
        EXPECT_EQ(res.result_int(), c.value("status", 400)) << std::string(res.body());
        const Value answer = Value::parse(std::string(res.body()));
        const std::string msg = answer.value("msg", "");
        EXPECT_EQ(msg.rfind(c["field"].get<std::string>() + ":", 0), 0u) << msg;
        EXPECT_EQ(msg.find(kSecret), std::string::npos);
        EXPECT_LT(msg.size(), 300u) << "the refusal echoes what it refused";
        EXPECT_EQ(s.get(), before) << "a refused PUT changed the settings";
    }
}

TEST(SettingsApi, StaleVersionWrongTypeAndForeignPagesChangeNothing) {
    tamrix::testing::TempDir dir;
    SiteUnderTest s(dir);
    ASSERT_EQ(s.put(validBody(1)).result_int(), 200u);
    const Value before = s.get();

    // The PUT above moved the version from 1 to 2, so 1 is now out of date. The name differs too,
    // so a write that got through would show in the later comparison.
    Value stale = validBody(1);
    stale["site"]["name"] = "Another";
    auto conflict = s.put(stale);
    EXPECT_EQ(conflict.result_int(), 409u);
    EXPECT_EQ(Value::parse(std::string(conflict.body()))["code"], 409);

    struct Case {
        std::string type;
        unsigned status;
    };
    for (const Case& c : {Case{"", 415}, Case{"text/plain", 415}, Case{"application/x-www-form-urlencoded", 415},
                          Case{"application/json; charset=utf-8", 200}}) {
        SCOPED_TRACE(c.type);
        // Read again on each pass so that the version is current; the Content-Type is then the
        // only thing that can cause a refusal.
        Value body = s.get();
        body["site"]["name"] = "Typed " + c.type;
        auto res = s.request("PUT", "/api/settings", body.dump(), c.type);
        EXPECT_EQ(res.result_int(), c.status) << std::string(res.body());
    }
    const Value now = s.get();
    // Exactly one of the four PUTs, the JSON one with a charset, may be stored: the version goes
    // from 2 to 3.
    EXPECT_EQ(now["version"], before["version"].get<int>() + 1);

    // A page of another site cannot change them.
    tamrix::testing::HttpClient client(s.server->port());
    // Current version, valid content and the JSON type: only the Origin and Sec-Fetch-Site headers
    // are left to explain the 403.
    Value body = now;
    body["site"]["name"] = "Foreign";
    auto foreign = client.request("PUT", "/api/settings",
                                  {{"Content-Type", "application/json"}, {"Origin", "http://evil.example"},
                                   {"Sec-Fetch-Site", "cross-site"}},
                                  body.dump());
    EXPECT_EQ(foreign.result_int(), 403u);
    EXPECT_EQ(s.get(), now);

    // Goes through request() because put() dumps a Value and so can't send malformed JSON.
    auto garbage = s.request("PUT", "/api/settings", "{not json");
    EXPECT_EQ(garbage.result_int(), 400u);
}

TEST(SettingsApi, MuteAndUnmuteADevice) {
    tamrix::testing::TempDir dir;
    SiteUnderTest s(dir);
    auto muted = s.request("POST", "/api/alerts/mute", R"({"device_id":"known-device","until":"2030-01-02T03:04:05Z"})");
    ASSERT_EQ(muted.result_int(), 200u) << std::string(muted.body());
    EXPECT_EQ(Value::parse(std::string(muted.body()))["data"]["alerts"]["muted"],
              Value::parse(R"([{"device_id":"known-device","until":"2030-01-02T03:04:05Z"}])"));
    // Muting a device that is already muted replaces its entry, so the list must hold one element
    // with the new "until" and not two.
    auto forever = s.request("POST", "/api/alerts/mute", R"({"device_id":"known-device","until":null})");
    ASSERT_EQ(forever.result_int(), 200u);
    EXPECT_EQ(s.get()["alerts"]["muted"], Value::parse(R"([{"device_id":"known-device","until":null}])"));

    struct Case {
        std::string route, body, field;
        unsigned status;
    };
    // Each body breaks one rule: an unknown device, a time that doesn't parse, an unknown member,
    // a missing device_id, and an "until" on unmute, which takes none.
    const Case refusals[] = {
        {"/api/alerts/mute", R"({"device_id":"no-such-device"})", "device_id", 400},
        {"/api/alerts/mute", R"({"device_id":"known-device","until":"soon"})", "until", 400},
        {"/api/alerts/mute", R"({"device_id":"known-device","bogus":1})", "bogus", 400},
        {"/api/alerts/mute", R"({})", "device_id", 400},
        {"/api/alerts/unmute", R"({"device_id":"known-device","until":null})", "until", 400},
    };
    const Value before = s.get();
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.body);
        auto res = s.request("POST", c.route, c.body);
        EXPECT_EQ(res.result_int(), c.status);
        EXPECT_EQ(Value::parse(std::string(res.body())).value("msg", "").rfind(c.field + ":", 0), 0u) << std::string(res.body());
    }
    EXPECT_EQ(s.request("POST", "/api/alerts/mute", R"({"device_id":"known-device"})", "text/plain").result_int(), 415u);
    // The whole object is compared, version included, so a refused mute may not even count as a
    // change.
    EXPECT_EQ(s.get(), before);

    auto unmuted = s.request("POST", "/api/alerts/unmute", R"({"device_id":"known-device"})");
    ASSERT_EQ(unmuted.result_int(), 200u);
    EXPECT_EQ(s.get()["alerts"]["muted"], Value::array());

    // The history holds each mute and unmute, for the availability band.
    s.site->siteHistory()->flush();
    auto events = s.request("GET", "/api/events?kinds=muted,unmuted");
    ASSERT_EQ(events.result_int(), 200u);
    std::vector<std::string> seen;
    const Value listed = Value::parse(std::string(events.body()));
    for (const auto& e : listed["data"]["events"]) {
        EXPECT_EQ(e["device_id"], "known-device");
        // Makes one string per event from its kind and its "until" as JSON. A missing "until"
        // falls back to null, so an unmute reads "unmuted null", while a time keeps its quotes.
        seen.push_back(e["kind"].get<std::string>() + " " + e["details"].value("until", Value()).dump());
    }
    // Events come newest first. The second mute has its own event with no unmute before it, and
    // the refused requests left none.
    EXPECT_EQ(seen, (std::vector<std::string>{"unmuted null", "muted null", "muted \"2030-01-02T03:04:05Z\""}));
}

}  // namespace
}  // namespace tamrix::settings
