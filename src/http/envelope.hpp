#pragma once
// The API answer envelope {"code":..,"msg":..,"data":..}: code always, equal
// to the HTTP status; msg left out when empty; data left out when absent.
// Content-Type "application/json; charset=utf-8", compact, no trailing newline.
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "common/error.hpp"
#include "http/context.hpp"
#include "json/json.hpp"

namespace tamrix::http {

using DataWriter = std::function<void(json::Writer&)>;

// 200 {"code":200,"msg":"ok"}
void returnOk(Context& c);
// 200 {"code":200,"data":...}
void returnOk(Context& c, const DataWriter& data);
// The same answer for data already encoded: kOkDataOpen + data + kOkDataClose
// is the whole body, shared as it is with every request that sends it.
inline constexpr std::string_view kOkDataOpen = "{\"code\":200,\"data\":";
inline constexpr std::string_view kOkDataClose = "}";
void returnOkEncoded(Context& c, std::shared_ptr<const std::string> body);

// What a handler passes as the error: nothing, a text, an error value, or
// some other value (all but text and error give "unknown error").
struct OtherValue {};
using ErrorArg = std::variant<std::monostate, std::string, Error, OtherValue>;
void returnError(Context& c, const ErrorArg& err, int code);

}  // namespace tamrix::http
