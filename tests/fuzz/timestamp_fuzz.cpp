// The timestamp parser and writer: a text that parses writes back to a text
// that parses to the same instant, zone and fraction; any instant whose year
// fits is written and read back exactly.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/timestamp.hpp"
#include "fuzz_support.hpp"

using namespace tamrix;

namespace {

bool same(const Timestamp& a, const Timestamp& b) {
    return a.unixSeconds == b.unixSeconds && a.nanos == b.nanos && a.offsetSeconds == b.offsetSeconds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto t = parseRfc3339(text)) {
        const std::string written = formatRfc3339(*t);
        auto back = parseRfc3339(written);
        fuzz::require(back.ok(), "a written timestamp parses", written);
        fuzz::require(same(*back, *t), "parse -> write -> parse keeps the timestamp", written);
        fuzz::require(formatRfc3339(*back) == written, "write -> parse -> write is stable", written);
    }
    // The same bytes as a raw timestamp: any seconds, a valid fraction and
    // an offset of whole minutes within a day (the written form).
    if (size >= 16) {
        Timestamp t;
        std::uint32_t nanos = 0, offset = 0;
        std::memcpy(&t.unixSeconds, data, 8);
        std::memcpy(&nanos, data + 8, 4);
        std::memcpy(&offset, data + 12, 4);
        t.nanos = static_cast<std::int32_t>(nanos % 1000000000u);
        t.offsetSeconds = (static_cast<std::int32_t>(offset % (2 * 1440 - 1)) - 1439) * 60;
        const std::string written = formatRfc3339(t);
        if (fitsRfc3339(t)) {
            auto back = parseRfc3339(written);
            fuzz::require(back.ok(), "a timestamp that fits parses back", written);
            fuzz::require(same(*back, t), "a timestamp that fits reads back", written);
        }
    }
    return 0;
}
