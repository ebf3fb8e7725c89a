#pragma once
// A record as lists, the page's query and the export read it, with none of
// its free-form objects decoded.
#include <memory>
#include <string>

#include "inventory/device.hpp"
#include "inventory/record_facts.hpp"

namespace tamrix {

struct DeviceSummary {
    // Its own fields; its free-form objects null, unless json is.
    Device device;
    // What is read from the free-form objects.
    RecordFacts facts;
    // The whole record's compact encoding, objects included, byte for byte
    // what a Writer makes of a decoded copy; shared with the table, never
    // modified. Null for the rare record whose stored encoding is not that
    // (a text of it held invalid UTF-8): its objects are then in device.
    std::shared_ptr<const std::string> json;
};

}  // namespace tamrix
