// core.supervisor: the review records and the constants that both halves of the module share (the review frame, the
// web fixes, the build-log parsers and prompts, and the Swift fixes and workspace analysis).
//
// ReviewIssue is one finding of a review, ReviewResult one review pass of the outside review loop. The constants
// are built once, on first use, and never change afterwards; they may be read from any thread.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"
#include "lib/py/errors.h"
#include "sdk/record.h"

namespace py::re {
class Pattern;
}
namespace qov::log {
class Logger;
}

namespace core::supervisor {

using qov::Json;

// ---- Records ----------------------------------------------------------------------------------------------------

// A single issue found during review. Built by position in field order: ReviewIssue("critical", "missing_file",
// "app/page.tsx", "...", "...", "react_developer"); the fields after the second have defaults.
struct ReviewIssue {
  ReviewIssue() = default;
  ReviewIssue(std::string severity, std::string category, std::string file_path = "", std::string description = "",
              std::string fix_instruction = "", std::string target_role = "ios_developer")
      : severity(std::move(severity)),
        category(std::move(category)),
        file_path(std::move(file_path)),
        description(std::move(description)),
        fix_instruction(std::move(fix_instruction)),
        target_role(std::move(target_role)) {}

  std::string severity;                        // "critical", "warning", "info" (or an outside analyser's word)
  std::string category;                        // "missing_file", "build_error", ... (see the module's analyses)
  std::string file_path;                       // relative to the workspace, "/" between folders; "" for the project
  std::string description;                     // what is wrong
  std::string fix_instruction;                 // what the agent is to do
  std::string target_role = "ios_developer";   // the agent role that gets the fix

  bool operator==(const ReviewIssue&) const = default;
};

// Result of a supervisor review pass.
struct ReviewResult {
  bool passed = false;
  std::vector<ReviewIssue> issues;  // each record has its own list
  std::string build_output;
  std::string summary;

  // A new list of the issues whose severity is exactly "critical", in their order.
  std::vector<ReviewIssue> critical_issues() const;
  // Whether critical_issues() has an entry.
  bool has_critical() const;

  bool operator==(const ReviewResult&) const = default;
};

const sdk::Record<ReviewIssue>& record_of(const ReviewIssue*);
const sdk::Record<ReviewResult>& record_of(const ReviewResult*);
void to_json(Json& j, const ReviewIssue& issue);
void from_json(const Json& j, ReviewIssue& issue);   // TypeError when severity or category is missing
void to_json(Json& j, const ReviewResult& result);   // the four fields, then critical_issues and has_critical
void from_json(const Json& j, ReviewResult& result);

// A ReviewIssue from JSON as a function parameter named `name`: an object with at least severity and category
// ("ReviewIssue.__init__() missing 1 required positional argument: 'severity'" otherwise).
ReviewIssue review_issue_from(const Json& value, const std::string& name);

// ---- Constants ----------------------------------------------------------------------------------------------------

// Most review-and-fix passes of the outside review loop.
inline constexpr int MAX_REVIEW_PASSES = 8;
// Passes given to the senior model after the regular passes.
inline constexpr int SENIOR_ESCALATION_PASSES = 2;

using ModelChoice = std::pair<std::string, std::string>;  // (provider, model)

// Candidates for the reviewing model and for the senior escalation model, in order; the sixth is the local Ollama
// coder model (ollama_coder_model()).
const std::vector<ModelChoice>& SUPERVISOR_MODEL_PREFERENCE();
const std::vector<ModelChoice>& SENIOR_MODEL_PREFERENCE();

// The server's default model for the role "ollama_coder", bound once when the lists above are first built.
const std::string& ollama_coder_model();

// The sentence that the placeholder screen of an app scaffold carries until the agents replace it.
inline constexpr std::string_view SCAFFOLD_PLACEHOLDER_MARK = "Agents will replace this with the real app UI";

// Sentinel raised to skip a heavyweight post-gen step on a trivial app.
class _SkipLeanStep : public py::Exception {
 public:
  _SkipLeanStep() : py::Exception("") {}
  const char* type() const noexcept override { return "_SkipLeanStep"; }
};

// xcodebuild's complaint that one file name is compiled twice: groups file name, first path, second path.
inline constexpr std::string_view _USED_TWICE_PATTERN =
    R"re([Ff]ilename "([^"]+)" used twice: '([^']+)' and '([^']+)')re";
const py::re::Pattern& _USED_TWICE();

// One xcodebuild error line: groups absolute path of the Swift file, line, column, message.
inline constexpr std::string_view _XCODEBUILD_ERROR_LINE_PATTERN = R"re((/[^\s:]+\.swift):(\d+):(\d+): error: (.+))re";
const py::re::Pattern& _XCODEBUILD_ERROR_LINE();

// Packages that the web auto-fixes remove from a package manifest.
inline constexpr std::array<std::string_view, 6> _INVALID_NPM_PACKAGES = {
    "@types/next", "@types/tailwindcss", "@types/postcss", "@types/autoprefixer", "@types/styled-components",
    "postcss-loader"};

// The scaffold's top-level keys of the two web configuration files.
struct ScaffoldConfigKeys {
  std::string_view file;
  std::vector<std::string_view> keys;
};
const std::vector<ScaffoldConfigKeys>& _SCAFFOLD_CONFIG_KEYS();

// The module's logger, "qov.supervisor" (both halves).
const qov::log::Logger& logger();

// A printf-style log line with its values given apart, as the module's log lines are written:
// log_info("  stripped %d lines of LLM prose from %s", {3, "app/page.tsx"}).
void log_debug(std::string_view format, const std::vector<Json>& values = {});
void log_info(std::string_view format, const std::vector<Json>& values = {});
void log_warning(std::string_view format, const std::vector<Json>& values = {});

}  // namespace core::supervisor

namespace sdk {

// A ReviewIssue parameter: see core::supervisor::review_issue_from.
template <>
struct ArgTraits<core::supervisor::ReviewIssue> {
  using Holder = core::supervisor::ReviewIssue;
  static Holder from(const Json& value, const std::string& name) {
    return core::supervisor::review_issue_from(value, name);
  }
  static const Holder& get(const Holder& h) { return h; }
};

}  // namespace sdk
