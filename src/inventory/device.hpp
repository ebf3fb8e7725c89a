#pragma once
// The inventory record of one device: the same JSON object in the API and in
// db.json, its keys always written, in field order.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/timestamp.hpp"
#include "json/json.hpp"

namespace tamrix {

struct Device {
    std::string Id;                   // "id": normalised device id
    std::string Model;                // "model"
    std::string App;                  // "app"
    std::int64_t Gen = 0;             // "gen"
    std::string ScanIp;               // "scan_ip": address where discovery found it
    json::SharedObject TamrixStatus;  // "tamrix_status": last status object, or null
    json::SharedObject TamrixSetting; // "tamrix_setting": last configuration object, or null
    Timestamp UpdatedAt;              // "updated_at"
    Timestamp CreatedAt;              // "created_at": never set by the system itself
    std::string Provision;            // "provision"
    bool AuthEnabled = false;         // "auth_enabled"
};

void writeDevice(json::Writer& w, const Device& d);
// The same record with its two free-form objects given as their compact
// encoding (an empty text for null); d's own objects are not written.
void writeDevice(json::Writer& w, const Device& d, std::string_view statusJson, std::string_view settingJson);

// Decodes a record from a JSON value (starting from `out` as given). Null
// leaves `out` as it is; any other value that is not an object, and type
// errors of single fields, are collected in errs and decoding goes on; a
// returned error (a timestamp that is not RFC 3339) stops decoding.
MaybeError decodeDevice(json::Value v, Device& out, json::DecodeErrors& errs);

}  // namespace tamrix
