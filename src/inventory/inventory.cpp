#include "inventory/inventory.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "inventory/file_load.hpp"
#include "inventory/file_replace.hpp"
#include "inventory/table_entry.hpp"
#include "log/log.hpp"

namespace tamrix {

// How a record is kept, and how the file is read, live beside this file.
using namespace inventory;

struct Inventory::Impl {
    explicit Impl(Options o) : options(std::move(o)) {}
    const Options options;

    mutable std::shared_mutex mu;                  // guards db
    std::unordered_map<std::string, Entry> db;     // device id -> record
    std::atomic<std::uint64_t> version{1};         // raised under mu (exclusive) on every change
    // The file failed to load and could not be set aside: the save must not
    // replace the user's only copy.
    std::atomic<bool> fileMustStay{false};

    // Held by every writer from its change until its notification is out, so
    // subscribers see the changes in the order they were made.
    std::mutex publishMu;
    InventoryChanges changes;

    void publish(InventoryChange::Kind kind, std::optional<Device> before, Device after, std::uint64_t v) {
        InventoryChange change;
        change.kind = kind;
        change.before = std::move(before);
        change.after = std::move(after);
        change.version = v;
        changes.publish(change);
    }
};

Inventory::Inventory() : Inventory(Options{}) {}
Inventory::Inventory(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Inventory::~Inventory() = default;

const std::string& Inventory::filePath() const noexcept { return impl_->options.filePath; }
InventoryChanges& Inventory::changes() noexcept { return impl_->changes; }

void Inventory::DbLoad() {
    const std::string& path = impl_->options.filePath;
    impl_->fileMustStay = false;
    if (removeStaleTempFile(path))
        log::warn("removed a partly written db file left by an earlier run", {{"file", path + ".tmp"}});
    // Decoded outside the lock; the table is locked only to take the records
    // in. A file as the system writes it is taken in by the quick scan, a
    // piece at a time; anything else (and every failure to read) goes to the
    // full reader.
    auto read = inventory::readInventoryFile(path, impl_->options.quickFileScan);
    if (!read) {
        log::error("failed to read db file, starting with empty db", {{"error", read.error()}});
        if (read.error().code() == std::errc::no_such_file_or_directory)
            log::info("no inventory found (a first start has none): starting with an empty one", {{"file", path}});
        else
            inventory::keepUnreadableFile(path, impl_->fileMustStay);
        return;
    }
    inventory::LoadedTable& loaded = *read;
    {
        Impl& s = *impl_;
        std::lock_guard publishing(s.publishMu);
        // The loaded records as subscribers see them (only when there are any),
        // each decoded just before it is published and dropped right after:
        // decoding them all at once would hold every object of the site.
        // Only their ids are kept here: each record is copied from the table
        // when its turn comes, so the load never holds a second copy of all.
        if (!s.changes.hasSubscribers()) std::vector<std::string>().swap(loaded.order);
        std::uint64_t version = 0;
        {
            std::unique_lock lock(s.mu);
            if (s.db.empty()) {
                s.db.swap(loaded.records);
            } else {
                s.db.reserve(s.db.size() + loaded.records.size());
                for (auto& [id, entry] : loaded.records) s.db.insert_or_assign(id, std::move(entry));
            }
            version = s.version.fetch_add(1) + 1;
        }
        std::unordered_map<std::string, Entry>().swap(loaded.records);
        // Records the quick scan took in come without their facts. Each is
        // decoded here for the subscribers anyway, so the facts are read
        // from it and go straight to its record (writers wait for
        // publishMu, so the records are still the loaded ones). Without
        // subscribers, the first reader of the summaries reads them.
        for (std::string& id : loaded.order) {
            Entry entry;
            {
                std::shared_lock lock(s.mu);
                const auto it = s.db.find(id);
                if (it == s.db.end()) continue;
                entry = it->second;
            }
            const bool needsFacts = !entry.facts;
            Device d = fullDevice(std::move(entry));
            if (needsFacts) {
                RecordFacts facts{readStatusFacts(d.TamrixStatus), readSettingFacts(d.TamrixSetting)};
                std::unique_lock lock(s.mu);
                if (const auto it = s.db.find(id); it != s.db.end()) it->second.facts = std::move(facts);
            }
            d.Id = id;  // the table's key is what names the record
            s.publish(InventoryChange::Kind::Loaded, std::nullopt, std::move(d), version);
            std::string().swap(id);
        }
    }
    if (loaded.error) {
        log::error("failed to unmarshal db file, starting with empty db", {{"error", *loaded.error}});
        inventory::keepUnreadableFile(path, impl_->fileMustStay);
    }
}

void Inventory::DbUnload() {
    if (auto failed = DbSave()) {
        if (failed->encoding) log::error("failed to marshal db", {{"error", failed->error}});
        else log::error("failed to write db file", {{"error", failed->error}});
    }
}

// The file's text as DbSave writes it, handed to `write` a piece at a time;
// `encodeError` is set when a record has no faithful JSON form. The caller
// holds the table's lock (shared).
MaybeError Inventory::writeFileText(const ChunkWriter& write, MaybeError& encodeError) const {
    const Impl& s = *impl_;
    std::vector<const std::pair<const std::string, Entry>*> sorted;
    sorted.reserve(s.db.size());
    for (const auto& entry : s.db) sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });

    // A piece at a time; the whole text is never held here.
    constexpr std::size_t kPiece = 256 * 1024;
    json::Writer w(4);
    w.beginObject();
    for (const auto* entry : sorted) {
        w.key(entry->first);
        if (auto e = writeEntry(w, entry->second)) {
            encodeError = e;
            return e;
        }
        if (w.text().size() >= kPiece) {
            if (auto e = write(w.text())) return e;
            w.clearText();
        }
    }
    w.endObject();
    return write(w.text());
}

std::optional<Inventory::SaveFailure> Inventory::DbSave() const {
    const std::string& path = impl_->options.filePath;
    Impl& s = *impl_;
    if (s.fileMustStay)
        return SaveFailure{Error(path + " failed to load and could not be kept aside; it is left as it was"), false};
    // Shared: readers go on, writers wait until the file is written.
    std::shared_lock lock(s.mu);
    MaybeError encodeError;
    auto err = replaceFileContent(path, [&](const ChunkWriter& write) { return writeFileText(write, encodeError); });
    if (encodeError) return SaveFailure{std::move(*encodeError), true};
    if (err) return SaveFailure{std::move(*err), false};
    return std::nullopt;
}

Result<std::string> Inventory::DbFileText() const {
    std::shared_lock lock(impl_->mu);
    std::string text;
    MaybeError encodeError;
    if (auto err = writeFileText([&text](std::string_view piece) -> MaybeError {
            text.append(piece);
            return std::nullopt;
        }, encodeError))
        return std::move(*err);
    return text;
}

std::vector<Device> Inventory::DbDeviceAll() const {
    // Copied under the lock, decoded outside it.
    std::vector<Entry> copies;
    {
        Impl& s = *impl_;
        std::shared_lock lock(s.mu);
        copies.reserve(s.db.size());
        for (const auto& entry : s.db) copies.push_back(entry.second);
    }
    std::vector<Device> all;
    all.reserve(copies.size());
    for (Entry& e : copies) {
        all.push_back(fullDevice(std::move(e)));
        e = Entry{};
    }
    return all;
}

std::vector<DeviceSummary> Inventory::DbDeviceSummaries() const {
    Impl& s = *impl_;
    std::vector<DeviceSummary> all;
    // Records whose facts are not read yet (just loaded) or whose encoding is
    // not a decoded copy's: copied with their texts and read outside the lock.
    struct Unread {
        std::size_t at;  // in all
        std::string id;
        Entry entry;
    };
    std::vector<Unread> unread;
    {
        std::shared_lock lock(s.mu);
        all.reserve(s.db.size());
        for (const auto& [id, e] : s.db) {
            if (!e.facts || !e.compactRewrites) unread.push_back({all.size(), id, e});
            all.push_back({e.device, e.facts ? e.facts.unpacked() : RecordFacts{}, e.compactRewrites ? e.compact : nullptr});
        }
    }
    bool factsRead = false;
    for (const Unread& u : unread) {
        DeviceSummary& summary = all[u.at];
        if (!u.entry.facts) {
            summary.facts = factsOfStoredTexts(u.entry);
            factsRead = true;
        }
        if (!u.entry.compactRewrites) summary.device = fullDevice(u.entry);
    }
    // The facts read go to the table, each to its record unless a writer
    // changed it meanwhile, so that they are read once.
    if (factsRead) {
        std::unique_lock lock(s.mu);
        for (const Unread& u : unread) {
            if (u.entry.facts) continue;
            const auto it = s.db.find(u.id);
            if (it != s.db.end() && !it->second.facts && it->second.compact == u.entry.compact)
                it->second.facts = all[u.at].facts;
        }
    }
    return all;
}

