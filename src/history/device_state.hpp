#pragma once
// The last known state of one device: what the next change is compared with.
// Kept with the events, so that a restart compares with what was recorded
// and repeats no event. The texts come first and the flags together: one
// is kept per device, without padding between the flags.
#include <string>

#include "history/event.hpp"

namespace tamrix::history {

struct DeviceState {
    std::string id;
    std::string scanIp;
    std::string model;
    std::string app;
    // Learned from the status object once one was seen (statusKnown).
    std::string firmware;
    std::string updateVersion;
    // Learned from the configuration object once one was seen (settingKnown).
    std::string name;
    Millis since = 0;      // when the current online or offline state began
    Millis lastSeen = 0;   // the record's updated_at; 0 when never updated
    Millis firstSeen = 0;  // when the history first saw the id
    // The operator's note that the device is gone for good (kept in the
    // annotations table), and since when.
    Millis retiredAt = 0;
    bool online = false;
    bool statusKnown = false;
    bool restartRequired = false;
    bool settingKnown = false;
    bool retired = false;
    // Asked at least once since the program started (answered or not):
    // until then the state is the one recorded at the stop. Not stored.
    bool checked = true;

    friend bool operator==(const DeviceState&, const DeviceState&) = default;
};

}  // namespace tamrix::history
