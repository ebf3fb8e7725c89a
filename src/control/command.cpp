// The command table: which methods each component kind takes, with which
// parameters, and the device RPC call each becomes.
#include "control/command.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

namespace tamrix::control {
namespace {

struct Kind {
    std::string_view name;       // "switch"
    std::string_view rpcPrefix;  // "Switch"
    bool onOff;                  // takes On and Off
    bool colour;                 // takes Set (the colour light's parameters)
    bool cover;                  // takes Open, Close, Stop and Calibrate
};

constexpr std::array<Kind, 4> kKinds{{
    {"switch", "Switch", true, false, false},
    {"light", "Light", true, false, false},
    {"rgbw", "RGBW", true, true, false},
    {"cover", "Cover", false, false, true},
}};

constexpr std::array<std::string_view, 4> kCoverMethods{"Open", "Close", "Stop", "Calibrate"};

// Component numbers above this are no real device's.
constexpr std::int64_t kMaxComponentId = 999;

std::string shown(std::string_view s) {
    std::string out;
    json::appendQuoted(out, s.substr(0, 64));
    return out;
}

// "kind:N" with N a plain decimal number (no sign, no leading zero).
struct ComponentName {
    const Kind* kind = nullptr;
    std::int64_t id = 0;
};

Result<ComponentName> parseComponent(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return Error("component " + shown(text) + ": must be kind:number, as switch:0");
    const std::string_view kindText = text.substr(0, colon);
    const std::string_view number = text.substr(colon + 1);
    ComponentName out;
    for (const Kind& k : kKinds)
        if (k.name == kindText) out.kind = &k;
    if (!out.kind) return Error("component " + shown(text) + ": unknown component kind " + shown(kindText));
    const bool digits = !number.empty() && number.size() <= 3 &&
                        std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                        (number.size() == 1 || number.front() != '0');
    if (!digits) return Error("component " + shown(text) + ": must be kind:number, as switch:0");
    for (char c : number) out.id = out.id * 10 + (c - '0');
    if (out.id > kMaxComponentId) return Error("component " + shown(text) + ": no such component number");
    return out;
}

// An integral JSON number within [lo, hi].
std::optional<std::int64_t> integerIn(const json::Value& v, std::int64_t lo, std::int64_t hi) {
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    if (!std::isfinite(d) || d != std::floor(d) || d < static_cast<double>(lo) || d > static_cast<double>(hi))
        return std::nullopt;
    return static_cast<std::int64_t>(d);
}

Error badParam(std::string_view key, std::string_view rule) {
    return Error("params." + std::string(key) + ": " + std::string(rule));
}

// The colour light's Set: every parameter checked, at least one given
// besides the id.
MaybeError colourParams(const json::Value& params, json::Value& out) {
    bool any = false;
    for (auto it = params.begin(); it != params.end(); ++it) {
        const std::string& key = it.key();
        const json::Value& v = it.value();
        if (key == "id") continue;  // checked by the caller
        any = true;
        if (key == "on") {
            if (!v.is_boolean()) return badParam(key, "must be true or false");
            out["on"] = v.get<bool>();
        } else if (key == "brightness") {
            const auto b = integerIn(v, 1, 100);
            if (!b) return badParam(key, "must be an integer from 1 to 100");
            out["brightness"] = *b;
        } else if (key == "white") {
            const auto w = integerIn(v, 0, 255);
            if (!w) return badParam(key, "must be an integer from 0 to 255");
            out["white"] = *w;
        } else if (key == "rgb") {
            if (!v.is_array() || v.size() != 3) return badParam(key, "must be three integers from 0 to 255");
            json::Value rgb = json::Value::array();
            for (const auto& c : v) {
                const auto n = integerIn(c, 0, 255);
                if (!n) return badParam(key, "must be three integers from 0 to 255");
                rgb.push_back(*n);
            }
            out["rgb"] = std::move(rgb);
        } else if (key == "transition_duration") {
            if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < 0 || v.get<double>() > 10)
                return badParam(key, "must be a number of seconds from 0 to 10");
            out["transition_duration"] = v.get<double>();
        } else {
            return badParam(key, "unknown parameter");
        }
    }
    if (!any) return Error("params: Set needs at least one of on, brightness, rgb, white, transition_duration");
    return std::nullopt;
}

// Methods without parameters of their own: only the id may be given.
MaybeError noParams(const json::Value& params) {
    for (auto it = params.begin(); it != params.end(); ++it)
        if (it.key() != "id") return badParam(it.key(), "unknown parameter");
    return std::nullopt;
}

}  // namespace

Result<ControlRequest> parseControlRequest(std::string_view body) {
    if (body.size() > kMaxCommandBody)
        return Error("request body over the limit of " + std::to_string(kMaxCommandBody) + " bytes");
    const json::Value doc = json::Value::parse(body, nullptr, false);
    if (doc.is_discarded()) return Error("request body: not valid JSON");
    if (!doc.is_object()) return Error("request body: must be a JSON object");
    ControlRequest out;
    bool haveComponent = false, haveMethod = false;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string& key = it.key();
        if (key == "component" || key == "method") {
            if (!it.value().is_string()) return Error(key + ": must be a text");
            (key == "component" ? out.component : out.method) = it.value().get<std::string>();
            (key == "component" ? haveComponent : haveMethod) = true;
        } else if (key == "params") {
            if (it.value().is_null()) continue;
            if (!it.value().is_object()) return Error("params: must be an object");
            out.params = it.value();
        } else {
            return Error(shown(key) + ": unknown field");
        }
    }
    if (!haveComponent) return Error("component: required");
    if (!haveMethod) return Error("method: required");
    return out;
}

Result<DeviceCommand> mapControlCommand(const ControlRequest& request, const json::SharedObject& status) {
    auto component = parseComponent(request.component);
    if (!component) return component.error();
    const Kind& kind = *component->kind;
    const std::int64_t id = component->id;

    if (const auto given = request.params.find("id"); given != request.params.end()) {
        const auto n = integerIn(*given, 0, kMaxComponentId);
        if (!n || *n != id) return badParam("id", "must be " + std::to_string(id) + ", the number of " + request.component);
    }

    DeviceCommand out;
    out.component = request.component;
    out.method = request.method;
    out.rpcParams = json::Value::object();
    out.rpcParams["id"] = id;
    const std::string prefix(kind.rpcPrefix);
    if (kind.onOff && (request.method == "On" || request.method == "Off")) {
        if (auto err = noParams(request.params)) return *err;
        out.rpcMethod = prefix + ".Set";
        out.rpcParams["on"] = request.method == "On";
    } else if (kind.colour && request.method == "Set") {
        if (auto err = colourParams(request.params, out.rpcParams)) return *err;
        out.rpcMethod = prefix + ".Set";
    } else if (kind.cover && std::find(kCoverMethods.begin(), kCoverMethods.end(), request.method) != kCoverMethods.end()) {
        if (auto err = noParams(request.params)) return *err;
        out.rpcMethod = prefix + "." + request.method;
    } else {
        return Error("method " + shown(request.method) + ": not a method of " + std::string(kind.name) + " components");
    }

    if (!status || !status->is_object() || !status->contains(request.component))
        return Error("component " + shown(request.component) + ": the device's status has no such component");
    return out;
}

}  // namespace tamrix::control
