// The data folder at start: the address a second copy reads from the lock's
// file goes to the browser opener only in the form this program writes it,
// and a claim of a folder another holder has ends with status 2 after naming
// it, having changed no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app.hpp"
#include "app/data_folder.hpp"
#include "unit/app/temp_dir.hpp"
#include "unit/discovery/log_capture.hpp"

namespace tamrix::app {
namespace {

namespace fs = std::filesystem;

TEST(DataFolder, OnlyTheProgramsOwnAddressFormGoesToTheBrowser) {
    const struct {
        const char* url;
        bool own;
    } cases[] = {
        {"http://127.0.0.1:8081/", true},
        {"http://127.0.0.1:40123/", true},
        {"http://127.0.0.1:8081", false},
        {"http://127.0.0.1:/", false},
        {"http://127.0.0.1:123456/", false},
        {"http://127.0.0.1:80/evil", false},
        {"https://127.0.0.1:8081/", false},
        {"http://example.com:8081/", false},
        {"file:///etc/passwd", false},
        {"http://127.0.0.1:8081/ & calc.exe", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isOwnBrowserAddress(c.url), c.own) << c.url;
}

TEST(DataFolder, ClaimOfAHeldFolderNamesTheHolderAndEndsWithStatusTwo) {
    testing::TempDir dir;
    FolderClaim first = claimDataFolder(dir.path());
    ASSERT_TRUE(first.lock);
    ASSERT_FALSE(first.exitStatus);
    // Not this program's form: the browser is not asked to open it.
    ASSERT_FALSE(first.lock->publish("http://127.0.0.1:8081/ & calc.exe"));
    const std::string lockText = testing::readFile(dir / std::string(platform::kFolderLockName));

    LogCapture log;
    FolderClaim second = claimDataFolder(dir.path());
    EXPECT_FALSE(second.lock);
    ASSERT_TRUE(second.exitStatus);
    EXPECT_EQ(*second.exitStatus, kExitAnotherCopy);
    EXPECT_EQ(log.count("ERROR another copy of the program is using this folder pid="), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(log.count("failed to open default browser"), 0u);
    EXPECT_EQ(testing::readFile(dir / std::string(platform::kFolderLockName)), lockText);
}

TEST(DataFolder, WriteCheckSaysWhyAFolderCannotTakeTheFile) {
    testing::TempDir dir;
    LogCapture log;
    EXPECT_FALSE(checkDataFolderWritable(dir.path(), dir / "db.json"));
    EXPECT_TRUE(log.lines().empty());
    const auto missing = checkDataFolderWritable(dir.path() / "gone", dir.path() / "gone" / "db.json");
    ASSERT_TRUE(missing);
    EXPECT_EQ(log.count("ERROR cannot write to the data folder, changes will not be saved folder=" + (dir.path() / "gone").string()), 1u)
        << ::testing::PrintToString(log.lines());
}

}  // namespace
}  // namespace tamrix::app
