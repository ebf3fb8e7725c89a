// Loading db.json into a table that already holds records: what each kind of
// file leaves in the table and which error line it logs.
#include <map>
#include <vector>
#include <optional>

#include "inventory/file_scan.hpp"
#include "inventory/inventory.hpp"
#include "inventory_fixture.hpp"

namespace tamrix {
namespace {

using testing::InventoryTest;

// Lines are counted by these fixed beginnings, since the cause after "error=" differs from case to
// case. LoadErrorLinesNameTheCause checks the causes themselves.
constexpr const char* kReadFailed = "ERROR failed to read db file, starting with empty db error=";
constexpr const char* kDecodeFailed = "ERROR failed to unmarshal db file, starting with empty db error=";

// The error line a case expects from its load. The two kinds exclude each other: a case that
// expects one also checks that the other was not written.
enum class Logged { Nothing, ReadError, DecodeError };

// A record whose status nests so that the deepest container of the file is
// at depth `depth` (the top-level object is depth 1).
std::string nestedRecordFile(int depth) {
    // Counting starts at 4 because the file's object is depth 1, record "d" depth 2 and its status
    // depth 3. A depth of 5 therefore gives "[[]]", while a depth of 3 adds no bracket and the
    // value becomes a plain 1.
    std::string inner;
    for (int i = 4; i <= depth; ++i) inner += '[';
    for (int i = 4; i <= depth; ++i) inner += ']';
    // Record "c" is shallow and comes first, so its absence after a load past the limit shows that
    // the whole file was refused, not just the record that nests too far.
    return R"({"c": {"id": "c"}, "d": {"id": "d", "tamrix_status": {"deep": )" + (inner.empty() ? "1" : inner) + "}}}";
}

// One row of the load table. What the row expects in the end is the preset records with `loaded`
// laid over them, so "{}" means that the table stays as it was before the load.
struct LoadCase {
    const char* name;
    std::optional<std::string> file;  // nullopt: no db.json at all
    std::string loaded;               // records the file adds or replaces, non-zero fields only
    Logged logged;
};

// The records held before every load: "a" is named by some files, "z" by none.
json::Value presetRecords() {
    // "a" has several non-zero fields so that a record from a file which sets fewer of them shows
    // any value left over from the old one. Its creation time has an offset of +02:00, which must
    // come back from a save as written and not turned into UTC.
    return json::Value::parse(R"({
        "a": {"id": "a", "model": "old", "gen": 9, "tamrix_status": {"old": true},
              "created_at": "2020-05-06T07:08:09+02:00", "auth_enabled": true},
        "z": {"id": "z", "model": "kept"}})");
}

// The written form of a record given by its non-zero fields only.
json::Value fullRecord(const json::Value& nonZero) {
    json::Value r = json::Value::parse(R"({"id": "", "model": "", "app": "", "gen": 0, "scan_ip": "",
        "tamrix_status": null, "tamrix_setting": null, "updated_at": "0001-01-01T00:00:00Z",
        "created_at": "0001-01-01T00:00:00Z", "provision": "", "auth_enabled": false})");
    // Given {"id": "z", "model": "kept"}, the result has all eleven fields, nine of them still
    // zero. A misspelt name in a row would be added as a twelfth field and make the comparison
    // fail.
    for (auto it = nonZero.begin(); it != nonZero.end(); ++it) r[it.key()] = it.value();
    return r;
}

// Returns void because the ASSERT macros need it. A failed one leaves just this function, so the
// calling test records the failure and goes on. Member names are not passed to the table, so each
// preset record needs an id equal to its name for the expected table to match.
void storeRecords(Inventory& inventory, const json::Value& records) {
    for (auto it = records.begin(); it != records.end(); ++it) {
        Device d;
        json::DecodeErrors errs;
        ASSERT_FALSE(decodeDevice(it.value(), d, errs));
        ASSERT_FALSE(errs.any());
        ASSERT_FALSE(inventory.DbDeviceUpsert(d));
    }
}

