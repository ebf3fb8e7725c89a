/*
 * Reads one whole-number query parameter: absent or empty text gives the fallback, and anything
 * else must parse completely and lie within the range.
 */
#include "api/history_params.hpp"

#include <charconv>
#include <string>

namespace tamrix {

Result<std::int64_t> wholeNumberParam(const http::Context& c, std::string_view name, std::int64_t fallback,
                                      std::int64_t min, std::int64_t max) {
    const auto text = c.query(name);
    if (!text || text->empty()) return fallback;
    std::int64_t v = 0;
    const char* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, v);
    // "12x" parses as 12 but leaves ptr before end. The sign test also refuses "-0", which would
    // otherwise pass as 0.
    if (ec != std::errc() || ptr != end || v < min || v > max || (*text)[0] == '+' || (*text)[0] == '-')
        return Error(std::string(name) + " must be a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max));
    return v;
}

}  // namespace tamrix
