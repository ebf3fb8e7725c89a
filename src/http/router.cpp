/*
 * Matches requests against per-method trees of path segments, runs the chosen handler and hands
 * its answer to a callback. Registration grows the trees; serving only reads them, without a lock,
 * so routes and stages must be in place before requests arrive on several threads. serveAsync
 * decodes the path, finds the route, asks the guard, tries a redirect, and then moves the request
 * into a shared Exchange. From there the synchronous and asynchronous paths both end in deliver,
 * and an atomic flag in the Exchange decides which caller may complete the answer.
 */
#include "http/router.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/timestamp.hpp"
#include "http/access_log.hpp"
#include "http/browser_guard.hpp"
#include "http/envelope.hpp"
#include "http/url.hpp"
#include "log/log.hpp"

namespace tamrix::http {
namespace {

// "/api/devices/" -> {"api", "devices", ""}; "/" -> {""}.
std::vector<std::string_view> splitSegments(std::string_view path) {
    // The path must not be empty, since its first character is dropped unchecked; find and
    // routeNode test for a leading "/" first. The segments are views into the caller's text and
    // must not outlive it. Inner empty segments are kept: "/a//b" gives {"a", "", "b"}.
    std::vector<std::string_view> segs;
    path.remove_prefix(1);
    while (true) {
        const auto slash = path.find('/');
        segs.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return segs;
}

// One position in a route pattern. A node has a single parameter child, so routes that share the
// way to it must also share the parameter's name. A node that is merely a step towards longer
// patterns has neither handler.
struct Node {
    // std::less<> lets find() take a string_view, so matching a segment builds no temporary
    // string.
    std::map<std::string, std::unique_ptr<Node>, std::less<>> statics;
    std::unique_ptr<Node> param;
    std::string paramName;
    Handler handler;  // at most one of the two is set
    AsyncHandler asyncHandler;
    std::string pattern;
    bool changing = false;
    bool routed() const { return handler || asyncHandler; }
};

struct Match {
    const Node* node = nullptr;
    std::vector<std::pair<std::string, std::string>> params;
};

// Depth-first: a static segment is tried before the parameter, and a dead
// end under the static branch falls back to the parameter.
bool matchNode(const Node& node, const std::vector<std::string_view>& segs, std::size_t i, Match& m) {
    if (i == segs.size()) {
        // The path can end on a node that only leads to longer patterns. Returning false here lets
        // the callers above go on to try their parameter branch.
        if (!node.routed()) return false;
        m.node = &node;
        return true;
    }
    const std::string_view seg = segs[i];
    // With routes "/a/b/x" and "/a/:id/y", the path "/a/b/y" first enters the static "b", finds no
    // "y" there and comes back; the parameter branch then takes id = "b" and matches "y".
    if (const auto it = node.statics.find(seg); it != node.statics.end())
        if (matchNode(*it->second, segs, i + 1, m)) return true;
    // An empty segment never fills a parameter, so "/api/devices/" does not match
    // "/api/devices/:id" with an empty id.
    if (node.param && !seg.empty()) {
        m.params.emplace_back(node.paramName, std::string(seg));
        if (matchNode(*node.param, segs, i + 1, m)) return true;
        // Undoes the attempt, so that m.params holds just the parameters on the path that matched,
        // and is left as it was when nothing matches.
        m.params.pop_back();
    }
    return false;
}

// Quotes are escaped as well as the markup characters because the result goes inside a
// double-quoted href attribute.
std::string htmlEscape(std::string_view s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// The X-Forwarded-Prefix value made safe to put in front of a redirect
// target: cleaned, only letters, digits, "-" and "/", no repeated slashes,
// rooted, and without a trailing slash (so it never yields "//host" targets).
std::string forwardedPrefix(std::string_view header) {
    const std::string cleaned = url::cleanPath(header);
    if (cleaned == ".") return {};
    std::string safe;
    for (const char c : cleaned) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '/';
        if (!keep) continue;
        // Dropping a character can bring two slashes together: a cleaned "/a/%/b" would become
        // "/a//b" without this test, and becomes "/a/b" with it.
        if (c == '/' && !safe.empty() && safe.back() == '/') continue;
        safe += c;
    }
    // "app" becomes "/app", while a lone "/" is trimmed to an empty prefix by the loop below, so
    // the redirect target then starts with the slash of its own path.
    if (safe.empty() || safe.front() != '/') safe.insert(safe.begin(), '/');
    while (!safe.empty() && safe.back() == '/') safe.pop_back();
    return safe;
}

Response plainAnswer(bhttp::status status, std::string_view text) {
    Response res;
    res.result(status);
    res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::string(text);
    return res;
}

// One request on its way through the pipeline, kept alive until its answer is
// complete (an asynchronous handler holds it through its Context).
struct Exchange {
    // The context keeps a reference to the request member, so an Exchange has to stay where it was
    // built; serveAsync creates it with make_shared and passes only the pointer on.
    Exchange(Request r, std::string path, std::string rawQuery, std::string client, AnswerCallback cb)
        : request(std::move(r)),
          context(request, std::move(path), std::move(rawQuery), std::move(client)),
          answered(std::move(cb)) {}
    // Must stay declared before `context`: members are initialised in declaration order, and the
    // context is built from this member, not from the constructor's argument.
    Request request;
    Context context;  // refers to `request`
    AnswerCallback answered;
    // Taken when the Exchange is built, so the logged duration leaves out the route matching and
    // the guard check that come before it.
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::string route;  // the pattern, for fault reports
    std::atomic<bool> finished{false};

    // True for the one caller that may complete the answer.
    bool claim() { return !finished.exchange(true); }
};

}  // namespace

struct Router::Impl {
    // Each method has a tree of its own, so a known path asked for with another method is simply
    // not found and ends at the no-route handler or the 404.
    std::map<std::string, Node, std::less<>> trees;  // by method
    Handler noRoute;
    bool accessLog = false;
    LineSink accessSink;
    bool accessColour = false;
    bool recovery = false;
    GuardRules guard;
    RequestObserver observer;

