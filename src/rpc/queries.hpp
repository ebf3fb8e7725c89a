#pragma once
// The three questions the system asks a device, and the device id rule.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "json/json.hpp"

namespace tamrix {

struct TamrixGetDeviceInfo {
    std::string App;               // "app"
    std::string AuthDomain;        // "auth_domain"
    bool AuthEn = false;           // "auth_en"
    bool EnhancedSecurity = false; // "enhanced_security"
    std::string FwId;              // "fw_id"
    std::int64_t Gen = 0;          // "gen"
    std::string Id;                // "id"
    std::string Mac;               // "mac"
    bool Matter = false;           // "matter"
    std::string Model;             // "model"
    std::string Name;              // "name"
    std::int64_t Slot = 0;         // "slot"
    std::string Ver;               // "ver"
    std::string Provision;         // "provision"

    std::string IDhex() const;
};

Result<TamrixGetDeviceInfo> TamrixLanRpcGetDeviceInfo(std::string_view ipOrHost);
// The device's status / configuration object (empty when the reply had no
// usable result); never a null pointer on success.
Result<json::SharedObject> TamrixLanRpcGetStatus(std::string_view ipOrHost);
Result<json::SharedObject> TamrixLanRpcGetConfig(std::string_view ipOrHost);

// Lower-cases, trims, and keeps the last dash-separated piece.
std::string ExtractHexID(std::string_view src);

// Toggle method of each switchable component kind (not used by any route).
extern const std::map<std::string, std::string, std::less<>> toggleMethods;

}  // namespace tamrix
