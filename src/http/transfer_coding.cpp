#include "http/transfer_coding.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tamrix::http {
namespace {

bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Appends the codings of one field value; false when an element is empty or
// not a plain token (parameters included: no coding this server takes has any).
bool appendCodings(std::string_view value, std::vector<std::string>& out) {
    while (true) {
        const auto comma = value.find(',');
        const std::string_view item = trimSpace(value.substr(0, comma));
        if (item.empty()) return false;
        for (const char c : item)
            if (!isTokenChar(c)) return false;
        out.push_back(lowerAscii(item));
        if (comma == std::string_view::npos) return true;
        value.remove_prefix(comma + 1);
    }
}

// The registered codings; only chunked is decoded here.
bool isKnownCoding(std::string_view coding) {
    constexpr std::array<std::string_view, 7> known{"chunked", "compress", "deflate", "gzip",
                                                    "identity", "x-compress", "x-gzip"};
    for (const auto k : known)
        if (k == coding) return true;
    return false;
}

}  // namespace

std::optional<unsigned> transferCodingRefusal(const bhttp::request_header<>& header) {
    std::vector<std::string> codings;
    bool present = false;
    for (auto [it, end] = header.equal_range(bhttp::field::transfer_encoding); it != end; ++it) {
        present = true;
        if (!appendCodings(it->value(), codings)) return 400;
    }
    if (!present) return std::nullopt;

    for (const auto& c : codings)
        if (!isKnownCoding(c)) return 501;
    // Only a final chunked tells where the body ends.
    if (codings.back() != "chunked") return 400;
    for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
        if (codings[i] == "chunked") return 400;
    }
    if (header.version() < 11 || header.count(bhttp::field::content_length) != 0) return 400;
    // A known coding under the chunked one: the body would reach handlers
    // still encoded.
    if (codings.size() > 1) return 501;
    return std::nullopt;
}

}  // namespace tamrix::http
