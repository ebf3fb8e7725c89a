#include "metrics/site_metrics.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/gzip.hpp"

#include "history/event.hpp"
#include "metrics/device_metrics.hpp"
#include "metrics/program_metrics.hpp"
#include "platform/process_figures.hpp"

namespace tamrix::metrics {

SiteMetrics::SiteMetrics(Inventory& inventory, const history::History* history, const lanTamrixScanner& scanner,
                         const DeviceRefresher& refresher)
    : inventory_(inventory), history_(history), scanner_(scanner), refresher_(refresher) {
    subscription_ = inventory.changes().subscribe([this](const InventoryChange& change) { noteChange(change); });
}

namespace {

// Records held from changes between two scrapes: a refresh run changes a
// few hundred; beyond that (nobody scrapes) only their ids are kept and the
// records are read from the table.
constexpr std::size_t kMostRecordsHeld = 256;

}  // namespace

void SiteMetrics::noteChange(const InventoryChange& change) {
    std::lock_guard lock(changedMu_);
    // A load makes the next build encode every record from the table: no
    // entry per loaded record is kept for that (a whole site's worth).
    if (change.kind == InventoryChange::Kind::Loaded) {
        added_ = true;
        if (!everyRecord_) {
            everyRecord_ = true;
            ChangedRecords().swap(changed_);
            recordsHeld_ = 0;
        }
        return;
    }
    if (!change.before) added_ = true;
    auto [it, fresh] = changed_.try_emplace(change.after.Id);
    std::optional<Device>& held = it->second;
    if (!fresh && !held) return;  // read from the table at the build
    // A refresh's null object is one it left as it was: known only from an
    // earlier change held here.
    Device record = change.after;
    const bool whole = change.kind != InventoryChange::Kind::Refreshed;
    if (!whole && !record.TamrixStatus && held) record.TamrixStatus = held->TamrixStatus;
    if (!whole && !record.TamrixSetting && held) record.TamrixSetting = held->TamrixSetting;
    const bool known = whole || (record.TamrixStatus && record.TamrixSetting);
    if (known && (held || recordsHeld_ < kMostRecordsHeld)) {
        if (!held) ++recordsHeld_;
        held = std::move(record);
    } else if (held) {
        held.reset();
        --recordsHeld_;
    }
}

void SiteMetrics::encodeLocked(KeptDevice& kept, const Device& record, Timestamp now) {
    kept.samples = DeviceSamples(factsOf(record, kept.state ? &*kept.state : nullptr, now));
    kept.encoding = ++encodings_;
    kept.updatedMs = record.UpdatedAt.isZero() ? 0 : history::toMillis(record.UpdatedAt);
    kept.hasStatus = static_cast<bool>(record.TamrixStatus);
    kept.hasSetting = static_cast<bool>(record.TamrixSetting);
}

bool SiteMetrics::stateChangesLines(const KeptDevice& kept, const history::DeviceState& s) {
    if (!kept.state) return true;
    const history::DeviceState& old = *kept.state;
    if (s.online != old.online || s.retired != old.retired) return true;
    if (!kept.hasStatus &&
        (s.statusKnown != old.statusKnown || s.firmware != old.firmware || s.updateVersion != old.updateVersion))
        return true;
    if (!kept.hasSetting && (s.settingKnown != old.settingKnown || s.name != old.name)) return true;
    // The history's last answer shows only when later than the record's.
    const auto shown = [&](history::Millis lastSeen) { return lastSeen > kept.updatedMs + 1 ? lastSeen : 0; };
    return shown(s.lastSeen) != shown(old.lastSeen);
}

bool SiteMetrics::updateChangedLocked(const ChangedRecords& changed,
                                      const std::vector<history::DeviceState>* states, Timestamp now) {
    std::unordered_map<std::string_view, const history::DeviceState*> newStates;
    if (states)
        for (const history::DeviceState& s : *states) newStates.emplace(s.id, &s);
    std::unordered_set<std::string_view> ids;
    for (const auto& [id, record] : changed) ids.insert(id);
    // A state that changes none of a device's lines (the last answer the
    // record already shows, at every refresh) is only kept.
    for (const auto& [id, state] : newStates) {
        if (changed.contains(std::string(id))) continue;
        const auto it = kept_.find(std::string(id));
        if (it == kept_.end() || it->second.seenInBuild != builds_) return false;
        if (stateChangesLines(it->second, *state)) ids.insert(id);
    }
    struct Update {
        KeptDevice* kept;
        Device record;
        const history::DeviceState* state;  // null: the one kept stays
    };
    std::vector<Update> updates;
    updates.reserve(ids.size());
    // Nothing changes until every device is found (else the full walk does it all).
    for (const std::string_view id : ids) {
        const auto it = kept_.find(std::string(id));
        if (it == kept_.end() || it->second.seenInBuild != builds_) return false;
        // The record as the change left it saves reading (and decoding) it.
        const auto held = changed.find(it->first);
        std::optional<Device> whole =
            held != changed.end() && held->second ? held->second : inventory_.DbDeviceFirst(id);
        if (!whole) return false;
        const auto s = newStates.find(id);
        updates.push_back({&it->second, std::move(*whole), s == newStates.end() ? nullptr : s->second});
    }
    for (const auto& [id, state] : newStates) {
        if (ids.contains(id)) continue;
        kept_.find(std::string(id))->second.state = *state;
    }
    for (auto& [kept, record, state] : updates) {
        if (state) kept->state = *state;
        const history::DeviceState* known = kept->state ? &*kept->state : nullptr;
        encodeLocked(*kept, record, now);
        if (!known && kept->samples.online()) {
            if (const auto offlineAt = offlineAtMillis(record))
                validUntilMs_ = validUntilMs_ ? std::min(*validUntilMs_, *offlineAt) : *offlineAt;
        }
    }
    ++builds_;
    for (KeptDevice* k : order_) k->seenInBuild = builds_;
    joinLocked();
    return true;
}

void SiteMetrics::joinLocked() {
    std::vector<const DeviceSamples*> samples;
    samples.reserve(order_.size());
    std::size_t bytes = 0;
    for (const KeptDevice* k : order_) {
        samples.push_back(&k->samples);
        for (std::size_t i = 0; i < kDeviceFamilyCount; ++i) bytes += k->samples.family(i).size();
    }
    auto body = std::make_shared<std::string>();
    body->reserve(bytes + 8192);
    writeDeviceMetrics(*body, samples);
    devices_ = std::move(body);
}

std::shared_ptr<const std::string> SiteMetrics::devicePart() {
    std::lock_guard lock(mu_);
    return devicePartLocked();
}

std::shared_ptr<const std::string> SiteMetrics::devicePartLocked() {
    const Timestamp now = Timestamp::now();
    const history::Millis nowMs = history::toMillis(now);
    // Taken before the table is read: a change published from here on is
    // seen by the next build.
    ChangedRecords changed;
    bool recordAdded = false;
    bool everyRecord = false;
    {
        std::lock_guard changedLock(changedMu_);
        changed.swap(changed_);
        recordsHeld_ = 0;
        recordAdded = std::exchange(added_, false);
        everyRecord = std::exchange(everyRecord_, false);
    }
    const std::uint64_t inventoryVersion = inventory_.DbDeviceVersion();
    const std::uint64_t historyVersion = history_ ? history_->statesVersion() : 0;
    const bool inTime = devices_ && (!validUntilMs_ || nowMs < *validUntilMs_);
    if (inTime && !everyRecord && changed.empty() && inventoryVersion == inventoryVersion_ && historyVersion == historyVersion_)
        return devices_;
    // During a refresh run a few records (and their history states) change
    // between scrapes: only their lines are encoded again, without walking
    // the whole table.
    if (inTime && !recordAdded) {
        std::optional<history::History::StateChanges> stateChanges;
        if (historyVersion != historyVersion_) stateChanges = history_->statesChangedSince(historyVersion_);
        if ((historyVersion == historyVersion_ || stateChanges) &&
            updateChangedLocked(changed, stateChanges ? &stateChanges->states : nullptr, now)) {
            inventoryVersion_ = inventoryVersion;
            if (stateChanges) historyVersion_ = stateChanges->version;
            return devices_;
        }
    }

    // The records' own fields only, in the table's order: the page lists the
    // devices in that order, and only the devices whose lines are out of
    // date are read whole.
    const std::vector<Device> records = inventory_.DbDeviceAllWithoutObjects();
    const auto states = history_ ? history_->states() : std::map<std::string, history::DeviceState, std::less<>>{};
    const std::uint64_t build = ++builds_;
    std::optional<std::int64_t> validUntil;
    order_.clear();
    order_.reserve(records.size());
    for (const Device& record : records) {
        const auto state = states.find(record.Id);
        const history::DeviceState* known = state == states.end() ? nullptr : &state->second;
        const bool online = onlineOf(record, known, now);
        // A device judged by the 150 s rule changes state with time alone.
        if (!known && online) {
            const auto offlineAt = offlineAtMillis(record);
            if (offlineAt) validUntil = validUntil ? std::min(*validUntil, *offlineAt) : *offlineAt;
        }

        auto [it, added] = kept_.try_emplace(record.Id);
        KeptDevice& kept = it->second;
        const bool stateSame = known ? kept.state && *kept.state == *known : !kept.state;
        if (added || everyRecord || changed.contains(record.Id) || !stateSame || kept.samples.online() != online) {
            const std::optional<Device> whole = inventory_.DbDeviceFirst(record.Id);
            if (!whole) {  // gone since the walk
                kept_.erase(it);
                continue;
            }
            kept.state = known ? std::optional(*known) : std::nullopt;
            encodeLocked(kept, *whole, now);
        }
        kept.seenInBuild = build;
        order_.push_back(&kept);
    }
    // Records are never removed from the table today; if one were, its lines go too.
    if (kept_.size() > records.size()) std::erase_if(kept_, [build](const auto& e) { return e.second.seenInBuild != build; });

    joinLocked();
    inventoryVersion_ = inventoryVersion;
    historyVersion_ = historyVersion;
    validUntilMs_ = validUntil;
    return devices_;
}

namespace {

// Devices per compressed block: small enough that a change recompresses
// little, large enough that each block still compresses well.
constexpr std::size_t kGzipBlockDevices = 64;

}  // namespace

std::shared_ptr<const gzip::DeflatePart> SiteMetrics::gzipDevicePartLocked() {
    if (gzipDevices_ && gzipBuild_ == builds_) return gzipDevices_;
    std::vector<const DeviceSamples*> samples;
    samples.reserve(order_.size());
    for (const KeptDevice* k : order_) samples.push_back(&k->samples);

    const std::size_t blocks = (order_.size() + kGzipBlockDevices - 1) / kGzipBlockDevices;
    gzipBlocks_.resize(blocks);
    std::string text;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t first = b * kGzipBlockDevices;
        const std::size_t last = std::min(first + kGzipBlockDevices, order_.size());
        std::vector<std::uint64_t> encodings;
        encodings.reserve(last - first);
        for (std::size_t d = first; d < last; ++d) encodings.push_back(order_[d]->encoding);
        GzipBlock& block = gzipBlocks_[b];
        if (block.encodings == encodings) continue;
        for (std::size_t i = 0; i < kDeviceFamilyCount; ++i) {
            text.clear();
            for (std::size_t d = first; d < last; ++d) text += order_[d]->samples.family(i);
            block.families[i] = deflater_.part(text);
        }
        block.encodings = std::move(encodings);
    }

