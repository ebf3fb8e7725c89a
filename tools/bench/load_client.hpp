#pragma once
// The load of the benchmarks that serve in process: keep-alive clients on
// 127.0.0.1, each sending one GET at a time and timing every answer, and the
// percentiles of those times.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace tamrix::bench {

using Clock = std::chrono::steady_clock;

struct Load {
    std::vector<double> latenciesMs;
    std::size_t bodyBytes = 0;  // of the last answer
    long failures = 0;
};

// The p-th percentile (0..1) of `ms`, which it sorts.
inline double percentile(std::vector<double>& ms, double p) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[static_cast<std::size_t>(p * static_cast<double>(ms.size() - 1))];
}

// One keep-alive client sending GET `target` until the deadline or `stop`;
// with `gzip` it asks for gzip answers.
inline void keepAliveClient(unsigned short port, const char* target, Clock::time_point deadline,
                            const std::atomic<bool>& stop, Load& out, bool gzip = false) {
    namespace asio = boost::asio;
    namespace bhttp = boost::beast::http;
    try {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        socket.set_option(asio::ip::tcp::no_delay(true));
        boost::beast::flat_buffer buffer;
        bhttp::request<bhttp::string_body> req{bhttp::verb::get, target, 11};
        req.set(bhttp::field::host, "127.0.0.1");
        if (gzip) req.set(bhttp::field::accept_encoding, "gzip");
        while (Clock::now() < deadline && !stop) {
            const auto t0 = Clock::now();
            bhttp::write(socket, req);
            bhttp::response_parser<bhttp::string_body> parser;
            parser.body_limit(256 * 1024 * 1024);
            bhttp::read(socket, buffer, parser);
            out.latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            out.bodyBytes = parser.get().body().size();
            if (parser.get().result_int() != 200) ++out.failures;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "client: %s\n", e.what());
        ++out.failures;
    }
}

}  // namespace tamrix::bench
