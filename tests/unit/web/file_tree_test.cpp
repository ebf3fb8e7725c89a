// The file tree's names and the content types the file server chooses.
#include <gtest/gtest.h>

#include "web/file_server.hpp"
#include "web/file_tree.hpp"

namespace tamrix::web {
namespace {

// No directory is ever added here. Adding assets/sub/a.js implies assets and assets/sub, and "."
// is the root. Lookup takes the spelling as it stands: an extra slash, a dot segment or a
// different letter case gives Missing and is not normalised.
TEST(FileTreeTest, KnowsFilesAndImpliedDirectoriesByValidNamesOnly) {
    FileTree tree;
    // addFile returns something that tests true on failure, so ASSERT_FALSE means the file was
    // accepted.
    ASSERT_FALSE(tree.addFile("index.html", "page"));
    ASSERT_FALSE(tree.addFile("assets/sub/a.js", "a"));
    const struct {
        const char* name;
        FileTree::Kind kind;
    } cases[] = {
        {".", FileTree::Kind::Directory},       {"index.html", FileTree::Kind::File},
        {"assets", FileTree::Kind::Directory},  {"assets/sub", FileTree::Kind::Directory},
        {"assets/sub/a.js", FileTree::Kind::File}, {"assets/", FileTree::Kind::Missing},
        {"", FileTree::Kind::Missing},          {"/index.html", FileTree::Kind::Missing},
        {"assets//sub", FileTree::Kind::Missing}, {"assets/./sub", FileTree::Kind::Missing},
        {"assets/../index.html", FileTree::Kind::Missing}, {"Index.html", FileTree::Kind::Missing},
    };
    for (const auto& tc : cases) EXPECT_EQ(tree.kind(tc.name), tc.kind) << tc.name;
    EXPECT_EQ(tree.file("assets/sub/a.js"), "a");
    // A directory is known to kind() but has no bytes, so file() gives nullopt and not an empty
    // text.
    EXPECT_EQ(tree.file("assets"), std::nullopt);
}

// A name may not be both file and directory, whichever comes first: index.html/x needs an existing
// file to be a directory, while assets arrives after assets/a.js has implied that directory.
TEST(FileTreeTest, FromEmbeddedRefusesTreesThatCannotBeServed) {
    static const unsigned char bytes[] = {'x'};
    const struct {
        const char* name;
        std::vector<EmbeddedFile> files;
        bool ok;
    } cases[] = {
        {"empty", {}, false},
        {"no index.html", {{"assets/a.js", bytes, 1}}, false},
        {"invalid name", {{"index.html", bytes, 1}, {"../x", bytes, 1}}, false},
        {"name twice", {{"index.html", bytes, 1}, {"index.html", bytes, 1}}, false},
        {"file under a file", {{"index.html", bytes, 1}, {"index.html/x", bytes, 1}}, false},
        {"file over a directory", {{"index.html", bytes, 1}, {"assets/a.js", bytes, 1}, {"assets", bytes, 1}}, false},
        {"good", {{"index.html", bytes, 1}, {"assets/a.js", bytes, 1}}, true},
    };
    for (const auto& tc : cases) {
        const auto tree = FileTree::fromEmbedded(tc.files);
        EXPECT_EQ(tree.ok(), tc.ok) << tc.name;
        if (!tc.ok) {
            EXPECT_FALSE(tree.error().message().empty()) << tc.name;
        }
    }
}

TEST(FileTreeTest, ContentTypeByExtensionElseByFirstBytes) {
    const struct {
        const char* name;
        // A std::string with an explicit length, because some rows hold zero bytes: as a plain C
        // string the icon row would end before its first byte.
        std::string content;
        const char* type;
    } cases[] = {
        {"index.html", "", "text/html; charset=utf-8"},
        {"assets/a-1.js", "", "text/javascript; charset=utf-8"},
        {"assets/a.CSS", "", "text/css; charset=utf-8"},
        {"assets/i.svg", "", "image/svg+xml"},
        {"assets/i.png", "", "image/png"},
        {"m.json", "", "application/json"},
        {"f.woff2", "", "font/woff2"},
        {"icon", std::string("\x00\x00\x01\x00", 4), "image/x-icon"},
        {"pic.dat", "\x89PNG\r\n\x1a\nrest", "image/png"},
        {"page", "  <!DOCTYPE html><html>", "text/html; charset=utf-8"},
        {"notes", "just words\n", "text/plain; charset=utf-8"},
        {"blob", std::string("\x01\x02", 2), "application/octet-stream"},
        // A RIFF header too short to name its kind is no picture.
        {"riff4", "RIFF", "text/plain; charset=utf-8"},
        {"riff7", std::string("RIFF\x00\x01\x02", 7), "application/octet-stream"},
        {"riff12", std::string("RIFF\x00\x00\x00\x00WEBP", 12), "image/webp"},
    };
    // The kind in a RIFF header occupies bytes 8 to 11, so 12 bytes are the least that can give
    // image/webp. With 7 bytes the control bytes decide, with 4 the text does.
    for (const auto& tc : cases) EXPECT_EQ(contentTypeFor(tc.name, tc.content), tc.type) << tc.name;
}

}  // namespace
}  // namespace tamrix::web
