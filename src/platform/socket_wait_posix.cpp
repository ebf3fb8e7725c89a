/*
 * Polls one descriptor once and maps the outcome to a SocketWait.
 */
#include "platform/socket_wait.hpp"

#include <poll.h>

#include <cerrno>

namespace tamrix::platform {

SocketWait waitReadable(std::uintptr_t socket, std::chrono::milliseconds timeout) {
    pollfd p{};
    p.fd = static_cast<int>(socket);
    p.events = POLLIN;
    const int rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (rc > 0) return (p.revents & POLLNVAL) ? SocketWait::failed : SocketWait::readable;
    // A wait cut short by a signal reports timedOut, possibly before the limit has passed.
    if (rc == 0 || errno == EINTR) return SocketWait::timedOut;
    return SocketWait::failed;
}

}  // namespace tamrix::platform
