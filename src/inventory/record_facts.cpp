/*
 * Walks fixed key paths through a record's status and settings objects and copies what it finds
 * into plain structs. The two readers at the end share the helpers above them: one follows a path
 * to a value or null, and the others turn that result into text or a flag. Absence therefore needs
 * no handling in the readers, since a missing object, key or expected type ends as an empty string
 * or false. Nothing is kept between calls.
 */
#include "inventory/record_facts.hpp"

#include <cmath>
#include <initializer_list>
#include <string_view>

#include "common/utf8.hpp"

namespace tamrix {
namespace {

// The result points into root's own tree, so it must not outlive that object. A null root, a
// missing key or a non-object on the way gives null.
const json::Value* readPath(const json::SharedObject& root, std::initializer_list<std::string_view> path) {
    const json::Value* cur = root.get();
    for (std::string_view key : path) {
        if (!cur || !cur->is_object()) return nullptr;
        auto it = cur->find(key);
        if (it == cur->end()) return nullptr;
        cur = &*it;
    }
    return cur;
}

// A text as it reads back from the stored object: the writer stores each
// invalid byte as U+FFFD, so a fact read before the object is stored must
// have them replaced the same way.
std::string storedText(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const utf8::Decoded d = utf8::decode(s, i);
        // Text that is valid throughout leaves this loop at its end and is returned unchanged;
        // only otherwise is a repaired copy built from the first bad byte on.
        if (!d.valid) break;
        i += d.size;
    }
    if (i == s.size()) return s;
    std::string out(s, 0, i);
    while (i < s.size()) {
        const utf8::Decoded d = utf8::decode(s, i);
        if (d.valid) out.append(s, i, d.size);
        else utf8::append(out, U'\uFFFD');
        i += d.size;
    }
    return out;
}

// Missing, mistyped and empty text all come back as "", which is what lets callers choose a
// fallback with empty() alone.
std::string text(const json::Value* v) {
    return v && v->is_string() ? storedText(v->get_ref<const std::string&>()) : std::string();
}

// A browser's truthiness, for flags a device may send in any type.
bool truthy(const json::Value* v) {
    if (!v) return false;
    switch (v->type()) {
    case json::Value::value_t::boolean: return v->get<bool>();
    case json::Value::value_t::string: return !v->get_ref<const std::string&>().empty();
    case json::Value::value_t::number_float: {
        const double x = v->get<double>();
        // NaN needs its own test because it compares unequal to 0 yet counts as false.
        return x != 0 && !std::isnan(x);
    }
    case json::Value::value_t::number_integer: return v->get<std::int64_t>() != 0;
    case json::Value::value_t::number_unsigned: return v->get<std::uint64_t>() != 0;
    case json::Value::value_t::object:
    case json::Value::value_t::array:
    case json::Value::value_t::binary: return true;
    default: return false;
    }
}

}  // namespace

StatusFacts readStatusFacts(const json::SharedObject& status) {
    StatusFacts f;
    f.present = status != nullptr;
    const std::string wired = text(readPath(status, {"eth", "ip"}));
    const std::string wifi = text(readPath(status, {"wifi", "sta_ip"}));
    f.ip = !wired.empty() ? wired : wifi;

    std::string id = text(readPath(status, {"sys", "fw_id"}));
    if (id.empty()) id = text(readPath(status, {"fw_id"}));
    const auto slash = id.find('/');
    // Cuts at the first slash only: "a/b/c" gives "b/c", and an id without a slash is kept whole.
    f.firmware = slash == std::string::npos ? std::move(id) : id.substr(slash + 1);

    f.update = text(readPath(status, {"sys", "available_updates", "stable", "version"}));
    if (f.update.empty()) f.update = text(readPath(status, {"sys", "available_updates", "beta", "version"}));
    f.mac = text(readPath(status, {"sys", "mac"}));
    f.restartRequired = truthy(readPath(status, {"sys", "restart_required"}));

    // A missing Wi-Fi status reads as "" and so still counts as connected.
    if (wired.empty() && !wifi.empty() && text(readPath(status, {"wifi", "status"})) != "disconnected") {
        const json::Value* rssi = readPath(status, {"wifi", "rssi"});
        if (rssi && rssi->is_number()) {
            const double v = rssi->get<double>();
            // Strictly below: -80 is not weak, -81 is.
            f.weakSignal = std::isfinite(v) && v < -80;
        }
    }
    return f;
}

SettingFacts readSettingFacts(const json::SharedObject& setting) {
    SettingFacts f;
    f.name = text(readPath(setting, {"sys", "device", "name"}));
    f.ip = text(readPath(setting, {"wifi", "sta", "ip"}));
    return f;
}

}  // namespace tamrix
