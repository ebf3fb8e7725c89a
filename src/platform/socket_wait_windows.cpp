/*
 * Polls one socket once through WSAPoll and maps the outcome to a SocketWait.
 */
#include "platform/socket_wait.hpp"

#include <winsock2.h>

namespace tamrix::platform {

SocketWait waitReadable(std::uintptr_t socket, std::chrono::milliseconds timeout) {
    WSAPOLLFD p{};
    p.fd = static_cast<SOCKET>(socket);
    p.events = POLLRDNORM;
    const int rc = ::WSAPoll(&p, 1, static_cast<INT>(timeout.count()));
    // POLLHUP and POLLERR count as readable too, so the following read meets them.
    if (rc > 0) return (p.revents & POLLNVAL) ? SocketWait::failed : SocketWait::readable;
    return rc == 0 ? SocketWait::timedOut : SocketWait::failed;
}

}  // namespace tamrix::platform
