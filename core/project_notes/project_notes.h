// core.project_notes — the project's memory file, PROJECT_NOTES.md in its workspace folder: the project's facts,
// a manifest of its source files with a one-line hint each, and the latest tasks (newest first, at most six).
//
// The task runner writes it after each task and reads it at the start of the next one into the agents' prompts.
// The module keeps no state; it logs through "qov.project_notes". Reads and writes stay inside the workspace: the
// file is replaced through a temporary sibling and a rename, and a link that leads out of the workspace is neither
// read nor written through.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::project_notes {

using qov::Json;

inline constexpr const char* MEMORY_FILE = "PROJECT_NOTES.md";

// What a read longer than the cut ends with.
inline constexpr const char* TRUNCATED_MARK = "\n\n... (truncated)";
inline constexpr size_t READ_LIMIT = 6000;

// The file's text ("" when it is missing or cannot be read), cut to 6000 characters plus the truncation mark.
std::string read_project_notes(const std::filesystem::path& workspace);

// Rewrites the file. The history comes from `previous_memory` (what the caller read before the task); when that is
// a cut read, the earlier entries are taken from the whole file it was cut from, so no entry is lost and the mark
// is never written back. A failed write is logged, not raised.
void write_project_notes(const sdk::ModuleContext& ctx, const std::filesystem::path& workspace,
                         const std::string& project_name, const std::optional<std::string>& project_type,
                         const std::optional<std::string>& framework, const std::string& task,
                         const std::vector<Json>& agents_used, const std::vector<Json>& files_created,
                         bool build_succeeded, const std::string& previous_memory = "");

// The manifest of the workspace's source files, lines joined by "\n".
std::string _build_file_manifest(const std::filesystem::path& ws);

sdk::Module module();

}  // namespace core::project_notes
