#pragma once
// The quick way to read db.json: a single pass over the text in the form the
// system writes it, building no parsed values; each free-form object goes
// straight to its compact encoding.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/device.hpp"

namespace tamrix {

struct ScannedRecord {
    std::string id;      // the record's member name
    Device device;       // its free-form objects left null
    std::string status;  // compact encoding of "tamrix_status", empty for null
    std::string setting; // the same for "tamrix_setting"
};

// The records of text in file order, exactly as the full reader decodes
// them; nothing when the text is not plainly such a file: any syntax error,
// text the reader would mend (invalid UTF-8, a lone surrogate escape), a
// record member of the wrong type, an unknown or repeated member, free-form
// members out of byte order or repeated, numbers beyond the common forms,
// nesting beyond json::kMaxDepth. The full reader then decides, with its
// exact errors.
std::optional<std::vector<ScannedRecord>> scanInventoryFile(std::string_view text);
// The same for the file at path, read a piece at a time (the file's whole
// text is never held); nothing also when it cannot be opened or read.
std::optional<std::vector<ScannedRecord>> scanInventoryFileAt(const std::string& path);

// The same, handing each record to `take` as soon as it is read, so that
// no list of every record is ever held; false when the text is not plainly
// such a file (then the records taken so far are to be dropped).
using ScannedRecordSink = std::function<void(ScannedRecord&&)>;
bool scanInventoryFile(std::string_view text, const ScannedRecordSink& take);
bool scanInventoryFileAt(const std::string& path, const ScannedRecordSink& take);

}  // namespace tamrix