// Rows with a decode error come in two sorts. Text that cannot be read as one object adds nothing,
// while a wrong type inside a readable object costs just that value: in {"b": "text", "c": {"id":
// "c"}} "b" becomes a zero record and "c" loads in full. A bad time lies between them, keeping the
// records before it. QuickScanAndFullReaderAgree reuses these file texts, so a new row is also run
// through both readers.
const LoadCase kLoadCases[] = {
    {"missing file", std::nullopt, "{}", Logged::ReadError},
    {"empty file", "", "{}", Logged::DecodeError},
    {"not well-formed", R"({"b": {"id": "b"})", "{}", Logged::DecodeError},
    {"text after the object", R"({"b": {"id": "b"}} x)", "{}", Logged::DecodeError},
    {"top level is an array", R"([{"id": "b"}])", "{}", Logged::DecodeError},
    {"top level is a string", R"("b")", "{}", Logged::DecodeError},
    {"top level is null", " null\n", "{}", Logged::Nothing},
    {"empty object", "{}", "{}", Logged::Nothing},
    {"members that are not objects load as zero records",
     R"({"b": "text", "c": {"id": "c"}, "d": [1], "e": 5})",
     R"({"b": {}, "c": {"id": "c"}, "d": {}, "e": {}})", Logged::DecodeError},
    {"a null member is a zero record without error", R"({"b": null})", R"({"b": {}})", Logged::Nothing},
    {"fields of the wrong type stay zero, the rest loads",
     R"({"b": {"id": "b", "gen": "3", "model": "M", "tamrix_status": [1], "auth_enabled": "yes",
              "updated_at": 5, "app": "A"},
         "c": {"id": "c"}})",
     R"({"b": {"id": "b", "model": "M", "app": "A"}, "c": {"id": "c"}})", Logged::DecodeError},
    // "b" sorts before "c" but comes after it in the file: file order counts.
    {"a time that is not RFC 3339 stops the load at that record",
     R"({"c": {"id": "c"}, "b": {"id": "b", "created_at": "yesterday"}, "d": {"id": "d"}})",
     R"({"c": {"id": "c"}})", Logged::DecodeError},
    // A repaired text (invalid UTF-8, a lone surrogate escape) keeps the
    // file's order, so the load stops at the right record.
    {"a bad time after a repaired text stops at the right record",
     "{\"d\": {\"id\": \"d\", \"model\": \"bad \xFF\"}, \"c\": {\"id\": \"c\", \"app\": \"\\ud800\"},"
     " \"b\": {\"id\": \"b\", \"updated_at\": \"soon\"}, \"e\": {\"id\": \"e\"}}",
     R"({"d": {"id": "d", "model": "bad \ufffd"}, "c": {"id": "c", "app": "\ufffd"}})", Logged::DecodeError},
    {"a member named twice keeps its last value", R"({"d": {"id": "d1"}, "c": {"id": "c"}, "d": {"id": "d2"}})",
     R"({"c": {"id": "c"}, "d": {"id": "d2"}})", Logged::Nothing},
    {"nesting at the depth limit loads", nestedRecordFile(json::kMaxDepth),
     nestedRecordFile(json::kMaxDepth), Logged::Nothing},
    {"nesting past the depth limit loads nothing", nestedRecordFile(json::kMaxDepth + 1), "{}",
     Logged::DecodeError},
    {"a file record replaces the held one completely", R"({"a": {"id": "a", "gen": 2}})",
     R"({"a": {"id": "a", "gen": 2}})", Logged::Nothing},
    {"the member name is the key, whatever the id says", R"({"x": {"id": "y"}})",
     R"({"x": {"id": "y"}})", Logged::Nothing},
    {"keys match without regard to case, unknown and null members are ignored",
     R"({"b": {"ID": "b", "Scan_IP": "10.0.0.5", "AUTH_ENABLED": true, "extra": {"q": 1}, "model": null}})",
     R"({"b": {"id": "b", "scan_ip": "10.0.0.5", "auth_enabled": true}})", Logged::Nothing},
    {"every field",
     R"({"b": {"id": "b", "model": "EX-100", "app": "Example", "gen": 3, "scan_ip": "192.168.1.23",
              "tamrix_status": {"sys": {"uptime": 5321, "ok": true}}, "tamrix_setting": {"k": [1, "x", null]},
              "updated_at": "2025-03-01T14:03:22.1234567+08:00", "created_at": "2024-01-02T03:04:05Z",
              "provision": "complete", "auth_enabled": true}})",
     R"({"b": {"id": "b", "model": "EX-100", "app": "Example", "gen": 3, "scan_ip": "192.168.1.23",
              "tamrix_status": {"sys": {"ok": true, "uptime": 5321}}, "tamrix_setting": {"k": [1, "x", null]},
              "updated_at": "2025-03-01T14:03:22.1234567+08:00", "created_at": "2024-01-02T03:04:05Z",
              "provision": "complete", "auth_enabled": true}})",
     Logged::Nothing},
};

