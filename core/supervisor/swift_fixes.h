// The Swift half of the supervisor: rule-based repairs of an app workspace and its static analysis.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/supervisor/swift_common.h"
#include "sdk/registry.h"

namespace core::supervisor::swift {

// ---- The pattern pass over every Swift source ---------------------------------------------------------------------

// The per-file state that the 32 steps work on.
struct FileState {
  std::string original;                   // the text as read
  std::string content;                    // the working text
  std::string rel;                        // the path relative to the workspace
  stdfs::path path;                       // the file itself
  const std::vector<stdfs::path>* swift_files = nullptr;
  std::vector<std::string>* fixes = nullptr;
};

// The wrong import lines and their replacements, in the order they are tried.
const std::vector<std::pair<std::string, std::string>>& import_autofix_table();

// Runs steps 1 to 32 on one file's state, in order.
void run_pattern_steps(FileState& st);

std::vector<std::string> auto_fix_swift_patterns(const std::string& workspace);

// ---- Cross-file checks and the analysis ---------------------------------------------------------------------------

std::vector<std::string> auto_fix_cross_file_mismatches(const std::string& workspace);

std::vector<std::string> scaffold_placeholder_left(const std::string& workspace);

// The analysis's folder test: some file's parent folder path, lower-cased, holds the name lower-cased.
bool folder_present(const std::string& name, const std::vector<std::string>& swift_files);
// The analysis's detail lines: "  - " before each detail.
std::vector<std::string> mismatch_detail_lines(const std::vector<std::string>& details);

// A tool of the post-generation chain, found by module and function name when its step runs; raises (as an import
// does) when it is not there.
using ToolLookup = std::function<sdk::Function(const std::string& module, const std::string& function)>;
// The tools of the server's registry.
ToolLookup registry_tools();

void run_post_gen_tools(const stdfs::path& workspace, const std::string& project_name, bool lean,
                        std::vector<ReviewIssue>& issues, const ToolLookup& tools);

std::vector<ReviewIssue> analyze_workspace(const std::string& workspace, const std::optional<std::string>& project_name,
                                           const std::string& brief, const ToolLookup& tools);

// ---- Build errors -------------------------------------------------------------------------------------------------

std::vector<std::string> auto_fix_from_build_errors(const std::string& workspace, const std::string& build_output);
std::vector<std::string> remove_identical_duplicates(const std::string& workspace, const std::string& build_output);
// Function name to the error paths that reported its redeclaration, in log order.
using DupErrors = std::vector<std::pair<std::string, std::vector<std::string>>>;
std::vector<std::string> _fix_duplicate_global_functions(const std::string& workspace, const DupErrors& dup_errors);
std::vector<std::string> _fix_missing_codable(const std::string& workspace, const std::vector<std::string>& types);
void _add_codable_to_type(const std::string& workspace, const std::string& type_name, std::vector<std::string>& fixes);

// ---- The XcodeGen spec --------------------------------------------------------------------------------------------

std::vector<std::string> auto_fix_project_yml(const std::string& workspace);

}  // namespace core::supervisor::swift
