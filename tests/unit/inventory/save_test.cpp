// Saving the table to db.json: the exact layout, permissions, and that a
// failed save never damages the file already on disk.
#include <signal.h>
#include <cmath>
#include <sys/resource.h>
#include <sys/stat.h>

#include "inventory/file_scan.hpp"
#include "inventory/inventory.hpp"
#include "inventory_fixture.hpp"
#include "profiles.hpp"
#include "simulated_record.hpp"

namespace tamrix {
namespace {

using testing::InventoryTest;

constexpr const char* kWriteFailed = "ERROR failed to write db file error=";

Timestamp at(const char* rfc3339) {
    auto t = parseRfc3339(rfc3339);
    EXPECT_TRUE(t.ok()) << rfc3339;
    return t.ok() ? *t : Timestamp{};
}

Device exampleDevice() {
    Device d;
    d.Id = "0a1b2c3d4e5f";
    d.Model = "EX-100";
    d.App = "Example";
    d.Gen = 3;
    d.ScanIp = "192.168.1.23";
    d.TamrixStatus = json::share(json::Value::parse(R"({"sys": {"uptime": 5321}})"));
    d.UpdatedAt = at("2025-03-01T14:03:22.1234567+08:00");
    d.Provision = "complete";
    return d;
}

constexpr const char* kExampleFile = R"({
    "0a1b2c3d4e5f": {
        "id": "0a1b2c3d4e5f",
        "model": "EX-100",
        "app": "Example",
        "gen": 3,
        "scan_ip": "192.168.1.23",
        "tamrix_status": {
            "sys": {
                "uptime": 5321
            }
        },
        "tamrix_setting": null,
        "updated_at": "2025-03-01T14:03:22.1234567+08:00",
        "created_at": "0001-01-01T00:00:00Z",
        "provision": "complete",
        "auth_enabled": false
    }
})";

mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Sets the umask for one test, so the expected permissions do not depend on
// the environment the tests run in.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(old_); }

private:
    mode_t old_;
};

TEST_F(InventoryTest, SavesOneDeviceInTheFileLayout) {
    UmaskGuard mask(022);
    ASSERT_FALSE(DbDeviceUpsert(exampleDevice()));
    DbUnload();
    EXPECT_EQ(readDbFile(), kExampleFile);
    EXPECT_EQ(modeOf(dbPath()), 0644u);
    EXPECT_FALSE(std::filesystem::exists(dir() / "db.json.tmp"));
    EXPECT_TRUE(lines().empty());
}

TEST_F(InventoryTest, SavesAnEmptyInventoryAsEmptyObject) {
    DbUnload();
    EXPECT_EQ(readDbFile(), "{}");
}

// A record loaded from the file and never touched is written back as it was,
// ids in byte order, free-form members sorted at every depth.
TEST_F(InventoryTest, LoadThenSaveGivesTheSameFile) {
    const std::string file = R"({
    "A1": {
        "id": "A1",
        "model": "\u003c\u0026\u003e",
        "app": "café \"quoted\"",
        "gen": -2,
        "scan_ip": "10.0.0.2",
        "tamrix_status": {},
        "tamrix_setting": {
            "a": [],
            "b": [
                1.5,
                1e-7,
                "x",
                true,
                null
            ],
            "c": {
                "d": 1e+21
            }
        },
        "updated_at": "2024-12-31T23:59:59.5-05:30",
        "created_at": "2023-04-05T06:07:08Z",
        "provision": "",
        "auth_enabled": true
    },
    "a1": {
        "id": "a1",
        "model": "",
        "app": "",
        "gen": 0,
        "scan_ip": "",
        "tamrix_status": null,
        "tamrix_setting": null,
        "updated_at": "0001-01-01T00:00:00Z",
        "created_at": "0001-01-01T00:00:00Z",
        "provision": "",
        "auth_enabled": false
    }
})";
    writeDbFile(file);
    DbLoad();
    std::filesystem::remove(dbPath());
    DbUnload();
    EXPECT_EQ(readDbFile(), file);
    EXPECT_TRUE(lines().empty());
}

