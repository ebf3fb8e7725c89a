#pragma once
// One HTTP POST to a device under one deadline. Kept apart from the RPC
// logic so that the HTTP library's headers stay in a single source file.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tamrix::rpc_detail {

struct PostReply {
    unsigned status = 0;
    // Only read for status 200 when the caller asked for it.
    std::string body;
    // Set when reading the body failed part-way; body then holds what
    // arrived, which may still start with a complete JSON value.
    std::optional<Error> bodyError;
};

struct PostRequest {
    std::string_view host;  // as in the URL, without the port
    std::string_view url;   // only for error texts
    std::string_view body;
    bool readBody = false;  // read the body of a 200 reply
    std::chrono::steady_clock::time_point deadline;
};

// Transport failures come back as "Post \"<url>\": <cause>", keeping the
// platform error code (std::errc::timed_out when the deadline passed).
Result<PostReply> postJson(const PostRequest& request);

}  // namespace tamrix::rpc_detail
