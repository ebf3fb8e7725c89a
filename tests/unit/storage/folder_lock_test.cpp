// The data folder's lock: one holder at a time, the holder's id and address
// readable by the one refused, the file left as it was by a refused copy,
// released with its holder, and taken in a folder that is read-only.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "platform/folder_lock.hpp"
#include "unit/app/temp_dir.hpp"

namespace tamrix::platform {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<FolderLock> take(const fs::path& folder) {
    auto outcome = FolderLock::acquire(folder);
    if (auto* err = std::get_if<Error>(&outcome)) ADD_FAILURE() << err->message();
    auto* lock = std::get_if<std::unique_ptr<FolderLock>>(&outcome);
    return lock ? std::move(*lock) : nullptr;
}

TEST(FolderLock, SecondHolderIsRefusedWithTheFirstOnesIdAndAddressUntilItLetsGo) {
    testing::TempDir dir;
    auto first = take(dir.path());
    ASSERT_TRUE(first);
    ASSERT_FALSE(first->publish("http://127.0.0.1:8081/"));
    const fs::path file = dir.path() / std::string(kFolderLockName);
    const std::string text = testing::readFile(file.string());
    EXPECT_EQ(text, "pid=" + std::to_string(::getpid()) + "\naddress=http://127.0.0.1:8081/\n");
    const auto writtenAt = fs::last_write_time(file);

    // A second open of the file is another holder, as a second process is.
    auto second = FolderLock::acquire(dir.path());
    auto* held = std::get_if<FolderLock::HeldElsewhere>(&second);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->pid, std::to_string(::getpid()));
    EXPECT_EQ(held->address, "http://127.0.0.1:8081/");
    EXPECT_EQ(testing::readFile(file.string()), text) << "the refused copy changed the file";
    EXPECT_EQ(fs::last_write_time(file), writtenAt);

    first.reset();
    auto third = take(dir.path());
    ASSERT_TRUE(third) << "the lock outlived its holder";
    ASSERT_FALSE(third->publish("http://127.0.0.1:40000/"));
    EXPECT_EQ(FolderLock::readHolder(dir.path()).address, "http://127.0.0.1:40000/");
}

TEST(FolderLock, TextOfTheFileIsReadAsBoundedLines) {
    const struct {
        const char* text;
        const char* pid;
        const char* address;
    } cases[] = {
        {"pid=12\naddress=http://127.0.0.1:8081/\n", "12", "http://127.0.0.1:8081/"},
        {"pid=12\r\naddress=http://127.0.0.1:8081/\r\n", "12", "http://127.0.0.1:8081/"},
        {"", "", ""},
        {"pid=7\n", "7", ""},  // the holder has not listened yet
        {"address=x\npid=9", "9", "x"},
        {"garbage\nmore", "", ""},
    };
    for (const auto& c : cases) {
        const auto h = parseFolderLockText(c.text);
        EXPECT_EQ(h.pid, c.pid) << c.text;
        EXPECT_EQ(h.address, c.address) << c.text;
    }
    EXPECT_EQ(parseFolderLockText("pid=" + std::string(500, '1')).pid, "");
}

TEST(FolderLock, FolderWithoutTheFileThatCannotTakeOneIsAnError) {
    testing::TempDir dir;
    auto outcome = FolderLock::acquire(dir.path() / "gone");
    ASSERT_TRUE(std::holds_alternative<Error>(outcome));
}

}  // namespace
}  // namespace tamrix::platform
