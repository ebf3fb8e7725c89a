#pragma once
// One request as a handler sees it, and the answer it builds.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/shared_body.hpp"

namespace tamrix::http {

namespace bhttp = boost::beast::http;
using Request = bhttp::request<bhttp::string_body>;
using Response = bhttp::response<SharedStringBody>;

class Context {
public:
    Context(const Request& request, std::string decodedPath, std::string rawQuery, std::string clientAddress);

    const Request& request() const noexcept { return request_; }
    std::string_view method() const;
    // The decoded URL path used for matching (handlers may rewrite it).
    const std::string& path() const noexcept { return path_; }
    void setPath(std::string p) { path_ = std::move(p); }
    // The path exactly as the client sent it, before any rewrite (for the access log).
    const std::string& originalPath() const noexcept { return originalPath_; }
    const std::string& rawQuery() const noexcept { return rawQuery_; }
    const std::string& clientAddress() const noexcept { return clientAddress_; }

    // A path parameter (":id"), empty when absent.
    std::string param(std::string_view name) const;
    void setParam(std::string name, std::string value) { params_[std::move(name)] = std::move(value); }
    // The first value of a query parameter, decoded as form data ("+" is a
    // space, "%2B" a plus); nullopt when the key is absent.
    std::optional<std::string> query(std::string_view key) const;

    // Writes the whole answer; a handler writes once and then returns.
    void write(unsigned status, std::string_view contentType, std::string body);
    // The same with a shared, immutable body, sent as it is by every answer
    // that holds it.
    void writeShared(unsigned status, std::string_view contentType, std::shared_ptr<const std::string> body);
    // A long-lived answer written by `source` (http/stream.hpp).
    void stream(unsigned status, std::string_view contentType, std::shared_ptr<StreamSource> source);
    Response& response() noexcept { return response_; }
    bool written() const noexcept { return written_; }
    void markWritten() noexcept { written_ = true; }

private:
    const Request& request_;
    std::string path_;
    std::string originalPath_;
    std::string rawQuery_;
    std::string clientAddress_;
    std::map<std::string, std::string, std::less<>> params_;
    Response response_;
    bool written_ = false;
};

using Handler = std::function<void(Context&)>;

}  // namespace tamrix::http
