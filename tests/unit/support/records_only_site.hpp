#pragma once
// The options of a site that is only its device records, for tests of what
// is made of them (pages, answers): an inventory file where none can be, no
// scan, no history.
#include "site/site.hpp"

namespace tamrix::testing {

inline Site::Options recordsOnlySite() {
    Site::Options o;
    o.inventory.filePath = "/nonexistent/db.json";
    o.scan.addresses = [] { return AddressList{}; };
    o.history = false;
    return o;
}

}  // namespace tamrix::testing
