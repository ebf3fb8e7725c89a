#include "http/context.hpp"

#include "http/url.hpp"

namespace tamrix::http {

Context::Context(const Request& request, std::string decodedPath, std::string rawQuery, std::string clientAddress)
    : request_(request),
      path_(decodedPath),
      originalPath_(std::move(decodedPath)),
      rawQuery_(std::move(rawQuery)),
      clientAddress_(std::move(clientAddress)) {
    // A handler that writes nothing answers 200 with an empty body.
    response_.result(bhttp::status::ok);
}

std::string_view Context::method() const { return request_.method_string(); }

std::string Context::param(std::string_view name) const {
    const auto it = params_.find(name);
    return it == params_.end() ? std::string() : it->second;
}

std::optional<std::string> Context::query(std::string_view key) const {
    return url::firstQueryValue(rawQuery_, key);
}

void Context::write(unsigned status, std::string_view contentType, std::string body) {
    response_.result(status);
    if (!contentType.empty()) response_.set(bhttp::field::content_type, contentType);
    response_.body() = std::move(body);
    written_ = true;
}

void Context::writeShared(unsigned status, std::string_view contentType, std::shared_ptr<const std::string> body) {
    response_.result(status);
    if (!contentType.empty()) response_.set(bhttp::field::content_type, contentType);
    response_.body().share(std::move(body));
    written_ = true;
}

void Context::stream(unsigned status, std::string_view contentType, std::shared_ptr<StreamSource> source) {
    response_.result(status);
    if (!contentType.empty()) response_.set(bhttp::field::content_type, contentType);
    response_.body().stream(std::move(source));
    written_ = true;
}

}  // namespace tamrix::http
