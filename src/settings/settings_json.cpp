/*
 * Checks settings arriving as JSON and writes them out again, for storage through the table in
 * storedSections and for the API through readPut and writeApi. Both ways in share the readers of
 * the site, alerts, channels and scan sections, which stop at the first error and name the field's
 * path. readPut fills a new Settings and takes from the current one what the body may leave out,
 * such as channel secrets. Channel secrets go into the stored form, while the API answer tells
 * just whether they are set.
 */
#include "settings/settings_json.hpp"

#include "settings/device_auth_json.hpp"

#include <algorithm>
#include <set>

#include "discovery/networks.hpp"
#include "discovery/scan_range.hpp"
#include "history/event.hpp"

namespace tamrix::settings {
namespace {

using json::Value;

// An error about the field at `path`, its text starting with the path.
Error fieldError(std::string_view path, std::string_view what) { return Error(std::string(path) + ": " + std::string(what)); }

// An empty path is the top level and gets no dot: "" and "site" give "site", "channels[0]" and
// "url" give "channels[0].url".
std::string member(std::string_view path, std::string_view key) {
    return path.empty() ? std::string(key) : std::string(path) + "." + std::string(key);
}
std::string element(std::string_view path, std::size_t i) { return std::string(path) + "[" + std::to_string(i) + "]"; }

// Counts code points; invalid UTF-8 is refused where texts are read.
std::size_t charCount(std::string_view s) {
    // A byte of the form 10xxxxxx continues a code point and is skipped: "aé" is 61 C3 A9, three
    // bytes, and counts as 2.
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

bool hasControl(std::string_view s) {
    // Without the cast a signed char of 0xC3 would be negative, so less than 0x20, and texts with
    // accents would be refused.
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// `maxChars` is in code points, so the bytes can be up to four times as many. Tabs and line breaks
// are control characters too, so an accepted text is a single line. The order of the checks
// decides which error is shown when several apply.
Result<std::string> readText(const Value& v, std::string_view path, std::size_t maxChars, bool allowEmpty = true) {
    if (!v.is_string()) return fieldError(path, "must be a string");
    const auto& s = v.get_ref<const std::string&>();
    if (charCount(s) > maxChars) return fieldError(path, "must be at most " + std::to_string(maxChars) + " characters");
    if (!allowEmpty && s.empty()) return fieldError(path, "must not be empty");
    if (hasControl(s)) return fieldError(path, "must not hold control characters");
    return s;
}

Result<bool> readBool(const Value& v, std::string_view path) {
    if (!v.is_boolean()) return fieldError(path, "must be true or false");
    return v.get<bool>();
}

// Both bounds are inclusive. The value goes through double, so whole numbers in other spellings
// pass: 5.0 is 5 and 3e2 is 300, while 2.5 is cut to 2, differs from itself and is refused. The
// callers keep `hi` at or below 2^52, where a double still holds each integer exactly.
Result<std::int64_t> readInt(const Value& v, std::string_view path, std::int64_t lo, std::int64_t hi) {
    const std::string range = "must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
    if (!v.is_number()) return fieldError(path, range);
    const double d = v.get<double>();
    if (d != static_cast<double>(static_cast<std::int64_t>(d)) || d < static_cast<double>(lo) ||
        d > static_cast<double>(hi))
        return fieldError(path, range);
    return static_cast<std::int64_t>(d);
}

// The members of an object, each known, the required ones present.
MaybeError checkMembers(const Value& v, std::string_view path, std::initializer_list<std::string_view> known,
                        std::initializer_list<std::string_view> required) {
    // The top level has an empty path, which would leave the error starting with a bare colon, so
    // it is called "settings" here.
    if (!v.is_object()) return fieldError(path.empty() ? "settings" : path, "must be an object");
    // Unknown members are looked for before missing ones: a channel with "ulr" in place of "url"
    // is told of the unknown field, which points at the typing error.
    for (const auto& [k, _] : v.items())
        if (std::find(known.begin(), known.end(), k) == known.end()) return fieldError(member(path, k), "unknown field");
    // Callers index the required members right after this check without testing for them, as
    // readChannel does with v["type"]. Moving a name out of `required` means adding a contains
    // test there.
    for (std::string_view k : required)
        if (!v.contains(k)) return fieldError(member(path, k), "is required");
    return std::nullopt;
}

// The characters HTTP allows in a header name. Spaces, colons and bytes outside ASCII are not
// among them, so a name cannot break up the header line.
bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Checks the form alone and contacts nothing. The caller has run the text through readText first,
// which is where control characters and an empty url are refused.
MaybeError checkUrl(const std::string& url, std::string_view path) {
    std::string lower = url.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::size_t rest = 0;
    if (lower.rfind("https://", 0) == 0) rest = 8;
    else if (lower.rfind("http://", 0) == 0) rest = 7;
    else return fieldError(path, "must start with http:// or https://");
    // The host part ends at the first '/', '?' or '#'. When none follows, the search gives npos,
    // and npos minus `rest` is still longer than the text, so substr takes everything to the end.
    const std::string hostPart = url.substr(rest, url.find_first_of("/?#", rest) - rest);
    // What stands before the last '@' is user information and not the host: "me@:80" leaves ":80",
    // which starts with the port's colon and so names no host.
    const std::size_t at = hostPart.rfind('@');
    const std::string host = at == std::string::npos ? hostPart : hostPart.substr(at + 1);
    if (host.empty() || host.front() == ':') return fieldError(path, "must name a host");
    if (url.find_first_of(" \\\"<>") != std::string::npos) return fieldError(path, "must not hold spaces, quotes or backslashes");
    return std::nullopt;
}

// Used for stored channels and for a PUT. Just ASCII passes, so the 64 bytes are 64 characters as
// well.
bool isChannelId(std::string_view id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// The reverse of typeName, matching case exactly. A new type needs a line in both: missing here,
// its channels are refused; missing there, they are written as "webhook" and read back as that
// type.
std::optional<ChannelType> typeFromName(std::string_view s) {
    if (s == "webhook") return ChannelType::Webhook;
    if (s == "ntfy") return ChannelType::Ntfy;
    if (s == "alertmanager") return ChannelType::Alertmanager;
    return std::nullopt;
}

// Returns the complete list or an error. The caller puts it in place of the channel's headers, so
// nothing is merged with the stored ones.
Result<std::vector<std::pair<std::string, std::string>>> readHeaders(const Value& v, std::string_view path) {
    if (!v.is_object()) return fieldError(path, "must be an object of header names and values");
    if (v.size() > kMaxHeaders) return fieldError(path, "must hold at most " + std::to_string(kMaxHeaders) + " headers");
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, value] : v.items()) {
        const std::string p = member(path, name);
        if (name.empty() || name.size() > kMaxNameChars || !std::all_of(name.begin(), name.end(), isTokenChar))
            return fieldError(p, "is not a valid header name");
        // Header names are compared without regard to case in HTTP, so the test uses a lowered
        // copy: "Content-Type" is refused like "content-type". The list keeps the name as written.
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower == "content-type" || lower == "content-length" || lower == "host" || lower == "transfer-encoding")
            return fieldError(p, "is set by the program");
        // readText refuses line breaks, so a value cannot begin another header. An empty value is
        // accepted.
        auto text = readText(value, p, kMaxSecretChars);
        if (!text) return text.error();
        out.emplace_back(name, std::move(*text));
    }
    return out;
}

// Reads a channel; members the PUT omits keep what `stored` holds (its
// secrets), or the defaults for a new channel.
Result<Channel> readChannel(const Value& v, std::string_view path, const Channel* stored) {
    // Just the type and the url must be given. "id" is let through but not read here: both callers
    // check it and set it on the result.
    if (auto e = checkMembers(v, path,
                              {"id", "type", "name", "url", "enabled", "secret_set", "priority_down", "priority_up",
                               "secret", "headers", "header_names", "last_delivery", "last_error"},
                              {"type", "url"}))
        return *e;
    // Starts from the defaults even for a stored channel, so a name, "enabled" or priority left
    // out is reset. The secret and headers carry over because the API answer does not show their
    // values, and a page could not send them back.
    Channel c;
    if (stored) {
        c.secret = stored->secret;
        c.headers = stored->headers;
    }
    auto type = readText(v["type"], member(path, "type"), 20);
    if (!type) return type.error();
    auto t = typeFromName(*type);
    if (!t) return fieldError(member(path, "type"), "must be webhook, ntfy or alertmanager");
    c.type = *t;
    if (v.contains("name")) {
        auto name = readText(v["name"], member(path, "name"), kMaxNameChars);
        if (!name) return name.error();
        c.name = std::move(*name);
    }
    auto url = readText(v["url"], member(path, "url"), kMaxUrlChars, false);
    if (!url) return url.error();
    if (auto e = checkUrl(*url, member(path, "url"))) return *e;
    c.url = std::move(*url);
    if (v.contains("enabled")) {
        auto b = readBool(v["enabled"], member(path, "enabled"));
        if (!b) return b.error();
        c.enabled = *b;
    }
    // `target` points into `c`, so a value lands in its member as soon as it is accepted. 1 and 5
    // are allowed, 0 and 6 are not; without a value the defaults 4 (down) and 2 (up) stay.
    for (auto [key, target] : {std::pair{"priority_down", &c.priorityDown}, std::pair{"priority_up", &c.priorityUp}}) {
        if (!v.contains(key)) continue;
        auto p = readInt(v[key], member(path, key), 1, 5);
        if (!p) return p.error();
        *target = *p;
    }
    // An empty text is accepted and clears a stored secret, and an empty "headers" object below
    // does the same for the headers. Leaving the member out is what keeps them.
    if (v.contains("secret")) {
        auto s = readText(v["secret"], member(path, "secret"), kMaxSecretChars);
        if (!s) return s.error();
        c.secret = std::move(*s);
    }
    if (v.contains("headers")) {
        auto h = readHeaders(v["headers"], member(path, "headers"));
        if (!h) return h.error();
        c.headers = std::move(*h);
    }
    // The read-only members the GET answer adds are accepted and ignored.
    if (v.contains("secret_set") && !v["secret_set"].is_boolean())
        return fieldError(member(path, "secret_set"), "must be true or false");
    return c;
}

// A name left out leaves `out` as it came; in a PUT that is a new Settings, so the name becomes
// empty. An empty name is valid, and writeApi then shows the default name instead.
MaybeError readSite(const Value& v, Settings& out, std::string_view path) {
    if (auto e = checkMembers(v, path, {"name"}, {})) return e;
    if (v.contains("name")) {
        auto name = readText(v["name"], member(path, "name"), kMaxNameChars);
        if (!name) return name.error();
        out.site.name = std::move(*name);
    }
    return std::nullopt;
}

MaybeError readAlerts(const Value& v, Settings& out, std::string_view path,
                      const std::function<bool(std::string_view)>* knownDevice) {
    // Members are written to `out` one after another, so after an error it may hold half a section
    // and must be dropped, as readPut does by returning the error. `knownDevice` is null when
    // stored settings are read, so a mute of a device that is no longer known does not stop the
    // load.
    if (auto e = checkMembers(v, path,
                              {"offline_after_s", "notify_online", "notify_discovered", "notify_address_changed",
                               "notify_update_available", "quiet", "muted"},
                              {}))
        return e;
    AlertSettings& a = out.alerts;
    if (v.contains("offline_after_s")) {
        auto n = readInt(v["offline_after_s"], member(path, "offline_after_s"), 1, kMaxOfflineAfterS);
        if (!n) return n.error();
        a.offlineAfterS = *n;
    }
    // A flag left out stays as `out` has it. For a PUT that is the default of AlertSettings, not
    // the value now in force, and the same goes for "offline_after_s" above.
    for (auto [key, target] : {std::pair{"notify_online", &a.notifyOnline},
                               std::pair{"notify_discovered", &a.notifyDiscovered},
                               std::pair{"notify_address_changed", &a.notifyAddressChanged},
                               std::pair{"notify_update_available", &a.notifyUpdateAvailable},
                               std::pair{"quiet", &a.quiet}}) {
        if (!v.contains(key)) continue;
        auto b = readBool(v[key], member(path, key));
        if (!b) return b.error();
        *target = *b;
    }
    if (v.contains("muted")) {
        const std::string mp = member(path, "muted");
        const Value& m = v["muted"];
        if (!m.is_array()) return fieldError(mp, "must be an array");
        if (m.size() > kMaxMutes) return fieldError(mp, "must hold at most " + std::to_string(kMaxMutes) + " devices");
        // The given list replaces the old one, so leaving a device out of it unmutes that device.
        a.muted.clear();
        std::set<std::string, std::less<>> seen;
        for (std::size_t i = 0; i < m.size(); ++i) {
            const std::string ep = element(mp, i);
            if (auto e = checkMembers(m[i], ep, {"device_id", "until"}, {"device_id"})) return e;
            auto id = readText(m[i]["device_id"], member(ep, "device_id"), kMaxDeviceIdChars, false);
            if (!id) return id.error();
            // The pointer may be null and the function behind it empty; in both cases ids are not
            // looked up. The two tests must come before the call.
            if (knownDevice && *knownDevice && !(*knownDevice)(*id)) return fieldError(member(ep, "device_id"), "no such device");
            // insert reports whether the id was new, so the ids A, B, A fail at
            // muted[2].device_id.
            if (!seen.insert(*id).second) return fieldError(member(ep, "device_id"), "is muted twice");
            // Starts without an end, which is what both an absent and a null "until" mean. A time
            // that has already passed is accepted as given.
            Mute mute{*id, std::nullopt};
            if (m[i].contains("until") && !m[i]["until"].is_null()) {
                if (!m[i]["until"].is_string()) return fieldError(member(ep, "until"), "must be an RFC 3339 time or null");
                auto t = parseTime(m[i]["until"].get_ref<const std::string&>());
                if (!t) return fieldError(member(ep, "until"), "must be an RFC 3339 time or null");
                mute.until = *t;
            }
            a.muted.push_back(std::move(mute));
        }
    }
    return std::nullopt;
}

MaybeError readScan(const Value& v, Settings& out, std::string_view path) {
    if (auto e = checkMembers(v, path, {"excluded_networks", "ranges"}, {})) return e;
    // Filled apart from `out` and moved in at the end, so an error leaves the old scan settings
    // whole. It starts empty, so a list left out of a given section is cleared: sending just
    // "ranges" drops the excluded networks.
    ScanSettings scan;
    if (v.contains("excluded_networks")) {
        const std::string ep = member(path, "excluded_networks");
        const Value& list = v["excluded_networks"];
        if (!list.is_array()) return fieldError(ep, "must be an array");
        if (list.size() > kMaxExcludedNetworks)
            return fieldError(ep, "must hold at most " + std::to_string(kMaxExcludedNetworks) + " networks");
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto cidr = readText(list[i], element(ep, i), 18, false);
            if (!cidr) return cidr.error();
            // Parsed for the check alone. The text itself is kept, because networks are left out
            // by their CIDR text as listed. Quoting it in the error is possible since readText has
            // refused control characters.
            if (!parseCidr(*cidr)) return fieldError(element(ep, i), "\"" + *cidr + "\" is not a CIDR as listed");
            scan.excludedNetworks.push_back(std::move(*cidr));
        }
    }
    if (v.contains("ranges")) {
        const std::string rp = member(path, "ranges");
        const Value& list = v["ranges"];
        if (!list.is_array()) return fieldError(rp, "must be an array");
        if (list.size() > kMaxScanRanges)
            return fieldError(rp, "must hold at most " + std::to_string(kMaxScanRanges) + " ranges");
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string ip = element(rp, i);
            if (auto e = checkMembers(list[i], ip, {"range", "label", "enabled"}, {"range"})) return e;
            ScanRangeSetting r;
            auto text = readText(list[i]["range"], member(ip, "range"), 40, false);
            if (!text) return text.error();
            // A disabled range is parsed like an enabled one, so its text must be valid too.
            auto parsed = parseScanRange(*text);
            if (!parsed) return fieldError(member(ip, "range"), "\"" + *text + "\" " + parsed.error().message());
            r.range = std::move(*text);
            if (list[i].contains("label")) {
                auto label = readText(list[i]["label"], member(ip, "label"), kMaxNameChars);
                if (!label) return label.error();
                r.label = std::move(*label);
            }
            if (list[i].contains("enabled")) {
                auto b = readBool(list[i]["enabled"], member(ip, "enabled"));
                if (!b) return b.error();
                r.enabled = *b;
            }
            // Disabled ranges add nothing, and overlapping ones count in full each time. The sum
            // is tested after each range, so the error names the one that crosses the limit: four
            // ranges of 65,536 addresses make exactly 262,144 and pass, a fifth is refused.
            if (r.enabled) total += parsed->size();
            if (total > kMaxScanAddresses)
                return fieldError(member(ip, "range"), "brings the ranges to more than 262,144 addresses in all");
            scan.ranges.push_back(std::move(r));
        }
    }
    out.scan = std::move(scan);
    return std::nullopt;
}

