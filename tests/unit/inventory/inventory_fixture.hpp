#pragma once
// A test inventory: an empty table whose file lives in a fresh temporary
// directory, with every log line captured.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        inventory_testing::setFilePath(dbPath().string());
        inventory_testing::clear();
        log::setSinkForTesting([this](std::string_view line) {
            std::lock_guard lock(linesMu_);
            lines_.emplace_back(line);
        });
    }

    void TearDown() override {
        log::setSinkForTesting(nullptr);
        inventory_testing::clear();
        inventory_testing::setFilePath("db.json");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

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
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            if (e.path().filename().string().rfind("db.json.unreadable-", 0) == 0) kept.push_back(e.path());
        return kept;
    }

    std::vector<std::string> lines() {
        std::lock_guard lock(linesMu_);
        return lines_;
    }

    // How many logged lines hold `text`.
    int linesWith(const std::string& text) {
        int n = 0;
        for (const auto& l : lines())
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }

private:
    std::filesystem::path dir_;
    std::mutex linesMu_;
    std::vector<std::string> lines_;
};

}  // namespace tamrix::testing