// Each row starts from a fresh inventory with the preset records, loads its file over them, saves
// the table and compares the saved file with the expected records. The log is then checked by
// differences, because its lines add up over the rows.
TEST_F(InventoryTest, LoadKeepsWhatEachFileAllows) {
    for (const LoadCase& c : kLoadCases) {
        SCOPED_TRACE(c.name);
        resetInventory();
        storeRecords(inventory(), presetRecords());
        std::error_code ec;
        // The save of the row before left a db.json here, and the missing-file row would load it.
        std::filesystem::remove(dbPath(), ec);
        if (c.file) writeDbFile(*c.file);
        // Counted after the presets are stored and just before the load, so that lines from the
        // setup do not enter the differences.
        const int linesBefore = static_cast<int>(lines().size());
        const int readErrorsBefore = linesWith(kReadFailed);
        const int decodeErrorsBefore = linesWith(kDecodeFailed);
        const std::string firstStartLine = "INFO no inventory found (a first start has none): starting with an empty one";
        const int firstStartsBefore = linesWith(firstStartLine);

        DbLoad();

        json::Value expected;
        const json::Value preset = presetRecords();
        // The presets go in first and the loaded records second, each filled out to a full record.
        // For the row that loads "a" with gen 2 the second pass replaces the whole preset "a", so
        // its old model, status and creation time must be gone from the saved file, while "z"
        // stays.
        for (auto it = preset.begin(); it != preset.end(); ++it) expected[it.key()] = fullRecord(it.value());
        const json::Value loaded = json::Value::parse(c.loaded);
        for (auto it = loaded.begin(); it != loaded.end(); ++it) expected[it.key()] = fullRecord(it.value());
        DbUnload();  // the saved file shows the table under its own keys
        EXPECT_EQ(json::Value::parse(readDbFile()), expected);

        const int readErrors = linesWith(kReadFailed) - readErrorsBefore;
        const int decodeErrors = linesWith(kDecodeFailed) - decodeErrorsBefore;
        EXPECT_EQ(readErrors, c.logged == Logged::ReadError ? 1 : 0);
        EXPECT_EQ(decodeErrors, c.logged == Logged::DecodeError ? 1 : 0);
        // A file that failed to decode is kept, byte for byte, beside the new one.
        const std::vector<std::filesystem::path> kept = keptFiles();
        // A first start (no file) says so beside the error, and nothing else does.
        const bool firstStart = !c.file;
        EXPECT_EQ(linesWith(firstStartLine) - firstStartsBefore, firstStart ? 1 : 0);
        // Adds up every line the row may log, so an unexpected extra one fails too: a missing file
        // gives 1 + 0 + 1 = 2, a decode error 1 + 1 + 0 = 2, and a good file 0. The save above
        // falls inside this count and must therefore log nothing.
        EXPECT_EQ(static_cast<int>(lines().size()) - linesBefore,
                  (c.logged == Logged::Nothing ? 0 : 1) + static_cast<int>(kept.size()) + (firstStart ? 1 : 0));
        EXPECT_EQ(kept.size(), c.logged == Logged::DecodeError ? 1u : 0u);
        for (const auto& k : kept) {
            EXPECT_EQ(readFile(k), *c.file);
            // The warning has to be the last line, after the error that explains it.
            EXPECT_NE(lines().back().find("WARN db file that failed to load is kept file=" + k.string()), std::string::npos)
                << lines().back();
            // Otherwise the next row would find this file among its own kept ones.
            std::filesystem::remove(k);
        }

        // The table stays usable whatever the file held.
        Device after;
        // Added after the save was compared, so it does not disturb the expected records.
        after.Id = "after";
        EXPECT_FALSE(DbDeviceUpsert(after));
        EXPECT_TRUE(DbDeviceFirst("after").has_value());
    }
}

