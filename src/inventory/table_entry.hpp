#pragma once
// A record as the inventory's table keeps it: its own fields, its compact
// encoding (what the list answer and the file are made of), the places of its
// two free-form objects in that encoding, and the facts read from them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "inventory/device.hpp"
#include "inventory/file_scan.hpp"
#include "inventory/record_facts.hpp"
#include "json/json.hpp"

namespace tamrix::inventory {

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

// A record's facts as the table keeps them: their six texts one after
// another in one string and their flags in a byte (about 120 bytes a record
// instead of 200). None until they are read.
class PackedFacts {
public:
    PackedFacts() = default;
    PackedFacts& operator=(const RecordFacts& f);
    explicit operator bool() const noexcept { return (flags_ & kKnown) != 0; }
    RecordFacts unpacked() const;

private:
    static constexpr std::uint8_t kKnown = 1, kPresent = 2, kRestart = 4, kWeak = 8;
    std::string texts_;
    std::array<std::uint32_t, 5> ends_{};  // where each text but the last ends in texts_
    std::uint8_t flags_ = 0;
};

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
    PackedFacts facts;

    // An object's compact text; empty for null.
    std::string_view textOf(const EncodedObject& o) const {
        if (o.size == 0) return o.spareText();
        return std::string_view(*compact).substr(o.at, o.size);
    }
};

EncodedObject encodeObject(const json::SharedObject& o);
json::SharedObject decodeObject(std::string_view text);

// The facts of objects as they read back from their stored texts.
StatusFacts storedStatusFacts(const json::SharedObject& given, const EncodedObject& stored);
SettingFacts storedSettingFacts(const json::SharedObject& given, const EncodedObject& stored);
RecordFacts factsOfStoredTexts(const Entry& e);

// Makes e's compact encoding from its fields and its objects' texts, and
// places the texts in it.
void encodeCompact(Entry& e);
// A record given whole (its objects decoded), as the table keeps it.
Entry makeEntry(Device d);
// A record as the quick scan read it, encoded for the table at once, so that
// the load holds each record's texts only until its encoding is made.
Entry entryOf(ScannedRecord&& r);
// The record with its objects decoded again.
Device fullDevice(Entry e);
// Writes the record; returns the first of its values that has no faithful
// JSON form, in field order, as writeDevice would have found it.
MaybeError writeEntry(json::Writer& w, const Entry& e);

}  // namespace tamrix::inventory
