#pragma once
// Routes on the decoded path (static segments before ":param" segments), the
// pipeline access log -> fault recovery -> handler, trailing-slash redirects
// answered before the pipeline, and one handler for everything unmatched
// (there is no "method not allowed").
//
// A route's handler is synchronous (it answers before it returns) or
// asynchronous (it may answer later, from any thread, without holding the
// thread that called it: a handler that waits on device queries).
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/browser_guard.hpp"
#include "http/context.hpp"

namespace tamrix::http {

// An asynchronous handler writes its answer into the Context and then calls
// done() exactly once, from any thread, at once or later. A second call is
// ignored; a handler that lets go of done() without calling it answers 500.
// The Context (and the request in it) lives until done() has been called.
using AsyncHandler = std::function<void(std::shared_ptr<Context>, std::function<void()> done)>;

// Receives a request's answer, once, on the thread that completed it.
using AnswerCallback = std::function<void(Response)>;

// Whether a route changes something (the browser guard lets only the
// program's own pages use those): by its method (every method but GET, HEAD
// and OPTIONS does), or Yes for a GET route that does (starting a scan).
enum class Changes { ByMethod, Yes };

class Router {
public:
    class Group {
    public:
        Group(Router& router, std::string prefix) : router_(router), prefix_(std::move(prefix)) {}
        void GET(std::string_view path, Handler h, Changes changes = Changes::ByMethod);
        void POST(std::string_view path, Handler h);
        void handle(std::string_view method, std::string_view path, Handler h, Changes changes = Changes::ByMethod);
        void GETAsync(std::string_view path, AsyncHandler h, Changes changes = Changes::ByMethod);
        void POSTAsync(std::string_view path, AsyncHandler h);
        void handleAsync(std::string_view method, std::string_view path, AsyncHandler h,
                         Changes changes = Changes::ByMethod);

    private:
        std::string fullPath(std::string_view path) const;
        Router& router_;
        std::string prefix_;
    };

    Router();
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    Group group(std::string prefix) { return Group(*this, std::move(prefix)); }
    // Registers a route; the pattern starts with "/" and a ":name" segment
    // takes exactly one non-empty segment. A pattern that conflicts with one
    // already registered (same route twice, two names for one parameter) is a
    // programming error and throws std::invalid_argument.
    void handle(std::string_view method, std::string_view path, Handler h, Changes changes = Changes::ByMethod);
    void handleAsync(std::string_view method, std::string_view path, AsyncHandler h,
                     Changes changes = Changes::ByMethod);
    void setNoRoute(Handler h);

    // The registered routes, each its method and its pattern as registered
    // ("/api/devices/:id"), ordered by method then pattern. Read-only: lets
    // a check hold a description of the API against what is really served.
    struct Route {
        std::string method;
        std::string pattern;
        bool changing = false;  // only the program's own pages may use it
        auto operator<=>(const Route&) const = default;
    };
    std::vector<Route> routes() const;

    // The pipeline stages. The access log is always the outermost stage and
    // fault recovery sits inside it, whatever order they are installed in.
    // Install both before serving starts.
    using LineSink = std::function<void(std::string_view)>;
    // Access log on standard output, coloured when it is a terminal.
    void useAccessLog();
    void useAccessLog(LineSink sink, bool colour);
    // Catches exceptions escaping a handler: answers 500 with an empty body
    // and writes a report to standard error.
    void useRecovery();
    // Refuses requests for another host, API requests a browser marks as
    // coming from another site, and changing requests from any page but the
    // program's own, with 403 before any handler runs (see
    // http/browser_guard.hpp). Pages of any loopback origin may change things
    // only in a build made for development (TAMRIX_DEVELOPMENT_ORIGINS).
    // Without a guard only an HTTP/1.1 request without Host is refused (400).
    void useBrowserGuard();
    void useBrowserGuard(GuardRules rules);
    // The loopback server's own address ("127.0.0.1:8081"), once bound.
    void setOwnAddress(std::string hostPort);
    // The guard of a listener other computers reach: only a Host naming
    // `boundAddress` or one of `names`, and nothing a browser sent.
    void useListenerGuard(std::string boundAddress, std::vector<std::string> names);

    // The access-log line of a request the server refused before it was
    // read whole (an over-long header, say); nothing when the log is off.
    void logUnreadRequest(unsigned status, std::string_view method, std::string_view target,
                          const std::string& clientAddress) const;

    // ---- request observer -------------------------------------------------
    // Told of every answered request (those refused before they were read
    // whole included): the method, the pattern of the route that matched
    // ("/api/devices/:id"; empty when none did) and the status. Counts
    // requests for the metrics page; install before serving starts.
    using RequestObserver = std::function<void(std::string_view method, std::string_view route, unsigned status)>;
    void setRequestObserver(RequestObserver observer);

    // Answers one request: `answered` gets the answer once it is complete
    // (before serveAsync returns for a synchronous handler, later for an
    // asynchronous one), after its access-log line was written with the
    // request's real duration. clientAddress is the peer's IP address text.
    // Safe to call from many connections at once once routes are registered;
    // the router must outlive every answer still pending. A fault escaping a
    // handler without the recovery stage propagates out of serveAsync, and
    // `answered` is then never called.
    // localAddress: the address the connection reached ("10.0.0.5:9464").
    void serveAsync(Request request, const std::string& clientAddress, AnswerCallback answered,
                    std::string_view localAddress = {});

    // The same, waiting for the answer on the calling thread.
    Response serve(const Request& request, const std::string& clientAddress);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tamrix::http