    // In writeDeviceMetrics' order: the counts, then each family shown, its
    // head and its blocks.
    text.clear();
    writeDeviceCounts(text, samples);
    const gzip::DeflatePart counts = deflater_.part(text);
    std::vector<const gzip::DeflatePart*> parts{&counts};
    for (std::size_t i = 0; i < kDeviceFamilyCount; ++i) {
        if (!deviceFamilyShown(i, samples)) continue;
        if (gzipFamilyHeads_[i].length == 0) {
            text.clear();
            writeDeviceFamilyHead(text, i);
            gzipFamilyHeads_[i] = deflater_.part(text);
        }
        parts.push_back(&gzipFamilyHeads_[i]);
        for (const GzipBlock& block : gzipBlocks_) parts.push_back(&block.families[i]);
    }
    gzipDevices_ = std::make_shared<const gzip::DeflatePart>(gzip::concat(parts));
    gzipBuild_ = builds_;
    return gzipDevices_;
}

std::string SiteMetrics::gzipPage() {
    std::shared_ptr<const gzip::DeflatePart> devices;
    {
        std::lock_guard lock(mu_);
        (void)devicePartLocked();
        devices = gzipDevicePartLocked();
    }
    std::string program;
    writeProgramMetrics(program, scanner_, refresher_, requests_, platform::readProcessFigures());
    gzip::Deflater deflater;
    const gzip::DeflatePart programPart = deflater.part(program);
    const gzip::DeflatePart* parts[] = {devices.get(), &programPart};
    return gzip::join(parts);
}

std::string SiteMetrics::page() {
    const auto devices = devicePart();
    std::string out;
    out.reserve(devices->size() + 4096);
    out += *devices;
    writeProgramMetrics(out, scanner_, refresher_, requests_, platform::readProcessFigures());
    return out;
}

}  // namespace tamrix::metrics
