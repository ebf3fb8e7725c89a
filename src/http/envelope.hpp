#pragma once
// The API answer envelope {"code":..,"msg":..,"data":..}: code always, equal
// to the HTTP status; msg left out when empty; data left out when absent.
// Content-Type "application/json; charset=utf-8", compact, no trailing newline.
#include <functional>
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

// What a handler passes as the error: nothing, a text, an error value, or
// some other value (all but text and error give "unknown error").
struct OtherValue {};
using ErrorArg = std::variant<std::monostate, std::string, Error, OtherValue>;
void returnError(Context& c, const ErrorArg& err, int code);

}  // namespace tamrix::http
