#pragma once
// The body of PUT /api/annotations, read and bounded where it enters:
// {"ids":["<id>",...],"set":{"retired":true|false}}, sent as
// application/json. Anything else is refused with the status to answer and
// a text naming what was wrong.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tamrix {

inline constexpr std::size_t kMaxAnnotatedIds = 10'000;
// Longer than any device id: refused rather than looked up.
inline constexpr std::size_t kMaxIdBytes = 128;

struct AnnotationsChange {
    std::vector<std::string> ids;  // 1 to kMaxAnnotatedIds, each once, in the order given
    bool retired = false;
};

struct AnnotationsRefusal {
    int status;  // 400 or 415
    std::string message;
};

// `contentType`: the request's Content-Type header (empty when none).
std::variant<AnnotationsChange, AnnotationsRefusal> readAnnotationsChange(std::string_view contentType,
                                                                          std::string_view body);

}  // namespace tamrix
