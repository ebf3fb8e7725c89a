#pragma once
// What one simulated address is: a device profile and how it behaves.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace tamrix::devsim {

// How an address answers. Everything but Normal is a fault a real network
// shows sooner or later.
enum class Mode {
    Normal,      // a healthy device
    Http401,     // authentication required
    Http404,     // no RPC endpoint
    RpcError,    // 200 with a JSON-RPC error member and no result
    NonJson,     // 200 with an HTML page
    EmptyBody,   // 200 with no body
    WrongTypes,  // information with "gen" as text; other replies with "id" as text
    Slow,        // a healthy reply, but only after the slow delay
    Chunked,     // a healthy reply in several chunks
    Trailing,    // a healthy reply followed by bytes that are not JSON
    NotADevice,  // 200 "{}" to every request
    InfoOnly,    // information answered, status and configuration 401
    Hang,        // reads the request and never answers
    Drop,        // reads the request and closes the connection
    IdFlip,      // a healthy device whose id is another at every information reply
};

struct ModeInfo {
    Mode mode;
    const char* name;
    const char* description;
};
const std::vector<ModeInfo>& modes();
std::string_view modeName(Mode m);

// A device that protects its interface: every request but the information
// query needs an answer to a digest challenge (user "admin", the password
// simulatedPassword() gives).
enum class Protection { None, Sha256, Md5 };

struct DeviceSetup {
    std::string profile = "relay2pm";
    Protection protection = Protection::None;
    // Applied to the address's successive requests; the last one then
    // stays. Empty means Normal.
    std::vector<Mode> modes;
    std::chrono::milliseconds slowDelay{1200};
    // Set only to vary one device from its profile; empty keeps the profile's.
    // idAddress: the address its id and MAC derive from instead of the one it
    // serves (a device that moved keeps its id). firmware: the version it
    // reports (in its fw_id too). name: the name its owner configured.
    std::string idAddress;
    std::string firmware;
    std::string name;

    Mode modeFor(std::size_t requestIndex) const;
};

// "PROFILE", "MODE" or both joined with '+', e.g. "dimmer", "slow",
// "dimmer+chunked", "http-404+http-404+normal" (a sequence of modes);
// "id-of-ADDR" gives the device the id of the device at ADDR (two devices
// with one id: "relay2pm+id-of-10.0.0.1").
// "password" (SHA-256) or "password-md5" protects the device.
Result<DeviceSetup> parseDeviceSetup(std::string_view text);

// The fixed user and the password of a protected simulated device whose id
// is `deviceId` (as the device reports it): "pw-" and its last dash-separated
// piece, lower case.
inline constexpr std::string_view kSimulatedUser = "admin";
std::string simulatedPassword(std::string_view deviceId);

}  // namespace tamrix::devsim
