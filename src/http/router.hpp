#pragma once
// Routes on the decoded path (static segments before ":param" segments), the
// pipeline access log -> fault recovery -> handler, trailing-slash redirects
// answered before the pipeline, and one handler for everything unmatched
// (there is no "method not allowed").
#include <memory>
#include <string>
#include <string_view>

#include "http/context.hpp"

namespace tamrix::http {

class Router {
public:
    class Group {
    public:
        Group(Router& router, std::string prefix) : router_(router), prefix_(std::move(prefix)) {}
        void GET(std::string_view path, Handler h);
        void POST(std::string_view path, Handler h);
        void handle(std::string_view method, std::string_view path, Handler h);

    private:
        Router& router_;
        std::string prefix_;
    };

    Router();
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    Group group(std::string prefix) { return Group(*this, std::move(prefix)); }
    void handle(std::string_view method, std::string_view path, Handler h);
    void setNoRoute(Handler h);

    // Answers one request. clientAddress is the peer's IP address text.
    // Safe to call from many connections at once once routes are registered.
    Response serve(const Request& request, const std::string& clientAddress);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tamrix::http
