// What the project tool chain (core.tools.auto_*) shares: the project folder a tool is given, writes that stay
// inside it, and the walk over its own files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::tools {

// The project folder a tool works in, its links resolved: py::FileNotFoundError when it is not a folder.
std::filesystem::path project_root(const std::filesystem::path& workspace);

// Creates the file `relative` under `root` with `text` when nothing is there yet, making its folders; an existing
// file is left as it is, so a second run changes nothing. A path that leaves `root` (absolute, `..`, or through a
// link at any level), or that names `.git` or `.qov`, raises py::ValueError. True when the file was made.
bool create_inside(const std::filesystem::path& root, const std::filesystem::path& relative, std::string_view text);

// Replaces the file `relative` under `root` with `text` (same checks as create_inside; a link is never written
// through). True when the content changed.
bool rewrite_inside(const std::filesystem::path& root, const std::filesystem::path& relative, std::string_view text);

// The text of a regular file under `root` (not a link), at most `limit` bytes; nothing when it is missing, not a
// regular file, or bigger.
std::optional<std::string> read_inside(const std::filesystem::path& root, const std::filesystem::path& relative,
                                       size_t limit = 1 << 20);

// The project's own regular files (links not followed, nor the folders of tools, builds and dependencies), as paths
// relative to `root`, in sorted order, at most `limit`, at most `depth` folders deep.
std::vector<std::filesystem::path> project_files(const std::filesystem::path& root, size_t limit = 5000,
                                                 int depth = 12);

// Where a web project's public files go, relative to `root`: `public` when that folder exists, else the root itself.
std::filesystem::path web_folder(const std::filesystem::path& root);

// `s` with &, <, > and " written as HTML and XML entities.
std::string escape_markup(std::string_view s);

}  // namespace core::tools