// The member names must be among those readScan knows: one written here and unknown there would
// make the stored section fail to load.
Value scanStored(const ScanSettings& scan) {
    Value ranges = Value::array();
    for (const ScanRangeSetting& r : scan.ranges)
        ranges.push_back(Value{{"range", r.range}, {"label", r.label}, {"enabled", r.enabled}});
    Value excluded = Value::array();
    for (const std::string& cidr : scan.excludedNetworks) excluded.push_back(cidr);
    return Value{{"excluded_networks", excluded}, {"ranges", ranges}};
}

// Holds the secret and the header values in plain text, so it is for storage and must not be used
// in an answer; writeApi writes channels by itself. Its names must stay among those readChannel
// knows.
Value channelStored(const Channel& c) {
    Value headers = Value::object();
    for (const auto& [k, val] : c.headers) headers[k] = val;
    return Value{{"id", c.id},           {"type", std::string(typeName(c.type))},
                 {"name", c.name},       {"url", c.url},
                 {"enabled", c.enabled}, {"priority_down", c.priorityDown},
                 {"priority_up", c.priorityUp}, {"secret", c.secret},
                 {"headers", headers}};
}

}  // namespace

// Returns views of literals, which stay valid for the whole run. There is no default label, so a
// compiler can warn when a new type has no case here.
std::string_view typeName(ChannelType t) noexcept {
    switch (t) {
        case ChannelType::Ntfy: return "ntfy";
        case ChannelType::Alertmanager: return "alertmanager";
        case ChannelType::Webhook: break;
    }
    return "webhook";
}

