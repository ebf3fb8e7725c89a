// The fuzz build leaves the device HTTP client out (see CMakeLists.txt):
// nothing a target feeds may reach the network, and a call that tried would
// fail here instead.
#include <system_error>

#include "rpc/http_post.hpp"

namespace tamrix::rpc_detail {

Result<PostReply> postJson(const PostRequest& request) {
    return Error("Post \"" + std::string(request.url) + "\": no network in the fuzz build",
                 std::make_error_code(std::errc::operation_not_supported));
}

}  // namespace tamrix::rpc_detail
