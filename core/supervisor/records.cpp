/*
 * Defines the review records and their JSON form, the model preference lists, the shared compiled
 * patterns and the supervisor's logging helpers. Each of ReviewIssue and ReviewResult is described
 * once by a field table that generic encode and decode routines walk. Decoding a ReviewIssue first
 * checks its two required keys, so a missing key raises a constructor-style TypeError. The
 * constants are function-local statics built on first call and reused afterwards. The logging
 * helpers check the level before formatting anything.
 */
#include "core/supervisor/records.h"

#include "core/model_defaults/model_defaults.h"
#include "lib/log.h"
#include "lib/py/re.h"
#include "lib/py/str.h"

namespace core::supervisor {

// ---- Records ----------------------------------------------------------------------------------------------------

std::vector<ReviewIssue> ReviewResult::critical_issues() const {
  // Copies each critical issue in order; has_critical answers the same question without copying.
  std::vector<ReviewIssue> out;
  for (const auto& issue : issues) {
    if (issue.severity == "critical") out.push_back(issue);
  }
  return out;
}

bool ReviewResult::has_critical() const {
  for (const auto& issue : issues) {
    if (issue.severity == "critical") return true;
  }
  return false;
}

// The pointer parameter only selects the overload and is never read, so callers pass a typed null.
const sdk::Record<ReviewIssue>& record_of(const ReviewIssue*) {
  // Field names here become the JSON keys, and their order is the order of the encoded fields.
  static const sdk::Record<ReviewIssue> r(
      "ReviewIssue", {sdk::field("severity", &ReviewIssue::severity), sdk::field("category", &ReviewIssue::category),
                      sdk::field("file_path", &ReviewIssue::file_path),
                      sdk::field("description", &ReviewIssue::description),
                      sdk::field("fix_instruction", &ReviewIssue::fix_instruction),
                      sdk::field("target_role", &ReviewIssue::target_role)});
  return r;
}

const sdk::Record<ReviewResult>& record_of(const ReviewResult*) {
  static const sdk::Record<ReviewResult> r(
      "ReviewResult", {sdk::field("passed", &ReviewResult::passed), sdk::field("issues", &ReviewResult::issues),
                       sdk::field("build_output", &ReviewResult::build_output),
                       sdk::field("summary", &ReviewResult::summary)});
  return r;
}

ReviewIssue review_issue_from(const Json& value, const std::string& name) {
  // A non-object fails with an argument-type error before any key check.
  if (!value.is_object()) sdk::raise_argument_type(name, "ReviewIssue", value);
  std::vector<std::string> missing;
  for (const char* required : {"severity", "category"}) {
    if (!value.contains(required)) missing.push_back(std::string("'") + required + "'");
  }
  // For one missing key the message reads "missing 1 required positional argument: 'category'".
  // With both missing they are joined as "'severity' and 'category'".
  if (missing.size() == 1) {
    throw py::TypeError("ReviewIssue.__init__() missing 1 required positional argument: " + missing[0]);
  }
  if (missing.size() == 2) {
    throw py::TypeError("ReviewIssue.__init__() missing 2 required positional arguments: " + missing[0] + " and " +
                        missing[1]);
  }
  ReviewIssue out;
  // The remaining fields are decoded through the field table, with name used in its error
  // messages.
  record_of(static_cast<const ReviewIssue*>(nullptr)).decode(value, out, name);
  return out;
}

void to_json(Json& j, const ReviewIssue& issue) { j = sdk::record_to_json(issue); }
// Issues decoded through nlohmann-style conversion always report the argument name "issue" in
// errors.
void from_json(const Json& j, ReviewIssue& issue) { issue = review_issue_from(j, "issue"); }

void to_json(Json& j, const ReviewResult& result) {
  j = sdk::record_to_json(result);
  // The derived keys are added only on output; from_json reads the record fields through the
  // table.
  j["critical_issues"] = result.critical_issues();
  j["has_critical"] = result.has_critical();
}
void from_json(const Json& j, ReviewResult& result) { sdk::record_from_json(j, result, "result"); }

// ---- Constants ----------------------------------------------------------------------------------------------------

const std::string& ollama_coder_model() {
  // The server's model defaults keep the local coder model under the key "ollama_coder".
  return core::model_defaults::default_model("ollama_coder");
}

// Built on the first call. The ollama entry copies the default coder model name as it is at that
// moment.
const std::vector<ModelChoice>& SUPERVISOR_MODEL_PREFERENCE() {
  static const std::vector<ModelChoice> list = {
      {"openrouter", "openai/gpt-5.2-codex"},
      {"claude", "claude-sonnet-4-6"},
      {"openai", "gpt-5-mini"},
      {"openrouter", "deepseek/deepseek-v4-pro"},
      {"openrouter", "anthropic/claude-sonnet-4.6"},
      {"ollama", ollama_coder_model()},
  };
  return list;
}

// Also built once; both lists end with the ollama entry, so it is the last choice after every
// keyed provider.
const std::vector<ModelChoice>& SENIOR_MODEL_PREFERENCE() {
  static const std::vector<ModelChoice> list = {
      {"claude", "claude-opus-4-8"}, {"openrouter", "openai/gpt-5.5"}, {"claude", "claude-sonnet-4-6"},
      {"openai", "gpt-5-mini"},      {"openai", "gpt-4.1"},            {"ollama", ollama_coder_model()},
  };
  return list;
}

// Compiled once on first use and shared by every caller.
const py::re::Pattern& _USED_TWICE() {
  static const py::re::Pattern p = py::re::compile(_USED_TWICE_PATTERN);
  return p;
}

const py::re::Pattern& _XCODEBUILD_ERROR_LINE() {
  static const py::re::Pattern p = py::re::compile(_XCODEBUILD_ERROR_LINE_PATTERN);
  return p;
}

const std::vector<ScaffoldConfigKeys>& _SCAFFOLD_CONFIG_KEYS() {
  static const std::vector<ScaffoldConfigKeys> table = {
      {"package.json", {"name", "version", "scripts", "dependencies", "devDependencies"}},
      {"tsconfig.json", {"compilerOptions"}},
  };
  return table;
}

const qov::log::Logger& logger() { return qov::log::get("qov.supervisor"); }

namespace {

// Returns early when the level is disabled, which skips formatting. With no values the format is
// logged verbatim, so a literal "%" is not read as a directive.
void supervisor_log_at(qov::log::Level level, std::string_view format, const std::vector<Json>& values) {
  const qov::log::Logger& log = logger();
  if (!log.enabled(level)) return;
  log.log(level, values.empty() ? std::string(format) : py::percent_format(format, values));
}

}  // namespace

void log_debug(std::string_view format, const std::vector<Json>& values) {
  supervisor_log_at(qov::log::Level::Debug, format, values);
}
void log_info(std::string_view format, const std::vector<Json>& values) {
  supervisor_log_at(qov::log::Level::Info, format, values);
}
void log_warning(std::string_view format, const std::vector<Json>& values) {
  supervisor_log_at(qov::log::Level::Warning, format, values);
}

}  // namespace core::supervisor