TEST_F(InventoryTest, SaveKeepsThePermissionsOfAnExistingFile) {
    writeDbFile("{}");
    std::filesystem::permissions(dbPath(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_FALSE(DbDeviceUpsert(exampleDevice()));
    DbUnload();
    EXPECT_EQ(readDbFile(), kExampleFile);
    EXPECT_EQ(modeOf(dbPath()), 0600u);
}

TEST_F(InventoryTest, SaveThroughASymbolicLinkReplacesItsTarget) {
    const auto real = dir() / "real.json";
    { std::ofstream(real) << "{}"; }
    std::filesystem::create_symlink(real, dbPath());
    ASSERT_FALSE(DbDeviceUpsert(exampleDevice()));
    DbUnload();
    EXPECT_TRUE(std::filesystem::is_symlink(dbPath()));
    EXPECT_EQ(readDbFile(), kExampleFile);
}

// A db.json link whose target fails to load: the link itself is set aside
// (still pointing where it did), the target is neither renamed nor written,
// and the save makes a db.json of its own.
TEST_F(InventoryTest, LinkThatFailsToLoadIsSetAsideAsTheLink) {
    const auto real = dir() / "real.json";
    writeFile(real, "{not json");
    std::filesystem::create_symlink(real, dbPath());
    DbLoad();
    const auto kept = keptFiles();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_symlink(kept[0]));
    EXPECT_EQ(std::filesystem::read_symlink(kept[0]), real);
    ASSERT_FALSE(DbDeviceUpsert(exampleDevice()));
    DbUnload();
    EXPECT_FALSE(std::filesystem::is_symlink(dbPath()));
    EXPECT_EQ(readDbFile(), kExampleFile);
    EXPECT_EQ(readFile(real), "{not json") << "what the link points at stays as it was";
}

// Restores the file size limit and the default action of SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

// Whatever step of the save fails, the old file stays whole and no
// temporary file is left behind.
TEST_F(InventoryTest, FailedSaveLeavesTheOldFileWhole) {
    const std::string oldFile = R"({"old": {"id": "old"}})";
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& dir)> breakIt;
        const char* errorPart;
    };
    const Case cases[] = {
        {"disk full while writing", nullptr, "write "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetInventory();
        std::filesystem::remove_all(dir() / "db.json.tmp");
        writeDbFile(oldFile);
        ASSERT_FALSE(DbDeviceUpsert(exampleDevice()));
        const int before = linesWith(kWriteFailed);
        if (c.breakIt) {
            c.breakIt(dir());
            DbUnload();
        } else {
            FileSizeLimit limit(64);  // the new content is larger than this
            DbUnload();
        }
        EXPECT_EQ(readDbFile(), oldFile);
        EXPECT_EQ(linesWith(kWriteFailed) - before, 1);
        EXPECT_EQ(linesWith(kWriteFailed + std::string("\"") + c.errorPart), 1);
        if (!c.breakIt) {
            EXPECT_FALSE(std::filesystem::exists(dir() / "db.json.tmp"));
        }
    }
}

TEST_F(InventoryTest, SaveWritesInPlaceWhenNoTemporaryFileCanBeMade) {
    writeDbFile(R"({"old": {"id": "old"}})");
    std::filesystem::create_directories(dir() / "db.json.tmp" / "busy");
    ASSERT_FALSE(DbDeviceUpsert(exampleDevice()));
    DbUnload();
    EXPECT_EQ(linesWith("WARN cannot create temporary file, writing the file in place error=\"open " +
                        (dir() / "db.json.tmp").string()),
              1);
    EXPECT_EQ(linesWith(kWriteFailed), 0);
    const json::Value saved = json::Value::parse(readDbFile());
    EXPECT_TRUE(saved.contains(exampleDevice().Id));
    EXPECT_FALSE(saved.contains("old"));
}

TEST_F(InventoryTest, FailedRenameRemovesTheTemporaryFile) {
    std::filesystem::create_directories(dbPath() / "busy");  // a directory cannot be replaced by a file
    ASSERT_FALSE(DbDeviceUpsert(exampleDevice()));
    DbUnload();
    EXPECT_EQ(linesWith(kWriteFailed), 1);
    EXPECT_TRUE(std::filesystem::is_directory(dbPath() / "busy"));
    EXPECT_FALSE(std::filesystem::exists(dir() / "db.json.tmp"));
}