// Used for the stored mutes as well as for the answer, so parseTime must be able to read what this
// writes, or a muted device with an end time would make the alerts section fail to load.
std::string formatTime(Millis ms) { return history::formatUtc(ms); }

Result<Millis> parseTime(std::string_view text) {
    auto t = parseRfc3339(text);
    if (!t) return t.error();
    return history::toMillis(*t);
}

void writeApi(json::Writer& w, const Settings& s, const ApiView& view) {
    w.beginObject();
    w.key("version").integer(s.version);
    // Shows the name in effect: an empty one is replaced by the default, so the answer does not
    // tell whether a name was set.
    w.key("site").beginObject().key("name").string(s.site.name.empty() ? view.defaultSiteName : s.site.name).endObject();
    const AlertSettings& a = s.alerts;
    w.key("alerts").beginObject();
    w.key("offline_after_s").integer(a.offlineAfterS);
    w.key("notify_online").boolean(a.notifyOnline);
    w.key("notify_discovered").boolean(a.notifyDiscovered);
    w.key("notify_address_changed").boolean(a.notifyAddressChanged);
    w.key("notify_update_available").boolean(a.notifyUpdateAvailable);
    w.key("quiet").boolean(a.quiet);
    w.key("muted").beginArray();
    for (const Mute& m : a.muted) {
        w.beginObject().key("device_id").string(m.deviceId).key("until");
        // The key is already written, so one value must follow on either branch; leaving out the
        // null would break the JSON.
        if (m.until) w.string(formatTime(*m.until));
        else w.null();
        w.endObject();
    }
    w.endArray().endObject();
    w.key("channels").beginArray();
    for (const Channel& c : s.channels) {
        w.beginObject();
        w.key("id").string(c.id);
        w.key("type").string(typeName(c.type));
        w.key("name").string(c.name);
        w.key("url").string(c.url);
        w.key("enabled").boolean(c.enabled);
        // True for a secret, for extra headers or for both. The names of the headers follow, but
        // neither their values nor the secret.
        w.key("secret_set").boolean(c.secretSet());
        w.key("header_names").beginArray();
        for (const auto& h : c.headers) w.string(h.first);
        w.endArray();
        w.key("priority_down").integer(c.priorityDown);
        w.key("priority_up").integer(c.priorityUp);
        // Without a status function a default ChannelStatus takes its place, so the code below
        // needs no second test. The two times are looked at separately: a channel can show a last
        // delivery and a last error together.
        const ChannelStatus st = view.status ? view.status(c.id) : ChannelStatus{};
        w.key("last_delivery");
        if (st.lastDeliveryAt)
            w.beginObject().key("time").string(formatTime(*st.lastDeliveryAt)).key("status").integer(st.lastDeliveryStatus).endObject();
        else w.null();
        w.key("last_error");
        if (st.lastErrorAt)
            w.beginObject().key("time").string(formatTime(*st.lastErrorAt)).key("message").string(st.lastError).endObject();
        else w.null();
        w.endObject();
    }
    w.endArray();
    w.key("scan").beginObject();
    w.key("excluded_networks").beginArray();
    for (const std::string& cidr : s.scan.excludedNetworks) w.string(cidr);
    w.endArray();
    w.key("ranges").beginArray();
    for (const ScanRangeSetting& r : s.scan.ranges)
        w.beginObject().key("range").string(r.range).key("label").string(r.label).key("enabled").boolean(r.enabled).endObject();
    w.endArray();
    w.endObject();
    // The key is written here and its value, a complete object, by writeDeviceAuthApi.
    w.key("device_auth");
    writeDeviceAuthApi(w, s.deviceAuth);
    w.endObject();
}

