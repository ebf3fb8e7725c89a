// GET /api/devices/export through a real server, over an inventory whose
// changes feed a real history file: the CSV as a spreadsheet gets it (read
// back by Python's csv module), the JSON records, the history's decision on
// online and offline, the page's query, and the 400 answers naming the
// parameter.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "api/routes.hpp"
#include "history/history.hpp"
#include "http/router.hpp"
#include "inventory/inventory.hpp"
#include "simulated_record.hpp"
#include "unit/app/temp_dir.hpp"
#include "unit/http/test_server.hpp"

namespace tamrix {
namespace {

using Ordered = nlohmann::ordered_json;
using history::Millis;

// Puts the name into a copy of the simulated settings and shares that copy, so the object behind
// d.TamrixSetting is not changed in place. A record without settings starts from an empty object,
// in which the indexing creates sys and device. seen becomes UpdatedAt, the last answer from which
// online or offline follows.
Device named(const std::string& ip, const std::string& name, Millis seen) {
    Device d = devsim::simulatedRecord("relay2pm", ip);
    json::Value setting = d.TamrixSetting ? *d.TamrixSetting : json::Value::object();
    setting["sys"]["device"]["name"] = name;
    d.TamrixSetting = json::share(std::move(setting));
    d.UpdatedAt = history::utcTimestamp(seen);
    return d;
}

// Reads a CSV file with Python's csv module, as a spreadsheet would get it:
// the rows as a JSON array of arrays.
Ordered readWithPython(const std::string& file) {
    // utf-8-sig drops the byte-order mark, which would otherwise stick to the first header cell.
    // newline='' keeps a line break inside a quoted cell as it was written. strict=True turns
    // malformed CSV into an exception, and so into a non-zero exit. json.dumps escapes everything
    // outside ASCII, so the locale does not matter.
    const std::string script =
        "import csv, json, sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
        "    print(json.dumps(list(csv.reader(f, strict=True))))\n";
    // The script travels in the environment, so its quotes and line breaks need no escaping: the
    // shell expands the variable inside double quotes and does not parse the result again. The
    // path stands in single quotes and must not contain one.
    const std::string command = "python3 -c \"$TAMRIX_CSV_SCRIPT\" '" + file + "'";
    ::setenv("TAMRIX_CSV_SCRIPT", script.c_str(), 1);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return nullptr;
    std::string out;
    char buf[4096];
    // Reads blocks of up to 4096 bytes until the end of the output. Only pclose then tells whether
    // Python succeeded; a failure becomes null, which callers catch with is_array().
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    if (::pclose(pipe) != 0) return nullptr;
    return Ordered::parse(out);
}

class ExportRoute : public ::testing::Test {
protected:
    // The order matters: now is set before devices() uses it, the records are stored before
    // evaluate judges them at that same moment, and flush comes before the server can take a
    // request.
    void SetUp() override {
        history.start();
        now = history::toMillis(Timestamp::now());
        for (const Device& d : devices()) ASSERT_FALSE(inventory.DbDeviceUpsert(d));
        history.evaluate(history::utcTimestamp(now));
        history.flush();
        auto api = router->group("/api");
        registerDeviceExportRoute(api, inventory, &history);
        // This pattern would also match /api/devices/export, with "export" as the id. Its 418
        // makes the tests fail if it is picked over the export route.
        api.GET("/devices/:id", [](http::Context& c) { c.write(418, "text/plain", "detail route"); });
        server = std::make_unique<testing::RunningServer>(router);
    }

