#include "inventory/file_load.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "common/timestamp.hpp"
#include "inventory/file_scan.hpp"
#include "log/log.hpp"

namespace tamrix::inventory {
namespace {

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
    const std::string base = path + ".unreadable-" + localFileStamp(std::time(nullptr));
    std::filesystem::path name = base;
    std::error_code ec;
    for (int i = 2; std::filesystem::exists(std::filesystem::symlink_status(name, ec)) && i < 1000; ++i)
        name = base + "-" + std::to_string(i);
    return name;
}

}  // namespace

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


Result<LoadedTable> readInventoryFile(const std::string& path, bool quickScan) {
    LoadedTable loaded;
    if (quickScan) {
        const bool whole = scanInventoryFileAt(path, [&loaded](ScannedRecord&& r) {
            std::string id = std::move(r.id);
            loaded.take(std::move(id), entryOf(std::move(r)));
        });
        if (whole) return loaded;
        loaded = LoadedTable{};
    }
    auto content = readWholeFile(path);
    if (!content) return content.error();
    DecodedFile decoded = decodeInventoryFile(std::move(*content));
    for (auto& [id, entry] : decoded.entries) loaded.take(std::move(id), std::move(entry));
    loaded.error = std::move(decoded.error);
    return loaded;
}

}  // namespace tamrix::inventory