// Each entry has a section's name, the function that makes its JSON and the one that reads it into
// Settings. The table is built at the first call, also when several threads call at once, and the
// reference stays valid afterwards. A new section needs an entry here besides its places in
// writeApi and readPut.
const std::vector<StoredSection>& storedSections() {
    static const std::vector<StoredSection> sections = {
        {"version", [](const Settings& s) { return Value(s.version); },
         [](const Value& v, Settings& s) -> MaybeError {
             // Stored versions start at 1, while readPut accepts 0 as well. Up to 2^52 the number
             // passes through readInt's double without rounding.
             auto n = readInt(v, "version", 1, std::int64_t{1} << 52);
             if (!n) return n.error();
             s.version = *n;
             return std::nullopt;
         }},
        {"site", [](const Settings& s) { return Value{{"name", s.site.name}}; },
         [](const Value& v, Settings& s) { return readSite(v, s, "site"); }},
        {"alerts",
         [](const Settings& s) {
             // A mute without an end is stored as null, which readAlerts reads back as no end.
             Value muted = Value::array();
             for (const Mute& m : s.alerts.muted)
                 muted.push_back(Value{{"device_id", m.deviceId},
                                       {"until", m.until ? Value(formatTime(*m.until)) : Value(nullptr)}});
             const AlertSettings& a = s.alerts;
             return Value{{"offline_after_s", a.offlineAfterS},
                          {"notify_online", a.notifyOnline},
                          {"notify_discovered", a.notifyDiscovered},
                          {"notify_address_changed", a.notifyAddressChanged},
                          {"notify_update_available", a.notifyUpdateAvailable},
                          {"quiet", a.quiet},
                          {"muted", muted}};
         },
         [](const Value& v, Settings& s) { return readAlerts(v, s, "alerts", nullptr); }},
        {"channels",
         [](const Settings& s) {
             Value list = Value::array();
             for (const Channel& c : s.channels) list.push_back(channelStored(c));
             return list;
         },
         [](const Value& v, Settings& s) -> MaybeError {
             if (!v.is_array()) return fieldError("channels", "must be an array");
             // Cleared first, so the stored list replaces channels `s` may already hold instead of
             // adding to them.
             s.channels.clear();
             // Channels beyond the limit are left out here, where readPut refuses the whole body.
             for (std::size_t i = 0; i < v.size() && i < kMaxChannels; ++i) {
                 // No earlier channel is passed, as the stored value carries its own secrets.
                 auto c = readChannel(v[i], element("channels", i), nullptr);
                 if (!c) return c.error();
                 // readChannel has made sure that v[i] is an object. A stored channel must bring a
                 // valid id: unlike in readPut, none is made up for it.
                 if (v[i].contains("id") && v[i]["id"].is_string() && isChannelId(v[i]["id"].get<std::string>()))
                     c->id = v[i]["id"].get<std::string>();
                 else return fieldError(element("channels", i), "has no valid id");
                 s.channels.push_back(std::move(*c));
             }
             return std::nullopt;
         }},
        {"scan", [](const Settings& s) { return scanStored(s.scan); },
         [](const Value& v, Settings& s) { return readScan(v, s, "scan"); }},
        // Without the passwords: those are in the secret file.
        {"device_auth", [](const Settings& s) { return deviceAuthStored(s.deviceAuth); },
         [](const Value& v, Settings& s) { return readDeviceAuthStored(v, s.deviceAuth); }},
    };
    return sections;
}