    void logLine(unsigned status, std::chrono::steady_clock::duration latency, std::string_view client,
                 std::string_view method, std::string_view path, std::string_view rawQuery) const {
        if (!accessLog) return;
        AccessRecord r;
        r.finished = std::chrono::system_clock::now();
        r.latency = latency;
        r.status = status;
        r.clientAddress = client;
        r.method = method;
        r.path = path;
        r.rawQuery = rawQuery;
        accessSink(formatAccessLine(r, accessColour));
    }

    const Node* find(std::string_view method, std::string_view path, Match& m) const {
        const auto tree = trees.find(method);
        // The test for a leading slash upholds what splitSegments requires, and it also means that
        // the request target "*" never matches a route.
        if (tree == trees.end() || path.empty() || path.front() != '/') return nullptr;
        return matchNode(tree->second, splitSegments(path), 0, m) ? m.node : nullptr;
    }

    // A redirect when the path minus its trailing slash names a route of the
    // same method; nullopt otherwise.
    std::optional<Response> trailingSlashRedirect(const Request& req, std::string_view path,
                                                  std::string_view rawQuery) const {
        const std::string_view method = req.method_string();
        // The length test keeps "/" itself from being cut down to an empty path.
        if (method == "CONNECT" || path.size() < 2 || path.back() != '/') return std::nullopt;
        const std::string_view bare = path.substr(0, path.size() - 1);
        Match m;
        if (!find(method, bare, m)) return std::nullopt;

        // The path was decoded for matching and so has to be escaped again, while the query is
        // still in the form the client sent and is appended unchanged. With prefix "/app", path
        // "/api/devices/" and query "x=1" the target is "/app/api/devices?x=1".
        std::string location = forwardedPrefix(req["X-Forwarded-Prefix"]) + url::escapePath(bare);
        if (!rawQuery.empty()) location += "?" + std::string(rawQuery);
        Response res;
        // GET may become permanent; other methods must keep method and body.
        res.result(method == "GET" ? bhttp::status::moved_permanently : bhttp::status::temporary_redirect);
        res.set(bhttp::field::location, location);
        if (method == "GET" || method == "HEAD")
            res.set(bhttp::field::content_type, "text/html; charset=utf-8");
        if (method == "GET")
            res.body() = "<a href=\"" + htmlEscape(location) + "\">" +
                         std::string(bhttp::obsolete_reason(res.result())) + "</a>.\n\n";
        return res;
    }

