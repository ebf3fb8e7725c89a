// --data-dir through whole runs of the executable: the folder is made when
// missing and holds db.json and site.sqlite (nothing lands in the working
// directory), the start names it and says what a first start's missing
// inventory means; a folder that cannot be made or written to
// ends the program at once with status 2 and a message naming it.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "process/app_run.hpp"
#include "process/lab.hpp"
#include "process/lab_sockets.hpp"
#include "unit/app/temp_dir.hpp"

namespace tamrix::process_testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tamrix::testing::readFile;
using tamrix::testing::TempDir;

// A value as the log writes it: quoted when it holds a space.
std::string logged(const std::string& value) {
    return value.find(' ') == std::string::npos ? value : "\"" + value + "\"";
}

class DataDir : public LabTest {};

TEST_F(DataDir, AMissingFolderIsMadeAndHoldsTheFiles) {
    Lab lab;
    TempDir dir;
    fs::create_directories(dir / "run");
    const fs::path data = dir.path() / "site files" / "north wing";
    AppRun app(lab, (dir / "run"), "/nonexistent", std::nullopt, {"--data-dir", data.string()});
    ASSERT_EQ(app.waitForFirstStdoutLine(), kBanner) << app.stderrText();
    EXPECT_TRUE(app.waitForStderr("press Ctrl+C to stop version=")) << app.stderrText();
    EXPECT_NE(app.stderrText().find("data_folder=" + logged(data.string())), std::string::npos) << app.stderrText();
    // a first start: the error about the missing file, and what it means
    EXPECT_NE(app.stderrText().find("ERROR failed to read db file"), std::string::npos) << app.stderrText();
    EXPECT_NE(app.stderrText().find("INFO no inventory found (a first start has none): starting with an empty one"),
              std::string::npos)
        << app.stderrText();
    EXPECT_EQ(httpGet("127.0.0.1", 8081, "/api/devices").status, 200);
    app.signal(SIGINT);
    const auto status = app.waitForExit();
    ASSERT_TRUE(status && WIFEXITED(*status)) << app.stderrText();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << app.stderrText();
    EXPECT_TRUE(fs::is_regular_file(data / "db.json"));
    EXPECT_TRUE(fs::is_regular_file(data / "site.sqlite"));
    EXPECT_FALSE(fs::exists(dir.path() / "run" / "db.json"));
    EXPECT_FALSE(fs::exists(dir.path() / "run" / "site.sqlite"));
}

TEST_F(DataDir, AnUnusableFolderEndsTheProgramWithStatusTwo) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));  // the unprivileged case reaches into it
    dir.writeFile("a file", "not a folder", fs::perms(0644));
    fs::create_directories(dir / "read-only");
    fs::permissions(dir / "read-only", fs::perms(0555));
    const struct {
        const char* name;
        fs::path folder;
        bool asNobody;
        const char* cause;
    } cases[] = {
        {"a file", dir.path() / "a file", false, "it is not a folder"},
        {"below a file", dir.path() / "a file" / "sub", false, "the folder cannot be made"},
        {"a folder the program may not write to", dir.path() / "read-only", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lab lab;
        fs::create_directories(dir / "run");
        fs::permissions(dir / "run", fs::perms(0777));
        std::optional<AppRun::User> user;
        if (c.asNobody) user = AppRun::User{65534, 65534};
        AppRun app(lab, (dir / "run"), "/nonexistent", user, {"--data-dir", c.folder.string()});
        const auto status = app.waitForExit(30s);
        ASSERT_TRUE(status && WIFEXITED(*status)) << app.stderrText();
        EXPECT_EQ(WEXITSTATUS(*status), 2) << app.stderrText();
        const std::string err = app.stderrText();
        EXPECT_NE(err.find("ERROR cannot use the data folder folder=" + logged(c.folder.string()) + " error="),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find(c.cause), std::string::npos) << err;
        EXPECT_EQ(app.stdoutText(), "") << "the program started anyway";
        EXPECT_FALSE(fs::exists(c.folder / "db.json"));
    }
}

}  // namespace
}  // namespace tamrix::process_testing
