#pragma once
// The simulated device models: what each one answers to the information,
// status and configuration queries. A device's MAC address and id derive
// from the address it serves, so every address is a distinct device.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "device_setup.hpp"

namespace tamrix::devsim {

struct ProfileInfo {
    const char* name;         // command-line name
    const char* description;  // for --help
};
const std::vector<ProfileInfo>& profiles();
bool findProfile(std::string_view name);

class DeviceModel {
public:
    // profile must be one of profiles().
    DeviceModel(std::string_view profile, std::string_view address);
    // The setup's profile, with what the setup varies of it.
    DeviceModel(const DeviceSetup& setup, std::string_view address);

    const std::string& id() const noexcept { return id_; }
    const nlohmann::json& info() const noexcept { return info_; }
    // Live values (uptime, clock) are filled in at each call.
    nlohmann::json status() const;
    const nlohmann::json& config() const noexcept { return config_; }

    // Carries out a command (Switch.Set, Light.Set, RGBW.Set, Cover.Open,
    // Cover.Close, Cover.Stop, Cover.Calibrate): the status changes as the
    // device's would. The result, or an error member {code, message}.
    struct CommandReply {
        bool ok = true;
        nlohmann::json value;  // the result, or the error member
    };
    // False when the method is none of those above.
    static bool isCommand(std::string_view method);
    CommandReply command(std::string_view method, const nlohmann::json& params);

private:
    std::string id_;
    nlohmann::json info_;
    nlohmann::json status_;
    nlohmann::json config_;
    double uptimeAtStart_ = 0;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace tamrix::devsim
