#include "responder.hpp"

#include <cstdint>
#include <cstdio>
#include <functional>

namespace tamrix::devsim {
namespace {

using json = nlohmann::json;

// Codes that respond() doesn't use get a neutral word, since the status line wants some text and
// clients go by the number.
const char* reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        default: return "Status";
    }
}

Reply textReply(int status, std::string body) {
    Reply r;
    r.status = status;
    r.contentType = "text/plain";
    r.body = std::move(body);
    return r;
}

// The realm is the device id, the same value that the information reports as auth_domain for
// models with authentication on.
Reply unauthorized(const DeviceModel& device) {
    Reply r;
    r.status = 401;
    r.headers.emplace_back("WWW-Authenticate", "Digest qop=\"auth\", realm=\"" + device.id() +
                                                   "\", nonce=\"6617c3a1\", algorithm=SHA-256");
    r.body = R"({"code":401,"message":"unauthorized"})";
    return r;
}

// A reply envelope; `idOverride` replaces the request's id (wrong-types).
std::string envelope(const DeviceModel& device, const json& request, const char* member, const json& value,
                     const json* idOverride = nullptr) {
    // value() throws on anything but an object, so request has to be one; the parse-error path
    // passes an empty object and gets a null id. A request with id 1 and src "ui" is answered with
    // id 1 and dst "ui", and without src there is no dst. The text is joined by hand because this
    // JSON type sorts its keys and would put dst first.
    json id = idOverride ? *idOverride : request.value("id", json(nullptr));
    json dst = request.value("src", json(nullptr));
    // Devices write the envelope's members in this order.
    std::string out = "{\"id\":" + id.dump() + ",\"src\":" + json(device.id()).dump();
    if (!dst.is_null()) out += ",\"dst\":" + dst.dump();
    out += ",\"" + std::string(member) + "\":" + value.dump() + "}";
    return out;
}

// Another id at every request: the MAC part made from the request's own
// JSON-RPC id, which the system draws afresh for every attempt.
std::string flippedId(const DeviceModel& device, const json& rpc) {
    const std::string& id = device.id();
    const std::size_t dash = id.rfind('-');
    const std::uint64_t n = std::hash<std::string>{}(rpc.value("id", json(nullptr)).dump());
    char mac[13];
    std::snprintf(mac, sizeof mac, "%012llx", static_cast<unsigned long long>(n & 0xffffffffffffULL));
    return (dash == std::string::npos ? std::string() : id.substr(0, dash + 1)) + mac;
}

}  // namespace

std::string rpcMethodOf(std::string_view body) {
    // With exceptions off, malformed text yields a discarded value, which is not an object and so
    // ends in "-" like a body without a string method.
    const json request = json::parse(body, nullptr, false);
    if (request.is_object()) {
        const auto it = request.find("method");
        if (it != request.end() && it->is_string()) return it->get<std::string>();
    }
    return "-";
}

Reply respond(DeviceModel& device, const DeviceSetup& setup, Mode mode, const IncomingRequest& request) {
    if (mode == Mode::Hang || mode == Mode::Drop) {
        Reply r;
        r.kind = mode == Mode::Hang ? Reply::Kind::Hang : Reply::Kind::Drop;
        return r;
    }
    if (request.target != "/rpc" || request.httpMethod != "POST") return textReply(404, "Not Found");

    switch (mode) {
        case Mode::Http401: return unauthorized(device);
        case Mode::Http404: return textReply(404, "Not Found");
        case Mode::NotADevice: {
            Reply r;
            r.body = "{}";
            return r;
        }
        case Mode::NonJson: {
            Reply r;
            r.contentType = "text/html";
            r.body = "<!DOCTYPE html><html><head><title>Router</title></head><body><h1>Welcome</h1></body></html>";
            return r;
        }
        case Mode::EmptyBody: return Reply{};
        default: break;
    }

    const json rpc = json::parse(request.body, nullptr, false);
    if (!rpc.is_object()) {
        Reply r;
        r.status = 400;
        r.body = envelope(device, json::object(), "error", {{"code", -32700}, {"message", "Parse error"}});
        return r;
    }
    const auto methodMember = rpc.find("method");
    const std::string method =
        methodMember != rpc.end() && methodMember->is_string() ? methodMember->get<std::string>() : "";
    if (mode == Mode::InfoOnly && method != "Tamrix.GetDeviceInfo") return unauthorized(device);

    Reply r;
    if (mode == Mode::RpcError) {
        r.body = envelope(device, rpc, "error",
                          {{"code", -103}, {"message", "Resource '" + method + "' temporarily unavailable"}});
        return r;
    }

    json result;
    const json* idOverride = nullptr;
    const json idAsText = json(rpc.value("id", json(nullptr)).dump());
    if (method == "Tamrix.GetDeviceInfo") {
        result = device.info();
        if (mode == Mode::WrongTypes) result["gen"] = std::to_string(result["gen"].get<int>());
        if (mode == Mode::IdFlip) result["id"] = flippedId(device, rpc);
    } else if (method == "Tamrix.GetStatus" || method == "Tamrix.GetConfig") {
        result = method == "Tamrix.GetStatus" ? device.status() : device.config();
        if (mode == Mode::WrongTypes) idOverride = &idAsText;
    } else if (DeviceModel::isCommand(method)) {
        const auto done = device.command(method, rpc.value("params", json(nullptr)));
        if (!done.ok) {
            r.body = envelope(device, rpc, "error", done.value);
            return r;
        }
        result = done.value;
    } else {
        r.body = envelope(device, rpc, "error", {{"code", 404}, {"message", "No handler for " + method}});
        return r;
    }
    r.body = envelope(device, rpc, "result", result, idOverride);
    if (mode == Mode::Slow) r.delay = setup.slowDelay;
    if (mode == Mode::Chunked) r.chunked = true;
    if (mode == Mode::Trailing) r.body += "\n<!-- debug build 0x3fa2 -->\n";
    return r;
}

std::string serialize(const Reply& reply, bool keepAlive) {
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    out += "Server: tamrix-devsim\r\n";
    out += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    // HTTP/1.1 connections persist by default, so only closing needs a header.
    if (!keepAlive) out += "Connection: close\r\n";
    if (!reply.chunked) {
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
        return out;
    }
    out += "Transfer-Encoding: chunked\r\n\r\n";
    // Three chunks, cut in the middle of the JSON text.
    const std::size_t piece = reply.body.size() / 3 + 1;
    // The + 1 keeps the step above zero; with a 2-byte body, 2 / 3 alone would be 0 and the loop
    // would not advance. A 100-byte body is cut into 34, 34 and 32 bytes, and the first size line
    // reads "22", since chunk sizes are hexadecimal.
    for (std::size_t at = 0; at < reply.body.size(); at += piece) {
        const std::string chunk = reply.body.substr(at, piece);
        char size[20];
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        out += size + chunk + "\r\n";
    }
    // The zero-length chunk ends the body; without it the client would go on waiting.
    out += "0\r\n\r\n";
    return out;
}

}  // namespace tamrix::devsim
