/*
 * Answers a request for a path out of a file tree. The path is first brought to one canonical form
 * by relative redirects, then a directory is turned into its index.html, and the file found is
 * sent whole or as one byte range. The content type comes from the extension, or from the leading
 * bytes when the extension is absent or unknown. No state is kept between requests, and each
 * branch writes one response and returns at once.
 */
#include "web/file_server.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "http/url.hpp"

namespace tamrix::web {
namespace {

namespace bhttp = boost::beast::http;

constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
constexpr std::string_view kHtml = "text/html; charset=utf-8";

struct ExtType {
    std::string_view ext;
    std::string_view type;
};
// Extensions are in lower case with their dot, because contentTypeFor folds the name's extension
// to lower case before it compares for equality.
constexpr std::array kTypes{
    ExtType{".html", kHtml},
    ExtType{".htm", kHtml},
    ExtType{".js", "text/javascript; charset=utf-8"},
    ExtType{".mjs", "text/javascript; charset=utf-8"},
    ExtType{".css", "text/css; charset=utf-8"},
    ExtType{".json", "application/json"},
    ExtType{".map", "application/json"},
    ExtType{".txt", kTextPlain},
    ExtType{".ico", "image/x-icon"},
    ExtType{".svg", "image/svg+xml"},
    ExtType{".png", "image/png"},
    ExtType{".jpg", "image/jpeg"},
    ExtType{".jpeg", "image/jpeg"},
    ExtType{".gif", "image/gif"},
    ExtType{".webp", "image/webp"},
    ExtType{".woff", "font/woff"},
    ExtType{".woff2", "font/woff2"},
    ExtType{".wasm", "application/wasm"},
};

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Only s is folded, so p must be given in upper case; a lower-case letter in p would never match.
bool startsWithNoCase(std::string_view s, std::string_view p) {
    if (s.size() < p.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(s[i])) != p[i]) return false;
    return true;
}

// Recognises the handful of formats a web UI build can hold; text that is
// not obviously binary is plain text.
std::string_view sniff(std::string_view data) {
    // Only the first 512 bytes decide the type, so a large file costs no more than a small one.
    data = data.substr(0, 512);
    // The length is spelled out because the literal starts with a zero byte: without it the view
    // would be empty, and an empty prefix matches every file.
    if (startsWith(data, std::string_view("\x00\x00\x01\x00", 4)) ||
        startsWith(data, std::string_view("\x00\x00\x02\x00", 4)))
        return "image/x-icon";
    if (startsWith(data, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (startsWith(data, "GIF87a") || startsWith(data, "GIF89a")) return "image/gif";
    if (startsWith(data, "\xFF\xD8\xFF")) return "image/jpeg";
    // The size test comes before substr(8, 4), which throws when fewer than 8 bytes are there.
    if (startsWith(data, "RIFF") && data.size() >= 12 && data.substr(8, 4) == "WEBP") return "image/webp";
    if (startsWith(data, "wOF2")) return "font/woff2";
    if (startsWith(data, "wOFF")) return "font/woff";
    if (startsWith(data, "%PDF-")) return "application/pdf";
    if (startsWith(data, "\xEF\xBB\xBF")) return kTextPlain;

    // Leading blanks are skipped for the markup tests only; the signatures above must stand at the
    // very first byte.
    std::string_view text = data;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                             text.front() == '\r' || text.front() == '\f'))
        text.remove_prefix(1);
    for (const std::string_view tag : {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<BODY", "<!--"}) {
        if (!startsWithNoCase(text, tag)) continue;
        const std::size_t n = tag.size();
        // A tag name must be closed by a space or '>', so "<header>" is not taken for "<HEAD". A
        // comment opener needs nothing after it.
        if (tag == "<!--" || (text.size() > n && (text[n] == ' ' || text[n] == '>'))) return kHtml;
    }
    if (startsWith(text, "<?xml")) return "text/xml; charset=utf-8";
    for (const char ch : data) {
        const auto b = static_cast<unsigned char>(ch);
        // Tab, line breaks, form feed and escape (0x1B) pass as text, and so do bytes from 0x80
        // up, which keeps UTF-8 text out of the binary type. Empty content ends up as plain text.
        if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F))
            return "application/octet-stream";
    }
    return kTextPlain;
}

