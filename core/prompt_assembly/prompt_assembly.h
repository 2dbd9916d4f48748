// core.prompt_assembly — the system prompt an agent starts from.
//
// build_system_prompt joins, in a fixed order, the agent's role text, its skills with their marker texts, the
// collaboration markers, the runtime context, the directory layout of the project type the task names, coding
// standards for developer roles, the file-output rules, the Xcode build tools for build roles, and an output-format
// reminder for small models. Everything here is text selection over constant tables: no state, no files, no model.
//
// The long texts (role instructions, marker texts, standards, directory trees) live in data/prompt_assembly.json,
// embedded at build time and checked once at load: every role, text, tool type and layout below has its entry.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/store.h"
#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::prompt_assembly {

using qov::Json;

// ---- Project layouts and the project-type test ------------------------------------------------------------------

struct ProjectStructure {
  std::string label;
  std::string tree;  // a drawn directory tree, no final line break
};

// The nine project types, in table order.
inline constexpr std::array<std::string_view, 9> PROJECT_TYPES = {"ios",     "macos",  "react",     "nextjs", "python",
                                                                  "fastapi", "android", "fullstack", "ml"};

// PROJECT_STRUCTURES: the nine layouts in PROJECT_TYPES order.
const std::vector<std::pair<std::string, ProjectStructure>>& PROJECT_STRUCTURES();
// The layout of `project_type`, or nullptr for another key.
const ProjectStructure* project_structure(std::string_view project_type);

struct KeywordGroup {
  std::string_view project_type;
  std::vector<std::string_view> keywords;  // lower case
};
// The detector's groups, in test order.
const std::vector<KeywordGroup>& PROJECT_KEYWORDS();

// The project type a task names: the first group (in test order) with a keyword in the task, matched without regard
// to case as a whole word (a trailing plural "s" allowed: "Mac apps"); "ios" when none matches.
std::string detect_project_type(const std::string& task);

// ---- Role instructions and marker texts -------------------------------------------------------------------------

// The 63 role ids of _ROLE_INSTRUCTIONS, in table order.
extern const std::array<std::string_view, 63> ROLE_IDS;

// _ROLE_INSTRUCTIONS: role id (lower case) -> instruction text, in ROLE_IDS order.
const std::vector<std::pair<std::string, std::string>>& _ROLE_INSTRUCTIONS();
// The instruction text of `role` (exact, lower-case id), or nullptr.
const std::string* role_instruction(std::string_view role);

const std::string& FILE_TOOL_INSTRUCTIONS();
const std::string& XCODE_TOOL_INSTRUCTIONS();
const std::string& COLLABORATION_INSTRUCTIONS();
const std::string& FORMAT_HINT();

// The skill tool types, in test order; each has its marker text.
inline constexpr std::array<std::string_view, 16> SKILL_TOOL_TYPES = {
    "web_search", "browser",  "research_report", "doc_generation", "template_report", "figma",
    "github",     "supabase", "firebase",        "stripe",         "appstore",        "playstore",
    "3d_generation", "2d_generation", "sound", "game_build"};
// The marker text of a tool type (exact, case-sensitive), or nullptr.
const std::string* skill_tool_text(std::string_view tool_type);

// ---- Brief complexity and coding standards ----------------------------------------------------------------------

extern const std::array<std::string_view, 46> _HEAVY_SIGNALS;
extern const std::array<std::string_view, 18> _SIMPLE_SIGNALS;
inline constexpr size_t BRIEF_LENGTH_THRESHOLD = 320;  // characters (code points)

// "trivial" or "standard": heavy signals win, then simple signals, then a brief shorter than the threshold is
// trivial. Signals are substrings of the lower-cased text.
std::string _detect_brief_complexity(const std::string& task_text);

std::string _build_edit_scope_discipline();
// The lean standards, followed by the SwiftUI patterns for "ios" and "macos".
std::string _build_lean_standards(const std::string& project_type);
// The standards of a new build: lean for a trivial brief, else the production text and the platform's section.
std::string _build_production_standards(const std::string& task_text);

// ---- The system prompt ------------------------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 7> DEVELOPER_ROLES = {
    "developer",           "ios_developer",     "frontend_developer", "backend_developer",
    "fullstack_developer", "android_developer", "game_developer"};
inline constexpr std::array<std::string_view, 4> XCODE_ROLES = {"devops", "developer", "ios_developer", "tester"};
inline constexpr std::array<std::string_view, 9> SMALL_MODEL_MARKERS = {"3.5",  "7b",    "4b",     "1.7b",     "small",
                                                                        "mini", "gemma", "smollm", "codellama"};
// The text whose presence in the runtime context marks an edit of an existing project (exact case).
inline constexpr std::string_view EDIT_SIGNAL = "EXISTING PROJECT";

// The prompt for `agent` (an agent record: `role`, `system_prompt`, `skill_ids`, optional `llm_model`), with the
// skills looked up in `skills`. A missing field other than `llm_model` raises py::AttributeError; `skill_ids` that
// cannot be walked raises py::TypeError.
std::string build_system_prompt(const Json& agent, const std::optional<std::string>& task_text,
                                const std::string& runtime_context, const store::SkillRegistry& skills);
// As above, with the store's current skill registry.
std::string build_system_prompt(const Json& agent, const std::optional<std::string>& task_text = std::nullopt,
                                const std::string& runtime_context = "");

// Checks the embedded texts (every role, text, tool type and layout present and not empty, nothing else); throws
// std::logic_error naming what is missing. Run once by module() and by the first use of any table.
void check_data();
// The same checks on another copy of the data file's text.
void check_data(std::string_view json);

// The constant tables, for callers that read them through the registry.
Json tables();

}  // namespace core::prompt_assembly
