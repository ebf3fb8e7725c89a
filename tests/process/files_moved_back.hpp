#pragma once
// A long stop of the executable without waiting for it: every time its files
// hold is moved back while it is not running (its files are all it knows of
// the past).
#include <filesystem>

#include "history/event.hpp"

namespace tamrix::process_testing {

// Moves every time in `dir`'s db.json and site.sqlite back by `ms`: as if the
// program had been stopped that much longer.
void moveTheFilesBack(const std::filesystem::path& dir, history::Millis ms);

}  // namespace tamrix::process_testing