std::vector<Device> Inventory::DbDeviceAllWithoutObjects() const {
    Impl& s = *impl_;
    std::shared_lock lock(s.mu);
    std::vector<Device> all;
    all.reserve(s.db.size());
    for (const auto& entry : s.db) all.push_back(entry.second.device);
    return all;
}

std::uint64_t Inventory::DbDeviceVersion() const { return impl_->version.load(); }

std::uint64_t Inventory::DbAppendDeviceListJson(std::string& out) const {
    // Only the records' encodings are taken under the lock; the join runs
    // outside it, so writers are never held up by a list being built.
    std::vector<std::shared_ptr<const std::string>> records;
    std::uint64_t version = 0;
    {
        const Impl& s = *impl_;
        std::shared_lock lock(s.mu);
        records.reserve(s.db.size());
        for (const auto& [id, e] : s.db) records.push_back(e.compact);
        version = s.version.load();
    }
    std::size_t total = 2 + records.size();
    for (const auto& r : records) total += r->size();
    out.reserve(out.size() + total);
    out += '[';
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i) out += ',';
        out += *records[i];
    }
    out += ']';
    return version;
}

std::shared_ptr<const std::string> Inventory::DbDeviceListRecordJson(std::string_view id) const {
    const Impl& s = *impl_;
    std::shared_lock lock(s.mu);
    const auto it = s.db.find(std::string(id));
    if (it == s.db.end()) return nullptr;
    return it->second.compact;
}

std::optional<Device> Inventory::DbDeviceFirst(std::string_view id) const {
    std::optional<Entry> copy;
    {
        Impl& s = *impl_;
        std::shared_lock lock(s.mu);
        const auto it = s.db.find(std::string(id));
        if (it == s.db.end()) return std::nullopt;
        copy = it->second;
    }
    return fullDevice(std::move(*copy));
}

MaybeError Inventory::DbDeviceUpsert(const Device& device) {
    if (device.Id.empty()) return Error("device id cannot be empty");
    Entry entry = makeEntry(device);  // encoded before the lock is taken
    Impl& s = *impl_;
    std::lock_guard publishing(s.publishMu);
    std::optional<Device> before;
    std::uint64_t version = 0;
    {
        std::unique_lock lock(s.mu);
        const auto [it, inserted] = s.db.try_emplace(device.Id);
        if (!inserted) before = it->second.device;
        it->second = std::move(entry);
        version = s.version.fetch_add(1) + 1;
    }
    s.publish(InventoryChange::Kind::Upserted, std::move(before), device, version);
    return std::nullopt;
}

MaybeError Inventory::DbDeviceUpdateStatusSetting(std::string_view id, json::SharedObject status,
                                                  json::SharedObject setting) {
    // Only an object with members replaces the stored one.
    auto hasMembers = [](const json::SharedObject& o) { return o && o->is_object() && !o->empty(); };
    std::optional<EncodedObject> newStatus;
    std::optional<EncodedObject> newSetting;
    std::optional<StatusFacts> statusFacts;
    std::optional<SettingFacts> settingFacts;
    if (hasMembers(status)) {
        newStatus = encodeObject(status);
        statusFacts = storedStatusFacts(status, *newStatus);
    }
    if (hasMembers(setting)) {
        newSetting = encodeObject(setting);
        settingFacts = storedSettingFacts(setting, *newSetting);
    }
    Impl& s = *impl_;
    std::lock_guard publishing(s.publishMu);
    std::optional<Device> before;
    Device after;
    std::uint64_t version = 0;
    {
        std::unique_lock lock(s.mu);
        const auto it = s.db.find(std::string(id));
        if (it == s.db.end()) return Error("device not found");
        Entry& e = it->second;
        before = e.device;
        e.device.UpdatedAt = Timestamp::now();
        if (newStatus) e.status = std::move(*newStatus);
        if (newSetting) e.setting = std::move(*newSetting);
        // A record loaded without subscribers that no reader has read yet:
        // the object left as it was has its facts read from its text here.
        RecordFacts facts = e.facts ? e.facts.unpacked() : factsOfStoredTexts(e);
        if (statusFacts) facts.status = std::move(*statusFacts);
        if (settingFacts) facts.setting = std::move(*settingFacts);
        e.facts = facts;
        encodeCompact(e);
        after = e.device;
        version = s.version.fetch_add(1) + 1;
    }
    if (newStatus) after.TamrixStatus = std::move(status);
    if (newSetting) after.TamrixSetting = std::move(setting);
    s.publish(InventoryChange::Kind::Refreshed, std::move(before), std::move(after), version);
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


}  // namespace tamrix
