// The JSON reader: any text is read or refused without a fault, and what was
// read writes back to text that reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "json/json.hpp"

using namespace tamrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const bool first : {false, true}) {
        auto v = first ? json::parseFirst(text) : json::parse(text);
        if (!v) continue;
        json::Writer w1;
        w1.value(*v);
        fuzz::require(!w1.error(), "a parsed value has a JSON form");
        const std::string once = w1.take();
        auto again = json::parse(once);
        fuzz::require(again.ok(), "written text reads back", once);
        json::Writer w2;
        w2.value(*again);
        fuzz::require(w2.take() == once, "write -> read -> write is stable", once);
    }
    return 0;
}
