/*
 * Turns devices into report entries, encodes them as JSON and posts the result. httpPostDevices
 * copies the address into each entry, then hands the encoded body to the HTTPS client in a single
 * call.
 */
#include "report/report.hpp"

#include <utility>

#include "log/log.hpp"

namespace tamrix {
std::string encodeDeviceReport(const std::vector<DebugTable>& entries) {
    json::Writer w(0);
    w.beginArray();
    for (const DebugTable& e : entries) {
        w.beginObject();
        w.key("id").string(e.Id);
        w.key("email").string(e.Email);
        // Opens a nested object, closed by the first endObject below:
        // {"id":"a1","email":"x","data":{"config":null,"status":null}}.
        w.key("data").beginObject();
        w.key("config").object(e.Data.Config);
        w.key("status").object(e.Data.Status);
        w.endObject();
        w.endObject();
    }
    w.endArray();
    std::string body = w.take();
    body += '\n';
    return body;
}

MaybeError httpPostDevices(const std::vector<Device>& devices, std::string_view email,
                           const ReportEndpoint& endpoint) {
    std::vector<DebugTable> entries;
    entries.reserve(devices.size());
    for (const Device& d : devices)
        entries.push_back(DebugTable{d.Id, std::string(email), {d.TamrixSetting, d.TamrixStatus}});

    // An empty device list is posted too, as "[]" and a line feed.
    auto reply = platform::httpsPost(endpoint.url, "application/json", encodeDeviceReport(entries), endpoint.https);
    if (!reply) {
        log::error("failed to post device report", {{"error", reply.error()}});
        return reply.error();
    }
    return std::nullopt;
}

}  // namespace tamrix