// Two loads give two errors in a known order: the missing file first, then a number field that
// holds a string. The first-start line is at INFO level and drops out of the filter.
TEST_F(InventoryTest, LoadErrorLinesNameTheCause) {
    DbLoad();  // no file yet
    writeDbFile(R"({"b": {"gen": "3"}})");
    DbLoad();
    std::vector<std::string> all;
    for (const std::string& line : lines())
        if (line.find("ERROR ") != std::string::npos) all.push_back(line);
    // Must stop the test on a mismatch, since both entries are indexed below.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_NE(all[0].find("error=\"open " + dbPath().string() + ": No such file or directory\""),
              std::string::npos) << all[0];
    // A decode error has to name the field and the type found there, so that the bad value can be
    // located in a large file.
    EXPECT_NE(all[1].find("gen"), std::string::npos) << all[1];
    EXPECT_NE(all[1].find("string"), std::string::npos) << all[1];
}

// The load table sees the keys through the saved file; this checks that lookup uses the same key.
// The id inside the record stays "y" but does not become a second way to find it.
TEST_F(InventoryTest, LoadedRecordIsFoundByMemberNameOnly) {
    writeDbFile(R"({"x": {"id": "y", "model": "M"}})");
    DbLoad();
    ASSERT_TRUE(DbDeviceFirst("x").has_value());
    EXPECT_EQ(DbDeviceFirst("x")->Id, "y");
    EXPECT_FALSE(DbDeviceFirst("y").has_value());
}

TEST_F(InventoryTest, UnreadableFileIsKeptAndStalePartialSaveRemoved) {
    // Unlike a missing file, something exists at this path and must not be lost. The inner
    // directory makes it non-empty, and finding it again under the kept name shows that it was
    // moved with its contents.
    std::filesystem::create_directories(dbPath() / "inside");  // read fails: a directory
    writeFile(dir() / "db.json.tmp", "{\"half\": {");
    DbLoad();
    EXPECT_EQ(linesWith("ERROR failed to read db file, starting with empty db"), 1);
    EXPECT_FALSE(std::filesystem::exists(dir() / "db.json.tmp"));
    EXPECT_EQ(linesWith("WARN removed a partly written db file left by an earlier run"), 1);
    const auto kept = keptFiles();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(kept[0] / "inside"));
    // The path is free again, so a directory no longer stands where the next save puts its file.
    EXPECT_FALSE(std::filesystem::exists(dbPath()));
}

