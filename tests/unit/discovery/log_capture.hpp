/*
 * Collects log lines in memory so that tests can assert on what was logged. The constructor
 * installs a sink that appends a copy of each line under the mutex, the readers take the same
 * mutex, and the destructor removes the sink.
 */
#pragma once
// Captures the process logger's lines for the lifetime of the object.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.hpp"

namespace tamrix {

class LogCapture {
public:
    LogCapture() {
        log::setSinkForTesting([this](std::string_view line) {
            std::lock_guard lock(mu_);
            lines_.emplace_back(line);
        });
    }
    ~LogCapture() { log::setSinkForTesting(nullptr); }
    // The installed sink holds this object's address, so a copy would receive no lines.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }
    // Lines containing text.
    std::size_t count(std::string_view text) const {
        std::lock_guard lock(mu_);
        std::size_t n = 0;
        for (const auto& l : lines_) n += l.find(text) != std::string::npos;
        return n;
    }
    // Takes no lock itself: count() locks mu_, which is not recursive.
    bool has(std::string_view text) const { return count(text) > 0; }

private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

}  // namespace tamrix
