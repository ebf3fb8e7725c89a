#include "inventory/inventory.hpp"

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "inventory/file_replace.hpp"
#include "inventory/file_scan.hpp"
#include "log/log.hpp"

namespace tamrix {
namespace {

// A free-form object as the table keeps it: its compact encoding, a small
// fraction of the memory of the parsed value and the bytes that the list and
// the file are made of anyway. Copies of a record get the object decoded.
// Once in a record, the text is held by the record's compact encoding, which
// holds it byte for byte (see Entry::textOf), not a second time here: the
// common object costs two offsets. Only a rare one has a spare part.
struct EncodedObject {
    struct Spare {
        std::string text;  // before the record is encoded, and when its encoding does not hold it
        MaybeError error;  // a value without a faithful JSON form (written as null)
    };
    std::uint32_t at = 0;  // where the record's encoding holds it, when size > 0
    std::uint32_t size = 0;
    std::shared_ptr<const Spare> spare;  // shared by copies of the record, never modified

    static EncodedObject pending(std::string text, MaybeError error) {
        EncodedObject o;
        if (!text.empty() || error) o.spare = std::make_shared<const Spare>(Spare{std::move(text), std::move(error)});
        return o;
    }
    std::string_view spareText() const { return spare ? std::string_view(spare->text) : std::string_view(); }
    const MaybeError& error() const {
        static const MaybeError none;
        return spare ? spare->error : none;
    }
};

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

struct Entry {
    Device device;  // its free-form objects are always null here
    EncodedObject status;
    EncodedObject setting;
    // The record's compact encoding, as the list answer holds it: the list is
    // joined from these, so a change costs one record's encoding, not the
    // whole list's. Shared and never modified; replaced on every change.
    std::shared_ptr<const std::string> compact;
    // Whether compact is what writing a decoded copy of the record gives. Not
    // so when a text held invalid UTF-8: the encoding keeps each such byte
    // as the escape \ufffd, a decoded copy holds the character itself.
    bool compactRewrites = true;
    // What lists and the export read from the two objects, read when they
    // are written. None only for a record just loaded from the file, until
    // the load has read it (readers then read the texts themselves).
    std::optional<RecordFacts> facts;

    // An object's compact text; empty for null.
    std::string_view textOf(const EncodedObject& o) const {
        if (o.size == 0) return o.spareText();
        return std::string_view(*compact).substr(o.at, o.size);
    }
};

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

// Writes the record; returns the first of its values that has no faithful
// JSON form, in field order, as writeDevice would have found it.
MaybeError writeEntry(json::Writer& w, const Entry& e) {
    writeDevice(w, e.device, e.textOf(e.status), e.textOf(e.setting));
    if (e.status.error()) return e.status.error();
    if (e.setting.error()) return e.setting.error();
    return w.error();
}

// A buffer of many megabytes is faulted in two-megabyte pages instead of
// thousands of small ones; page faults are much of what a large load costs.
void preferLargePages([[maybe_unused]] char* data, [[maybe_unused]] std::size_t size) {
#ifdef __linux__
    constexpr std::uintptr_t kPage = 4096;
    if (size < (8u << 20)) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kPage - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // only a hint
#endif
}

Result<std::string> readWholeFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        const std::error_code code(errno, std::generic_category());
        return Error("open " + path + ": " + code.message(), code);
    }
    std::string content;
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(path, sizeError);
    if (!sizeError && size < content.max_size()) {
        content.reserve(static_cast<std::size_t>(size));
        preferLargePages(content.data(), content.capacity());
    }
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

// One record of the file, decoded as soon as the parser has read it.
struct FileRecord {
    std::string id;
    Entry entry;
    MaybeError stop;       // a time text that is not RFC 3339: the load ends before this record
    MaybeError typeError;  // the record's first field of the wrong type
};

// Reads the file's top-level object in one pass, in file order, decoding
// each member into a record as soon as its value is complete, so that no
// document larger than one record is ever built. A member named twice keeps
// its first place and its last value, as in a parsed object. Nesting deeper
// than json::kMaxDepth is refused.
class FileReader : public nlohmann::json_sax<json::Value> {
public:
    std::vector<FileRecord> records;  // in file order
    const char* topType = nullptr;    // the top-level value when it is neither an object nor null
    MaybeError error;                 // why the text is not a readable document

