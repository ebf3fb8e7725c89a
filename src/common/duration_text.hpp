#pragma once
// The one text form of spans of time: 0s, 750ns, 1.5µs, 12.5ms, 4.230587s,
// 1m0s, 1m50s, 2h0m3s.
#include <chrono>
#include <string>

namespace tamrix {

std::string durationText(std::chrono::nanoseconds d);

}  // namespace tamrix