// The quick scan of a file as the system writes it and the full reader load
// the same table from every text, odd or not: same saved file, same lines.
TEST_F(InventoryTest, QuickScanAndFullReaderAgree) {
    // These two pieces surround the status in the order in which the fields are written, so that
    // the status text is the one thing that varies between the files built from it.
    const std::string rec = R"("id": "b", "model": "M", "app": "A", "gen": 3, "scan_ip": "10.0.0.9", )";
    const std::string tail = R"("updated_at": "2025-03-01T14:03:22.1234567+08:00", "created_at": "0001-01-01T00:00:00Z", "provision": "p", "auth_enabled": true)";
    auto withStatus = [&](const std::string& status) {
        return "{\n    \"b\": {" + rec + "\"tamrix_status\": " + status + ", \"tamrix_setting\": null, " + tail + "}\n}";
    };
    std::vector<std::string> texts;
    for (const LoadCase& c : kLoadCases)
        if (c.file) texts.push_back(*c.file);
    // Status values at the edges of the grammar: escapes, numbers that overflow or underflow,
    // malformed numbers and literals, repeated or unsorted keys, broken UTF-8 and lone surrogates.
    // No expected result is listed, because the test asks just that both readers treat each text
    // alike, whether they load it or refuse it.
    for (const char* status : {
             R"({})", R"({"a": [], "b": {}, "c": [[]], "d": [{}]})",
             R"({"s": "\u003c\u003e\u0026 \" \\ \n\r\t \u0001 \/ \u00e9 caf)" "\xC3\xA9" R"( \ud83d\ude00 \u2028 )" "\xE2\x80\xA9" R"( \ufffd"})",
             R"({"n": [0, -1, 1.0, 1E5, 1e-7, 0.1, -0, -0.0, 123456789012345, 1234567890123456, 12345678901234567890]})",
             R"({"n": [1e400]})", R"({"n": [1e-400]})", R"({"n": [5e-324, 1.7976931348623157e308, 100000000000000000000000]})",
             R"({"n": [01]})", R"({"n": [1.]})", R"({"n": [.5]})", R"({"n": [+1]})", R"({"n": [1e]})",
             R"({"a": 1, "a": 2})", R"({"b": 1, "a": 2})", R"({"\u0062": 1, "a": 2})", R"({"a\u0000": 1, "a": 2})",
             R"({"a": 1, "b": {"y": 1, "x": 2}})", R"({"": 1, "a": {"": []}})", R"([1, 2])", R"("text")", R"(5)",
             R"({"a": tru})", R"({"a": nul})", R"({"a": 1,})", R"({"a" 1})", R"({"a": [1,]})", R"({"a": "\x"})",
             "{\"a\": \"bad \xC3 \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 end\"}", "{\"bad \xFF\": 1}",
             "{\"a\": \"-0\", \"b\": -0, \"c\": [-0, \"\xE2\x80\xA8\"]}",
             R"({"a": "\ud800"})", R"({"a": "\udc00x"})", R"({"a": "tab	raw"})", R"({"a": "\u12"})"}) {
        texts.push_back(withStatus(status));
    }
    // Whole files, for oddities in the record itself or around it. The gen values include both
    // ends of the signed 64-bit range and 9223372036854775808, one past the upper end.
    for (const char* record : {
             R"({"b": {"id": "b", "gen": 3.0}})", R"({"b": {"id": "b", "gen": -0}})", R"({"b": {"gen": 9223372036854775807}})",
             R"({"b": {"gen": 9223372036854775808}})", R"({"b": {"gen": -9223372036854775808}})", R"({"b": {"gen": "3"}})",
             R"({"b": {"id": "b", "id": "c"}})", R"({"b": {"ID": "b"}})", R"({"b": {"extra": 1}})", R"({"b": null})",
             R"({"b": {"id": null, "gen": null, "tamrix_status": null, "updated_at": null, "auth_enabled": null}})",
             R"({"b": {"auth_enabled": "yes"}})", R"({"b": {"auth_enabled": false}})", R"({"b": {"updated_at": "soon"}})",
             R"({"b": {"updated_at": 5}})", R"({"b": {"tamrix_setting": []}})", R"({"b": {}, "b": {"id": "x"}})",
             R"({"b": {}} )", R"({"b": {}},)", R"({"b": {}} {})", R"({"b" {}})", R"({"b": {},})", R"({"b": {"id": "\u0062"}})",
             R"({"\u0062": {"app": "x\u003cy"}})", "{\"b\": {\"model\": \"bad \xFF\"}}", " \n{ } \n", "{}", "", "\xEF\xBB\xBF{\"b\": {\"id\": \"b\"}}",
             R"({"b": {"tamrix_status": {"a": 1}, "tamrix_setting": {"z": {"y": [true, false, null]}}}})"}) {
        texts.push_back(record);
    }

    struct Outcome {
        std::string saved;
        std::vector<std::string> lines;
        std::size_t records = 0;
    };
    // Loads one text into an empty table and returns what can be observed of it. The flag given to
    // resetInventory chooses between the two readers, and nothing else differs between the runs.
    auto load = [&](const std::string& text, bool quick) {
        resetInventory(quick);
        // Files kept by an earlier run must not be there when this one puts its own aside.
        for (const auto& k : keptFiles()) std::filesystem::remove(k);
        writeDbFile(text);
        const std::size_t before = lines().size();
        DbLoad();
        Outcome o;
        o.records = DbDeviceAll().size();
        std::error_code ec;
        // With the input gone, the text read back below can come from nothing but the save.
        std::filesystem::remove(dbPath(), ec);
        DbUnload();
        o.saved = readDbFile();
        const auto all = lines();
        // Without the time stamp and the kept file's name (which holds the
        // time of day); the rest must match.
        for (std::size_t i = before; i < all.size(); ++i) {
            const std::string& l = all[i];
            // The stamp is two words, so the message starts after the second space: "DAY TIME WARN
            // db file that failed to load is kept file=..." is cut to "WARN db file that failed to
            // load is kept". In a line without " file=" find() returns npos, the length stays huge
            // and substr() runs to the end of the line.
            const std::size_t afterStamp = l.find(' ', l.find(' ') + 1) + 1;
            o.lines.push_back(l.substr(afterStamp, l.find(" file=") - afterStamp));
        }
        return o;
    };
    for (const std::string& text : texts) {
        // Shortened because some of the texts, such as the deeply nested ones, could fill the
        // failure output.
        SCOPED_TRACE(text.substr(0, 300));
        const Outcome quick = load(text, true);
        const Outcome full = load(text, false);
        EXPECT_EQ(quick.records, full.records);
        EXPECT_EQ(quick.saved, full.saved);
        EXPECT_EQ(quick.lines, full.lines);
    }
}

