#pragma once
// A command for one component of a device, as the API takes it, and the
// device RPC call it becomes. Everything is checked before anything is sent:
// the component's kind and number, the method, every parameter and its range,
// and that the device's last status has the component.
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "json/json.hpp"

namespace tamrix::control {

struct ControlRequest {
    std::string component;                     // "switch:0"
    std::string method;                        // "On"
    json::Value params = json::Value::object();  // as sent (an object)
};

struct DeviceCommand {
    std::string component;  // as requested
    std::string method;     // as requested
    std::string rpcMethod;  // "Switch.Set"
    json::Value rpcParams;  // {"id": 0, "on": true}
};

// A request body larger than this is refused before it is parsed.
inline constexpr std::size_t kMaxCommandBody = 4096;

// Reads the request body: an object with "component" and "method" (texts)
// and an optional "params" (an object). The error names what is wrong.
Result<ControlRequest> parseControlRequest(std::string_view body);

// Maps the request to the device's RPC call. `status` is the device's last
// known status (null when none is known): the component must be in it.
Result<DeviceCommand> mapControlCommand(const ControlRequest& request, const json::SharedObject& status);

}  // namespace tamrix::control
