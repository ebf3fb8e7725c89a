#pragma once
// The sample lines of one device, encoded once and kept until the device
// changes: the page is joined from these, family by family, so a change
// costs one device's encoding, not the whole site's.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "metrics/device_metrics.hpp"
#include "metrics/readings.hpp"

namespace tamrix::metrics {

// The per-device families, in the page's order: up, last seen, info, update
// available, then one per reading quantity.
inline constexpr std::size_t kDeviceFamilyCount = 4 + kQuantityCount;
inline constexpr std::size_t kFirstReadingFamily = 4;
// The name, type and help text of per-device family `i`.
const QuantityFamily& deviceFamily(std::size_t i);

class DeviceSamples {
public:
    DeviceSamples() = default;
    explicit DeviceSamples(const DeviceFacts& facts);

    // The device's lines of family `i` (none, empty, for a reading it does not report).
    std::string_view family(std::size_t i) const {
        return std::string_view(text_).substr(ends_[i], ends_[i + 1] - ends_[i]);
    }
    bool online() const noexcept { return online_; }
    bool retired() const noexcept { return retired_; }

private:
    std::string text_;
    std::array<std::uint32_t, kDeviceFamilyCount + 1> ends_{};
    bool online_ = false;
    bool retired_ = false;
};

}  // namespace tamrix::metrics