    // Built anew on each call from the same now, so tests can use it again for expected values.
    // Entry i has the address 10.0.0.(i+1), which fixes its row when sorted by address. Tests rely
    // on the order, on index 3 being the pump and on there being eight.
    std::vector<Device> devices() const {
        return {
            named("10.0.0.1", "Boiler, \"room\" 1\r\nsecond line", now),
            named("10.0.0.2", "配电柜 主表", now),
            named("10.0.0.3", "=HYPERLINK(\"http://example.invalid\",\"x\")", now),
            named("10.0.0.4", "+41 pump", now),
            named("10.0.0.5", "-minus", now),
            named("10.0.0.6", "@at", now),
            named("10.0.0.7", "\ttab", now),
            // silent for ten minutes: offline from when the rule's window ran out
            named("10.0.0.8", "Silent relay", now - 600'000),
        };
    }

    http::Response get(const std::string& target) { return testing::fetch(server->port(), "GET", target); }

    // Members are destroyed from the bottom up: the server goes first, then the history and the
    // inventory its routes use, and last the directory that holds their files.
    testing::TempDir dir;
    Inventory inventory{{dir / "db.json"}};
    history::History history{dir.path() / "site.sqlite", inventory.changes()};
    std::shared_ptr<http::Router> router = std::make_shared<http::Router>();
    std::unique_ptr<testing::RunningServer> server;
    Millis now = 0;
};

TEST_F(ExportRoute, CsvReadBackBySpreadsheetRules) {
    const http::Response res = get("/api/devices/export?format=csv&sort=address");
    ASSERT_EQ(res.result_int(), 200);
    EXPECT_EQ(res[http::bhttp::field::content_type], "text/csv; charset=utf-8");
    // The first ten characters of formatUtc are the date.
    const std::string day = history::formatUtc(now).substr(0, 10);
    EXPECT_EQ(res[http::bhttp::field::content_disposition], "attachment; filename=\"tamrix-devices-" + day + ".csv\"");
    EXPECT_EQ(res["X-Device-Count"], "8");
    const std::string body(res.body());
    ASSERT_EQ(body.substr(0, 3), "\xEF\xBB\xBF") << "a byte-order mark";
    const std::string header =
        "id,name,model,app,generation,firmware,update available,address,status,last seen,offline since,auth enabled\r\n";
    // The mark takes three bytes, so the header starts at offset 3. It is compared in the raw body
    // because Python's reader would hide the line ending.
    EXPECT_EQ(body.substr(3, header.size()), header);

    const std::string file = dir / "export.csv";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Python opens it.
    std::ofstream(file, std::ios::binary) << body;
    const Ordered rows = readWithPython(file);
    ASSERT_TRUE(rows.is_array()) << "python3 could not read the file";
    // The header and eight devices: the line break inside the first name must not add a row.
    ASSERT_EQ(rows.size(), 9u);
    const std::vector<std::string> names = {
        "Boiler, \"room\" 1\r\nsecond line", "配电柜 主表", "'=HYPERLINK(\"http://example.invalid\",\"x\")",
        "'+41 pump", "'-minus", "'@at", "tab" /* a name is trimmed, as the page shows it */, "Silent relay"};
    const auto records = devices();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Ordered& row = rows[i + 1];
        ASSERT_EQ(row.size(), 12u) << i;
        EXPECT_EQ(row[0], records[i].Id);
        EXPECT_EQ(row[1], names[i]) << "comes back exactly, a formula with its guard";
        EXPECT_EQ(row[2], "TRX-R2PM-EU");
        EXPECT_EQ(row[7], "10.0.0." + std::to_string(i + 1));
        // Turns seconds and nanoseconds back into milliseconds: 12 s and 345,000,000 ns give
        // 12,345.
        EXPECT_EQ(row[9], history::formatUtc(records[i].UpdatedAt.unixSeconds * 1000 + records[i].UpdatedAt.nanos / 1'000'000));
        EXPECT_EQ(row[11], "false");
    }
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(rows[i + 1][8], "online");
        EXPECT_EQ(rows[i + 1][10], "");
    }
    EXPECT_EQ(rows[8][8], "offline");
    // The history's decision: offline since its last answer, its last seen.
    EXPECT_EQ(rows[8][10], history::formatUtc(now - 600'000));
    EXPECT_EQ(rows[8][10], rows[8][9]);
}

TEST_F(ExportRoute, JsonRecordsWithNameStatusAndOfflineTime) {
    const http::Response res = get("/api/devices/export?format=json&status=offline");
    ASSERT_EQ(res.result_int(), 200);
    EXPECT_EQ(res[http::bhttp::field::content_type], "application/json; charset=utf-8");
    EXPECT_NE(std::string(res[http::bhttp::field::content_disposition]).find(".json\""), std::string::npos);
    const Ordered body = Ordered::parse(std::string(res.body()));
    ASSERT_EQ(body.size(), 1u);
    std::vector<std::string> keys;
    // Ordered keeps keys as they arrived, so the comparison covers their order too: the record's
    // own fields, then the three the export adds.
    for (const auto& [k, v] : body[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "model", "app", "gen", "scan_ip", "tamrix_status", "tamrix_setting",
                                              "updated_at", "created_at", "provision", "auth_enabled", "name", "status",
                                              "offline_since"}));
    EXPECT_EQ(body[0]["name"], "Silent relay");
    EXPECT_EQ(body[0]["status"], "offline");
    EXPECT_EQ(body[0]["offline_since"], history::formatUtc(now - 600'000)) << "its last answer";

    const Ordered online = Ordered::parse(std::string(get("/api/devices/export?format=json&status=online&q=pump").body()));
    ASSERT_EQ(online.size(), 1u);
    EXPECT_EQ(online[0]["name"], "+41 pump") << "no guard in JSON";
    // The search text is percent-encoded UTF-8, so it has to be decoded before it can match a
    // name.
    const Ordered found = Ordered::parse(std::string(get("/api/devices/export?format=json&q=%E4%B8%BB%E8%A1%A8").body()));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["status"], "online");
    EXPECT_TRUE(found[0]["offline_since"].is_null());
}

// Each write shows in the next export at once: the search finds the record by
// what it holds now, the CSV's cells are its new values, and each JSON record
// is byte for byte the record as a look-up gives it, written whole.
TEST_F(ExportRoute, EachWriteShowsInTheNextExport) {
    // The "+41 pump" at 10.0.0.4. This copy keeps the first state while the stored record moves on
    // with each step.
    const Device pump = devices()[3];
    // Starts from the status stored at the time of the call, not from pump, so changes add up: the
    // third step still carries the firmware written by the second.
    auto withStatus = [&](const std::function<void(json::Value&)>& change) {
        json::Value status = *inventory.DbDeviceFirst(pump.Id)->TamrixStatus;
        change(status);
        return json::share(std::move(status));
    };
    // Hides the function of the same name within this test. The settings it makes hold nothing but
    // the name.
    auto named = [](const std::string& name) {
        json::Value setting = json::Value::object();
        setting["sys"]["device"]["name"] = name;
        return json::share(std::move(setting));
    };
    struct Step {
        const char* what;
        std::function<MaybeError()> write;
        // Goes into the URL as it stands, so it must need no percent-encoding.
        std::string q;             // finds the pump by what it holds now
        std::string goneQ;         // what it held before, found no more (if given)
        std::vector<std::string> cells;  // name, firmware, update available, address
    };
    const Step steps[] = {
        {"as found", [] { return MaybeError(); }, "pump", "", {"'+41 pump", "1.4.2-g3c1f0e2", "1.5.0", "10.0.0.4"}},
        {"a scan renames it and finds new firmware",
         [&] {
             Device renamed = pump;
             json::Value setting = *pump.TamrixSetting;
             setting["sys"]["device"]["name"] = "Boiler feed";
             renamed.TamrixSetting = json::share(std::move(setting));
             // The firmware cell shows what follows the slash, 1.5.0. available_updates stays as
             // it was, so the update cell still says 1.5.0 as well.
             renamed.TamrixStatus = withStatus([](json::Value& s) { s["sys"]["fw_id"] = "20250101-000000/1.5.0"; });
             return inventory.DbDeviceUpsert(renamed);
         },
         "feed", "pump", {"Boiler feed", "1.5.0", "1.5.0", "10.0.0.4"}},
        {"a refresh reports another address and no update",
         [&] {
             // A null argument leaves that half of the record alone: here the name stays "Boiler
             // feed", and in the last step the firmware and address stay.
             return inventory.DbDeviceUpdateStatusSetting(pump.Id, withStatus([](json::Value& s) {
                 s["wifi"]["sta_ip"] = "10.0.9.40";
                 s["sys"]["available_updates"] = json::Value::object();
             }), nullptr);
         },
         // (the address the scan found it at is still searched)
         "10.0.9.40", "", {"Boiler feed", "1.5.0", "", "10.0.9.40"}},
        {"a refresh reads a new name only",
         [&] { return inventory.DbDeviceUpdateStatusSetting(pump.Id, nullptr, named("Heat exchanger")); },
         "exchanger", "feed", {"Heat exchanger", "1.5.0", "", "10.0.9.40"}},
    };
    // The writes run here, not when the table is built, and each step starts from what the one
    // before it stored, so they cannot be reordered.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_FALSE(step.write());

        const std::string file = dir / "step.csv";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << get("/api/devices/export?format=csv&q=" + step.q).body();
        const Ordered rows = readWithPython(file);
        ASSERT_TRUE(rows.is_array()) << "python3 could not read the file";
        // The header and the pump: q must match no other device.
        ASSERT_EQ(rows.size(), 2u);
        const Ordered& row = rows[1];
        EXPECT_EQ(row[0], pump.Id);
        EXPECT_EQ((std::vector<std::string>{row[1], row[5], row[6], row[7]}), step.cells);
        if (!step.goneQ.empty()) {
            EXPECT_EQ(get("/api/devices/export?format=csv&q=" + step.goneQ)["X-Device-Count"], "0") << step.goneQ;
        }

        const std::string body(get("/api/devices/export?format=json&sort=address").body());
        const Ordered records = Ordered::parse(body);
        ASSERT_EQ(records.size(), 8u);
        // Rebuilds the body from the stored records. Each one is written by writeDevice, loses its
        // closing brace and gets the three added fields. Their values come from the response
        // itself, so the comparison proves the layout, the escaping and the stored part, but not
        // those values; the pump's name is checked separately below.
        std::string expected = "[";
        for (const Ordered& r : records) {
            const auto whole = inventory.DbDeviceFirst(r["id"].get<std::string>());
            ASSERT_TRUE(whole);
            json::Writer w;
            writeDevice(w, *whole);
            std::string record = w.take();
            record.pop_back();
            // Longer than the opening bracket means a record is already there, so a comma is due.
            if (expected.size() > 1) expected += ',';
            expected += record + ",\"name\":";
            json::appendQuoted(expected, r["name"].get<std::string>());
            expected += ",\"status\":\"" + r["status"].get<std::string>() + "\",\"offline_since\":";
            if (r["offline_since"].is_null()) {
                expected += "null";
            } else {
                json::appendQuoted(expected, r["offline_since"].get<std::string>());
            }
            expected += '}';
        }
        expected += ']';
        EXPECT_EQ(body, expected);
        for (const Ordered& r : records) {
            if (r["id"] == pump.Id) {
                // The expected cell is the CSV form, so a leading apostrophe is cut off for JSON:
                // "'+41 pump" becomes "+41 pump", while "Boiler feed" stays whole.
                EXPECT_EQ(r["name"], step.cells[0].substr(step.cells[0][0] == '\'' ? 1 : 0));
            }
        }
    }
}

TEST_F(ExportRoute, BadParametersAreNamed) {
    struct Case {
        std::string query;
        std::string msg;
    };
    // 201 characters is one past the limit for q, and %FF is not valid UTF-8. At 2000 characters a
    // different message is due, for sort as well as for q.
    const Case cases[] = {
        {"format=xlsx", "format must be csv or json"},
        {"status=broken", "status must be one of any, online, offline, update, restart, password, weak_signal, retired"},
        {"q=" + std::string(201, 'x'), "q must be UTF-8 text of at most 200 characters"},
        {"q=%FF", "q must be UTF-8 text of at most 200 characters"},
        {"q=" + std::string(2000, 'x'), "q is too long"},
        {"sort=" + std::string(2000, 'x'), "sort is too long"},
    };
    for (const Case& c : cases) {
        const http::Response res = get("/api/devices/export?" + c.query);
        EXPECT_EQ(res.result_int(), 400) << c.query.substr(0, 40);
        const Ordered body = Ordered::parse(std::string(res.body()));
        EXPECT_EQ(body["code"], 400);
        // Only the start of the message is compared, so more text may follow it.
        EXPECT_EQ(body["msg"].get<std::string>().substr(0, c.msg.size()), c.msg) << c.query.substr(0, 40);
    }
    const Ordered sortError = Ordered::parse(std::string(get("/api/devices/export?sort=random").body()));
    EXPECT_EQ(sortError["msg"].get<std::string>().substr(0, 8), "sort mus");
}

}  // namespace
}  // namespace tamrix
