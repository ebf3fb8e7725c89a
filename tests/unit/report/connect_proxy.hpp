#pragma once
// A forward proxy on 127.0.0.1 that answers CONNECT and tunnels the bytes to
// the requested port on 127.0.0.1 (never anywhere else), recording the
// CONNECT targets it was asked for.
#include <memory>
#include <string>
#include <vector>

namespace tamrix::testing {

class ConnectProxy {
public:
    ConnectProxy();
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    // "http://127.0.0.1:<port>"
    std::string url() const;
    // The targets of the CONNECT requests seen, e.g. "[::ffff:127.0.0.1]:4433".
    std::vector<std::string> targets() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tamrix::testing
