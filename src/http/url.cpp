/*
 * Splits request targets and converts paths and query components between their encoded and plain
 * forms, keeping no state between calls. Both decoders share one unescape loop and differ only in
 * how they treat a plus. Splitting comes before decoding, so an escaped "?", "&" or "=" stays data
 * and does not act as a separator. Path clean-up is purely textual: it neither decodes escapes nor
 * looks at a file system.
 */
#include "http/url.hpp"

#include <vector>

namespace tamrix::http::url {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> unescape(std::string_view raw, bool plusIsSpace) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%4" has size 2, so 0 + 2 >= 2 refuses it
            // before raw[2] is read, while "%41" passes and gives 4 * 16 + 1 = 65, "A".
            if (i + 2 >= raw.size()) return std::nullopt;
            const int hi = hexValue(raw[i + 1]);
            const int lo = hexValue(raw[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

bool isUnreservedOrPathChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-': case '.': case '_': case '~':                       // unreserved
        case '!': case '$': case '&': case '\'': case '(': case ')':  // sub-delims
        case '*': case '+': case ',': case ';': case '=':
        case ':': case '@': case '/':
            return true;
        default:
            return false;
    }
}

}  // namespace

// The returned views point into the caller's text, which must outlive them; only the "/" put in
// for a missing path is a literal.
Target splitTarget(std::string_view target) {
    // Absolute form: drop "scheme://authority".
    if (const auto scheme = target.find("://");
        scheme != std::string_view::npos && target.substr(0, 1) != "/" &&
        target.find_first_of("/?") > scheme) {
        const auto pathStart = target.find_first_of("/?", scheme + 3);
        target = pathStart == std::string_view::npos ? std::string_view("/") : target.substr(pathStart);
    }
    Target t;
    const auto q = target.find('?');
    t.rawPath = target.substr(0, q);
    if (q != std::string_view::npos) t.rawQuery = target.substr(q + 1);
    return t;
}

std::optional<std::string> decodePath(std::string_view raw) { return unescape(raw, false); }

std::optional<std::string> decodeQueryComponent(std::string_view raw) { return unescape(raw, true); }

std::optional<std::string> firstQueryValue(std::string_view rawQuery, std::string_view key) {
    while (!rawQuery.empty()) {
        const auto amp = rawQuery.find('&');
        const std::string_view pair = rawQuery.substr(0, amp);
        rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        const auto eq = pair.find('=');
        const auto k = decodeQueryComponent(pair.substr(0, eq));
        if (!k) continue;
        // A key without "=" yields an empty value, not nullopt.
        auto v = decodeQueryComponent(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!v) continue;
        // Keys are compared after decoding, so "%61=1" matches "a". A matching pair whose value is
        // malformed was skipped above, so a later duplicate can still answer.
        if (*k == key) return v;
    }
    return std::nullopt;
}

std::string escapePath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
        // Unsigned, so that a byte above 0x7F shifts to an index from 0 to 15: 0xC3 becomes "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreservedOrPathChar(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string cleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    // i may equal the size after a trailing slash; that last element is empty and adds nothing, so
    // "a/" becomes "a".
    while (i <= path.size()) {
        const auto slash = path.find('/', i);
        const std::string_view elem = path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
        if (elem.empty() || elem == ".") {
            // nothing
        } else if (elem == "..") {
            // A ".." cancels the element before it, but not a kept "..": "../.." stays whole. With
            // nothing to cancel, a rooted path drops it, so "/../a" becomes "/a".
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!rooted) parts.push_back(elem);
        } else {
            parts.push_back(elem);
        }
        if (slash == std::string_view::npos) break;
        i = slash + 1;
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    return out.empty() ? "." : out;
}

}  // namespace tamrix::http::url
