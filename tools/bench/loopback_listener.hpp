#pragma once
// A listener on a free port of 127.0.0.1 for the benchmarks that serve in
// process; a benchmark that cannot have one ends at once with status 1.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "http/server.hpp"

namespace tamrix::bench {

struct LoopbackListener {
    std::shared_ptr<http::Listener> listener;
    std::string address;  // "127.0.0.1:<port>"
    unsigned short port = 0;
};

inline LoopbackListener listenOnLoopback() {
    auto listener = http::listenTcp("127.0.0.1:0");
    if (!listener) {
        std::fprintf(stderr, "listen: %s\n", listener.error().message().c_str());
        std::exit(1);
    }
    LoopbackListener out{*listener, http::listenerAddress(**listener)};
    out.port = static_cast<unsigned short>(std::stoi(out.address.substr(out.address.rfind(':') + 1)));
    return out;
}

}  // namespace tamrix::bench
