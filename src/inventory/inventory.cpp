#include "inventory/inventory.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "inventory/file_replace.hpp"
#include "log/log.hpp"

namespace tamrix {
namespace {

struct Store {
    std::shared_mutex mu;                          // guards db
    std::unordered_map<std::string, Device> db;    // device id -> record

    std::mutex pathMu;                             // guards filePath (changed only by tests)
    std::string filePath = "db.json";
};

// Created on first use, which is before anything can write to it, and never
// destroyed: tasks that outlive main (scan probes, refreshes) may still touch
// it while the process exits.
Store& store() {
    static Store* s = new Store;
    return *s;
}

std::string currentFilePath() {
    Store& s = store();
    std::lock_guard lock(s.pathMu);
    return s.filePath;
}

Result<std::string> readWholeFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        const std::error_code code(errno, std::generic_category());
        return Error("open " + path + ": " + code.message(), code);
    }
    std::string content;
    char buf[64 * 1024];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    const int err = errno;
    std::fclose(f);
    if (failed) {
        const std::error_code code(err, std::generic_category());
        return Error("read " + path + ": " + code.message(), code);
    }
    return content;
}

// The member names of the top-level object in the order the file gives them,
// so that a load stopped by a bad record keeps exactly the records before it.
// The parsed object itself keeps its members sorted.
class TopLevelKeys : public nlohmann::json_sax<json::Value> {
public:
    std::vector<std::string> keys;

    bool key(string_t& k) override {
        if (depth_ == 1 && seen_.insert(k).second) keys.push_back(k);
        return true;
    }
    bool start_object(std::size_t) override { ++depth_; return true; }
    bool end_object() override { --depth_; return true; }
    bool start_array(std::size_t) override { ++depth_; return true; }
    bool end_array() override { --depth_; return true; }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    int depth_ = 0;
    std::unordered_set<std::string> seen_;
};

std::vector<std::string> keysInFileOrder(std::string_view text, const json::Value& top) {
    if (top.size() > 1) {
        TopLevelKeys sax;
        bool ok = false;
        try {
            ok = json::Value::sax_parse(text.begin(), text.end(), &sax);
        } catch (const std::exception&) {
        }
        if (ok && sax.keys.size() == top.size()) return std::move(sax.keys);
    }
    std::vector<std::string> keys;
    keys.reserve(top.size());
    for (auto it = top.begin(); it != top.end(); ++it) keys.push_back(it.key());
    return keys;
}

struct DecodedFile {
    std::vector<std::pair<std::string, Device>> entries;  // in file order
    MaybeError error;
};

// Decodes the file's content the way the load keeps it: records before a
// stopping error stay, a field of the wrong type is left at its zero value.
DecodedFile decodeInventoryFile(std::string_view text) {
    DecodedFile out;
    auto parsed = json::parse(text);
    if (!parsed) {
        out.error = parsed.error();
        return out;
    }
    json::Value& top = *parsed;
    if (top.is_null()) return out;
    if (!top.is_object()) {
        out.error = Error(std::string("json: cannot unmarshal ") + top.type_name() + " into the device table");
        return out;
    }
    json::DecodeErrors errs;
    for (std::string& id : keysInFileOrder(text, top)) {
        const auto member = top.find(id);
        if (member == top.end()) continue;
        Device d;  // every record starts from all-zero, never merged with the old one
        if (auto err = decodeDevice(std::move(member.value()), d, errs)) {
            out.error = std::move(err);
            return out;
        }
        out.entries.emplace_back(std::move(id), std::move(d));
    }
    out.error = errs.first();
    return out;
}

}  // namespace

void DbLoad() {
    const std::string path = currentFilePath();
    auto content = readWholeFile(path);
    if (!content) {
        log::error("failed to read db file, starting with empty db", {{"error", content.error()}});
        return;
    }
    // Decoded outside the lock; the table is locked only to take the records in.
    DecodedFile decoded = decodeInventoryFile(*content);
    {
        Store& s = store();
        std::unique_lock lock(s.mu);
        for (auto& [id, device] : decoded.entries) s.db.insert_or_assign(std::move(id), std::move(device));
    }
    if (decoded.error)
        log::error("failed to unmarshal db file, starting with empty db", {{"error", *decoded.error}});
}

void DbUnload() {
    const std::string path = currentFilePath();
    Store& s = store();
    // Shared: readers go on, writers wait until the file is written.
    std::shared_lock lock(s.mu);
    std::vector<std::pair<std::string, Device>> entries(s.db.begin(), s.db.end());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto text = encodeInventoryFile(entries);
    if (!text) {
        log::error("failed to marshal db", {{"error", text.error()}});
        return;
    }
    if (auto err = replaceFileContent(path, *text)) log::error("failed to write db file", {{"error", *err}});
}

std::vector<Device> DbDeviceAll() {
    Store& s = store();
    std::shared_lock lock(s.mu);
    std::vector<Device> all;
    all.reserve(s.db.size());
    for (const auto& entry : s.db) all.push_back(entry.second);
    return all;
}

std::optional<Device> DbDeviceFirst(std::string_view id) {
    Store& s = store();
    std::shared_lock lock(s.mu);
    const auto it = s.db.find(std::string(id));
    if (it == s.db.end()) return std::nullopt;
    return it->second;
}

MaybeError DbDeviceUpsert(const Device& device) {
    if (device.Id.empty()) return Error("device id cannot be empty");
    Store& s = store();
    std::unique_lock lock(s.mu);
    s.db.insert_or_assign(device.Id, device);
    return std::nullopt;
}

MaybeError DbDeviceUpdateStatusSetting(std::string_view id, json::SharedObject status, json::SharedObject setting) {
    // Only an object with members replaces the stored one.
    auto hasMembers = [](const json::SharedObject& o) { return o && o->is_object() && !o->empty(); };
    Store& s = store();
    std::unique_lock lock(s.mu);
    const auto it = s.db.find(std::string(id));
    if (it == s.db.end()) return Error("device not found");
    Device& d = it->second;
    d.UpdatedAt = Timestamp::now();
    if (hasMembers(status)) d.TamrixStatus = std::move(status);
    if (hasMembers(setting)) d.TamrixSetting = std::move(setting);
    return std::nullopt;
}

Result<std::string> encodeInventoryFile(const std::vector<std::pair<std::string, Device>>& sortedEntries) {
    json::Writer w(4);
    w.beginObject();
    for (const auto& [id, device] : sortedEntries) {
        w.key(id);
        writeDevice(w, device);
    }
    w.endObject();
    if (w.error()) return *w.error();
    return w.take();
}

namespace inventory_testing {

void setFilePath(std::string path) {
    Store& s = store();
    std::lock_guard lock(s.pathMu);
    s.filePath = std::move(path);
}

void clear() {
    Store& s = store();
    std::unique_lock lock(s.mu);
    s.db.clear();
}

}  // namespace inventory_testing

}  // namespace tamrix
