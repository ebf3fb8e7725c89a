#pragma once
// A read-only tree of named files, the shape in which the built UI is served.
// Names are unrooted and slash-separated ("assets/index-Kk2lFOuV.js"); the
// root is "."; directories exist implicitly as the parents of files.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "web/embedded_dist.hpp"

namespace tamrix::web {

class FileTree {
public:
    enum class Kind { Missing, File, Directory };

    // A valid name has no empty, "." or ".." element and no leading or
    // trailing slash; "." alone names the root; "" is invalid.
    static bool validName(std::string_view name);

    // The embedded UI files; an error when there are none, when a name is
    // invalid or used twice, or when index.html is missing (without it every
    // fallback would fail).
    static Result<FileTree> fromEmbedded(std::span<const EmbeddedFile> files);

    // Adds a file whose bytes live as long as the tree (compiled-in data).
    MaybeError addStaticFile(std::string_view name, std::string_view bytes);
    // Adds a file whose bytes the tree keeps (test fixtures).
    MaybeError addFile(std::string_view name, std::string bytes);

    // What `name` is in the tree; Missing for invalid names.
    Kind kind(std::string_view name) const;
    // The content of a file, nullopt when name is not a file.
    std::optional<std::string_view> file(std::string_view name) const;
    bool empty() const noexcept { return files_.empty(); }

private:
    std::map<std::string, std::string_view, std::less<>> files_;
    std::set<std::string, std::less<>> dirs_{"."};
    std::vector<std::shared_ptr<const std::string>> owned_;  // shared by copies of the tree
};

}  // namespace tamrix::web
