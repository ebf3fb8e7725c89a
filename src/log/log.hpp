#pragma once
// One process-wide logger on standard error.
//
// Structured lines: "2024/03/07 14:05:09 ERROR message key=value key2=\"quoted value\""
// (DEBUG records are dropped). Plain lines: "2024/03/07 14:05:09 [cron] ...".
// Each line is written whole, in one write, under one lock.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.hpp"

namespace tamrix::log {

enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// A signal number shown by name ("interrupt" for 2, "terminated" for 15).
struct Signal { int number; };

struct Attr {
    using Value = std::variant<std::string, std::int64_t, double, bool, tamrix::Error, Signal>;
    std::string key;
    Value value;

    Attr(std::string k, std::string_view v) : key(std::move(k)), value(std::string(v)) {}
    Attr(std::string k, const char* v) : key(std::move(k)), value(std::string(v)) {}
    Attr(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
    Attr(std::string k, std::int64_t v) : key(std::move(k)), value(v) {}
    Attr(std::string k, int v) : key(std::move(k)), value(static_cast<std::int64_t>(v)) {}
    Attr(std::string k, double v) : key(std::move(k)), value(v) {}
    Attr(std::string k, bool v) : key(std::move(k)), value(v) {}
    Attr(std::string k, tamrix::Error v) : key(std::move(k)), value(std::move(v)) {}
    Attr(std::string k, Signal v) : key(std::move(k)), value(v) {}
};

void write(Level level, std::string_view message, std::initializer_list<Attr> attrs = {});
inline void debug(std::string_view m, std::initializer_list<Attr> a = {}) { write(Level::Debug, m, a); }
inline void info(std::string_view m, std::initializer_list<Attr> a = {}) { write(Level::Info, m, a); }
inline void warn(std::string_view m, std::initializer_list<Attr> a = {}) { write(Level::Warn, m, a); }
inline void error(std::string_view m, std::initializer_list<Attr> a = {}) { write(Level::Error, m, a); }

// A plain line: date and time prefix, then text, then a line feed unless text
// already ends in one.
void plain(std::string_view text);

// Writes a block of text to standard error as is, in one write under the
// logger's lock (the HTTP layer's fault reports).
void raw(std::string_view text);

// The text of a value as it appears after "key=": quoted with C-style escapes
// when empty or when it holds a space, "=", a double quote, a character below
// code 32, invalid UTF-8 or a non-printable / space non-ASCII character.
std::string formatValueText(std::string_view text);

// Tests capture the logger's lines; nullptr restores standard error.
void setSinkForTesting(std::function<void(std::string_view line)> sink);

}  // namespace tamrix::log

namespace tamrix::console {
// Standard output: the start banner and the access log; one write per call.
void writeStdout(std::string_view text);
}  // namespace tamrix::console
