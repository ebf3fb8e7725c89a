// The user's db.json through whole runs of the executable (start, Ctrl+C,
// save): a file that fails to load is kept, a save works where no temporary
// file can be made, and a read-only file is left alone.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process/app_run.hpp"
#include "process/lab.hpp"
#include "unit/app/temp_dir.hpp"

namespace tamrix::process_testing {
namespace {

namespace fs = std::filesystem;
using tamrix::testing::readFile;
using tamrix::testing::TempDir;

// Root passes permission checks that would stop an ordinary user, so the cases about refused
// writes run the program under this user and group id instead.
constexpr AppRun::User kNobody{65534, 65534};

// Only the start of the name is compared, so the rest of it is free to differ from run to run.
// Entries are not filtered by type: a db.json that was a directory is found here too.
std::vector<fs::path> keptFiles(const fs::path& dir) {
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("db.json.unreadable-", 0) == 0) kept.push_back(e.path());
    return kept;
}

// Starts the executable in dir, waits for the banner, interrupts it and
// waits for its exit; returns its standard error.
std::string startAndInterrupt(const TempDir& dir, std::optional<AppRun::User> user = std::nullopt) {
    Lab lab;
    // The third argument is the folder where other tests put their xdg-open script. A path that
    // does not exist means no opener is found, which produces the message waited for below.
    AppRun app(lab, dir.path().string(), "/nonexistent", user);
    EXPECT_EQ(app.waitForFirstStdoutLine(), kBanner) << app.stderrText();
    // Interrupts are relayed once the browser has been started (here: not found).
    EXPECT_TRUE(app.waitForStderr("failed to open default browser")) << app.stderrText();
    // The message only shows that starting the browser has failed; the pause gives the program
    // time to get from there to relaying the interrupt.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    app.signal(SIGINT);
    const auto status = app.waitForExit();
    // The order of the checks matters: an empty status must not be dereferenced, and WEXITSTATUS
    // means something only after a normal exit. EXPECT is used because ASSERT cannot return from a
    // function with a result.
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "wait status " << (status ? *status : -1) << "\n" << app.stderrText();
    return app.stderrText();
}

class DbFile : public LabTest {};

TEST_F(DbFile, FileThatFailsToLoadIsKeptByteForByte) {
    // The cases go from broken syntax to valid JSON with unusable content. In the last one record
    // "a" is fine and only "b" has a bad time, so a single bad record must fail the whole file.
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"not JSON", "{\"a\": {\"id\": \"a\"}, oops"},
        {"top level of the wrong type", "[{\"id\": \"a\"}]"},
        {"a field of the wrong type", "{\"a\": {\"id\": \"a\", \"gen\": \"three\"}}"},
        {"a bad time", "{\"a\": {\"id\": \"a\"}, \"b\": {\"id\": \"b\", \"updated_at\": \"noon\"}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.writeFile("db.json", c.content, fs::perms::owner_read | fs::perms::owner_write);
        const std::string err = startAndInterrupt(dir);
        EXPECT_NE(err.find("ERROR failed to unmarshal db file, starting with empty db"), std::string::npos) << err;
        const auto kept = keptFiles(dir.path());
        // Must stop the case on failure, since kept[0] is read next.
        ASSERT_EQ(kept.size(), 1u) << err;
        EXPECT_EQ(readFile(kept[0].string()), c.content);
        EXPECT_NE(err.find("WARN db file that failed to load is kept file=db.json.unreadable-"), std::string::npos) << err;
        EXPECT_TRUE(fs::is_regular_file(dir.path() / "db.json")) << "the save still writes a new file";
    }

    // A db.json that cannot be read at all (here a directory) is set aside whole.
    TempDir dir;
    dir.writeFile("db.json/inside", "x", fs::perms::owner_read);
    const std::string err = startAndInterrupt(dir);
    // Reading fails before any parsing, so the message differs from the one in the cases above.
    EXPECT_NE(err.find("ERROR failed to read db file, starting with empty db"), std::string::npos) << err;
    const auto kept = keptFiles(dir.path());
    ASSERT_EQ(kept.size(), 1u) << err;
    EXPECT_EQ(readFile((kept[0] / "inside").string()), "x");
}

