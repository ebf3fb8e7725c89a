/*
 * Turns the text of a --dev or --fleet setup into a DeviceSetup and answers, request by request,
 * which mode applies. One table of modes serves the parser, the names and the help text, so a mode
 * added there is known to all three. parseDeviceSetup takes the '+'-joined names in order: modes
 * pile up in a sequence that modeFor later indexes, while a profile, an id address or a protection
 * sets a single field.
 */
#include "device_setup.hpp"

#include "profiles.hpp"

namespace tamrix::devsim {

const std::vector<ModeInfo>& modes() {
    static const std::vector<ModeInfo> table = {
        {Mode::Normal, "normal", "a healthy device"},
        {Mode::Http401, "http-401", "HTTP 401 with a digest challenge"},
        {Mode::Http404, "http-404", "HTTP 404"},
        {Mode::RpcError, "rpc-error", "200 with a JSON-RPC error member and no result"},
        {Mode::NonJson, "non-json", "200 with an HTML page"},
        {Mode::EmptyBody, "empty", "200 with an empty body"},
        {Mode::WrongTypes, "wrong-types", "information with gen as text, other replies with id as text"},
        {Mode::Slow, "slow", "healthy replies after the slow delay (--slow-ms, default 1200)"},
        {Mode::Chunked, "chunked", "healthy replies in several chunks"},
        {Mode::Trailing, "trailing", "healthy replies followed by bytes that are not JSON"},
        {Mode::NotADevice, "not-a-device", "200 {} to every request"},
        {Mode::InfoOnly, "info-only", "information answered, status and configuration 401"},
        {Mode::Hang, "hang", "reads the request and never answers"},
        {Mode::Drop, "drop", "reads the request and closes the connection"},
        {Mode::IdFlip, "id-flip", "healthy replies, with another device id at every information reply"},
    };
    return table;
}

std::string_view modeName(Mode m) {
    for (const auto& info : modes())
        if (info.mode == m) return info.name;
    return "?";
}

// With http-404+http-404+normal, requests 0 and 1 get Http404, and request 2 and later ones get
// Normal.
Mode DeviceSetup::modeFor(std::size_t requestIndex) const {
    if (modes.empty()) return Mode::Normal;
    return requestIndex < modes.size() ? modes[requestIndex] : modes.back();
}

Result<DeviceSetup> parseDeviceSetup(std::string_view text) {
    DeviceSetup setup;
    bool profileSeen = false;
    while (true) {
        const auto plus = text.find('+');
        const std::string_view name = text.substr(0, plus);
        // Reached by an empty text, a leading or trailing '+' and a doubled one, as in
        // "slow++normal".
        if (name.empty()) return Error("empty name in device setup");
        bool known = false;
        if (name == "password" || name == "password-md5") {
            // Protection is no mode, so it takes no place in the sequence; if both password names
            // are given, the later one wins.
            setup.protection = name == "password" ? Protection::Sha256 : Protection::Md5;
            known = true;
        }
        for (const auto& info : modes()) {
            if (name == info.name) {
                setup.modes.push_back(info.mode);
                known = true;
            }
        }
        // The prefix is 6 characters long, so a bare "id-of-" without an address falls through to
        // the unknown-name error.
        if (!known && name.rfind("id-of-", 0) == 0 && name.size() > 6) {
            setup.idAddress = std::string(name.substr(6));
            known = true;
        }
        // Profiles are looked up last, so a name the table of modes holds would be taken as a
        // mode.
        if (!known && findProfile(name)) {
            if (profileSeen) return Error("two profiles in device setup: " + std::string(name));
            setup.profile = std::string(name);
            profileSeen = known = true;
        }
        if (!known) return Error("unknown profile or mode: " + std::string(name));
        if (plus == std::string_view::npos) break;
        text.remove_prefix(plus + 1);
    }
    return setup;
}

// An id without a dash is used whole. For "TamrixHT-027A0A000001" the password is
// "pw-027a0a000001".
std::string simulatedPassword(std::string_view deviceId) {
    std::string piece(deviceId.substr(deviceId.rfind('-') == std::string_view::npos ? 0 : deviceId.rfind('-') + 1));
    for (char& c : piece)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return "pw-" + piece;
}

}  // namespace tamrix::devsim
