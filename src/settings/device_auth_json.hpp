#pragma once
// The "device_auth" section's JSON forms: stored in site.sqlite without the
// passwords, shown by the API with whether each is set, read from a PUT
// (a "password" text sets one, null removes it, leaving it out keeps it),
// and the passwords alone for the secret file.
#include <functional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "json/json.hpp"
#include "settings/settings.hpp"

namespace tamrix::settings {

json::Value deviceAuthStored(const DeviceAuth& a);
MaybeError readDeviceAuthStored(const json::Value& v, DeviceAuth& a);

void writeDeviceAuthApi(json::Writer& w, const DeviceAuth& a);

// The error's text starts with the path of the field ("device_auth.user: ...").
Result<DeviceAuth> readDeviceAuthPut(const json::Value& v, const DeviceAuth& current,
                                     const std::function<bool(std::string_view)>& knownDevice);

// The passwords as the secret file holds them, and back into the section
// (for the site and the overrides it already names).
std::string deviceAuthSecrets(const DeviceAuth& a);
MaybeError applyDeviceAuthSecrets(std::string_view text, DeviceAuth& a);

}  // namespace tamrix::settings