// Making or renaming a file needs write permission on the folder, while overwriting one needs it
// on the file itself. Each block sets the two differently and checks what the save does.
TEST_F(DbFile, SaveAsAnUnprivilegedUser) {
    const std::string old = R"({"0a1b2c3d4e5f":{"id":"0a1b2c3d4e5f","scan_ip":"10.250.0.9"}})";
    // Giving a file to another user takes root, so the test itself has to run as root.
    const auto ownByNobody = [](const fs::path& p) { ASSERT_EQ(::chown(p.c_str(), kNobody.uid, kNobody.gid), 0); };

    {
        SCOPED_TRACE("db.json writable, its folder not: written in place");
        TempDir dir;
        // With 0755 and no change of owner, nobody can enter the folder and read it but cannot
        // create db.json.tmp there.
        fs::permissions(dir.path(), fs::perms(0755));
        const auto file = dir.writeFile("db.json", old, fs::perms(0644));
        ownByNobody(file);
        const std::string err = startAndInterrupt(dir, kNobody);
        EXPECT_NE(err.find("WARN cannot create temporary file, writing the file in place"), std::string::npos) << err;
        EXPECT_NE(err.find("open db.json.tmp: Permission denied"), std::string::npos) << err;
        EXPECT_EQ(err.find("failed to write db file"), std::string::npos) << err;
        const std::string saved = readFile(file);
        EXPECT_NE(saved, old);
        // The input is compact JSON on one line, so this indented record can only come from a
        // save.
        EXPECT_NE(saved.find("\n    \"0a1b2c3d4e5f\": {"), std::string::npos) << saved;
    }
    {
        SCOPED_TRACE("db.json made read-only by its owner: left alone");
        TempDir dir;
        fs::permissions(dir.path(), fs::perms(0755));
        // Here the folder belongs to nobody, so a temporary file could be made and renamed over
        // db.json despite its 0444 mode. The test shows that the file's own mode is respected all
        // the same.
        ownByNobody(dir.path());
        const auto file = dir.writeFile("db.json", old, fs::perms(0444));
        ownByNobody(file);
        const std::string err = startAndInterrupt(dir, kNobody);
        EXPECT_NE(err.find("ERROR failed to write db file error=\"open db.json: Permission denied\""),
                  std::string::npos)
            << err;
        EXPECT_EQ(readFile(file), old);
        // Equal content alone would not reveal a file replaced by a copy, so mode and owner are
        // checked too. The mask 07777 drops the file type bits from st_mode.
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
        EXPECT_EQ(st.st_uid, kNobody.uid);
        EXPECT_FALSE(fs::exists(dir.path() / "db.json.tmp"));
    }
    {
        SCOPED_TRACE("db.json that fails to load, in a folder it may not write: neither kept aside nor overwritten");
        TempDir dir;
        fs::permissions(dir.path(), fs::perms(0755));
        const std::string unreadable = "{\"0a1b2c3d4e5f\": not json";
        const auto file = dir.writeFile("db.json", unreadable, fs::perms(0644));
        // Nobody owns the file with mode 0644, so writing in place would succeed. What protects
        // the content is the program's refusal to overwrite a file it could neither load nor set
        // aside.
        ownByNobody(file);
        const std::string err = startAndInterrupt(dir, kNobody);
        EXPECT_NE(err.find("WARN could not keep the db file that failed to load; it will not be overwritten"),
                  std::string::npos)
            << err;
        // The refused save is logged as an error, yet the program still exits with status 0, as
        // startAndInterrupt checks.
        EXPECT_NE(err.find("ERROR failed to write db file"), std::string::npos) << err;
        EXPECT_EQ(readFile(file), unreadable);
        EXPECT_TRUE(keptFiles(dir.path()).empty());
        EXPECT_FALSE(fs::exists(dir.path() / "db.json.tmp"));
    }
}

}  // namespace
}  // namespace tamrix::process_testing