// Last element of a slash path: "/assets" -> "assets", "/" -> "/".
std::string baseName(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p == "/") return "/";
    const auto slash = p.rfind('/');
    std::string_view base = slash == std::string_view::npos ? p : p.substr(slash + 1);
    // An empty path gives ".", which serveFromTree treats like the root when it builds a redirect.
    return base.empty() ? "." : std::string(base);
}

// A relative redirect that keeps the query.
void localRedirect(http::Context& c, std::string target) {
    if (!c.rawQuery().empty()) target += "?" + c.rawQuery();
    c.response().set(bhttp::field::location, target);
    c.write(301, {}, {});
}

void textError(http::Context& c, unsigned status, std::string_view text) {
    // Tells browsers to keep to the declared plain text instead of guessing a type from the body.
    c.response().set("X-Content-Type-Options", "nosniff");
    c.write(status, kTextPlain, std::string(text) + "\n");
}

// A range from parseRanges lies wholly inside the file and holds at least one byte, so
// serveContent can cut it out and compute its last position without further checks.
struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

std::optional<std::uint64_t> parseCount(std::string_view s) {
    // Nineteen digits give at most 9999999999999999999, which is below 2^64, so the sum cannot
    // overflow. Longer numbers are refused even when they only have leading zeros.
    if (s.empty() || s.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// None means the header was well formed, not that a range was found: "bytes=" alone gives None
// with an empty list.
enum class RangeError { None, Invalid, NoOverlap };

// Parses "bytes=a-b,c-,-d" against a file of `size` bytes; ranges that start
// past the end are dropped, and only when all are is it "no overlap".
RangeError parseRanges(std::string_view header, std::uint64_t size, std::vector<ByteRange>& out) {
    if (!startsWith(header, "bytes=")) return RangeError::Invalid;
    header.remove_prefix(6);
    bool noOverlap = false;
    while (true) {
        const auto comma = header.find(',');
        const std::string_view setup = trim(header.substr(0, comma));
        if (!setup.empty()) {
            const auto dash = setup.find('-');
            if (dash == std::string_view::npos) return RangeError::Invalid;
            const std::string_view first = trim(setup.substr(0, dash));
            const std::string_view last = trim(setup.substr(dash + 1));
            if (first.empty()) {
                // "-n": the last n bytes.
                const auto n = parseCount(last);
                if (!n) return RangeError::Invalid;
                // A suffix longer than the file means the whole file: "-500" of 100 bytes gives
                // start 0, length 100. "-0", or any suffix of an empty file, selects nothing and
                // counts as not overlapping.
                const std::uint64_t len = std::min(*n, size);
                if (len == 0) noOverlap = true;
                else out.push_back({size - len, len});
            } else {
                const auto start = parseCount(first);
                if (!start) return RangeError::Invalid;
                std::optional<std::uint64_t> end;
                if (!last.empty()) {
                    end = parseCount(last);
                    if (!end || *end < *start) return RangeError::Invalid;
                }
                if (*start >= size) {
                    noOverlap = true;
                } else {
                    // Both ends are inclusive, hence the + 1 below: "10-500" of 100 bytes stops at
                    // 99 and has length 90. size - 1 cannot wrap, since start < size rules out an
                    // empty file.
                    const std::uint64_t stop = end ? std::min(*end, size - 1) : size - 1;
                    out.push_back({*start, stop - *start + 1});
                }
            }
        }
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    // One usable range is enough: "200-,0-9" of 100 bytes keeps 0-9 and reports no error.
    if (out.empty() && noOverlap) return RangeError::NoOverlap;
    return RangeError::None;
}

void serveContent(http::Context& c, std::string_view name, std::string_view content) {
    auto& res = c.response();
    res.set(bhttp::field::accept_ranges, "bytes");
    const std::string_view type = contentTypeFor(name, content);
    const std::uint64_t size = content.size();

    const auto& req = c.request();
    const std::string_view rangeHeader = req[bhttp::field::range];
    // Files carry no validator, so a conditional range never matches and the
    // whole file is sent.
    if (!rangeHeader.empty() && req[bhttp::field::if_range].empty()) {
        std::vector<ByteRange> ranges;
        switch (parseRanges(rangeHeader, size, ranges)) {
            case RangeError::Invalid:
                textError(c, 416, "invalid range");
                return;
            case RangeError::NoOverlap:
                // With no range to name, the header carries just the file's size, so the client
                // can ask again within it.
                res.set(bhttp::field::content_range, "bytes */" + std::to_string(size));
                textError(c, 416, "invalid range: failed to overlap");
                return;
            case RangeError::None:
                break;
        }
        // A single range gets a partial answer; several ranges get the whole
        // file, which every client accepts.
        if (ranges.size() == 1) {
            // Dropped ranges were not counted, so "0-9,500-" of 100 bytes also comes here and is
            // answered with "bytes 0-9/100".
            const ByteRange r = ranges.front();
            res.set(bhttp::field::content_range, "bytes " + std::to_string(r.start) + "-" +
                                                     std::to_string(r.start + r.length - 1) + "/" +
                                                     std::to_string(size));
            c.write(206, type, std::string(content.substr(r.start, r.length)));
            return;
        }
    }
    c.write(200, type, std::string(content));
}

}  // namespace

// The extension wins over the content. It is looked for in the last path element only, so a dot in
// a directory name is not mistaken for one.
std::string_view contentTypeFor(std::string_view name, std::string_view content) {
    const auto slash = name.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (const auto dot = base.rfind('.'); dot != std::string_view::npos) {
        std::string ext(base.substr(dot));
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
        for (const ExtType& t : kTypes)
            if (t.ext == ext) return t.type;
    }
    return sniff(content);
}

void serveFromTree(http::Context& c, const FileTree& tree) {
    std::string upath = c.path();
    if (upath.empty() || upath.front() != '/') upath.insert(upath.begin(), '/');

    // Runs before any lookup, so a directory's page has one address: "/assets/index.html" goes to
    // "/assets/". The index.html name added further down is served directly and does not pass here
    // again, so there is no redirect loop.
    if (endsWith(upath, "/index.html")) {
        localRedirect(c, "./");
        return;
    }
    const std::string cleaned = http::url::cleanPath(upath);
    // The tree's names have no leading slash, and its root is ".": "/assets/a.js" becomes
    // "assets/a.js".
    std::string name = cleaned == "/" ? "." : cleaned.substr(1);

    FileTree::Kind kind = tree.kind(name);
    if (kind == FileTree::Kind::Missing) {
        textError(c, 404, "404 page not found");
        return;
    }
    // Canonical forms: directories end in a slash, files do not.
    if (kind == FileTree::Kind::Directory && upath.back() != '/') {
        // A relative target replaces the last path element, so "/assets" is sent to "assets/" and
        // arrives at "/assets/". The slash matters because relative links in the index page
        // resolve against it.
        localRedirect(c, baseName(upath) + "/");
        return;
    }
    if (kind == FileTree::Kind::File && upath.back() == '/') {
        const std::string base = baseName(upath);
        // The trailing slash makes the file name look like a directory, so one step up is needed:
        // from "/assets/a.js/", "../a.js" leads to "/assets/a.js".
        localRedirect(c, "../" + (base == "/" || base == "." ? std::string() : base));
        return;
    }
    if (kind == FileTree::Kind::Directory) {
        name = name == "." ? "index.html" : name + "/index.html";
        if (tree.kind(name) != FileTree::Kind::File) {
            // Directories are never listed.
            textError(c, 404, "404 page not found");
            return;
        }
    }
    // The dereference relies on the checks above: name is either the entry found by the first
    // lookup or an index.html confirmed to be a file.
    serveContent(c, name, *tree.file(name));
}

}  // namespace tamrix::web
