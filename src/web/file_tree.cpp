/*
 * Keeps a tree of named byte views in memory and answers lookups by full name from the root. Both
 * ways of adding a file end in addStaticFile, which checks the name against the naming rules and
 * the entries so far, then records its parents in dirs_ and its bytes in files_. Lookups read
 * those two containers and change nothing.
 */
#include "web/file_tree.hpp"

namespace tamrix::web {

bool FileTree::validName(std::string_view name) {
    if (name == ".") return true;
    if (name.empty()) return false;
    while (true) {
        const auto slash = name.find('/');
        const std::string_view elem = name.substr(0, slash);
        if (elem.empty() || elem == "." || elem == "..") return false;
        if (slash == std::string_view::npos) return true;
        // For "assets/" this leaves "", which the next pass refuses as an empty element, so a
        // trailing slash needs no check of its own.
        name.remove_prefix(slash + 1);
    }
}

Result<FileTree> FileTree::fromEmbedded(std::span<const EmbeddedFile> files) {
    if (files.empty()) return Error("the executable holds no UI files (built without the web UI)");
    FileTree tree;
    for (const EmbeddedFile& f : files) {
        const std::string_view bytes(reinterpret_cast<const char*>(f.data), f.size);
        if (auto err = tree.addStaticFile(f.name ? f.name : "", bytes)) return *err;
    }
    if (tree.kind("index.html") != Kind::File) return Error("index.html is missing from the embedded UI files");
    return tree;
}

MaybeError FileTree::addStaticFile(std::string_view name, std::string_view bytes) {
    if (!validName(name) || name == ".") return Error("invalid file name \"" + std::string(name) + "\"");
    if (kind(name) != Kind::Missing) return Error("file name \"" + std::string(name) + "\" is already in the tree");
    // Every parent must be a directory, never a file.
    for (auto slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1))
        if (files_.count(name.substr(0, slash)))
            return Error("file name \"" + std::string(name) + "\" lies under a file");
    // A second pass, so that a refused name leaves no directories behind. "a/b/c.js" adds "a" and
    // "a/b"; names already present are ignored.
    for (auto slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1))
        dirs_.emplace(name.substr(0, slash));
    files_.emplace(std::string(name), bytes);
    return std::nullopt;
}

MaybeError FileTree::addFile(std::string_view name, std::string bytes) {
    // files_ holds only a view, so the bytes need a fixed address: the string sits on the heap,
    // and moving the pointer or copying the tree leaves it in place.
    auto owned = std::make_shared<const std::string>(std::move(bytes));
    if (auto err = addStaticFile(name, *owned)) return err;
    owned_.push_back(std::move(owned));
    return std::nullopt;
}

FileTree::Kind FileTree::kind(std::string_view name) const {
    if (!validName(name)) return Kind::Missing;
    if (files_.count(name)) return Kind::File;
    if (dirs_.count(name)) return Kind::Directory;
    return Kind::Missing;
}

std::optional<std::string_view> FileTree::file(std::string_view name) const {
    const auto it = files_.find(name);
    if (it == files_.end()) return std::nullopt;
    return it->second;
}

}  // namespace tamrix::web
