#pragma once
// One HTTP POST to a device under one deadline. Kept apart from the RPC
// logic so that the HTTP library's headers stay in a single source file.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"

namespace tamrix::rpc_detail {

// A device reply body larger than this is refused: real status and
// configuration objects are tens of kilobytes.
inline constexpr std::uint64_t kMaxReplyBody = 1024 * 1024;

struct PostReply {
    unsigned status = 0;
    // Only read for status 200 when the caller asked for it.
    std::string body;
    // Set when reading the body failed part-way; body then holds what
    // arrived, which may still start with a complete JSON value. A body over
    // kMaxReplyBody sets it with std::errc::message_size.
    std::optional<Error> bodyError;
    // The WWW-Authenticate value of a 401 reply (its first), else empty.
    std::string wwwAuthenticate;
};

struct PostRequest {
    std::string_view host;  // as in the URL, without the port
    std::string_view url;   // only for error texts
    std::string_view body;
    bool readBody = false;  // read the body of a 200 reply
    std::string_view authorization;  // sent as the Authorization header unless empty
    // Used by postJson only: the attempt's end as a fixed instant.
    std::chrono::steady_clock::time_point deadline;
};

// Transport failures come back as "Post \"<url>\": <cause>", keeping the
// platform error code (std::errc::timed_out when the deadline passed).
//
// The attempt as a coroutine on the caller's executor, with one
// non-blocking socket. Its time limit counts from the moment the attempt
// starts its network work (the lookup of a host name, else the connect), so
// time spent waiting for the loop before that does not count against it.
// The request's texts must outlive the call.
boost::asio::awaitable<Result<PostReply>> postJsonAsync(const PostRequest& request,
                                                        std::chrono::steady_clock::duration limit);

// The same attempt run to its end on the calling thread, until
// request.deadline.
Result<PostReply> postJson(const PostRequest& request);

// Device sockets of the whole process open right now (attempts under way);
// for tests and benchmarks.
std::size_t openDeviceSockets();

}  // namespace tamrix::rpc_detail
