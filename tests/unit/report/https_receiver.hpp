#pragma once
// An HTTPS server on 127.0.0.1 (any free port) standing in for the remote
// report endpoint: it records every request it reads and answers through a
// test-chosen responder (200 with an empty body by default).
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "test_pki.hpp"

namespace tamrix::testing {

namespace bhttp = boost::beast::http;

struct ReceivedRequest {
    std::string method;
    std::string target;
    std::string contentType;
    std::string body;
};

class HttpsReceiver {
public:
    using Responder = std::function<void(const bhttp::request<bhttp::string_body>&,
                                         bhttp::response<bhttp::string_body>&)>;

    // Serves with the given certificate and key.
    explicit HttpsReceiver(const ServerIdentity& identity, Responder respond = nullptr);
    ~HttpsReceiver();
    HttpsReceiver(const HttpsReceiver&) = delete;
    HttpsReceiver& operator=(const HttpsReceiver&) = delete;

    unsigned short port() const;
    // "https://127.0.0.1:<port><path>"
    std::string url(std::string_view path) const;
    std::vector<ReceivedRequest> requests() const;
    // TCP connections accepted so far.
    std::size_t connections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tamrix::testing
