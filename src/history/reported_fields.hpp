#pragma once
// What a device reports about itself inside its status and configuration
// objects, read from the same places the web UI reads them. The paths are
// kept here and nowhere else.
#include <string>

#include "json/json.hpp"

namespace tamrix::history {

// Texts taken from a device are cut to this many bytes (at a character
// boundary): they are stored with every event that names them.
inline constexpr std::size_t kMaxReportedText = 200;

struct ReportedStatus {
    std::string firmware;        // sys.fw_id, or fw_id at the top (older firmware)
    std::string updateVersion;   // sys.available_updates.stable.version, else .beta.version
    bool restartRequired = false; // sys.restart_required is true
};

ReportedStatus readReportedStatus(const json::Value& status);
// sys.device.name of the configuration, trimmed; empty when the owner gave none.
std::string readConfiguredName(const json::Value& setting);

// A text from outside cut to at most max bytes without splitting a character.
std::string boundedText(std::string_view text, std::size_t max = kMaxReportedText);

}  // namespace tamrix::history
