// The devices page's rules on the server: every case of the table the web
// UI's tests also read (tests/cases/device_query_cases.json), so the export
// and the page cannot drift apart; the parameters the page never writes are
// refused with the parameter's name; the text order and white space agree
// with the browser's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "device_query/device_facts.hpp"
#include "device_query/device_query.hpp"
#include "device_query/text_order.hpp"
#include "inventory/inventory.hpp"

namespace tamrix::device_query {
namespace {

json::Value readCases() {
    std::ifstream in(std::string(TAMRIX_CASES_DIR) + "/device_query_cases.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return json::Value::parse(text.str());
}

// The table's devices, in its list order, and its online decisions: the
// program's where the table gives one, else the page's rule at the table's time.
struct CaseTable {
    json::Value doc = readCases();
    std::vector<Device> devices;
    std::map<std::string, DecidedState, std::less<>> decided;
    std::int64_t nowMs = 0;

    CaseTable() {
        for (const auto& record : doc["devices"]) {
            Device d;
            json::DecodeErrors errs;
            EXPECT_FALSE(decodeDevice(record, d, errs));
            EXPECT_FALSE(errs.any()) << record.dump();
            devices.push_back(d);
        }
        auto now = parseRfc3339(doc["now"].get<std::string>());
        EXPECT_TRUE(now.ok());
        if (now.ok()) nowMs = now->unixSeconds * 1000;
        for (const auto& [id, s] : doc["states"].items()) {
            DecidedState state;
            state.online = s["state"] == "online";
            state.retired = s.value("retired", false);
            auto since = parseRfc3339(s["since"].get<std::string>());
            EXPECT_TRUE(since.ok()) << id;
            if (!state.online && since.ok()) state.offlineSince = since->unixSeconds * 1000;
            decided[id] = state;
        }
    }
    // The program's decision, else the page's rule: offline since last seen.
    StateOf online() const {
        return [this](const Device& d) {
            auto it = decided.find(d.Id);
            if (it != decided.end()) return it->second;
            DecidedState state;
            state.online = onlineByRule(d, nowMs);
            if (!state.online) state.offlineSince = lastSeenMs(d);
            return state;
        };
    }
};

TEST(DeviceQuery, TheCasesThePageReadsToo) {
    const CaseTable table;
    const json::Value& doc = table.doc;
    const std::vector<Device>& devices = table.devices;
    const StateOf online = table.online();

    ASSERT_GE(doc["cases"].size(), 30u);
    for (const auto& c : doc["cases"]) {
        const std::string name = c["name"];
        const auto& q = c["query"];
        auto query = parseQuery(q["q"].get<std::string>(), q["status"].get<std::string>(), q["sort"].get<std::string>());
        ASSERT_TRUE(query.ok()) << name << ": " << query.error().message();
        std::vector<std::string> got;
        for (const Device* d : applyQuery(devices, *query, online)) got.push_back(d->Id);
        EXPECT_EQ(got, c["ids"].get<std::vector<std::string>>()) << name;
    }
}

// The same table over an inventory's summaries, the facts it keeps of each
// record's objects instead of the objects: the same devices in the same
// order, also after every record was written once more with another name.
TEST(DeviceQuery, TheCasesOverTheInventorysSummaries) {
    const CaseTable table;
    const json::Value& doc = table.doc;
    const std::vector<Device>& devices = table.devices;
    const StateOf online = table.online();
    // Never loaded nor saved: the file is not touched.
    Inventory inventory{{(std::filesystem::temp_directory_path() / "tamrix-device-query-unused.json").string()}};
    std::map<std::string, std::size_t, std::less<>> place;  // id -> place in the table's list
    for (std::size_t i = 0; i < devices.size(); ++i) place[devices[i].Id] = i;

    // The second round writes every record with another name and no status
    // first, then as listed: nothing of the first write may stay.
    for (const bool overwritten : {false, true}) {
        SCOPED_TRACE(overwritten ? "overwritten" : "as listed");
        if (overwritten) {
            for (Device d : devices) {
                json::Value setting = d.TamrixSetting ? *d.TamrixSetting : json::Value::object();
                setting["sys"]["device"]["name"] = "zz stale name 10.9.9.9";
                d.TamrixSetting = json::share(std::move(setting));
                d.TamrixStatus = nullptr;
                ASSERT_FALSE(inventory.DbDeviceUpsert(d));
            }
        }
        for (const Device& d : devices) ASSERT_FALSE(inventory.DbDeviceUpsert(d));
        // In the table's list order, as the page gets the list.
        std::vector<DeviceSummary> summaries = inventory.DbDeviceSummaries();
        std::sort(summaries.begin(), summaries.end(),
                  [&](const DeviceSummary& a, const DeviceSummary& b) { return place[a.device.Id] < place[b.device.Id]; });
        for (const auto& c : doc["cases"]) {
            const auto& q = c["query"];
            auto query = parseQuery(q["q"].get<std::string>(), q["status"].get<std::string>(), q["sort"].get<std::string>());
            ASSERT_TRUE(query.ok());
            std::vector<std::string> got;
            for (const DeviceSummary* s : applyQuery(summaries, *query, online)) got.push_back(s->device.Id);
            EXPECT_EQ(got, c["ids"].get<std::vector<std::string>>()) << c["name"].get<std::string>();
        }
    }
}

TEST(DeviceQuery, ParametersThePageNeverWritesAreRefusedByName) {
    struct Case {
        std::optional<std::string> q, status, sort;
        std::string error;  // empty: accepted
    };
    const std::string longCjk = [] {
        std::string s;
        for (int i = 0; i < 200; ++i) s += "\xE4\xB8\xBB";  // 主
        return s;
    }();
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, ""},
        {"", "", "", ""},
        {std::string(200, 'x'), "weak_signal", "last_seen_desc", ""},
        {longCjk, "any", "address", ""},
        {std::string(201, 'x'), std::nullopt, std::nullopt, "q must be UTF-8 text of at most 200 characters"},
        {longCjk + "x", std::nullopt, std::nullopt, "q must be UTF-8 text of at most 200 characters"},
        {"bad \xFF byte", std::nullopt, std::nullopt, "q must be UTF-8 text of at most 200 characters"},
        {std::nullopt, "broken", std::nullopt, "status must be one of any, online, offline, update, restart, password, weak_signal, retired"},
        {std::nullopt, "Online", std::nullopt, "status must be one of any, online, offline, update, restart, password, weak_signal, retired"},
        {std::nullopt, std::nullopt, "random", "sort must be"},
        {std::nullopt, std::nullopt, "colour_asc", "sort must be"},
        {std::nullopt, std::nullopt, "name_up", "sort must be"},
        {std::nullopt, std::nullopt, "address_asc", ""},
    };
    for (const Case& c : cases) {
        auto got = parseQuery(c.q, c.status, c.sort);
        const std::string label = c.q.value_or("-") .substr(0, 20) + " " + c.status.value_or("-") + " " + c.sort.value_or("-");
        if (c.error.empty()) {
            EXPECT_TRUE(got.ok()) << label << ": " << got.error().message();
        } else {
            ASSERT_FALSE(got.ok()) << label;
            EXPECT_EQ(got.error().message().substr(0, c.error.size()), c.error) << label;
        }
    }
}

TEST(DeviceQuery, TextOrderAndWhiteSpaceAsTheBrowserHasThem) {
    struct Case {
        std::string a, b;
        int order;
    };
    const Case cases[] = {
        {"Relay 9", "relay 10", -1},
        {"relay 010", "Relay 10", 0},
        {"ABC", "abc", 0},
        {"a", "a0", -1},
        {"", "a", -1},
        {"10.0.0.9", "10.0.0.10", -1},
        {"1.4.2", "1.4.2-g3c1f0e2", -1},
        {"Zulu", "配电柜", -1},
        {"Ölpumpe", "öLPUMPE", 0},
        {"-x", "0", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareText(c.a, c.b), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(compareText(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
    EXPECT_EQ(trim("\xE3\x80\x80 name\xC2\xA0\t"), "name") << "ideographic space and no-break space";
    EXPECT_EQ(lowerText("KÜCHE Σ"), "küche σ");
}

}  // namespace
}  // namespace tamrix::device_query
