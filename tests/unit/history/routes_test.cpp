// The history routes through a real server on loopback: the answers' shapes
// (the contract the web UI reads), paging and filters, the history's status,
// and the 400 and 404 answers for bad parameters and unknown devices.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/history_routes.hpp"
#include "api/routes.hpp"
#include "history/history.hpp"
#include "http/envelope.hpp"
#include "http/router.hpp"
#include "unit/app/temp_dir.hpp"
#include "unit/history/crafted_history_files.hpp"
#include "unit/history/history_support.hpp"
#include "unit/http/test_server.hpp"

namespace tamrix::history {
namespace {

using namespace history::testing;
using Kind = InventoryChange::Kind;
using Ordered = nlohmann::ordered_json;

// Lists the member names in the order the answer's text holds them, which ordered_json keeps, so a
// comparison with a list of names checks the order of the members as well as their presence.
std::vector<std::string> keys(const Ordered& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
}

// Gives each case a history of its own with the same five events, oldest first: the program's
// start, the relay discovered, the meter discovered, the relay online again, and the meter's
// address changed. The counts and indexes in the cases rest on this script, so a change published
// here shifts them.
class HistoryRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        // Started before anything is published, so that the program's start is the oldest event,
        // as the events case expects at the end of its list.
        history.start();
        auto api = router->group("/api");
        registerHistoryRoutes(api, history);
        // A stand-in GET /devices/:id beside the static /devices/states.
        api.GET("/devices/:id", [](http::Context& c) { http::returnError(c, std::string("detail route"), 418); });
        server = std::make_unique<tamrix::testing::RunningServer>(router);

