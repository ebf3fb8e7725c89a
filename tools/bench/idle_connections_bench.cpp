// Figures for idle HTTP connections, printed, never asserted: opens many
// keep-alive connections that each send one request and then stay idle, and
// prints the serving process's threads, open descriptors and resident memory
// (Linux /proc) before and while they are held.
//   tamrix-idle-bench [--connections N] [--silent]
//       against a server in this process (the system's server with its
//       default settings and a one-route router)
//   tamrix-idle-bench --target 127.0.0.1:PORT --pid PID [--connections N] [--silent]
//       against a running program on a loopback address
// --silent: the connections send nothing at all (they are closed after the
// server's first-byte deadline, 30 s by default).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#ifdef __linux__
#include <sys/resource.h>
#endif

#include "http/envelope.hpp"
#include "http/server.hpp"

namespace {

using namespace tamrix;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct ProcessFigures {
    long threads = -1;
    long descriptors = -1;
    long residentKiB = -1;
};

ProcessFigures figuresOf(const std::string& pid) {
    ProcessFigures f;
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) f.threads = std::strtol(line.c_str() + 8, nullptr, 10);
        if (line.rfind("VmRSS:", 0) == 0) f.residentKiB = std::strtol(line.c_str() + 6, nullptr, 10);
    }
    std::error_code ec;
    long n = 0;
    for (std::filesystem::directory_iterator it("/proc/" + pid + "/fd", ec), end; !ec && it != end; it.increment(ec))
        ++n;
    if (!ec) f.descriptors = n;
    return f;
}

void print(const char* when, const ProcessFigures& f) {
    std::printf("  %-28s threads %4ld | open descriptors %5ld | resident %7ld KiB\n", when, f.threads, f.descriptors,
                f.residentKiB);
}

// Each descriptor of the client side counts too when the server runs here.
void raiseDescriptorLimit() {
#ifdef __linux__
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
}

struct Options {
    int connections = 1000;
    bool silent = false;
    std::string target;  // empty: a server in this process
    std::string pid = "self";
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--connections" && hasValue) {
            o.connections = std::atoi(argv[++i]);
        } else if (a == "--target" && hasValue) {
            o.target = argv[++i];
        } else if (a == "--pid" && hasValue) {
            o.pid = argv[++i];
        } else if (a == "--silent") {
            o.silent = true;
        } else {
            return false;
        }
    }
    if (o.connections <= 0 || o.connections > 100000) return false;
    return o.target.empty() == (o.pid == "self");
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: tamrix-idle-bench [--connections N] [--silent]\n"
                     "       tamrix-idle-bench --target 127.0.0.1:PORT --pid PID [--connections N] [--silent]\n");
        return 2;
    }
    raiseDescriptorLimit();

    std::unique_ptr<http::Server> server;
    std::future<Error> served;
    std::string address = o.target;
    const ProcessFigures atStart = figuresOf(o.pid);
    if (o.target.empty()) {
        auto router = std::make_shared<http::Router>();
        router->group("/api").GET("/ping", [](http::Context& c) { http::returnOk(c); });
        server = std::make_unique<http::Server>(router);
        auto listener = http::listenTcp("127.0.0.1:0");
        if (!listener) {
            std::fprintf(stderr, "listen: %s\n", listener.error().message().c_str());
            return 1;
        }
        address = http::listenerAddress(**listener);
        served = std::async(std::launch::async, [s = server.get(), l = *listener] { return s->serve(l); });
    }

    const auto colon = address.rfind(':');
    boost::system::error_code ec;
    const auto host = asio::ip::make_address(address.substr(0, colon), ec);
    if (colon == std::string::npos || ec || !host.is_loopback()) {
        // This tool only ever talks to this machine.
        std::fprintf(stderr, "target must be a loopback address with a port: %s\n", address.c_str());
        return 2;
    }
    const tcp::endpoint endpoint(host, static_cast<unsigned short>(std::atoi(address.c_str() + colon + 1)));

    const ProcessFigures before = figuresOf(o.pid);
    asio::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> held;
    held.reserve(static_cast<std::size_t>(o.connections));
    const std::string request = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const auto t0 = std::chrono::steady_clock::now();
    int answered = 0;
    for (int i = 0; i < o.connections; ++i) {
        auto s = std::make_unique<tcp::socket>(io);
        s->connect(endpoint, ec);
        if (ec) {
            std::fprintf(stderr, "connection %d: %s\n", i, ec.message().c_str());
            break;
        }
        if (!o.silent) {
            asio::write(*s, asio::buffer(request), ec);
            asio::streambuf answer;
            // The answer's head is enough: the connection then idles.
            if (!ec) asio::read_until(*s, answer, "\r\n\r\n", ec);
            if (!ec) ++answered;
        }
        held.push_back(std::move(s));
    }
    const auto t1 = std::chrono::steady_clock::now();
    // Let the server settle into its idle state.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const ProcessFigures during = figuresOf(o.pid);

    std::printf("%zu idle HTTP connections to %s (%s), opened in %.0f ms; %d answered\n", held.size(),
                o.target.empty() ? ("a server in this process at " + address).c_str() : address.c_str(),
                o.silent ? "silent, never sent a request" : "keep-alive, one request each",
                std::chrono::duration<double, std::milli>(t1 - t0).count(), answered);
    std::printf("process %s:\n", o.pid.c_str());
    print("at start", atStart);
    print("serving, no connection", before);
    print("holding the connections", during);
    if (o.target.empty())
        std::printf("  (in this process the client's %zu sockets are descriptors too: about %ld belong to the "
                    "server)\n",
                    held.size(), during.descriptors - static_cast<long>(held.size()));

    held.clear();
    if (server) {
        if (auto err = server->shutdown(std::chrono::seconds(5))) std::fprintf(stderr, "%s\n", err->message().c_str());
        served.wait();
        server.reset();
        print("after the server's end", figuresOf(o.pid));
    }
    return 0;
}
