#pragma once
// Waiting, with a time limit, until a connected socket has something to read.
#include <chrono>
#include <cstdint>

namespace tamrix::platform {

enum class SocketWait {
    readable,  // data, end of stream or an error is waiting to be read
    timedOut,
    failed,    // the wait itself failed (the socket is gone)
};

// `socket` is the socket's native handle (a file descriptor, or a SOCKET on
// Windows).
SocketWait waitReadable(std::uintptr_t socket, std::chrono::milliseconds timeout);

}  // namespace tamrix::platform
