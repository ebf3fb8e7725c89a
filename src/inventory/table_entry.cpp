#include "inventory/table_entry.hpp"

#include <limits>
#include <utility>

#include "log/log.hpp"

namespace tamrix::inventory {
namespace {

// Where `compact` holds `text` as the value of `key` (searched from `from`):
// {at, size}, or {npos, 0} when it does not hold it as it is.
std::pair<std::size_t, std::size_t> placeIn(const std::string& compact, std::string_view key, std::string_view text,
                                            std::size_t from) {
    if (text.empty()) return {std::string::npos, 0};
    const std::size_t k = compact.find(key, from);
    if (k == std::string::npos) return {std::string::npos, 0};
    const std::size_t at = k + key.size();
    if (compact.compare(at, text.size(), text) != 0) return {std::string::npos, 0};
    return {at, text.size()};
}

}  // namespace

PackedFacts& PackedFacts::operator=(const RecordFacts& f) {
    const std::string_view texts[] = {f.status.ip, f.status.firmware, f.status.update, f.status.mac, f.setting.name, f.setting.ip};
    std::string joined;
    std::size_t size = 0;
    for (std::string_view t : texts) size += t.size();
    // Beyond what the ends can say (texts of gigabytes): left unknown, so
    // readers read the record's own texts instead.
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        *this = PackedFacts();
        return *this;
    }
    joined.reserve(size);
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        joined += texts[i];
        if (i < ends_.size()) ends_[i] = static_cast<std::uint32_t>(joined.size());
    }
    texts_ = std::move(joined);
    flags_ = kKnown | (f.status.present ? kPresent : 0) | (f.status.restartRequired ? kRestart : 0) |
             (f.status.weakSignal ? kWeak : 0);
    return *this;
}

RecordFacts PackedFacts::unpacked() const {
    auto text = [this](std::size_t i) {
        const std::size_t from = i == 0 ? 0 : ends_[i - 1];
        const std::size_t to = i < ends_.size() ? ends_[i] : texts_.size();
        return texts_.substr(from, to - from);
    };
    RecordFacts f;
    f.status.ip = text(0);
    f.status.firmware = text(1);
    f.status.update = text(2);
    f.status.mac = text(3);
    f.setting.name = text(4);
    f.setting.ip = text(5);
    f.status.present = (flags_ & kPresent) != 0;
    f.status.restartRequired = (flags_ & kRestart) != 0;
    f.status.weakSignal = (flags_ & kWeak) != 0;
    return f;
}

EncodedObject encodeObject(const json::SharedObject& o) {
    if (!o) return {};
    json::Writer w;
    w.object(o);
    MaybeError error = w.error();
    return EncodedObject::pending(w.take(), std::move(error));
}

json::SharedObject decodeObject(std::string_view text) {
    if (text.empty()) return nullptr;
    auto v = json::parse(text);
    if (!v) {  // the writer's own output always reads back
        log::error("stored device object does not read back", {{"error", v.error()}});
        return nullptr;
    }
    return json::share(std::move(*v));
}

// The facts of objects as they read back from their stored texts. An object
// with a value the writer could not store faithfully reads back otherwise
// than it was given, so then its stored text is read.
StatusFacts storedStatusFacts(const json::SharedObject& given, const EncodedObject& stored) {
    return readStatusFacts(stored.error() ? decodeObject(stored.spareText()) : given);
}

SettingFacts storedSettingFacts(const json::SharedObject& given, const EncodedObject& stored) {
    return readSettingFacts(stored.error() ? decodeObject(stored.spareText()) : given);
}

RecordFacts factsOfStoredTexts(const Entry& e) {
    return {readStatusFacts(decodeObject(e.textOf(e.status))), readSettingFacts(decodeObject(e.textOf(e.setting)))};
}


void encodeCompact(Entry& e) {
    const std::string_view status = e.textOf(e.status);
    const std::string_view setting = e.textOf(e.setting);
    json::Writer w;
    writeDevice(w, e.device, status, setting);
    // A copy at its exact size: the writer's text has room to spare.
    auto compact = std::make_shared<const std::string>(w.text());
    // The objects' texts are in the encoding as they are: each is held there
    // only. One the encoding does not hold so keeps its own copy (taken
    // before the old encoding, which may hold it, goes).
    const auto [statusAt, statusSize] = placeIn(*compact, "\"tamrix_status\":", status, 0);
    const auto [settingAt, settingSize] =
        placeIn(*compact, "\"tamrix_setting\":", setting, statusSize ? statusAt + statusSize : 0);
    auto keep = [](EncodedObject& o, std::string_view text, std::size_t at, std::size_t size) {
        constexpr std::size_t kMost = std::numeric_limits<std::uint32_t>::max();
        const bool held = size != 0 && size <= kMost && at <= kMost;
        if (held) {
            MaybeError error = o.error();
            o.spare = error ? std::make_shared<const EncodedObject::Spare>(EncodedObject::Spare{{}, std::move(error)})
                            : nullptr;
        } else if (o.size != 0) {
            // The text was in the old encoding, which goes: it gets a copy.
            o = EncodedObject::pending(std::string(text), o.error());
        }
        o.at = held ? static_cast<std::uint32_t>(at) : 0;
        o.size = held ? static_cast<std::uint32_t>(size) : 0;
    };
    keep(e.status, status, statusAt, statusSize);
    keep(e.setting, setting, settingAt, settingSize);
    e.compact = std::move(compact);
    e.compactRewrites = e.compact->find("\\ufffd") == std::string::npos;
}

Entry makeEntry(Device d) {
    Entry e;
    e.status = encodeObject(d.TamrixStatus);
    e.setting = encodeObject(d.TamrixSetting);
    e.facts = RecordFacts{storedStatusFacts(d.TamrixStatus, e.status), storedSettingFacts(d.TamrixSetting, e.setting)};
    d.TamrixStatus = nullptr;
    d.TamrixSetting = nullptr;
    e.device = std::move(d);
    encodeCompact(e);
    return e;
}

Device fullDevice(Entry e) {
    e.device.TamrixStatus = decodeObject(e.textOf(e.status));
    e.device.TamrixSetting = decodeObject(e.textOf(e.setting));
    return std::move(e.device);
}

// the load holds each record's texts only until its encoding is made.
Entry entryOf(ScannedRecord&& r) {
    Entry e;
    e.device = std::move(r.device);
    e.status = EncodedObject::pending(std::move(r.status), std::nullopt);
    e.setting = EncodedObject::pending(std::move(r.setting), std::nullopt);
    encodeCompact(e);
    return e;
}

// Writes the record; returns the first of its values that has no faithful
// JSON form, in field order, as writeDevice would have found it.
MaybeError writeEntry(json::Writer& w, const Entry& e) {
    writeDevice(w, e.device, e.textOf(e.status), e.textOf(e.setting));
    if (e.status.error()) return e.status.error();
    if (e.setting.error()) return e.setting.error();
    return w.error();
}

}  // namespace tamrix::inventory
