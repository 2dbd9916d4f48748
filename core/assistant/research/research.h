// core.assistant.research — web research kept as reports. A research is a topic (and an optional question) with a
// folder of its own under the research root (`research` in the assistant's workspaces folder): its record
// `item.json`, its readable report `report.md`, and the `research.json` that each research turn leaves there. A run
// is one autonomous assistant turn working in that folder with the provider's web search; `collect` closes the
// finished runs from the folders (also after a restart) and keeps each in the record with the sources that are new
// since the run before, the report renewed on every save.
//
// Every operation reads `item.json` afresh; nothing of a research is kept in memory. Each load-modify-save of a
// record runs under one module lock, which is never held while a turn starts. Ids are ten lower-case hexadecimal
// digits and reach the disk only through _path, so a malformed id touches no file.
#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/assistant/service/svc.h"
#include "lib/json_fwd.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::assistant::research {

using qov::Json;
using core::assistant::service::Svc;

// The kept runs of a research, and the bounds of one kept run.
inline constexpr size_t MAX_RUNS = 20;
inline constexpr size_t MAX_FINDINGS = 30;
inline constexpr size_t MAX_FOLLOW_UPS = 8;
inline constexpr size_t MAX_SUMMARY = 4000;
inline constexpr size_t MAX_FALLBACK_SUMMARY = 2000;
// The sources of the last run that the next prompt lists.
inline constexpr size_t MAX_PROMPT_SOURCES = 40;
inline constexpr const char* NO_REPORT = "The research run ended without a report.";

// ---- The store and the report -----------------------------------------------------------------------------------

// The research root, created with its parents when missing.
std::filesystem::path root(const sdk::ModuleContext& ctx);
// The folder of research `rid` (not created); ValueError "bad research id" unless `rid` is ten of 0-9a-f.
std::filesystem::path _path(const sdk::ModuleContext& ctx, const std::string& rid);
// The record as item.json holds it: FileNotFoundError for a missing research, the parse error for damaged text,
// TypeError for JSON that is not an object.
Json _load(const sdk::ModuleContext& ctx, const std::string& rid);
// Writes item.json (one blank of indent per level, letters as they are) and then report.md, each through a
// temporary sibling and a rename. KeyError for a record without `id`.
void _save(const sdk::ModuleContext& ctx, const Json& item);
// Rewrites report.md of the record's research; KeyError for a record without `topic`.
void _write_report(const sdk::ModuleContext& ctx, const Json& item);
// The text of report.md for a record.
std::string report_text(const Json& item);

// A new research, saved: ValueError "a research needs a topic" for a topic that is empty once trimmed.
Json create(const sdk::ModuleContext& ctx, const std::string& topic, const std::string& question = "");
// One summary per readable research, newest folder first.
Json list_all(const sdk::ModuleContext& ctx);
// The record with `folder` added.
Json get(const sdk::ModuleContext& ctx, const std::string& rid);
// Removes the research's folder, ignoring every error of the removal; null.
Json delete_(const sdk::ModuleContext& ctx, const std::string& rid);
// Links the research to a schedule (`sid` a text) or unlinks it (null); null.
Json attach_schedule(const sdk::ModuleContext& ctx, const std::string& rid, const Json& sid);

// ---- Runs ---------------------------------------------------------------------------------------------------------

// The prompt of a research turn for the record.
std::string prompt_for(const Json& item);
// Starts a research turn through `svc` and marks the research as running; the service's answer unchanged.
// ValueError while the research's marked run is still live (a second turn would orphan the first).
Json run(const sdk::ModuleContext& ctx, Svc& svc, const std::string& rid, const std::string& reason = "now",
         const std::string& provider = "claude", const std::optional<std::string>& model = std::nullopt);
// Closes the runs that ended (or that `svc` no longer knows); the ids of the researches closed.
Json collect(const sdk::ModuleContext& ctx, const Svc& svc);
// The kept run with that run id, or null.
Json run_result(const sdk::ModuleContext& ctx, const std::string& run_id);
// [the prompt of a chat turn about the research, the research folder].
Json ask_prompt(const sdk::ModuleContext& ctx, const std::string& rid, const std::string& question);

// ---- Shared by the files of the module ------------------------------------------------------------------------------

// A value as the report and the kept runs write it: a text whole, anything else as Python's str() writes it.
std::string text_of(const Json& value);
// The record in a folder's item.json when it is readable, valid and of the record's shape; null otherwise.
Json readable_item(const std::filesystem::path& folder);
// The entries of the research root, in the order the listing gives them.
std::vector<std::filesystem::path> folders(const sdk::ModuleContext& ctx);
// The run id of the record's marker, when it carries one that names a run.
std::optional<std::string> marked_run(const Json& item);
// The lock around each load-modify-save of a record.
std::mutex& record_lock();
// The local time of the module's clock, ISO 8601 to the second.
std::string local_now(const sdk::ModuleContext& ctx);

sdk::Module module();

}  // namespace core::assistant::research