    // Names the original path because a handler may have rewritten the current one before it
    // failed. The path is the client's text, so it goes through quoteText before it reaches the
    // log. The escape sequences switch the terminal to red and back.
    void report(const Context& c, std::string_view route, std::string_view what) const {
        const auto now = std::chrono::system_clock::now();
        std::string text = "\n\n\x1b[31m";
        text += localDateTimeText(now);
        text += " [Recovery] ";
        text += accessLogTime(now);
        text += " panic recovered:\n";
        text += what;
        text += '\n';
        // No portable stack trace: name the handler that failed instead.
        text += "in handler ";
        text += c.method();
        text += ' ';
        text += route.empty() ? std::string_view("(no route)") : route;
        text += " for path ";
        text += quoteText(c.originalPath());
        text += "\n\x1b[0m\n";
        log::raw(text);
    }

    void runWithRecovery(Context& c, const Handler& h, std::string_view route) const {
        // Without the recovery stage the exception passes through to runSync, which closes the
        // exchange and throws it on.
        if (!recovery) {
            h(c);
            return;
        }
        // Kept outside the try block because the text from e.what() belongs to the exception,
        // which is gone once the catch block ends.
        std::string what;
        try {
            h(c);
            return;
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
            what = "unknown exception";
        }
        report(c, route, what);
        // A handler that wrote its answer and then threw still has that answer sent; only an
        // unwritten one is replaced by the 500.
        if (!c.written()) answerFault(c);
    }

    static void answerFault(Context& c) {
        // Starts from a fresh response so that headers or a status the failed handler had already
        // set do not leak into the 500.
        c.response() = Response{};
        c.response().result(bhttp::status::internal_server_error);
        c.markWritten();
    }

    // Writes the access-log line and hands the answer on; the caller has
    // claimed the exchange.
    void deliver(Exchange& ex) const {
        // The log line and the observer come first because they read the status from the response,
        // which the last line moves away. It also means the line has been written before the
        // client can see the answer.
        Context& c = ex.context;
        logLine(c.response().result_int(), std::chrono::steady_clock::now() - ex.started, c.clientAddress(),
                c.method(), c.originalPath(), c.rawQuery());
        if (observer) observer(c.method(), ex.route, c.response().result_int());
        // Moved into a local so that whatever the callback captured is released when this method
        // returns, even if a handler still holds the Exchange through its Context.
        AnswerCallback answered = std::move(ex.answered);
        answered(std::move(ex.context.response()));
    }

    void runSync(const std::shared_ptr<Exchange>& ex, const Handler& h) const {
        try {
            runWithRecovery(ex->context, h, ex->route);
        } catch (...) {
            ex->finished = true;  // no recovery stage: the caller answers
            throw;
        }
        if (ex->claim()) deliver(*ex);
    }

    void runAsync(const std::shared_ptr<Exchange>& ex, const AsyncHandler& h) const;

