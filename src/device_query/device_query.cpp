#include "device_query/device_query.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "common/utf8.hpp"
#include "device_query/device_facts.hpp"
#include "device_query/text_order.hpp"

namespace tamrix::device_query {
namespace {

constexpr std::array<std::pair<std::string_view, StatusFilter>, 8> kStatuses{{
    {"any", StatusFilter::Any}, {"online", StatusFilter::Online}, {"offline", StatusFilter::Offline},
    {"update", StatusFilter::Update}, {"restart", StatusFilter::Restart}, {"password", StatusFilter::Password},
    {"weak_signal", StatusFilter::WeakSignal}, {"retired", StatusFilter::Retired},
}};

// Column names as they stand before "_asc" or "_desc" in the sort parameter. They are listed again
// in parseQuery's error text.
constexpr std::array<std::pair<std::string_view, Column>, 10> kColumns{{
    {"status", Column::Status}, {"name", Column::Name}, {"address", Column::Address}, {"model", Column::Model},
    {"app", Column::App}, {"gen", Column::Gen}, {"firmware", Column::Firmware}, {"update", Column::Update},
    {"auth", Column::Auth}, {"last_seen", Column::LastSeen},
}};

std::optional<Sort> readSort(std::string_view s) {
    using K = Sort::Kind;
    if (s == "model") return Sort{K::Model};
    if (s == "status") return Sort{K::Status};
    if (s == "updated_desc") return Sort{K::UpdatedDesc};
    if (s == "offline_first") return Sort{K::OfflineFirst};
    if (s == "recently_offline") return Sort{K::RecentlyOffline};
    if (s == "address") return Sort{K::ByColumn, Column::Address, false};
    for (const auto& [name, column] : kColumns) {
        if (s.size() <= name.size() || s.substr(0, name.size()) != name) continue;
        const std::string_view dir = s.substr(name.size());
        if (dir == "_asc") return Sort{K::ByColumn, column, false};
        if (dir == "_desc") return Sort{K::ByColumn, column, true};
    }
    return std::nullopt;
}

// Counts the way the page does, in UTF-16 units, and sets `valid` to false if a sequence does not
// decode. One hundred emoji beyond U+FFFF count as 200 and just fit kMaxSearchChars; one more
// makes 202 and is refused.
std::size_t characters(std::string_view s, bool& valid) {
    std::size_t n = 0;
    valid = true;
    for (std::size_t i = 0; i < s.size(); ++n) {
        const utf8::Decoded d = utf8::decode(s, i);
        if (!d.valid) valid = false;
        // Characters beyond U+FFFF take two places in the page's text.
        if (d.rune > 0xFFFF) ++n;
        i += d.size;
    }
    return n;
}

// Splits the lower-cased search at white space, so "  Relay  Kitchen " gives "relay" and
// "kitchen". A blank search gives no words, which matchesSearch takes as a match for each device.
std::vector<std::string> searchWords(std::string_view search) {
    std::vector<std::string> words;
    const std::string lower = lowerText(search);
    std::string word;
    for (std::size_t i = 0; i < lower.size();) {
        const utf8::Decoded d = utf8::decode(lower, i);
        if (d.valid && isSpace(d.rune)) {
            // The exchange empties `word` for the next one; the check keeps a run of spaces from
            // adding empty words.
            if (!word.empty()) words.push_back(std::exchange(word, {}));
        } else {
            word.append(lower, i, d.size);
        }
        i += d.size;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// Letters and digits only: "02:7A-0A" and "027a0a" read the same.
std::string compact(std::string_view lower) {
    std::string out;
    for (std::size_t i = 0; i < lower.size();) {
        const utf8::Decoded d = utf8::decode(lower, i);
        // Only colon, hyphen, dot and white space are dropped; other signs, such as an underscore,
        // stay in the text.
        const bool drop = d.valid && (d.rune == U':' || d.rune == U'-' || d.rune == U'.' || isSpace(d.rune));
        if (!drop) out.append(lower, i, d.size);
        i += d.size;
    }
    return out;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// /^[0-9a-f]{2}([:-]?[0-9a-f]{2})+$/i: a MAC address or a part of one.
bool macLike(std::string_view w) {
    std::size_t i = 0, pairs = 0;
    while (i < w.size()) {
        // The separator is optional before each pair but the first, and styles may mix: "02:7a-0a"
        // passes. A trailing one, as in "02:7a:", fails on the next line because no pair follows.
        if (pairs > 0 && (w[i] == ':' || w[i] == '-')) ++i;
        if (i + 2 > w.size() || !isHex(w[i]) || !isHex(w[i + 1])) return false;
        i += 2;
        ++pairs;
    }
    // One pair is not enough, or a short word such as "10" would also be searched with separators
    // removed.
    return pairs >= 2;
}

// The lower-cased texts a search word may occur in. ScanIp is listed besides deviceAddress, so a
// device is still found by its scan address when its status reports another one. Lower case is
// required here because wordMatches compares bytes.
std::vector<std::string> searchFields(const Device& d, const RecordFacts& f) {
    std::vector<std::string> fields;
    const std::string name = deviceName(f);
    for (const std::string* field : {&name, &d.App, &d.Model, &d.Id, &deviceAddress(d, f), &d.ScanIp, &f.status.firmware,
                                     &f.status.mac})
        if (!field->empty()) fields.push_back(lowerText(*field));
    return fields;
}

bool wordMatches(const std::vector<std::string>& fields, const std::string& word) {
    for (const auto& f : fields)
        if (f.find(word) != std::string::npos) return true;
    if (!macLike(word)) return false;
    const std::string bare = compact(word);
    for (const auto& f : fields)
        if (compact(f).find(bare) != std::string::npos) return true;
    return false;
}

bool exactMatch(const Device& d, const RecordFacts& f, const std::string& needle) {
    // Without this check an empty needle would equal an empty ScanIp.
    if (needle.empty()) return false;
    for (const std::string* field : {&d.Id, &deviceAddress(d, f), &d.ScanIp})
        if (lowerText(*field) == needle) return true;
    return false;
}

// Everything a comparison reads, worked out once per device.
struct Facts {
    std::size_t index;  // the record's place in the query's input
    const Device* d;
    const RecordFacts* f;
    bool online;
    std::optional<std::int64_t> offlineSince;
    std::string title;
    std::int64_t addressOrder;  // -1: not an IPv4 address (after every address)
    std::optional<std::int64_t> seen;
};

std::int64_t addressOrder(std::string_view address) {
    const std::string_view a = trim(address);
    std::int64_t value = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        std::size_t digits = 0;
        std::int64_t part = 0;
        // Up to four digits are taken so that a part such as "1234" is seen as too long and
        // refused below.
        while (i < a.size() && a[i] >= '0' && a[i] <= '9' && digits < 4) {
            part = part * 10 + (a[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || part > 255) return -1;
        value = value * 256 + part;
        ++parts;
        if (parts < 4) {
            if (i >= a.size() || a[i] != '.') return -1;
            ++i;
        }
    }
    // Anything left after the fourth part, such as a port, makes the text no address.
    return i == a.size() ? value : -1;
}

int sign(std::int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }
// False sorts before true. Callers that want true first pass the arguments swapped, as the status
// and auth columns do.
int cmpBool(bool a, bool b) { return static_cast<int>(a) - static_cast<int>(b); }

// Empty texts after every other text, whatever the direction asked for.
int byText(const std::string& a, const std::string& b) {
    if (a.empty()) return b.empty() ? 0 : 1;
    if (b.empty()) return -1;
    return compareText(a, b);
}

int byTitle(const Facts& a, const Facts& b) { return compareText(a.title, b.title); }

// Newer first; two never-seen devices are equal.
int bySeenNewest(const Facts& a, const Facts& b) {
    // Handled apart from the subtraction because an absent time has no value to read.
    if (!a.seen && !b.seen) return 0;
    if (!a.seen) return 1;
    if (!b.seen) return -1;
    return sign(*b.seen - *a.seen);
}

int byAddress(const Facts& a, const Facts& b) {
    const bool noA = a.addressOrder < 0, noB = b.addressOrder < 0;
    if (noA || noB) return cmpBool(noA, noB);
    return sign(a.addressOrder - b.addressOrder);
}

// The ascending order of each column. For Status that means online first, for Auth devices with it
// enabled first, and for LastSeen the newest first. Zero means a tie, which the stable sort leaves
// in model order.
int columnCompare(Column c, const Facts& a, const Facts& b) {
    switch (c) {
    case Column::Status: return cmpBool(b.online, a.online);
    case Column::Name: return byTitle(a, b);
    case Column::Address: return byAddress(a, b);
    case Column::Model: return byText(a.d->Model, b.d->Model);
    case Column::App: return byText(a.d->App, b.d->App);
    case Column::Gen: return sign(a.d->Gen - b.d->Gen);
    case Column::Firmware: return byText(a.f->status.firmware, b.f->status.firmware);
    case Column::Update: return byText(a.f->status.update, b.f->status.update);
    case Column::Auth: return cmpBool(b.d->AuthEnabled, a.d->AuthEnabled);
    case Column::LastSeen: return bySeenNewest(a, b);
    }
    return 0;
}

int compareFor(const Sort& s, const Facts& a, const Facts& b) {
    switch (s.kind) {
    case Sort::Kind::Model: return 0;
    case Sort::Kind::Status: {
        const int c = cmpBool(b.online, a.online);
        return c != 0 ? c : byTitle(a, b);
    }
    case Sort::Kind::UpdatedDesc: return bySeenNewest(a, b);
    case Sort::Kind::OfflineFirst: {
        if (a.online != b.online) return a.online ? 1 : -1;
        if (a.online) return byTitle(a, b);
        // The longest silent first, a device never seen before all.
        const int c = -bySeenNewest(a, b);
        return c != 0 ? c : byTitle(a, b);
    }
    case Sort::Kind::RecentlyOffline: {
        if (a.online != b.online) return a.online ? 1 : -1;
        if (a.online) return byTitle(a, b);
        // The newest outage first; one of a device never seen after all.
        const bool noA = !a.offlineSince, noB = !b.offlineSince;
        if (noA || noB) return noA == noB ? byTitle(a, b) : (noA ? 1 : -1);
        const int c = sign(*b.offlineSince - *a.offlineSince);
        return c != 0 ? c : byTitle(a, b);
    }
    case Sort::Kind::ByColumn: return s.descending ? columnCompare(s.column, b, a) : columnCompare(s.column, a, b);
    }
    return 0;
}

}  // namespace

Result<Query> parseQuery(std::optional<std::string_view> q, std::optional<std::string_view> status,
                         std::optional<std::string_view> sort) {
    Query out;
    if (q) {
        bool valid = true;
        if (characters(*q, valid) > kMaxSearchChars || !valid)
            return Error("q must be UTF-8 text of at most " + std::to_string(kMaxSearchChars) + " characters");
        out.q = std::string(*q);
    }
    if (status && !status->empty()) {
        auto it = std::find_if(kStatuses.begin(), kStatuses.end(), [&](const auto& p) { return p.first == *status; });
        if (it == kStatuses.end())
            return Error("status must be one of any, online, offline, update, restart, password, weak_signal, retired");
        out.status = it->second;
    }
    if (sort && !sort->empty()) {
        auto s = readSort(*sort);
        if (!s)
            return Error("sort must be model, name_asc, name_desc, status, updated_desc, address, offline_first, "
                         "recently_offline "
                         "or a column (status, name, address, model, app, gen, firmware, update, auth, last_seen) "
                         "with _asc or _desc");
        out.sort = *s;
    }
    return out;
}

bool matchesSearch(const Device& d, const RecordFacts& f, std::string_view search) {
    const auto words = searchWords(search);
    if (words.empty()) return true;
    const auto fields = searchFields(d, f);
    // Each word must match, but not in the same field: "kitchen 192" finds a device named Kitchen
    // at 192.168.1.5.
    return std::all_of(words.begin(), words.end(), [&](const std::string& w) { return wordMatches(fields, w); });
}

bool matchesStatus(const Device& d, const RecordFacts& f, StatusFilter status, const DecidedState& state) {
    // A retired device is out of every view but the retired one.
    if (state.retired || status == StatusFilter::Retired) return state.retired && status == StatusFilter::Retired;
    switch (status) {
    case StatusFilter::Any: return true;
    case StatusFilter::Online: return state.online;
    case StatusFilter::Offline: return !state.online;
    case StatusFilter::Retired: return false;
    case StatusFilter::Update: return !f.status.update.empty();
    case StatusFilter::Restart: return f.status.restartRequired;
    case StatusFilter::Password: return passwordNeeded(d, f);
    case StatusFilter::WeakSignal: return f.status.weakSignal;
    }
    return false;
}

std::vector<std::size_t> queryOrder(const std::vector<QueryRecord>& records, const Query& query, const StateOf& stateOf) {
    // The page's own order first: model descending, stable.
    std::vector<std::size_t> byModel(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) byModel[i] = i;
    std::stable_sort(byModel.begin(), byModel.end(), [&](std::size_t a, std::size_t b) {
        return compareText(records[b].device->Model, records[a].device->Model) < 0;
    });

    const auto words = searchWords(query.q);
    std::vector<Facts> shown;
    for (const std::size_t i : byModel) {
        const Device& d = *records[i].device;
        const RecordFacts& f = *records[i].facts;
        const DecidedState state = stateOf(d);
        if (!matchesStatus(d, f, query.status, state) || !matchesSearch(d, f, query.q)) continue;
        shown.push_back({i, &d, &f, state.online, state.offlineSince, cardTitle(d, f), addressOrder(deviceAddress(d, f)),
                         lastSeenMs(d)});
    }
    if (query.sort.kind != Sort::Kind::Model)
        std::stable_sort(shown.begin(), shown.end(),
                         [&](const Facts& a, const Facts& b) { return compareFor(query.sort, a, b) < 0; });

    std::vector<std::size_t> out;
    out.reserve(shown.size());
    // With a single word, a device whose id or address is exactly it comes first.
    if (words.size() == 1) {
        const std::string needle = lowerText(trim(query.q));
        std::vector<bool> exact(shown.size());
        for (std::size_t k = 0; k < shown.size(); ++k) exact[k] = exactMatch(*shown[k].d, *shown[k].f, needle);
        for (std::size_t k = 0; k < shown.size(); ++k)
            if (exact[k]) out.push_back(shown[k].index);
        for (std::size_t k = 0; k < shown.size(); ++k)
            if (!exact[k]) out.push_back(shown[k].index);
        return out;
    }
    for (const Facts& f : shown) out.push_back(f.index);
    return out;
}

std::vector<const Device*> applyQuery(const std::vector<Device>& devices, const Query& query, const StateOf& stateOf) {
    std::vector<RecordFacts> facts;
    facts.reserve(devices.size());
    std::vector<QueryRecord> records;
    records.reserve(devices.size());
    for (const Device& d : devices) facts.push_back(recordFactsOf(d));
    for (std::size_t i = 0; i < devices.size(); ++i) records.push_back({&devices[i], &facts[i]});
    std::vector<const Device*> out;
    for (const std::size_t i : queryOrder(records, query, stateOf)) out.push_back(&devices[i]);
    return out;
}

std::vector<const DeviceSummary*> applyQuery(const std::vector<DeviceSummary>& summaries, const Query& query,
                                             const StateOf& stateOf) {
    std::vector<QueryRecord> records;
    records.reserve(summaries.size());
    for (const DeviceSummary& s : summaries) records.push_back({&s.device, &s.facts});
    std::vector<const DeviceSummary*> out;
    for (const std::size_t i : queryOrder(records, query, stateOf)) out.push_back(&summaries[i]);
    return out;
}

}  // namespace tamrix::device_query
