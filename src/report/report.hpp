#pragma once
// The device report: every device's configuration and status, tagged with
// the operator's e-mail address, posted as JSON to the support endpoint.
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "inventory/device.hpp"
#include "json/json.hpp"
#include "platform/https_client.hpp"

namespace tamrix {

// One entry of the report; every key is always written.
struct DebugTable {
    struct Payload {
        json::SharedObject Config;  // "config": the device's configuration, or null
        json::SharedObject Status;  // "status": the device's status, or null
    };
    std::string Id;     // "id"
    std::string Email;  // "email": the same in every entry
    Payload Data;       // "data"
};

// The upload body: a compact JSON array of the entries and one line feed.
std::string encodeDeviceReport(const std::vector<DebugTable>& entries);

// Where reports go: the build-time endpoint unless the owner is given another.
struct ReportEndpoint {
    std::string url = TAMRIX_REPORT_URL;
    platform::HttpsOptions https;
};

// Builds the report from the devices, in their order, and posts it once.
// Any reply from the endpoint counts as success; a failed post is logged and
// returned (its text names the method, the URL and the cause).
MaybeError httpPostDevices(const std::vector<Device>& devices, std::string_view email,
                           const ReportEndpoint& endpoint);

}  // namespace tamrix
