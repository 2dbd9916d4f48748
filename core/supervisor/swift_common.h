// Shared pieces of the Swift half of the supervisor: the review issue record it returns, the logger, the walk over
// a workspace's files, and reading and writing source texts.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/supervisor/records.h"
#include "lib/json_fwd.h"

namespace core::supervisor::swift {

namespace stdfs = std::filesystem;

using core::supervisor::ReviewIssue;

bool contains(std::string_view text, std::string_view part);
// Every occurrence of `old` replaced by `repl` (plain text).
std::string replace_all(std::string_view text, std::string_view old, std::string_view repl);
// The number of non-overlapping occurrences of `part`.
size_t count_of(std::string_view text, std::string_view part);
size_t count_char(std::string_view text, char c);
// Splits at line feeds only; join puts one line feed between the parts.
std::vector<std::string> split_lf(std::string_view text);
std::string join_lf(const std::vector<std::string>& lines);

// How a walk chooses its entries.
struct WalkRule {
  // Leave out third-party and generated folders below the workspace: DerivedData, Pods, Carthage,
  // SourcePackages and every dot folder (.build, .swiftpm, .git, ...). Passes that rewrite files use this, so that
  // vendored and generated sources are never changed.
  bool skip_vendor = false;
  // Leave out entries whose whole path text contains one of these (case-sensitive substring tests).
  std::vector<std::string> skip_substrings;
  // Leave out entries below a folder bearing one of these names, the workspace's own location included.
  std::vector<std::string> skip_folder_names;
};

// Every entry below `top` whose name ends in `suffix` (folders named so included, as a glob yields them), or whose
// name equals it when `exact` is set, in the order one recursive walk yields them. Symbolic links to folders are
// not entered, and a linked file whose target lies outside `top` is left out.
std::vector<stdfs::path> walk_named(const stdfs::path& top, std::string_view suffix, const WalkRule& rule = {},
                                    bool exact = false);

// True when a folder name is one of the third-party or generated folders WalkRule::skip_vendor leaves out.
bool is_vendor_folder(std::string_view name);

// `path` relative to `root`, folders joined with "/".
std::string rel_text(const stdfs::path& path, const stdfs::path& root);

// A source text as the fixes read it: UTF-8 with undecodable bytes replaced by U+FFFD, CR LF and lone CR read as
// LF. Nothing when the entry cannot be read (missing, a folder, no permission).
std::optional<std::string> read_source(const stdfs::path& path);
// The same, but a byte sequence that is not valid UTF-8 makes the read fail.
std::optional<std::string> read_source_strict(const stdfs::path& path);

// Replaces the file's text through a temporary sibling and a rename, keeping its permission bits (a linked file:
// its target's text, the link staying). A file that its
// owner may not write is refused as opening it for writing would be. Returns the failure's text, or nothing.
std::optional<std::string> write_source(const stdfs::path& path, std::string_view text);

// The workspace argument: a path, or path text turned into one.
stdfs::path workspace_path(const std::string& workspace);

}  // namespace core::supervisor::swift
