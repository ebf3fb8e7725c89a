#pragma once
// A record as lists, the page's query and the export read it, with none of
// its free-form objects decoded.
#include <memory>
#include <string>

#include "inventory/device.hpp"
#include "inventory/record_facts.hpp"

namespace tamrix {

struct DeviceSummary {
    Device device;       // its own fields; its free-form objects left null
    RecordFacts facts;   // what is read from those objects
    // The whole record's compact encoding (objects included), as the list
    // answer holds it; shared with the table, never modified.
    std::shared_ptr<const std::string> json;
};

}  // namespace tamrix
