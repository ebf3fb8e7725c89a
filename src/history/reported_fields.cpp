/*
 * Picks the texts and the flag the history keeps out of a device's JSON. The readers name key
 * paths, and a path that breaks off, or ends in a value of the wrong type, gives empty text or
 * false instead of an error. Texts are cut to a bound before they are returned.
 */
#include "history/reported_fields.hpp"

#include <initializer_list>
#include <string_view>

namespace tamrix::history {
namespace {

// The result points into root, so it is good only while root lives unchanged.
const json::Value* readPath(const json::Value& root, std::initializer_list<std::string_view> path) {
    const json::Value* v = &root;
    for (std::string_view key : path) {
        if (!v->is_object()) return nullptr;
        auto it = v->find(key);
        if (it == v->end()) return nullptr;
        v = &*it;
    }
    return v;
}

std::string textAt(const json::Value& root, std::initializer_list<std::string_view> path) {
    const json::Value* v = readPath(root, path);
    return v && v->is_string() ? boundedText(v->get_ref<const std::string&>()) : std::string();
}

std::string_view trimmed(std::string_view s) {
    constexpr std::string_view kSpace = " \t\r\n";
    const auto first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

ReportedStatus readReportedStatus(const json::Value& status) {
    ReportedStatus r;
    r.firmware = textAt(status, {"sys", "fw_id"});
    // Empty stands for absent, mistyped and blank alike.
    if (r.firmware.empty()) r.firmware = textAt(status, {"fw_id"});
    r.updateVersion = textAt(status, {"sys", "available_updates", "stable", "version"});
    if (r.updateVersion.empty()) r.updateVersion = textAt(status, {"sys", "available_updates", "beta", "version"});
    const json::Value* restart = readPath(status, {"sys", "restart_required"});
    // The text "true" or the number 1 reads as false.
    r.restartRequired = restart && restart->is_boolean() && restart->get<bool>();
    return r;
}

std::string readConfiguredName(const json::Value& setting) {
    return std::string(trimmed(textAt(setting, {"sys", "device", "name"})));
}

std::string boundedText(std::string_view text, std::size_t max) {
    if (text.size() <= max) return std::string(text);
    // With max 200 and a three-byte character at bytes 199 to 201, byte 200 is a continuation
    // byte, so cut drops to 199 and the whole character goes.
    std::size_t cut = max;
    // step back over continuation bytes so the cut falls before a lead byte
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut));
}

}  // namespace tamrix::history
