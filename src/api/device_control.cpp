// POST /api/devices/:id/control: one command for one component of a known
// device. The body is JSON ({"component","method","params"}); only a page of
// this program's own origin, or a tool that sends no Origin, may send it.
// The answer waits for the device, without holding a thread: the device's
// result and the status asked for after it.
#include <memory>
#include <string>

#include <boost/beast/core/string.hpp>

#include "api/routes.hpp"
#include "control/command.hpp"
#include "control/device_commands.hpp"
#include "http/envelope.hpp"
#include "inventory/inventory.hpp"

namespace tamrix {
namespace {

using boost::beast::iequals;  // ASCII letters only, as header values compare

bool isJsonBody(const http::Request& req) {
    const auto it = req.find(http::bhttp::field::content_type);
    if (it == req.end()) return false;
    std::string_view type = it->value();
    if (const auto semi = type.find(';'); semi != std::string_view::npos) type = type.substr(0, semi);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    return iequals(type, "application/json");
}

// The browser guard has refused foreign hosts and other sites already; a
// command, which changes something in the building, is taken only from this
// program's own origin (not from another program on this computer's
// loopback either).
bool fromOwnOrigin(const http::Request& req) {
    for (auto [it, end] = req.equal_range("Sec-Fetch-Site"); it != end; ++it)
        if (!iequals(it->value(), "same-origin") && !iequals(it->value(), "none")) return false;
    const auto origins = req.equal_range(http::bhttp::field::origin);
    if (origins.first == origins.second) return true;
    const auto host = req.find(http::bhttp::field::host);
    if (host == req.end()) return false;
    for (auto it = origins.first; it != origins.second; ++it)
        if (!iequals(it->value(), "http://" + std::string(host->value()))) return false;
    return true;
}

void writeOutcome(json::Writer& w, const control::CommandOutcome& out) {
    w.beginObject();
    w.key("result").value(out.result);
    w.key("status").object(out.status);
    w.endObject();
}

void deviceControl(std::shared_ptr<http::Context> c, std::function<void()> done, const Inventory& inventory,
                   control::DeviceCommands& commands) {
    auto refuse = [&](const std::string& message, int code) {
        http::returnError(*c, message, code);
        done();
    };
    const http::Request& req = c->request();
    if (!isJsonBody(req)) return refuse("Content-Type must be application/json", 415);
    if (!fromOwnOrigin(req)) return refuse("forbidden: commands are taken only from this program's own page", 403);

    auto request = control::parseControlRequest(req.body());
    if (!request) return refuse(request.error().message(), 400);
    auto record = inventory.DbDeviceFirst(c->param("id"));
    if (!record) return refuse("device not found", 404);
    auto command = control::mapControlCommand(*request, record->TamrixStatus);
    if (!command) return refuse(command.error().message(), 400);

    const std::string source = req.find(http::bhttp::field::origin) == req.end() ? "api" : "page";
    auto answer = [c, done](control::CommandOutcome out) {
        if (out.code == 200) http::returnOk(*c, [&](json::Writer& w) { writeOutcome(w, out); });
        else http::returnError(*c, out.message, out.code);
        done();
    };
    if (!commands.submit(record->Id, record->ScanIp, std::move(*command), source, std::move(answer)))
        return refuse("too many commands in flight; try again in a moment", 429);
}

}  // namespace

void registerDeviceControlRoute(http::Router::Group& api, Inventory& inventory, control::DeviceCommands& commands) {
    api.POSTAsync("/devices/:id/control", [&inventory, &commands](std::shared_ptr<http::Context> c,
                                                                   std::function<void()> done) {
        deviceControl(std::move(c), std::move(done), inventory, commands);
    });
}

}  // namespace tamrix
