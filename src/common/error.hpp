#pragma once
// Errors are plain values. A wrapping error's text is its format with the
// wrapped error's text in place of "%w"; the wrapped error stays reachable
// through cause(), and the platform error code of the innermost failure (if
// any) through code(), so callers compare codes rather than texts.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tamrix {

class Error {
public:
    Error() = default;
    explicit Error(std::string message, std::error_code code = {})
        : message_(std::move(message)), code_(code) {}

    // Builds "format" with the cause's message in place of the first "%w".
    static Error wrap(std::string_view format, Error cause) {
        std::string text(format);
        auto pos = text.find("%w");
        if (pos != std::string::npos) text.replace(pos, 2, cause.message());
        Error e(std::move(text), cause.code());
        e.cause_ = std::make_shared<const Error>(std::move(cause));
        return e;
    }

    const std::string& message() const noexcept { return message_; }
    std::error_code code() const noexcept { return code_; }
    const Error* cause() const noexcept { return cause_.get(); }

    // True when this error or any error it wraps carries `code`.
    bool is(std::error_code code) const noexcept {
        for (const Error* e = this; e; e = e->cause())
            if (e->code_ == code) return true;
        return false;
    }

private:
    std::string message_;
    std::error_code code_;
    std::shared_ptr<const Error> cause_;
};

// "error or none": std::nullopt means success.
using MaybeError = std::optional<Error>;

// A value or an error, never both.
template <class T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const noexcept { return value_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    const Error& error() const { return *error_; }

private:
    std::optional<T> value_;
    std::optional<Error> error_;
};

}  // namespace tamrix