    struct PendingAnswer;
};

// The completion an asynchronous handler holds; when the handler lets go of
// it without calling it, the request is answered 500 rather than never.
struct Router::Impl::PendingAnswer {
    PendingAnswer(std::shared_ptr<Exchange> e, const Impl* i) : ex(std::move(e)), impl(i) {}
    // Not copyable, because the destructor answers the request: a copy going away would complete
    // it while the handler was still working.
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;
    ~PendingAnswer() {
        // After a normal completion the exchange is already claimed and the destructor does
        // nothing. It goes on only when the last copy of done() has disappeared uncalled.
        if (!ex->claim()) return;
        // A destructor is noexcept by default, so an exception leaving it would end the program.
        try {
            log::error("http handler ended without answering",
                       {{"route", ex->route.empty() ? std::string("(no route)") : ex->route}});
            // An answer the handler had already written is sent as it stands; the 500 is put in
            // only when there is none.
            if (!ex->context.written()) answerFault(ex->context);
            impl->deliver(*ex);
        } catch (...) {
            // Nothing left to tell the client with.
        }
    }
    void complete() {
        if (ex->claim()) impl->deliver(*ex);
    }
    std::shared_ptr<Exchange> ex;
    const Impl* impl;
};

void Router::Impl::runAsync(const std::shared_ptr<Exchange>& ex, const AsyncHandler& h) const {
    // The aliasing constructor: this pointer leads to the Context but shares ownership of the
    // whole Exchange, so the request the Context refers to lives as long as the handler keeps it.
    std::shared_ptr<Context> context(ex, &ex->context);
    // Held here too until the handler has returned or failed, so that a
    // failure is answered as a fault, not as a dropped completion.
    auto pending = std::make_shared<PendingAnswer>(ex, this);
    // std::function needs a copyable target, hence the capture by shared_ptr. All copies of done
    // share one PendingAnswer, whose destructor runs when the last of them and `pending` are gone.
    std::function<void()> done = [pending] { pending->complete(); };
    if (!recovery) {
        try {
            h(std::move(context), std::move(done));
        } catch (...) {
            // Has to be set before the exception unwinds this method: `pending` is destroyed then,
            // and its destructor would otherwise claim the exchange and call the callback although
            // the caller sees the exception.
            ex->finished = true;  // the caller answers; a later done() is ignored
            throw;
        }
        return;
    }
    std::string what;
    try {
        h(std::move(context), std::move(done));
        return;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown exception";
    }
    report(ex->context, ex->route, what);
    // The handler may have passed done() to another thread that is completing right now. Claiming
    // before touching the response keeps this thread from replacing it while the other one
    // delivers it.
    if (!ex->claim()) return;  // it had answered before failing
    if (!ex->context.written()) answerFault(ex->context);
    deliver(*ex);
}

void Router::Group::GET(std::string_view path, Handler h, Changes changes) {
    handle("GET", path, std::move(h), changes);
}
void Router::Group::POST(std::string_view path, Handler h) { handle("POST", path, std::move(h)); }
void Router::Group::handle(std::string_view method, std::string_view path, Handler h, Changes changes) {
    router_.handle(method, fullPath(path), std::move(h), changes);
}
void Router::Group::GETAsync(std::string_view path, AsyncHandler h, Changes changes) {
    handleAsync("GET", path, std::move(h), changes);
}
void Router::Group::POSTAsync(std::string_view path, AsyncHandler h) { handleAsync("POST", path, std::move(h)); }
void Router::Group::handleAsync(std::string_view method, std::string_view path, AsyncHandler h, Changes changes) {
    router_.handleAsync(method, fullPath(path), std::move(h), changes);
}
std::string Router::Group::fullPath(std::string_view path) const {
    std::string full = prefix_;
    // Joins "/api/" and "/devices" as "/api/devices". No slash is ever added, so "/api" and
    // "devices" would give "/apidevices".
    if (!full.empty() && full.back() == '/' && !path.empty() && path.front() == '/') full.pop_back();
    full += path;
    return full;
}

Router::Router() : impl_(std::make_unique<Impl>()) {}
Router::~Router() = default;

namespace {

// The node a new route goes to; throws for the programming errors that
// Router::handle lists.
Node& routeNode(std::map<std::string, Node, std::less<>>& trees, std::string_view method, std::string_view path,
                bool hasHandler) {
    if (path.empty() || path.front() != '/') throw std::invalid_argument("route must start with '/': " + std::string(path));
    if (!hasHandler) throw std::invalid_argument("route without handler: " + std::string(path));
    // The tree for a method is created by its first route. For "/api/devices/:id" the loop walks
    // or creates the static nodes "api" and "devices", then the parameter child named "id", and
    // the route is stored there.
    Node* node = &trees[std::string(method)];
    for (const std::string_view seg : splitSegments(path)) {
        if (!seg.empty() && seg.front() == ':') {
            const std::string name(seg.substr(1));
            if (name.empty()) throw std::invalid_argument("unnamed parameter in route " + std::string(path));
            if (!node->param) {
                node->param = std::make_unique<Node>();
                node->paramName = name;
            } else if (node->paramName != name) {
                // "/a/:id" and "/a/:name/x" would need the same parameter child under two names,
                // and a match could report only one of them.
                throw std::invalid_argument("parameter :" + name + " conflicts with :" + node->paramName +
                                            " in route " + std::string(path));
            }
            node = node->param.get();
        } else if (!seg.empty() && seg.front() == '*') {
            throw std::invalid_argument("catch-all segments are not supported: " + std::string(path));
        } else {
            auto& child = node->statics[std::string(seg)];
            if (!child) child = std::make_unique<Node>();
            node = child.get();
        }
    }
    // Tests both kinds of handler, so a pattern cannot be registered once as synchronous and once
    // as asynchronous for the same method. This is what keeps at most one of the two set in a
    // node.
    if (node->routed())
        throw std::invalid_argument("route registered twice: " + std::string(method) + " " + std::string(path));
    node->pattern = path;
    node->changing = isChangingMethod(method);
    return *node;
}

}  // namespace

void Router::handle(std::string_view method, std::string_view path, Handler h, Changes changes) {
    Node& node = routeNode(impl_->trees, method, path, static_cast<bool>(h));
    node.handler = std::move(h);
    // The argument can only add to what the method implies: Changes::Yes marks a GET route as
    // changing, but ByMethod does not clear the mark on a POST route.
    node.changing = node.changing || changes == Changes::Yes;
}

void Router::handleAsync(std::string_view method, std::string_view path, AsyncHandler h, Changes changes) {
    Node& node = routeNode(impl_->trees, method, path, static_cast<bool>(h));
    node.asyncHandler = std::move(h);
    node.changing = node.changing || changes == Changes::Yes;
}

namespace {

void collectRoutes(const Node& node, const std::string& method, std::vector<Router::Route>& out) {
    if (node.routed()) out.push_back({method, node.pattern, node.changing});
    for (const auto& [segment, child] : node.statics) collectRoutes(*child, method, out);
    if (node.param) collectRoutes(*node.param, method, out);
}

}  // namespace

std::vector<Router::Route> Router::routes() const {
    std::vector<Route> out;
    for (const auto& [method, root] : impl_->trees) collectRoutes(root, method, out);
    // The walk visits nodes segment by segment, which is not the order of whole patterns: it gives
    // "/a/b" before "/a-b", since "a" sorts before "a-b", while as text "/a-b" comes first because
    // "-" sorts before "/".
    std::sort(out.begin(), out.end());
    return out;
}

void Router::setNoRoute(Handler h) { impl_->noRoute = std::move(h); }

void Router::useAccessLog() {
    const bool colour = stdoutWantsColour();
    useAccessLog([](std::string_view line) { console::writeStdout(line); }, colour);
}

void Router::useAccessLog(LineSink sink, bool colour) {
    impl_->accessLog = true;
    impl_->accessSink = std::move(sink);
    impl_->accessColour = colour;
}

void Router::useRecovery() { impl_->recovery = true; }

void Router::useBrowserGuard() {
    GuardRules rules;
    rules.kind = GuardRules::Kind::Loopback;
#ifdef TAMRIX_DEVELOPMENT_ORIGINS
    rules.anyLoopbackOriginMayChange = true;
#endif
    useBrowserGuard(std::move(rules));
}

void Router::useBrowserGuard(GuardRules rules) {
    rules.kind = GuardRules::Kind::Loopback;
    // Keeps an address stored earlier, so setOwnAddress may be called before or after this method.
    // It has to be taken over before the next line replaces the old rules.
    if (rules.ownAddress.empty()) rules.ownAddress = std::move(impl_->guard.ownAddress);
    impl_->guard = std::move(rules);
}

void Router::setOwnAddress(std::string hostPort) { impl_->guard.ownAddress = std::move(hostPort); }

// Replaces the rules as a whole; unlike useBrowserGuard, it does not carry over an own address
// that was set before.
void Router::useListenerGuard(std::string boundAddress, std::vector<std::string> names) {
    GuardRules rules;
    rules.kind = GuardRules::Kind::Listener;
    rules.listenerAddress = std::move(boundAddress);
    rules.listenerNames = std::move(names);
    impl_->guard = std::move(rules);
}

void Router::setRequestObserver(RequestObserver observer) { impl_->observer = std::move(observer); }

void Router::logUnreadRequest(unsigned status, std::string_view method, std::string_view target,
                              const std::string& clientAddress) const {
    const url::Target t = url::splitTarget(target);
    const auto path = url::decodePath(t.rawPath);
    // The request never became an Exchange, so there is no start time and the duration is given as
    // zero. A path that cannot be decoded is logged in its raw form instead of being left out.
    impl_->logLine(status, std::chrono::nanoseconds(0), clientAddress, method, path ? *path : std::string(t.rawPath),
                   t.rawQuery);
    if (impl_->observer) impl_->observer(method, {}, status);
}

void Router::serveAsync(Request request, const std::string& clientAddress, AnswerCallback answered,
                        std::string_view localAddress) {
    const url::Target target = url::splitTarget(request.target());
    auto path = url::decodePath(target.rawPath);
    // "*" is let through, as in "OPTIONS *", although no route can match it. Other paths without a
    // leading slash are answered here, before anything is matched.
    if (!path || path->empty() || (path->front() != '/' && *path != "*")) {
        answered(plainAnswer(bhttp::status::bad_request, "400 Bad Request: malformed request path"));
        return;
    }

    // A refused request goes past the routes (and their redirects) straight
    // to its answer; only the access log sees it.
    Match m;
    // Matching comes before the guard because the guard has to know whether the request changes
    // something, and a GET route can be registered as changing. When no route matches, the method
    // alone decides.
    const Node* route = impl_->find(request.method_string(), *path, m);
    const RequestFacts facts{*path, route ? route->changing : isChangingMethod(request.method_string()),
                             localAddress};
    const std::optional<Refusal> refusal = refusalOf(request, facts, impl_->guard);
    if (refusal) {
        // Forgetting the match leaves the Context without path parameters and the observer with an
        // empty route pattern.
        route = nullptr;
        m.params.clear();
    }
    // Tried only when the path itself has no route, so a pattern registered with a trailing slash
    // is served and not redirected.
    if (!route && !refusal) {
        if (auto redirect = impl_->trailingSlashRedirect(request, *path, target.rawQuery)) {
            answered(std::move(*redirect));
            return;
        }
    }

    // The query and the client address are worked out before the call below, because they read
    // from the request that is moved there and the evaluation order of function arguments is not
    // fixed. The matched parameters are strings of their own and survive the move of the path.
    const std::string rawQuery(target.rawQuery);
    std::string client = clientAddressOf(request["X-Forwarded-For"], request["X-Real-IP"], clientAddress);
    auto ex = std::make_shared<Exchange>(std::move(request), std::move(*path), rawQuery, std::move(client),
                                         std::move(answered));
    Context& c = ex->context;
    for (auto& [name, value] : m.params) c.setParam(std::move(name), std::move(value));

    // A 403 goes out in the JSON envelope of the API, and any other refusal as plain text.
    if (refusal && refusal->status == 403) {
        returnError(c, refusal->message, 403);
    } else if (refusal) {
        c.write(refusal->status, "text/plain; charset=utf-8", refusal->message);
    } else if (route) {
        ex->route = route->pattern;
        if (route->asyncHandler) {
            // The handler may still be at work on another thread when this returns, so nothing
            // here may touch the Context afterwards.
            impl_->runAsync(ex, route->asyncHandler);
            return;
        }
        impl_->runSync(ex, route->handler);
        return;
    } else if (impl_->noRoute) {
        // The no-route handler runs through the same stages as a route, so recovery and the access
        // log cover it; ex->route stays empty.
        impl_->runSync(ex, impl_->noRoute);
        return;
    } else {
        c.write(404, "text/plain; charset=utf-8", "404 page not found");
    }
    // Reached by refusals and the built-in 404, which were written directly; runSync and runAsync
    // see to the delivery themselves.
    if (ex->claim()) impl_->deliver(*ex);
}

Response Router::serve(const Request& request, const std::string& clientAddress) {
    // The callback refers to this local promise, which works because the method does not return
    // normally before the answer has arrived. It must not be called on a thread that an
    // asynchronous handler needs in order to finish, or the wait would never end.
    std::promise<Response> answer;
    auto answered = answer.get_future();
    serveAsync(request, clientAddress, [&answer](Response res) { answer.set_value(std::move(res)); });
    return answered.get();
}

}  // namespace tamrix::http