    bool null() override { return put(json::Value()); }
    bool boolean(bool v) override { return put(json::Value(v)); }
    bool number_integer(number_integer_t v) override { return put(json::Value(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(json::Value(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(json::Value(v)); }
    bool string(string_t& v) override { return put(json::Value(std::move(v))); }
    bool binary(binary_t&) override { return put(json::Value()); }

    bool start_object(std::size_t) override { return open(json::Value::object()); }
    bool start_array(std::size_t) override { return open(json::Value::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        if (skipping_) return true;
        if (depth_ == 1) {
            key_ = std::move(k);
            return true;
        }
        slot_ = &(*open_.back())[k];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        error = Error(e.what());
        return false;
    }

private:
    // The top-level object is depth 1; a record's own object or array opens
    // at depth 2.
    bool open(json::Value container) {
        if (depth_ + 1 > json::kMaxDepth) {
            error = Error("json: exceeded max nesting depth of " + std::to_string(json::kMaxDepth));
            return false;
        }
        if (depth_ == 0 && container.is_array()) {
            topType = "array";
            skipping_ = true;  // loads nothing, but the text must still be well formed
        } else if (depth_ > 0 && !skipping_) {
            open_.push_back(place(std::move(container)));
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (skipping_ || depth_ == 0) return true;
        open_.pop_back();
        if (depth_ == 1) finishRecord();
        return true;
    }

    bool put(json::Value v) {
        if (depth_ == 0) {
            if (!v.is_null()) topType = v.type_name();
            return true;
        }
        if (skipping_) return true;
        place(std::move(v));
        if (depth_ == 1) finishRecord();
        return true;
    }

    // Puts a value where the parser is: a record of the top-level object, a
    // member after its key, or the next element of an array.
    json::Value* place(json::Value v) {
        if (depth_ == 1) {
            record_ = std::move(v);
            return &record_;
        }
        json::Value& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        *slot_ = std::move(v);
        return slot_;
    }

    void finishRecord() {
        const auto [at, inserted] = index_.try_emplace(key_, records.size());
        if (inserted) records.emplace_back();
        FileRecord& r = records[at->second];
        r = FileRecord{};
        r.id = key_;
        json::DecodeErrors errs;
        Device device;
        r.stop = decodeDevice(std::move(record_), device, errs);
        r.typeError = errs.first();
        r.entry = makeEntry(std::move(device));
        record_ = json::Value();
    }

    int depth_ = 0;
    bool skipping_ = false;
    std::string key_;                           // the current record's name
    json::Value record_;                        // the current record's value
    std::vector<json::Value*> open_;            // containers open inside the current record
    json::Value* slot_ = nullptr;               // the member that the next value fills
    std::unordered_map<std::string, std::size_t> index_;  // record name -> place in records
};

struct DecodedFile {
    std::vector<std::pair<std::string, Entry>> entries;  // in file order
    MaybeError error;
};

// The records a load takes in: the table they become, and their ids in file
// order (a record named twice keeps its first place and its last value).
struct LoadedTable {
    std::unordered_map<std::string, Entry> records;
    std::vector<std::string> order;
    MaybeError error;

    void take(std::string id, Entry e) {
        const auto [at, inserted] = records.insert_or_assign(std::move(id), std::move(e));
        if (inserted) order.push_back(at->first);
    }
};

// A record as the quick scan read it, encoded for the table at once, so that
// the load holds each record's texts only until its encoding is made.
Entry entryOf(ScannedRecord&& r) {
    Entry e;
    e.device = std::move(r.device);
    e.status = EncodedObject::pending(std::move(r.status), std::nullopt);
    e.setting = EncodedObject::pending(std::move(r.setting), std::nullopt);
    encodeCompact(e);
    return e;
}

// Decodes the file's content the way the load keeps it: records before a
// stopping error stay, a field of the wrong type is left at its zero value.
// The text read is the mended one, as for every other reading of JSON.
DecodedFile decodeInventoryFile(std::string text) {
    DecodedFile out;
    if (auto mended = json::mendedText(text)) text = std::move(*mended);
    FileReader reader;
    bool ok = false;
    try {
        ok = json::Value::sax_parse(text.begin(), text.end(), &reader);
    } catch (const std::exception& e) {  // allocation failure and the like
        reader.error = Error(e.what());
    }
    if (!ok || reader.error) {
        out.error = reader.error ? *reader.error : Error("json: unexpected end of JSON input");
        return out;
    }
    if (reader.topType) {
        out.error = Error(std::string("json: cannot unmarshal ") + reader.topType + " into the device table");
        return out;
    }
    text = std::string();  // the records hold what they need
    MaybeError firstTypeError;
    out.entries.reserve(reader.records.size());
    for (FileRecord& r : reader.records) {
        if (r.stop) {
            out.error = std::move(r.stop);
            return out;
        }
        if (!firstTypeError && r.typeError) firstTypeError = std::move(r.typeError);
        out.entries.emplace_back(std::move(r.id), std::move(r.entry));
    }
    out.error = std::move(firstTypeError);
    return out;
}

// "db.json.unreadable-YYYYMMDD-HHMMSS" beside path (with "-2", "-3", ... when
// a file of that name is already there).
std::filesystem::path keptFileName(const std::string& path) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const std::string base = path + ".unreadable-" + stamp;
    std::filesystem::path name = base;
    std::error_code ec;
    for (int i = 2; std::filesystem::exists(std::filesystem::symlink_status(name, ec)) && i < 1000; ++i)
        name = base + "-" + std::to_string(i);
    return name;
}

// Sets a file that failed to load aside under a name of its own, so that the
// save at shutdown cannot overwrite what the user had. When that is not
// possible (say, a folder the process may not write) the file stays where it
// is and the save leaves it alone.
void keepUnreadableFile(const std::string& path, std::atomic<bool>& fileMustStay) {
    const std::filesystem::path kept = keptFileName(path);
    std::error_code ec;
    std::filesystem::rename(path, kept, ec);
    if (ec) {
        fileMustStay = true;
        log::warn("could not keep the db file that failed to load; it will not be overwritten",
                  {{"file", path}, {"error", Error(ec.message(), ec)}});
        return;
    }
    log::warn("db file that failed to load is kept", {{"file", kept.string()}});
}

}  // namespace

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
    LoadedTable loaded;
    bool scanned = false;
    if (impl_->options.quickFileScan) {
        scanned = scanInventoryFileAt(path, [&loaded](ScannedRecord&& r) {
            std::string id = std::move(r.id);
            loaded.take(std::move(id), entryOf(std::move(r)));
        });
        if (!scanned) loaded = LoadedTable{};
    }
    if (!scanned) {
        auto content = readWholeFile(path);
        if (!content) {
            log::error("failed to read db file, starting with empty db", {{"error", content.error()}});
            if (content.error().code() == std::errc::no_such_file_or_directory)
                log::info("no inventory found (a first start has none): starting with an empty one", {{"file", path}});
            else
                keepUnreadableFile(path, impl_->fileMustStay);
            return;
        }
        DecodedFile decoded = decodeInventoryFile(std::move(*content));
        for (auto& [id, entry] : decoded.entries) loaded.take(std::move(id), std::move(entry));
        loaded.error = std::move(decoded.error);
    }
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
        keepUnreadableFile(path, impl_->fileMustStay);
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
            all.push_back({e.device, e.facts ? *e.facts : RecordFacts{}, e.compactRewrites ? e.compact : nullptr});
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
        if (!e.facts) e.facts = factsOfStoredTexts(e);
        if (statusFacts) e.facts->status = std::move(*statusFacts);
        if (settingFacts) e.facts->setting = std::move(*settingFacts);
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