TEST_F(InventoryTest, TableThatCannotBeEncodedLeavesTheFileUntouched) {
    writeDbFile("{}");
    Device d = exampleDevice();
    d.UpdatedAt.unixSeconds = 253402300800;  // 10000-01-01: no RFC 3339 form
    ASSERT_FALSE(DbDeviceUpsert(d));
    DbUnload();
    EXPECT_EQ(readDbFile(), "{}");
    EXPECT_EQ(linesWith("ERROR failed to marshal db error="), 1);
    EXPECT_FALSE(std::filesystem::exists(dir() / "db.json.tmp"));
}

// A fleet of the simulator's device models, with records whose texts and
// numbers take every escaping and number path, goes through a save, a load
// and a second save unchanged, and lists as the plain encoding does.
TEST_F(InventoryTest, FleetGoesThroughLoadAndSaveByteForByte) {
    const auto& models = devsim::profiles();
    for (int i = 0; i < 1000; ++i) {
        const std::string ip = "10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        Device d = devsim::simulatedRecord(models[static_cast<std::size_t>(i) % models.size()].name, ip);
        if (i % 7 == 0) d.TamrixSetting = nullptr;
        d.AuthEnabled = i % 3 == 0;
        ASSERT_FALSE(DbDeviceUpsert(d));
    }
    Device odd = exampleDevice();
    odd.Id = "odd <&> \"quoted\" \\ caf\xC3\xA9";
    odd.TamrixStatus = json::share(json::Value::parse(
        R"({"tiny":1e-7,"huge":1e21,"neg":-0.0,"big":12345678901234567890,"s":"{[,:]} \" \\ \u2028 \u0001",)"
        R"("z":[true,false,null,[],{},[[{}]]],"A":{"b":{"c":[[1.5]],"a":{}}}})"));
    odd.TamrixSetting = json::share(json::Value::parse("{}"));
    ASSERT_FALSE(DbDeviceUpsert(odd));

    auto listed = [this] {
        std::string out;
        DbAppendDeviceListJson(out);
        return out;
    };
    auto plain = [this] {
        json::Writer w;
        w.beginArray();
        for (const Device& d : DbDeviceAll()) writeDevice(w, d);
        w.endArray();
        return w.take();
    };
    EXPECT_TRUE(listed() == plain());

    DbUnload();
    const std::string first = readDbFile();
    EXPECT_GT(first.size(), 1000u * 1000u);
    // The file the system wrote is one the quick scan takes in whole.
    const auto scanned = scanInventoryFile(first);
    ASSERT_TRUE(scanned);
    EXPECT_EQ(scanned->size(), 1001u);
    // Read from the file a piece at a time (records cut at the pieces' ends
    // are read again whole), it gives the same records.
    const auto streamed = scanInventoryFileAt(dbPath().string());
    ASSERT_TRUE(streamed);
    ASSERT_EQ(streamed->size(), scanned->size());
    for (std::size_t i = 0; i < scanned->size(); ++i) {
        const ScannedRecord& a = (*scanned)[i];
        const ScannedRecord& b = (*streamed)[i];
        ASSERT_EQ(a.id, b.id);
        ASSERT_EQ(a.status, b.status) << a.id;
        ASSERT_EQ(a.setting, b.setting) << a.id;
        ASSERT_EQ(a.device.ScanIp, b.device.ScanIp) << a.id;
    }
    EXPECT_GT(first.size(), 4u << 20) << "the file should span more than one piece";
    resetInventory();
    DbLoad();
    EXPECT_EQ(DbDeviceAll().size(), 1001u);
    EXPECT_TRUE(listed() == plain());
    std::filesystem::remove(dbPath());
    DbUnload();
    EXPECT_TRUE(readDbFile() == first) << "the second save differs from the first";
    EXPECT_TRUE(lines().empty());
}

// A value without a JSON form in a stored object stops the save as it did
// when the objects were written at save time.
TEST_F(InventoryTest, ObjectThatCannotBeEncodedLeavesTheFileUntouched) {
    writeDbFile("{}");
    Device d = exampleDevice();
    json::Value status = json::Value::object();
    status["bad"] = std::nan("");
    d.TamrixStatus = json::share(status);
    ASSERT_FALSE(DbDeviceUpsert(d));
    DbUnload();
    EXPECT_EQ(readDbFile(), "{}");
    EXPECT_EQ(linesWith("ERROR failed to marshal db error="), 1);
    EXPECT_EQ(linesWith("unsupported value: NaN"), 1);
}

}  // namespace
}  // namespace tamrix