Result<Settings> readPut(const Value& body, const PutContext& context) {
    // "scan" and device_auth may be left out (kept as stored): pages that do
    // not show them need not send them.
    if (auto e = checkMembers(body, "", {"version", "site", "alerts", "channels", "scan", "device_auth"},
                              {"version", "site", "alerts", "channels"}))
        return *e;
    // Filled from the body while `context.current` stays untouched, so on an error the partial
    // result is simply dropped.
    Settings out;
    // Copied before readScan runs, which replaces it whole when the body has the section.
    out.scan = context.current.scan;
    if (body.contains("scan"))
        if (auto e = readScan(body["scan"], out, "scan")) return *e;
    // Passed on as the body gives it; it is not compared with the current version here.
    auto version = readInt(body["version"], "version", 0, std::int64_t{1} << 52);
    if (!version) return version.error();
    out.version = *version;
    if (auto e = readSite(body["site"], out, "site")) return *e;
    // The host name GET shows for an empty name is no name of the operator's.
    if (auto e = readAlerts(body["alerts"], out, "alerts", &context.knownDevice)) return *e;
    const Value& list = body["channels"];
    if (!list.is_array()) return fieldError("channels", "must be an array");
    if (list.size() > kMaxChannels)
        return fieldError("channels", "must hold at most " + std::to_string(kMaxChannels) + " channels");
    std::set<std::string, std::less<>> ids;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string path = element("channels", i);
        const Value& v = list[i];
        std::string id;
        // Tested for being an object because the id is read before readChannel, which is where a
        // value of another kind is refused. An empty id counts as none and marks a new channel.
        if (v.is_object() && v.contains("id")) {
            auto text = readText(v["id"], member(path, "id"), 64);
            if (!text) return text.error();
            id = std::move(*text);
            if (!id.empty() && !isChannelId(id))
                return fieldError(member(path, "id"), "must be 1 to 64 letters, digits, '_' or '-'");
        }
        // A match lets the channel keep its secret and headers. An id that no current channel has
        // is accepted too and makes a new channel under that id, without secrets.
        const Channel* stored = id.empty() ? nullptr : context.current.channel(id);
        auto c = readChannel(v, path, stored);
        if (!c) return c.error();
        if (id.empty()) {
            // Repeats until the id is used neither earlier in this body nor by a current channel,
            // even one this body removes. The loop ends at a free id, so newChannelId must not
            // keep giving the same one.
            do id = context.newChannelId();
            while (ids.count(id) || context.current.channel(id));
        }
        // Covers given and new ids alike: the ids a, b, a fail at channels[2].id. A later entry
        // that names an id just made up for an earlier one is caught here too.
        if (!ids.insert(id).second) return fieldError(member(path, "id"), "is used by another channel");
        c->id = std::move(id);
        // A missing or empty name becomes the name of the type. Names need not differ, so two
        // unnamed ntfy channels are both called "ntfy".
        if (c->name.empty()) c->name = std::string(typeName(c->type));
        out.channels.push_back(std::move(*c));
    }
    if (body.contains("device_auth")) {
        // The current section goes along because passwords the body leaves out are taken from it.
        auto auth = readDeviceAuthPut(body["device_auth"], context.current.deviceAuth, context.knownDevice);
        if (!auth) return auth.error();
        out.deviceAuth = std::move(*auth);
    } else {
        // Without this copy a body from a page that does not show the section would wipe the
        // device passwords and overrides.
        out.deviceAuth = context.current.deviceAuth;
    }
    return out;
}

}  // namespace tamrix::settings