        // One reading of the clock dates both records. The relay's last answer lies 600'000 ms (10
        // minutes) back, far beyond the 150 s of the online rule, so it is offline on loading. The
        // meter's is now, so it is online.
        const Millis t = toMillis(Timestamp::now());
        relay = simulated("relay2pm", "10.0.0.5", t - 600'000);  // offline when loaded
        meter = simulated("meter3", "10.0.0.6", t);
        changes.publish(change(Kind::Loaded, relay));
        changes.publish(change(Kind::Loaded, meter));
        // the relay answers again a moment after its discovery
        history.flush();
        // Times are kept in whole milliseconds. The pause puts the relay's new answer in a later
        // millisecond than its discovery, which leaves an offline interval of some length between
        // the two for the shape case to find.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // A copy takes the new answer time, so the member relay keeps its old one. The cases use
        // the member for its Id, which is the same in both.
        Device back = relay;
        back.UpdatedAt = Timestamp::now();
        changes.publish(change(Kind::Refreshed, back));
        // Read after the relay's new UpdatedAt, so the online rule is applied at a time no earlier
        // than that answer. The wait at the end of the set-up uses the same value as its limit.
        const Millis evaluatedAt = toMillis(Timestamp::now());
        history.evaluate(utcTimestamp(evaluatedAt));
        // Differs from the loaded meter in its address alone. UpdatedAt stays as it was, so this
        // adds one address_changed event and leaves the meter's last answer where it was.
        Device moved = meter;
        moved.ScanIp = "10.0.0.16";
        changes.publish(change(Kind::Upserted, moved));
        history.flush();
        // A history answer covers the time before the request: the cases ask
        // after the clock has left the millisecond the relay came back in.
        while (toMillis(Timestamp::now()) <= evaluatedAt) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Fetches a target and parses the answer. A wrong status or content type is recorded as a
    // failure, but the body is still returned, because a function with a result can't use the
    // ASSERT macros. The content type is checked for refusals too, so error answers must also be
    // JSON.
    Ordered get(const std::string& target, unsigned expectStatus = 200) {
        const http::Response res = tamrix::testing::fetch(server->port(), "GET", target);
        EXPECT_EQ(res.result_int(), expectStatus) << target << ": " << std::string(res.body());
        EXPECT_EQ(res[http::bhttp::field::content_type], "application/json; charset=utf-8");
        return Ordered::parse(std::string(res.body()));
    }

    tamrix::testing::TempDir dir;
    InventoryChanges changes;
    // Built from dir and changes, so both must be declared above it. Members are destroyed in
    // reverse order, which also means the history is gone before its folder and its source of
    // changes are.
    History history{dir.path() / "site.sqlite", changes};
    std::shared_ptr<http::Router> router = std::make_shared<http::Router>();
    // A pointer, because the server can be made only after SetUp has filled the router. Declared
    // below history and router, it is destroyed before them, so the routes don't outlive the
    // history they refer to.
    std::unique_ptr<tamrix::testing::RunningServer> server;
    Device relay, meter;
};

TEST_F(HistoryRoutes, DeviceHistoryShape) {
    const Ordered body = get("/api/devices/" + relay.Id + "/history");
    EXPECT_EQ(keys(body), (std::vector<std::string>{"code", "data"}));
    const Ordered& data = body["data"];
    EXPECT_EQ(keys(data), (std::vector<std::string>{"events", "availability"}));
    const Ordered& events = data["events"];
    // ASSERT rather than EXPECT, since the lines below index both events and would read past the
    // end of a shorter list.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(keys(events[0]), (std::vector<std::string>{"id", "time", "device_id", "kind", "details"}));
    EXPECT_EQ(events[0]["kind"], "online") << "newest first";
    EXPECT_EQ(events[1]["kind"], "discovered");
    EXPECT_GT(events[0]["id"].get<long>(), events[1]["id"].get<long>());
    EXPECT_EQ(events[0]["device_id"], relay.Id);
    // The length depends on how fast the set-up ran, so just its type is checked. The discovery's
    // details are fixed by the simulated record and are compared whole.
    EXPECT_TRUE(events[0]["details"]["offline_ms"].is_number_integer());
    EXPECT_EQ(events[1]["details"], Ordered::parse(R"({"address":"10.0.0.5","app":"Relay2PM","model":"TRX-R2PM-EU"})"));
    const std::string time = events[0]["time"];
    ASSERT_TRUE(parseRfc3339(time).ok()) << time;
    EXPECT_EQ(time.back(), 'Z') << "UTC";

    // The intervals must cover the whole period without a rest at either end: the first begins at
    // the period's from and the last ends at its to. For the relay they run no_data up to its
    // discovery, offline until its new answer, then online.
    const Ordered& a = data["availability"];
    EXPECT_EQ(keys(a), (std::vector<std::string>{"from", "to", "online_ratio", "online_ms", "known_ms", "intervals"}));
    const double ratio = a["online_ratio"];
    EXPECT_GE(ratio, 0.0);
    EXPECT_LE(ratio, 1.0);
    ASSERT_FALSE(a["intervals"].empty());
    EXPECT_EQ(keys(a["intervals"][0]), (std::vector<std::string>{"from", "to", "state"}));
    EXPECT_EQ(a["intervals"].back()["state"], "online");
    EXPECT_EQ(a["intervals"].back()["to"], a["to"]);
    EXPECT_EQ(a["intervals"].front()["state"], "no_data") << "not known before its discovery";
    EXPECT_EQ(a["intervals"].front()["from"], a["from"]);
    // Guards the index below. Three is the least the script can give: no_data, offline and online.
    ASSERT_GE(a["intervals"].size(), 3u);
    EXPECT_EQ(a["intervals"][1]["state"], "offline") << "offline from its discovery until it came back";
    // The period reaches back before the discovery, but time without data is not counted as known.
    // The fixture is moments old, so 60'000 ms is a generous upper bound and not an expected
    // value.
    EXPECT_LT(a["known_ms"].get<long>(), 60'000) << "known only since its discovery";
    EXPECT_LE(a["online_ms"].get<long>(), a["known_ms"].get<long>());

    // limit and days are honoured
    EXPECT_EQ(get("/api/devices/" + relay.Id + "/history?days=1&limit=1")["data"]["events"].size(), 1u);
}

TEST_F(HistoryRoutes, EventsPagedFilteredAndNamed) {
    const Ordered all = get("/api/events")["data"]["events"];
    // The list is newest first, so all[0] is the last change of the set-up and all[4] the
    // program's start. That one belongs to no device: its device_id and name are empty texts, not
    // missing members.
    ASSERT_EQ(all.size(), 5u);  // the program's start, 2 discovered, online, address_changed
    EXPECT_EQ(all[4]["kind"], "monitoring_started");
    EXPECT_EQ(all[4]["device_id"], "");
    EXPECT_EQ(all[4]["details"], Ordered::parse(R"({"clean_stop":true})"));
    EXPECT_EQ(all[4]["name"], "");
    // Two members more than in a device's own history: name and model are added here, because this
    // list mixes devices and its reader has to tell them apart.
    EXPECT_EQ(keys(all[0]), (std::vector<std::string>{"id", "time", "device_id", "kind", "details", "name", "model"}));
    EXPECT_EQ(all[0]["kind"], "address_changed");
    EXPECT_EQ(all[0]["details"], Ordered::parse(R"({"from":"10.0.0.6","to":"10.0.0.16"})"));
    EXPECT_EQ(all[0]["name"], "Main distribution");
    EXPECT_EQ(all[0]["model"], "TRX-EM3-63A");

    // Paged by id: each page continues where the last one ended.
    std::vector<long> ids;
    std::string target = "/api/events?limit=3";
    // With five events and a limit of 3 the pages hold 3, 2 and 0 events, and the empty one ends
    // the loop. The bound of five rounds keeps the test finite should a page repeat itself.
    for (int pages = 0; pages < 5; ++pages) {
        const Ordered page = get(target)["data"]["events"];
        if (page.empty()) break;
        for (const auto& e : page) ids.push_back(e["id"]);
        // before_id leaves out the id it names, so passing the last id seen neither repeats that
        // event nor skips the next one.
        target = "/api/events?limit=3&before_id=" + std::to_string(ids.back());
    }
    ASSERT_EQ(ids.size(), 5u);
    // Compared with the unpaged list position by position, which shows a gap, a repeat or a
    // changed order between pages.
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], all[i]["id"].get<long>());

