#pragma once
// Decides what a simulated device answers to one HTTP request, and writes
// the answer as raw HTTP/1.1 bytes (so chunking and stray bytes are exact).
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device_setup.hpp"
#include "profiles.hpp"

namespace tamrix::devsim {

struct Reply {
    enum class Kind { Respond, Hang, Drop };
    Kind kind = Kind::Respond;
    int status = 200;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool chunked = false;
    std::chrono::milliseconds delay{0};
};

struct IncomingRequest {
    std::string_view httpMethod;  // "POST"
    std::string_view target;      // "/rpc"
    std::string_view body;
};

// The JSON-RPC method named in a request body, or "-" when there is none.
std::string rpcMethodOf(std::string_view body);

// Commands change the device's state.
Reply respond(DeviceModel& device, const DeviceSetup& setup, Mode mode, const IncomingRequest& request);

std::string serialize(const Reply& reply, bool keepAlive);

}  // namespace tamrix::devsim
