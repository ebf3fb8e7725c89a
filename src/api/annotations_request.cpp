/*
 * Turns the content type and raw body of a request into either a checked change or a refusal,
 * touching no shared state. The checks run from the outside in: media type, JSON syntax, member
 * names, then ids, then set. The first failure returns at once, so a body with several faults
 * reports just the earliest, and a partly filled change never leaves the reader.
 */
#include "api/annotations_request.hpp"

#include <set>

#include "history/reported_fields.hpp"
#include "json/json.hpp"

namespace tamrix {
namespace {

// The body is a small object of one array: nothing nests deeper.
constexpr int kMaxBodyDepth = 4;

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// "application/json", with or without parameters (charset=utf-8).
bool isJsonType(std::string_view contentType) {
    const auto semicolon = contentType.find(';');
    // Without a semicolon, find gives npos and substr keeps the whole text. "Application/JSON ;
    // charset=utf-8" is cut to "Application/JSON ", then trimmed and lowered to match.
    std::string_view type = contentType.substr(0, semicolon);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    return lowerAscii(type) == "application/json";
}

AnnotationsRefusal bad(std::string message) { return {400, std::move(message)}; }

std::string named(std::string_view key) {
    // Appended piece by piece: the cross compiler warns about operator+ here.
    std::string out = "\"";
    // The key comes from the request, so its length is bounded before it is echoed in the message.
    out += history::boundedText(key, 40);
    out += '"';
    return out;
}

}  // namespace

std::variant<AnnotationsChange, AnnotationsRefusal> readAnnotationsChange(std::string_view contentType,
                                                                          std::string_view body) {
    if (!isJsonType(contentType)) return AnnotationsRefusal{415, "the body must be sent as application/json"};
    auto parsed = json::parse(body, kMaxBodyDepth);
    if (!parsed) return bad("the body is not JSON: " + parsed.error().message());
    const json::Value& root = *parsed;
    if (!root.is_object()) return bad("the body must be an object with ids and set");
    for (const auto& [key, value] : root.items())
        if (key != "ids" && key != "set") return bad("unknown member " + named(key));

    const auto ids = root.find("ids");
    if (ids == root.end()) return bad("ids is required");
    // The limit counts entries before duplicates are dropped: 10,001 copies of one id are refused.
    if (!ids->is_array() || ids->empty() || ids->size() > kMaxAnnotatedIds)
        return bad("ids must be an array of 1 to " + std::to_string(kMaxAnnotatedIds) + " device ids");
    AnnotationsChange out;
    std::set<std::string, std::less<>> seen;
    for (const auto& id : *ids) {
        if (!id.is_string() || id.get_ref<const std::string&>().empty() ||
            id.get_ref<const std::string&>().size() > kMaxIdBytes)
            return bad("ids must hold device ids: texts of 1 to " + std::to_string(kMaxIdBytes) + " bytes");
        const std::string& text = id.get_ref<const std::string&>();
        // insert reports false for an id already seen, so ["a","b","a"] gives a, b.
        if (seen.insert(text).second) out.ids.push_back(text);
    }

    const auto set = root.find("set");
    if (set == root.end()) return bad("set is required");
    if (!set->is_object()) return bad("set must be an object");
    // An empty set passes this loop and is refused below for lacking retired.
    for (const auto& [key, value] : set->items())
        if (key != "retired") return bad("set holds an unknown member " + named(key));
    const auto retired = set->find("retired");
    if (retired == set->end()) return bad("set must hold retired");
    if (!retired->is_boolean()) return bad("set.retired must be true or false");
    out.retired = retired->get<bool>();
    return out;
}

}  // namespace tamrix