    // Two kinds are asked for, yet one event comes back: the relay was already offline when it was
    // discovered, and that is a starting state, not a transition with an event of its own.
    const Ordered online = get("/api/events?kinds=offline,online")["data"]["events"];
    ASSERT_EQ(online.size(), 1u);
    EXPECT_EQ(online[0]["device_id"], relay.Id);
    const Ordered ofMeter = get("/api/events?device=" + meter.Id)["data"]["events"];
    ASSERT_EQ(ofMeter.size(), 2u);
    for (const auto& e : ofMeter) EXPECT_EQ(e["device_id"], meter.Id);
    // A known kind without events gives an empty list and status 200, whereas a kind the program
    // doesn't know is refused with 400.
    EXPECT_TRUE(get("/api/events?kinds=name_changed")["data"]["events"].empty());
}

TEST_F(HistoryRoutes, StatesOfEveryDevice) {
    const Ordered body = get("/api/devices/states");
    const Ordered& data = body["data"];
    // The data is an object keyed by device id, so its size is the number of devices.
    ASSERT_EQ(data.size(), 2u) << body.dump();
    for (const Device* d : {&relay, &meter}) {
        // There is no retired member here. It appears in a state just while the device is retired,
        // as the annotations case checks.
        EXPECT_EQ(keys(data[d->Id]), (std::vector<std::string>{"state", "since", "last_seen", "first_seen", "checked"}));
        EXPECT_EQ(data[d->Id]["state"], "online");
        EXPECT_EQ(data[d->Id]["checked"], true) << "answered since the start";
        // Holds for both devices by different ways: the relay's online time began with the answer
        // that brought it back, and the meter has been online since its one answer time, which the
        // change of address left alone.
        EXPECT_EQ(data[d->Id]["since"], data[d->Id]["last_seen"]) << "online since the answer that brought it back";
        EXPECT_TRUE(parseRfc3339(data[d->Id]["since"].get<std::string>()).ok());
    }
}

// Retire and restore through PUT /api/annotations: the note shows in GET
// /api/annotations and the states, each change is one event, unknown ids
// change nothing, and a repeat changes nothing.
TEST_F(HistoryRoutes, AnnotationsRetireAndRestoreInBulk) {
    // Sends a body to the annotations route and returns the parsed answer, with the status checked
    // on the way. It opens a client for each call because the request needs a body and a content
    // type header.
    auto put = [&](const std::string& body, unsigned status = 200) {
        tamrix::testing::HttpClient client(server->port());
        const http::Response res =
            client.request("PUT", "/api/annotations", {{"Content-Type", "application/json"}}, body);
        EXPECT_EQ(res.result_int(), status) << body << ": " << std::string(res.body());
        return Ordered::parse(std::string(res.body()));
    };
    EXPECT_EQ(get("/api/annotations"), Ordered::parse(R"({"code":200,"data":{}})")) << "none retired yet";

    // Two known ids and one unknown in the same request. The unknown one is reported back by name
    // and doesn't stop the other two from being changed, hence changed is 2.
    const std::string both = R"({"ids":[")" + relay.Id + R"(",")" + meter.Id + R"(","nosuchdevice"],"set":{"retired":true}})";
    EXPECT_EQ(put(both), Ordered::parse(R"({"code":200,"data":{"changed":2,"unknown":["nosuchdevice"]}})"));
    EXPECT_EQ(put(both)["data"]["changed"], 0) << "already retired";

    const Ordered notes = get("/api/annotations")["data"];
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(keys(notes[relay.Id]), (std::vector<std::string>{"retired", "retired_at"}));
    EXPECT_EQ(notes[relay.Id]["retired"], true);
    EXPECT_TRUE(parseRfc3339(notes[relay.Id]["retired_at"].get<std::string>()).ok());
    const Ordered states = get("/api/devices/states")["data"];
    EXPECT_EQ(states[relay.Id]["retired"], true);
    EXPECT_EQ(states[meter.Id]["retired"], true);

    EXPECT_EQ(put(R"({"ids":[")" + relay.Id + R"("],"set":{"retired":false}})")["data"],
              Ordered::parse(R"({"changed":1,"unknown":[]})"));
    // Restoring removes the relay's note altogether instead of leaving one with retired set to
    // false, so the meter's id is the single key left. The states drop the member in the same way.
    EXPECT_EQ(keys(get("/api/annotations")["data"]), (std::vector<std::string>{meter.Id}));
    EXPECT_FALSE(get("/api/devices/states")["data"][relay.Id].contains("retired"));

    const Ordered kinds = get("/api/events?kinds=retired,restored")["data"]["events"];
    // Two devices retired and one restored make three. The repeated request and the unknown id
    // must have added none. The two retired events are checked by kind alone, so the order inside
    // one bulk request is left open.
    ASSERT_EQ(kinds.size(), 3u);
    EXPECT_EQ(kinds[0]["kind"], "restored");
    EXPECT_EQ(kinds[0]["device_id"], relay.Id);
    EXPECT_EQ(kinds[0]["details"], Ordered::parse(R"({"by":"operator"})"));
    EXPECT_EQ(kinds[1]["kind"], "retired");
    EXPECT_EQ(kinds[2]["kind"], "retired");
}

TEST_F(HistoryRoutes, AnnotationsRefuseWhatIsNotTheirShape) {
    struct Case {
        const char* name;
        std::string contentType;
        std::string body;
        unsigned status;
        // Left empty where the text is not fixed by the test, as for a body that is not JSON. The
        // check of the message is then skipped, while status and code are still compared.
        std::string msg;
    };
    // Counts from 0 up to and including 10'000, which makes 10'001 different ids, one more than a
    // request may hold. The first id takes no comma before it.
    const std::string tooMany = [] {
        std::string ids;
        for (int i = 0; i <= 10'000; ++i) ids += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
        return R"({"ids":[)" + ids + R"(],"set":{"retired":true}})";
    }();
    // Each row breaks one rule, so the message shows which check refused it. The content type rows
    // send a body that is otherwise valid or not JSON at all, and get 415 in both cases.
    const Case cases[] = {
        {"no content type", "", R"({"ids":["a"],"set":{"retired":true}})", 415, "the body must be sent as application/json"},
        {"a form", "application/x-www-form-urlencoded", "ids=a", 415, "the body must be sent as application/json"},
        {"text", "text/plain", R"({"ids":["a"],"set":{"retired":true}})", 415, "the body must be sent as application/json"},
        {"not JSON", "application/json", "{ids", 400, ""},
        {"an array", "application/json", "[]", 400, "the body must be an object with ids and set"},
        {"an unknown member", "application/json", R"({"ids":["a"],"set":{"retired":true},"note":"x"})", 400,
         "unknown member \"note\""},
        {"an unknown member of set", "application/json", R"({"ids":["a"],"set":{"retired":true,"tags":[]}})", 400,
         "set holds an unknown member \"tags\""},
        {"no ids", "application/json", R"({"set":{"retired":true}})", 400, "ids is required"},
        {"no ids at all", "application/json", R"({"ids":[],"set":{"retired":true}})", 400,
         "ids must be an array of 1 to 10000 device ids"},
        {"too many ids", "application/json", tooMany, 400, "ids must be an array of 1 to 10000 device ids"},
        {"an id that is no text", "application/json", R"({"ids":[1],"set":{"retired":true}})", 400,
         "ids must hold device ids: texts of 1 to 128 bytes"},
        {"an empty id", "application/json", R"({"ids":[""],"set":{"retired":true}})", 400,
         "ids must hold device ids: texts of 1 to 128 bytes"},
        {"no set", "application/json", R"({"ids":["a"]})", 400, "set is required"},
        {"set without retired", "application/json", R"({"ids":["a"],"set":{}})", 400, "set must hold retired"},
        {"retired as text", "application/json", R"({"ids":["a"],"set":{"retired":"yes"}})", 400,
         "set.retired must be true or false"},
    };
    for (const Case& c : cases) {
        tamrix::testing::HttpClient client(server->port());
        const http::Response res =
            c.contentType.empty()
                ? client.request("PUT", "/api/annotations", {}, c.body)
                : client.request("PUT", "/api/annotations", {{"Content-Type", c.contentType}}, c.body);
        EXPECT_EQ(res.result_int(), c.status) << c.name;
        const Ordered body = Ordered::parse(std::string(res.body()));
        // The status is repeated as code in the body, and the two must agree.
        EXPECT_EQ(body["code"], c.status) << c.name;
        if (!c.msg.empty()) {
            EXPECT_EQ(body["msg"], c.msg) << c.name;
        }
    }
    // A charset beside the type is fine; nothing was changed by the refusals.
    tamrix::testing::HttpClient client(server->port());
    // The type is matched without regard to case and the charset is ignored. The id is unknown, so
    // the request is accepted without changing a device, and the empty event list below speaks for
    // the refusals and this request together.
    const http::Response ok = client.request("PUT", "/api/annotations", {{"Content-Type", "Application/JSON; charset=utf-8"}},
                                             R"({"ids":["nosuchdevice"],"set":{"retired":true}})");
    EXPECT_EQ(ok.result_int(), 200u);
    EXPECT_TRUE(get("/api/events?kinds=retired,restored")["data"]["events"].empty());
}

// What the history does with its file: recording here; left alone (a newer
// program's file) in a folder of its own, where the history routes answer
// 503 and the status says why.
TEST_F(HistoryRoutes, StatusSaysWhatTheHistoryDoesWithItsFile) {
    EXPECT_EQ(get("/api/history/status"), (Ordered{{"code", 200}, {"data", {{"state", "recording"}}}}));

    tamrix::testing::TempDir newerDir;
    // One version above the program's own schema is the smallest that counts as newer.
    crafted::programFileWith(newerDir.path() / "site.sqlite",
                             "PRAGMA user_version = " + std::to_string(kSchemaVersion + 1));
    // The second history gets its own changes, router and server, so the fixture's recording
    // history isn't disturbed. The server is declared last and therefore stops before the history
    // it serves.
    InventoryChanges otherChanges;
    History newer(newerDir.path() / "site.sqlite", otherChanges);
    newer.start();
    auto otherRouter = std::make_shared<http::Router>();
    auto api = otherRouter->group("/api");
    registerHistoryRoutes(api, newer);
    tamrix::testing::RunningServer other(otherRouter);
    (void)newer.states();  // waits until the file has been looked at
    // The status route still answers 200 here, since it reports on the history and doesn't read
    // from it. The events route, which needs the file's contents, answers 503.
    const http::Response status = tamrix::testing::fetch(other.port(), "GET", "/api/history/status");
    EXPECT_EQ(Ordered::parse(std::string(status.body())),
              (Ordered{{"code", 200}, {"data", {{"state", "newer_version"}}}}));
    const http::Response events = tamrix::testing::fetch(other.port(), "GET", "/api/events");
    EXPECT_EQ(events.result_int(), 503u) << std::string(events.body());
}

TEST_F(HistoryRoutes, BadParametersAndUnknownDevices) {
    struct Case {
        std::string target;
        unsigned status;
        std::string msg;
    };
    const std::string h = "/api/devices/" + relay.Id + "/history";
    // The numbers sit just outside the limits where they can: days 0 and 401 for 1 to 400, limit
    // 1001 for 1 to 1000. The twenty nines don't fit a 64-bit integer and must be refused like any
    // other value out of range. A comma at the end of kinds leaves an empty name, which is
    // unknown. In /api/devices/states/history, states is taken as a device id.
    const Case cases[] = {
        {h + "?days=abc", 400, "days must be a whole number from 1 to 400"},
        {h + "?days=0", 400, "days must be a whole number from 1 to 400"},
        {h + "?days=401", 400, "days must be a whole number from 1 to 400"},
        {h + "?days=7.5", 400, "days must be a whole number from 1 to 400"},
        {h + "?limit=1001", 400, "limit must be a whole number from 1 to 1000"},
        {h + "?limit=-1", 400, "limit must be a whole number from 1 to 1000"},
        {h + "?limit=99999999999999999999", 400, "limit must be a whole number from 1 to 1000"},
        {"/api/events?limit=1001", 400, "limit must be a whole number from 1 to 1000"},
        {"/api/events?before_id=x", 400, "before_id must be a whole number from 1 to 9223372036854775807"},
        {"/api/events?kinds=offline,rebooted", 400, "kinds holds an unknown kind \"rebooted\""},
        {"/api/events?kinds=offline,", 400, "kinds holds an unknown kind \"\""},
        {"/api/devices/nosuchdevice/history", 404, "device not found"},
        {"/api/devices/states/history", 404, "device not found"},
        {"/api/events?device=nosuchdevice", 404, "device not found"},
    };
    for (const Case& c : cases) {
        const Ordered body = get(c.target, c.status);
        // The whole body is compared, so a refusal must hold code and msg and nothing beside them.
        EXPECT_EQ(body, (Ordered{{"code", c.status}, {"msg", c.msg}})) << c.target;
    }
}

}  // namespace
}  // namespace tamrix::history
