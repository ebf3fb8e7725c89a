#pragma once
// Collects lines written by the access log or the logger, from any thread.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tamrix::testing {

class LineCapture {
public:
    auto sink() {
        return [this](std::string_view line) {
            std::lock_guard lock(mu_);
            lines_.emplace_back(line);
        };
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mu_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mu_;
    std::vector<std::string> lines_;
};

}  // namespace tamrix::testing
