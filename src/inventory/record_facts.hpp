#pragma once
// The few values that lists, the page's query and the export read from a
// record's free-form objects (its name, addresses, firmware, update, flags).
// The table reads them once when a record is written and keeps them beside
// the record, so that a walk over every record needs no object decoded.
// Objects come from devices: every value is checked for its type, anything
// else reads as absent; texts read as the stored form has them (invalid
// UTF-8 as U+FFFD).
#include <string>

#include "json/json.hpp"

namespace tamrix {

struct StatusFacts {
    std::string ip;                // eth.ip, else wifi.sta_ip: where the device says it is
    std::string firmware;          // sys.fw_id (else fw_id), the part after the build stamp
    std::string update;            // sys.available_updates.stable.version, else .beta.version
    std::string mac;               // sys.mac
    bool present = false;          // a status object is stored (null otherwise)
    bool restartRequired = false;  // sys.restart_required, true as a browser reads it
    bool weakSignal = false;       // a Wi-Fi link (no wired address) below -80 dBm
};

struct SettingFacts {
    std::string name;  // sys.device.name, as given (not trimmed)
    std::string ip;    // wifi.sta.ip: the static Wi-Fi address
};

struct RecordFacts {
    StatusFacts status;
    SettingFacts setting;
};

StatusFacts readStatusFacts(const json::SharedObject& status);
SettingFacts readSettingFacts(const json::SharedObject& setting);

}  // namespace tamrix
