/*
 * Encodes one device's facts into a single string and notes where each family's lines end, so that
 * family(i) is a plain slice of it. The constructor's blocks must follow the order of
 * deviceFamily: the fixed families first, then the quantities in enum order.
 */
#include "metrics/device_samples.hpp"

#include "metrics/exposition.hpp"

namespace tamrix::metrics {

// Index 4 maps to Quantity 0, ActivePower, and index 6 to Current; i must stay below
// kDeviceFamilyCount.
const QuantityFamily& deviceFamily(std::size_t i) {
    using Type = ExpositionWriter::Type;
    static const QuantityFamily kFamilies[kFirstReadingFamily] = {
        {"tamrix_device_up", Type::Gauge, "1 while the device is online, 0 while it is offline."},
        {"tamrix_device_last_seen_timestamp_seconds", Type::Gauge,
         "When the device last answered (its record's updated_at), in seconds since 1970."},
        {"tamrix_device_info", Type::Gauge, "What the device is; always 1."},
        {"tamrix_device_update_available", Type::Gauge, "1 when the device offers a firmware update, else 0."},
    };
    return i < kFirstReadingFamily ? kFamilies[i] : familyOf(static_cast<Quantity>(i - kFirstReadingFamily));
}

DeviceSamples::DeviceSamples(const DeviceFacts& d) : online_(d.online), retired_(d.retired) {
    ExpositionWriter w(text_);
    std::size_t next = 0;
    // Must run once per family, even when no line was written. ends_[0] stays 0, so 40 bytes of
    // the first family and none of the second give 0, 40, 40, and family(1) is empty.
    auto endFamily = [&] { ends_[++next] = static_cast<std::uint32_t>(text_.size()); };

    w.continueFamily(deviceFamily(next).name);
    // A retired device is no longer watched: no up series to alert on.
    if (!d.retired) w.sample({{"device_id", d.id}}, d.online ? 1 : 0);
    endFamily();

    w.continueFamily(deviceFamily(next).name);
    if (d.lastSeenSeconds) w.sample({{"device_id", d.id}}, *d.lastSeenSeconds);
    endFamily();

    w.continueFamily(deviceFamily(next).name);
    const std::string generation = std::to_string(d.generation);
    w.sample({{"device_id", d.id}, {"name", d.name}, {"model", d.model}, {"app", d.app},
              {"generation", generation}, {"firmware", d.firmware}, {"address", d.address}},
             1);
    endFamily();

    w.continueFamily(deviceFamily(next).name);
    w.sample({{"device_id", d.id}}, d.updateAvailable ? 1 : 0);
    endFamily();

    // Scans the readings once per quantity, which groups them by family while keeping their given
    // order within it.
    for (std::size_t q = 0; q < kQuantityCount; ++q) {  // next == kFirstReadingFamily + q
        w.continueFamily(deviceFamily(next).name);
        for (const Reading& r : d.readings) {
            if (static_cast<std::size_t>(r.quantity) != q) continue;
            // A reading for the whole component carries no phase label at all, not an empty one.
            if (r.phase.empty()) w.sample({{"device_id", d.id}, {"component", r.component}}, r.value);
            else w.sample({{"device_id", d.id}, {"component", r.component}, {"phase", r.phase}}, r.value);
        }
        endFamily();
    }
    text_.shrink_to_fit();
}

}  // namespace tamrix::metrics
