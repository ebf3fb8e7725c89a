/*
 * Builds log lines from a local timestamp, a level word, the message and key=value pairs, and
 * sends them to standard error, or to a test sink when one is set. write() and plain() assemble
 * the whole line before emit() takes the log mutex, so lines from different threads do not mix;
 * raw() passes its text on without a prefix. Console output to standard output shares the
 * low-level writing loop but has its own mutex.
 */
#include "log/log.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <mutex>
#include <type_traits>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "common/quoted_text.hpp"
#include "common/timestamp.hpp"
#include "common/utf8.hpp"
#include "json/json.hpp"
#include "platform/terminal.hpp"

namespace tamrix {
namespace {

// Writes all of data to fd, one write call unless the platform takes only part.
void writeAll(int fd, std::string_view data) {
    if (platform::writeToConsole(fd, data)) return;
    while (!data.empty()) {
#ifdef _WIN32
        // Standard streams start in text mode, which would turn each line
        // feed into CR LF in a redirected log; lines end in a line feed.
        static const bool binary = [] {
            ::_setmode(1, _O_BINARY);
            ::_setmode(2, _O_BINARY);
            return true;
        }();
        (void)binary;
        const int n = ::_write(fd, data.data(), static_cast<unsigned>(data.size()));
#else
        const auto n = ::write(fd, data.data(), data.size());
#endif
        if (n < 0) {
            // A signal interrupted the call before any byte was taken, so the same data is tried
            // again.
            if (errno == EINTR) continue;
            return;  // nowhere left to report a console failure
        }
        // After a partial write only the rest is sent: with 60 of 100 bytes taken, the next round
        // writes the last 40.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

namespace log {
namespace {

// Function-local statics: logging may happen during other modules' static
// initialisation.
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

// Guarded by logMutex(): hold it while reading, calling or replacing the sink.
std::function<void(std::string_view)>& testSink() {
    static std::function<void(std::string_view)> sink;
    return sink;
}

void emit(std::string_view line) {
    // The sink runs with this non-recursive mutex held, so it must not log or replace itself.
    std::lock_guard lock(logMutex());
    if (auto& sink = testSink()) sink(line);
    else writeAll(2, line);
}

std::string prefix() { return localDateTimeText(std::chrono::system_clock::now()) + " "; }

const char* levelWord(Level level) {
    switch (level) {
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warn: return "WARN";
        case Level::Error: return "ERROR";
    }
    return "INFO";
}

// Quotes are needed where bare text would blur the key=value layout: "a b" and "a=b" need them,
// "a-b" does not. Empty text needs them too, so that the value stays visible.
bool needsQuoting(std::string_view s) {
    if (s.empty()) return true;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            if (b == ' ' || b == '=' || b == '"' || b < 0x20) return true;
            ++i;
            continue;
        }
        const utf8::Decoded d = utf8::decode(s, i);
        if (!d.valid || !utf8::isPrintableNonAscii(d.rune)) return true;
        i += d.size;
    }
    return false;
}

std::string signalName(int number) {
    switch (number) {
        case 2: return "interrupt";
        case 15: return "terminated";
        default: return "signal " + std::to_string(number);
    }
}

std::string valueText(const Attr::Value& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) return v;
            else if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(v);
            else if constexpr (std::is_same_v<T, double>) {
                // Handled before formatNumber(), which would turn any non-finite value into
                // "null".
                if (std::isnan(v)) return "NaN";
                if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
                return json::formatNumber(v);
            } else if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
            else if constexpr (std::is_same_v<T, tamrix::Error>) return v.message();
            else return signalName(v.number);
        },
        value);
}

}  // namespace

std::string formatValueText(std::string_view text) {
    return needsQuoting(text) ? quoteEscaped(text, NamedEscapes::lineFeedAndTab) : std::string(text);
}

void write(Level level, std::string_view message, std::initializer_list<Attr> attrs) {
    // Compares the enumerators' numeric values, so their order matters; a dropped line costs no
    // formatting.
    if (static_cast<int>(level) < static_cast<int>(Level::Info)) return;
    std::string line = prefix();
    line += levelWord(level);
    line += ' ';
    line += message;
    for (const Attr& a : attrs) {
        line += ' ';
        line += formatValueText(a.key);
        line += '=';
        line += formatValueText(valueText(a.value));
    }
    line += '\n';
    emit(line);
}

void plain(std::string_view text) {
    std::string line = prefix();
    line += text;
    // back() is valid even for empty text, because the prefix ends in a space.
    if (line.back() != '\n') line += '\n';
    emit(line);
}

void raw(std::string_view text) {
    if (!text.empty()) emit(text);
}

void setSinkForTesting(std::function<void(std::string_view line)> sink) {
    std::lock_guard lock(logMutex());
    testSink() = std::move(sink);
}

}  // namespace log

namespace console {

void writeStdout(std::string_view text) {
    // Separate from the log mutex, so log output and standard output never wait for each other's
    // lock.
    static std::mutex m;
    std::lock_guard lock(m);
    writeAll(1, text);
}

}  // namespace console
}  // namespace tamrix