// The quick scan takes in what the system writes, and declines what it
// cannot read exactly as the full reader would.
TEST(FileScan, TakesTheWrittenFormAndDeclinesTheRest) {
    // Laid out with line breaks and indents and with its keys in order. Fields left out, such as
    // model, do not make the scan decline.
    const auto scanned = scanInventoryFile(R"({
    "b": {
        "id": "b",
        "gen": 2,
        "tamrix_status": {
            "a": [
                1.5,
                {}
            ],
            "b": "\u003c"
        },
        "tamrix_setting": null,
        "auth_enabled": true
    }
})");
    ASSERT_TRUE(scanned);
    ASSERT_EQ(scanned->size(), 1u);
    EXPECT_EQ((*scanned)[0].id, "b");
    EXPECT_EQ((*scanned)[0].device.Gen, 2);
    EXPECT_TRUE((*scanned)[0].device.AuthEnabled);
    EXPECT_EQ((*scanned)[0].status, R"({"a":[1.5,{}],"b":"\u003c"})");
    // A null setting comes back as empty text, not as the word null.
    EXPECT_EQ((*scanned)[0].setting, "");
    // Declining is not the same as an error: the load table takes "null" without logging anything,
    // yet the scan leaves it to the full reader. The others are an empty text, an array, status
    // keys out of order, a field name in another case, a member that is no object, and text after
    // the end.
    for (const char* declined : {"", "null", "[]", R"({"b": {"tamrix_status": {"b": 1, "a": 1}}})",
                                 R"({"b": {"Id": "b"}})", R"({"b": 1})", R"({"b": {}} x)"})
        EXPECT_FALSE(scanInventoryFile(declined)) << declined;
}

// Read from the file a piece at a time, a record many pieces long (a device
// that sent megabytes of status) is read whole, as from the whole text.
TEST_F(InventoryTest, QuickScanOfTheFileReadsARecordManyPiecesLong) {
    // 5 MiB in a single string, so that the long record has no token boundary inside it where a
    // piece could conveniently end.
    const std::string big(5u << 20, 'x');
    const std::string text = "{\n    \"a\": {\n        \"id\": \"a\",\n        \"tamrix_status\": {\n            \"blob\": \"" + big +
                             "\"\n        }\n    },\n    \"b\": {\n        \"id\": \"b\"\n    }\n}";
    writeDbFile(text);
    // The scan of the text in memory is the reference for the scan that reads the file.
    const auto whole = scanInventoryFile(text);
    const auto streamed = scanInventoryFileAt(dbPath().string());
    ASSERT_TRUE(whole);
    ASSERT_TRUE(streamed);
    ASSERT_EQ(streamed->size(), 2u);
    EXPECT_EQ((*streamed)[0].status, (*whole)[0].status);
    // The 11 extra characters are {"blob":""} without its content: two braces, six for the quoted
    // name, the colon and two quotes. A piece lost or read twice would change the sum.
    EXPECT_EQ((*streamed)[0].status.size(), big.size() + 11);
    // The small record after the big one shows that the scan goes on at the right place once the
    // long one is complete.
    EXPECT_EQ((*streamed)[1].id, "b");
}

}  // namespace
}  // namespace tamrix
