/*
 * Converts the device passwords' section between memory and its JSON shapes: the stored form, the
 * API answer, the PUT body and the secret text. Loading has a fixed order: readDeviceAuthStored
 * replaces the section with users and overrides whose passwords are empty, then
 * applyDeviceAuthSecrets fills the passwords into them. A PUT is read into a new object, and the
 * current section is consulted for what the body leaves out. The first error ends a read, and a
 * refused input leaves the caller's section as it was.
 */
#include "settings/device_auth_json.hpp"

#include <set>

namespace tamrix::settings {
namespace {

using json::Value;

Error fieldError(const std::string& path, std::string_view what) { return Error(path + ": " + std::string(what)); }

// Bytes are taken as unsigned: as signed values the bytes of a UTF-8 letter would be negative, so
// below 0x20, and count as control characters.
bool hasControl(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), that is code points: "é" is
// the two bytes C3 A9 and counts as 1. A user of 64 characters may so take up to 256 bytes.
std::size_t charCount(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Used for the stored form as well as for a PUT, so tightening a rule here can make a section that
// is already stored fail to load.
Result<std::string> readUser(const Value& v, const std::string& path) {
    if (!v.is_string()) return fieldError(path, "must be a string");
    std::string s = v.get<std::string>();
    if (s.empty()) return fieldError(path, "must not be empty");
    if (charCount(s) > kMaxUserChars) return fieldError(path, "must be at most " + std::to_string(kMaxUserChars) + " characters");
    if (hasControl(s) || s.find(':') != std::string::npos || s.find('"') != std::string::npos)
        return fieldError(path, "must not hold control characters, ':' or '\"'");
    return s;
}

// "password": a text sets it, null removes it; absent keeps `kept`. The
// text itself never appears in an error.
Result<std::string> readPassword(const Value& object, const std::string& path, const std::string& kept) {
    // The lookup needs the enclosing object, since a value alone cannot tell absent from null;
    // `path` already names the password member.
    const auto it = object.find("password");
    if (it == object.end()) return kept;
    if (it->is_null()) return std::string();
    if (!it->is_string()) return fieldError(path, "must be a string or null");
    std::string s = it->get<std::string>();
    // In memory an empty password means none is set, so accepting "" would quietly do what null
    // does.
    if (s.empty()) return fieldError(path, "must not be empty (null removes the password)");
    if (charCount(s) > kMaxPasswordChars)
        return fieldError(path, "must be at most " + std::to_string(kMaxPasswordChars) + " characters");
    if (hasControl(s)) return fieldError(path, "must not hold control characters");
    return s;
}

// Refuses the first unlisted member, so a misspelt "pasword" is an error and not a password
// silently kept. It also proves that `v` is an object, which the lookups after it rely on.
MaybeError knownMembers(const Value& v, const std::string& path, std::initializer_list<std::string_view> known) {
    if (!v.is_object()) return fieldError(path, "must be an object");
    for (auto it = v.begin(); it != v.end(); ++it) {
        bool ok = false;
        for (auto k : known) ok = ok || it.key() == k;
        if (!ok) return fieldError(path + "." + it.key(), "unknown field");
    }
    return std::nullopt;
}

}  // namespace

// An override is stored even when its password is its one setting: applyDeviceAuthSecrets gives
// passwords back to listed overrides and to no others.
Value deviceAuthStored(const DeviceAuth& a) {
    Value overrides = Value::array();
    for (const auto& o : a.overrides) overrides.push_back(Value{{"device_id", o.deviceId}, {"user", o.user}});
    return Value{{"user", a.user}, {"overrides", overrides}};
}

// More lenient than the PUT: unknown members are ignored. `a` is assigned at the very end and
// replaced whole, its passwords included.
MaybeError readDeviceAuthStored(const Value& v, DeviceAuth& a) {
    if (!v.is_object()) return Error("device_auth: must be an object");
    DeviceAuth out;
    if (auto u = v.find("user"); u != v.end()) {
        auto user = readUser(*u, "device_auth.user");
        if (!user) return user.error();
        out.user = *user;
    }
    if (auto list = v.find("overrides"); list != v.end()) {
        if (!list->is_array()) return Error("device_auth.overrides: must be an array");
        for (const auto& o : *list) {
            // Without a text id the entry belongs to no device and is skipped; a bad user in an
            // entry that has an id fails the load.
            if (!o.is_object() || !o.contains("device_id") || !o["device_id"].is_string()) continue;
            DeviceAuthOverride item;
            item.deviceId = o["device_id"].get<std::string>();
            if (o.contains("user")) {
                auto user = readUser(o["user"], "device_auth.overrides[].user");
                if (!user) return user.error();
                item.user = *user;
            }
            // The first entry of a device wins and entries beyond the limit are dropped: of the
            // ids A, B, A the third is left out.
            if (out.overrides.size() < kMaxOverrides && !out.overrideOf(item.deviceId)) out.overrides.push_back(std::move(item));
        }
    }
    a = std::move(out);
    return std::nullopt;
}

void writeDeviceAuthApi(json::Writer& w, const DeviceAuth& a) {
    w.beginObject();
    w.key("user").string(a.user);
    w.key("password_set").boolean(!a.password.empty());
    w.key("overrides").beginArray();
    for (const auto& o : a.overrides)
        w.beginObject().key("device_id").string(o.deviceId).key("user").string(o.user).key("password_set").boolean(!o.password.empty()).endObject();
    w.endArray();
    w.endObject();
}

// A user left out goes back to the default "admin", while a password left out comes from
// `current`. A given "overrides" replaces the whole list, so a device missing from it loses its
// override and password.
Result<DeviceAuth> readDeviceAuthPut(const Value& v, const DeviceAuth& current,
                                     const std::function<bool(std::string_view)>& knownDevice) {
    if (auto e = knownMembers(v, "device_auth", {"user", "password", "password_set", "overrides"})) return *e;
    DeviceAuth out;
    if (v.contains("user")) {
        auto user = readUser(v["user"], "device_auth.user");
        if (!user) return user.error();
        out.user = *user;
    }
    if (v.contains("password_set") && !v["password_set"].is_boolean())
        return fieldError("device_auth.password_set", "must be true or false");
    auto password = readPassword(v, "device_auth.password", current.password);
    if (!password) return password.error();
    out.password = *password;
    if (v.contains("overrides")) {
        const Value& list = v["overrides"];
        if (!list.is_array()) return fieldError("device_auth.overrides", "must be an array");
        if (list.size() > kMaxOverrides)
            return fieldError("device_auth.overrides", "must hold at most " + std::to_string(kMaxOverrides) + " devices");
        std::set<std::string, std::less<>> seen;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string path = "device_auth.overrides[" + std::to_string(i) + "]";
            const Value& o = list[i];
            if (auto e = knownMembers(o, path, {"device_id", "user", "password", "password_set"})) return *e;
            if (!o.contains("device_id") || !o["device_id"].is_string())
                return fieldError(path + ".device_id", "is required");
            DeviceAuthOverride item;
            item.deviceId = o["device_id"].get<std::string>();
            // The length is in bytes here. An empty `knownDevice` means ids are not looked up; it
            // is tested first because calling an empty std::function throws.
            if (item.deviceId.size() > kMaxDeviceIdChars || (knownDevice && !knownDevice(item.deviceId)))
                return fieldError(path + ".device_id", "no such device");
            if (!seen.insert(item.deviceId).second) return fieldError(path + ".device_id", "is given twice");
            if (o.contains("user")) {
                auto user = readUser(o["user"], path + ".user");
                if (!user) return user.error();
                item.user = *user;
            }
            // Found by id and not by position, so a reordered list keeps its passwords. A device
            // new to the list has nothing to keep and starts with none.
            const DeviceAuthOverride* stored = current.overrideOf(item.deviceId);
            auto p = readPassword(o, path + ".password", stored ? stored->password : std::string());
            if (!p) return p.error();
            item.password = *p;
            out.overrides.push_back(std::move(item));
        }
    } else {
        out.overrides = current.overrides;
    }
    return out;
}

// The result holds passwords in plain text. "site" is written even when empty, devices without a
// password are left out.
std::string deviceAuthSecrets(const DeviceAuth& a) {
    Value devices = Value::object();
    for (const auto& o : a.overrides)
        if (!o.password.empty()) devices[o.deviceId] = o.password;
    json::Writer w;
    w.value(Value{{"site", a.password}, {"devices", devices}});
    return w.take();
}

MaybeError applyDeviceAuthSecrets(std::string_view text, DeviceAuth& a) {
    // The last argument turns parse exceptions off: broken text gives a value that is no object
    // and takes the error return below.
    const Value v = Value::parse(text, nullptr, false);
    if (!v.is_object()) return Error("the device passwords' file is not readable");
    if (auto s = v.find("site"); s != v.end() && s->is_string()) a.password = s->get<std::string>();
    if (auto d = v.find("devices"); d != v.end() && d->is_object())
        for (auto& o : a.overrides)
            if (auto p = d->find(o.deviceId); p != d->end() && p->is_string()) o.password = p->get<std::string>();
    return std::nullopt;
}

}  // namespace tamrix::settings
