#pragma once
// Small URL text helpers shared by the router and the file server.
#include <optional>
#include <string>
#include <string_view>

namespace tamrix::http::url {

// The parts of a request target: the path still percent-encoded, and the raw
// query (without the "?"). An absolute-form target ("http://host/p?q") is
// reduced to its path and query.
struct Target {
    std::string_view rawPath;
    std::string_view rawQuery;
};
Target splitTarget(std::string_view target);

// Decodes %XX escapes of a path ("+" stays a plus); nullopt when an escape is
// malformed.
std::optional<std::string> decodePath(std::string_view raw);

// Decodes one form-encoded query component: "+" is a space, %XX a byte;
// nullopt when an escape is malformed.
std::optional<std::string> decodeQueryComponent(std::string_view raw);

// The first value of `key` in a form-encoded query ("a=1&b=2"); pairs that do
// not decode, or that hold a ";", are skipped. nullopt when the key is absent.
std::optional<std::string> firstQueryValue(std::string_view rawQuery, std::string_view key);

// Percent-encodes the bytes of a path that may not appear in it literally, so
// that a decoded path can go back into a Location header.
std::string escapePath(std::string_view path);

// Lexical clean-up of a slash-separated path: repeated slashes, "." and ".."
// elements resolved; "" becomes "."; a rooted path stays rooted.
std::string cleanPath(std::string_view path);

}  // namespace tamrix::http::url
