#pragma once
// Query parameters of the history routes: whole numbers in a range, checked
// before anything runs; the error text names the parameter.
#include <cstdint>
#include <string_view>

#include "common/error.hpp"
#include "http/context.hpp"

namespace tamrix {

// The parameter's value, `fallback` when it is absent or empty.
Result<std::int64_t> wholeNumberParam(const http::Context& c, std::string_view name, std::int64_t fallback,
                                      std::int64_t min, std::int64_t max);

}  // namespace tamrix
