#pragma once
// The settings object's JSON forms: the API's (secrets left out, whether one
// is set said instead), the file's (with the secrets), and the reading of a
// PUT body, which checks every field and names the first one that is wrong.
#include <functional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "json/json.hpp"
#include "settings/settings.hpp"

namespace tamrix::settings {

// What the API adds to each channel beside its settings.
struct ChannelStatus {
    std::optional<Millis> lastDeliveryAt;
    int lastDeliveryStatus = 0;
    std::optional<Millis> lastErrorAt;
    std::string lastError;
};

struct ApiView {
    // The name shown when site.name is empty.
    std::string defaultSiteName;
    std::function<ChannelStatus(std::string_view channelId)> status;
};

void writeApi(json::Writer& w, const Settings& s, const ApiView& view);

// One section's stored text (with secrets), by section name; the stored
// sections are the top-level members of the object.
struct StoredSection {
    std::string_view name;
    std::function<json::Value(const Settings&)> write;
    std::function<MaybeError(const json::Value&, Settings&)> read;
};
const std::vector<StoredSection>& storedSections();

struct PutContext {
    // The stored settings: secrets omitted from a channel are kept from here.
    const Settings& current;
    // Whether a device id is one of the site's.
    std::function<bool(std::string_view)> knownDevice;
    // Gives the id of a channel the PUT adds without one.
    std::function<std::string()> newChannelId;
};

// Reads a PUT body into new settings (version as sent; the caller checks it).
// The error's text starts with the path of the field it is about.
Result<Settings> readPut(const json::Value& body, const PutContext& context);

// "1.5 s" style texts are not wanted here: the RFC 3339 text of a UTC time.
std::string formatTime(Millis ms);
Result<Millis> parseTime(std::string_view text);

}  // namespace tamrix::settings
