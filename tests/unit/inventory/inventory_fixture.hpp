/*
 * Gives each test a private directory, an inventory whose file lies in it, and a growing list of
 * the lines logged. SetUp makes the directory before the inventory, because the inventory's
 * options take their path from it, and installs the log sink last. The forwarding methods go to
 * whichever inventory is current, so a reset swaps the table beneath them while the file and the
 * gathered lines stay. A test that loads more than once therefore compares line counts from before
 * and after the step it checks.
 */
#pragma once
// A test inventory: an empty table whose file lives in a fresh temporary
// directory, with every log line captured.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "inventory/inventory.hpp"
#include "log/log.hpp"

namespace tamrix::testing {

class InventoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tamrix-inventory-XXXXXX").string();
        // mkdtemp replaces the six X characters in the buffer itself, so the pattern is a mutable
        // string and dir_ is taken from it only after the call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        resetInventory();
        // The sink holds a pointer to this fixture, so it has to be removed before the fixture
        // goes away. Each line is copied because the view need not outlive the call.
        log::setSinkForTesting([this](std::string_view line) {
            std::lock_guard lock(linesMu_);
            lines_.emplace_back(line);
        });
    }

    void TearDown() override {
        // The sink goes first, so nothing logged while the inventory is destroyed reaches the
        // fixture. The directory goes last, once no inventory uses its file.
        log::setSinkForTesting(nullptr);
        inventory_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // A fresh, empty inventory on the test's file (as a new run of the
    // program would start).
    void resetInventory(bool quickFileScan = true) {
        // The old inventory is destroyed before the new one is built, so two of them never share
        // the file.
        inventory_.reset();
        Inventory::Options options;
        options.filePath = dbPath().string();
        options.quickFileScan = quickFileScan;
        inventory_ = std::make_unique<Inventory>(options);
    }
    Inventory& inventory() { return *inventory_; }

    // The inventory's operations, by their own names.
    void DbLoad() { inventory_->DbLoad(); }
    void DbUnload() { inventory_->DbUnload(); }
    std::vector<Device> DbDeviceAll() { return inventory_->DbDeviceAll(); }
    std::vector<Device> DbDeviceAllWithoutObjects() { return inventory_->DbDeviceAllWithoutObjects(); }
    std::optional<Device> DbDeviceFirst(std::string_view id) { return inventory_->DbDeviceFirst(id); }
    MaybeError DbDeviceUpsert(const Device& d) { return inventory_->DbDeviceUpsert(d); }
    MaybeError DbDeviceUpdateStatusSetting(std::string_view id, json::SharedObject status, json::SharedObject setting) {
        return inventory_->DbDeviceUpdateStatusSetting(id, std::move(status), std::move(setting));
    }
    std::uint64_t DbDeviceVersion() { return inventory_->DbDeviceVersion(); }
    std::uint64_t DbAppendDeviceListJson(std::string& out) { return inventory_->DbAppendDeviceListJson(out); }

    std::filesystem::path dbPath() const { return dir_ / "db.json"; }
    const std::filesystem::path& dir() const { return dir_; }

    void writeDbFile(const std::string& content) const {
        std::ofstream out(dbPath(), std::ios::binary | std::ios::trunc);
        out << content;
    }

    std::string readDbFile() const {
        std::ifstream in(dbPath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static void writeFile(const std::filesystem::path& p, const std::string& content) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << content;
    }

    static std::string readFile(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The files a failed load set aside ("db.json.unreadable-<time>").
    std::vector<std::filesystem::path> keptFiles() const {
        std::vector<std::filesystem::path> kept;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            if (e.path().filename().string().rfind("db.json.unreadable-", 0) == 0) kept.push_back(e.path());
        return kept;
    }

    std::vector<std::string> lines() {
        // Returns a copy made under the lock, so callers can walk it while further lines arrive.
        std::lock_guard lock(linesMu_);
        return lines_;
    }

    // How many logged lines hold `text`.
    int linesWith(const std::string& text) {
        int n = 0;
        // Counts lines, not occurrences, over the whole test so far.
        for (const auto& l : lines())
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }

private:
    std::filesystem::path dir_;
    std::unique_ptr<Inventory> inventory_;
    std::mutex linesMu_;
    std::vector<std::string> lines_;
};

}  // namespace tamrix::testing
