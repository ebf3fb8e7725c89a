// GET /api/storage through a real router on loopback: what each part's
// trouble makes of the status, in the order the page's banner says them,
// and the folder check at start.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "api/routes.hpp"
#include "json/json.hpp"
#include "storage/folder_probe.hpp"
#include "storage/storage_status.hpp"
#include "unit/app/temp_dir.hpp"
#include "unit/http/test_server.hpp"

namespace tamrix::storage {
namespace {

namespace fs = std::filesystem;

// Checks the storage status from both ends: trouble reported by the folder check, the inventory
// save and the history goes in through setters, and the JSON the route answers with comes out.
// getStatus builds a new router and server for each call, so cases share nothing but the status
// handed in, which has to outlive the request. The folder test needs no server and calls
// probeFolderWritable and folderOf directly on a temporary directory.
json::Value getStatus(StorageStatus& status) {
    auto router = std::make_shared<http::Router>();
    auto api = router->group("/api");
    registerStorageStatusRoute(api, status);
    testing::RunningServer server(router);
    const http::Response res = testing::fetch(server.port(), "GET", "/api/storage");
    EXPECT_EQ(res.result_int(), 200u);
    return json::Value::parse(res.body());
}

TEST(StorageStatus, RouteSaysTheFirstProblemThatHolds) {
    // The error code decides the expected problem word (no_space_on_device gives disk_full,
    // io_error gives write_failed), while the message is expected to reach the answer unchanged.
    const Error noSpace("write db.json.tmp: No space left on device", std::make_error_code(std::errc::no_space_on_device));
    const Error denied("create .write-probe: Permission denied", std::make_error_code(std::errc::permission_denied));
    const Error io("write db.json.tmp: Input/output error", std::make_error_code(std::errc::io_error));
    struct Case {
        const char* name;
        MaybeError folder;
        MaybeError inventory;
        std::optional<WriteTrouble> history;
        const char* problem;  // nullptr: saving
        std::string error;
        bool inventorySaving;
        bool historySaving;
        std::int64_t queued;
    };
    // A folder trouble alone turns inventory_saving false although no save has failed, and leaves
    // history_saving true. In the last row the folder supplies both problem and error, yet the
    // history still shows as not saving with its 3 queued.
    const Case cases[] = {
        {"all well", std::nullopt, std::nullopt, std::nullopt, nullptr, "", true, true, 0},
        {"folder not writable", denied, std::nullopt, std::nullopt, "folder_not_writable", denied.message(), false, true, 0},
        {"inventory on a full disk", std::nullopt, noSpace, std::nullopt, "disk_full", noSpace.message(), false, true, 0},
        {"inventory save fails otherwise", std::nullopt, io, std::nullopt, "write_failed", io.message(), false, true, 0},
        {"history on a full disk", std::nullopt, std::nullopt, WriteTrouble{Problem::DiskFull, "database or disk is full", 100},
         "disk_full", "database or disk is full", true, false, 100},
        {"folder first, history too", denied, std::nullopt, WriteTrouble{Problem::WriteFailed, "disk I/O error", 3},
         "folder_not_writable", denied.message(), false, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StorageStatus status("/data/site");
        status.setFolderCheck(c.folder);
        status.setInventorySave(c.inventory);
        // The source captures the case by reference; that holds because cases outlives the status,
        // which is destroyed at the end of each round.
        status.setHistorySource([&c] { return c.history; });
        const json::Value body = getStatus(status);
        ASSERT_EQ(body["code"], 200);
        const json::Value& d = body["data"];
        EXPECT_EQ(d["folder"], "/data/site");
        EXPECT_EQ(d["saving"], c.problem == nullptr);
        // Without trouble the field must be present as JSON null, so that case can't go through
        // the string comparison.
        if (c.problem) EXPECT_EQ(d["problem"], c.problem);
        else EXPECT_TRUE(d["problem"].is_null());
        EXPECT_EQ(d["error"], c.error);
        EXPECT_EQ(d["inventory_saving"], c.inventorySaving);
        EXPECT_EQ(d["history_saving"], c.historySaving);
        EXPECT_EQ(d["history_queued"], c.queued);
    }
}

TEST(FolderProbe, FolderThatCannotTakeAFileIsSaidWithItsCause) {
    testing::TempDir dir;
    // The probe returns the error, so an empty result means the folder took the file.
    EXPECT_FALSE(probeFolderWritable(dir.path())) << "a writable folder";
    EXPECT_TRUE(fs::is_empty(dir.path())) << "the probe file stays";

    const auto missing = probeFolderWritable(dir.path() / "gone");
    // Stops the test here, since the next lines dereference the result.
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->is(std::make_error_code(std::errc::no_such_file_or_directory))) << missing->message();
    EXPECT_NE(missing->message().find((dir.path() / "gone").string()), std::string::npos) << missing->message();

    // The owner may read and write this file, so the refusal comes from its not being a directory.
    dir.writeFile("plain", "x", fs::perms::owner_read | fs::perms::owner_write);
    const auto notAFolder = probeFolderWritable(dir.path() / "plain");
    ASSERT_TRUE(notAFolder);
    EXPECT_TRUE(notAFolder->is(std::make_error_code(std::errc::not_a_directory))) << notAFolder->message();

    // A bare file name has no parent path, so its folder is the working directory.
    EXPECT_EQ(folderOf("db.json"), fs::current_path().lexically_normal());
    EXPECT_EQ(folderOf(dir / "db.json"), dir.path());
}

}  // namespace
}  // namespace tamrix::storage
