// core.supervisor, web half: the reviewing and senior model choice, the rule-based repair of a React or Next.js
// workspace (auto_fix_web_patterns) and its small text helpers, the web workspace analysis, the Xcode and web
// build-log parsers, and the three prompts of the review loop (fix request, supervisor review, senior escalation).
//
// Nothing here calls a model, runs a build or starts a process. The fix pass rewrites files of the workspace in
// place; everything else reads at most and returns values.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/supervisor/records.h"

namespace sdk {
struct ModuleContext;
}

namespace core::supervisor {

// ---- Reviewer and senior model choice -----------------------------------------------------------------------------

// What the choice asks of the server, each at the moment of the call.
struct ModelChoiceCalls {
  // The user's (provider, model) pair for a role word, or null / an empty value when none is set.
  std::function<Json(const std::string& role)> get_override;
  // The provider's API key ("" when none is stored), by provider id and key name.
  std::function<std::string(const std::string& provider, const std::string& key_name)> resolve_api_key;
};

// The key name under which the key store keeps a provider's API key; nothing for a provider without one.
std::optional<std::string> provider_key_name(const std::string& provider);

// The override of `role` when one is set, else the first candidate whose provider has a key, else the last
// "ollama" candidate (nothing when the list has none). A failing override lookup is passed over; a failing or
// missing key resolver fails the call.
std::optional<ModelChoice> resolve_model_with(const std::string& role, const std::vector<ModelChoice>& candidates,
                                              const ModelChoiceCalls& calls);

// The server's own calls: get_override of core.model_overrides and _resolve_api_key of api.ws_router, looked up in
// the registry when they run; without api.ws_router the keys come from this server's key store (core.byok).
ModelChoiceCalls server_model_choice_calls(const sdk::ModuleContext& ctx);

std::optional<ModelChoice> resolve_supervisor_model(const sdk::ModuleContext& ctx);
std::optional<ModelChoice> resolve_senior_model(const sdk::ModuleContext& ctx);

// ---- Web auto-fixes -------------------------------------------------------------------------------------------------

// Applies the known fixes to a React or Next.js workspace in place and returns one description per change, in the
// order made.
std::vector<std::string> auto_fix_web_patterns(const std::filesystem::path& workspace);

// Whether one of the "@/*" alias targets points into a src folder (contains "./src/"). TypeError for a value that
// Python could not iterate (a number, true, false, null) or a target that is one.
bool _alias_points_into_src(const Json& alias_targets);
// Whether the component uses a client-side hook: a hook name as an identifier in the code, comments and strings
// left out.
bool _uses_client_hooks(const std::string& content);
// The import lines of the assembled page, joined with line feeds.
std::string _component_imports(const std::vector<std::string>& components);
// The body section rank of a component name (its lower-case form in _SECTION_ORDER), else 50.
int _section_rank(const std::string& name);
// "<Name />" for each name, joined with `sep`.
std::string _jsx_elements(const std::vector<std::string>& components, const std::string& sep);

// ---- Web workspace analysis and build-log parsers ----------------------------------------------------------------

std::vector<ReviewIssue> analyze_web_workspace(const std::filesystem::path& workspace,
                                               const std::optional<std::string>& framework = std::nullopt);
std::vector<ReviewIssue> analyze_build_output(const std::string& build_output);
std::vector<ReviewIssue> analyze_web_build_output(const std::string& build_output);

// ---- Prompts -------------------------------------------------------------------------------------------------------

using FileContents = std::vector<std::pair<std::string, std::string>>;  // (path, text), in the mapping's order

std::string build_fix_prompt_for_agent(const std::string& task, const std::string& workspace_tree,
                                       const std::string& fix_instructions, const FileContents& file_contents,
                                       const std::optional<std::string>& project_type = std::nullopt);
std::string _guess_lang(const std::string& path);
std::string _build_platform_rules(const std::optional<std::string>& project_type);

std::string build_supervisor_prompt(const std::string& task, const std::string& workspace_tree,
                                    const std::vector<ReviewIssue>& issues, const std::string& build_output = "",
                                    int64_t pass_number = 1);

std::string build_senior_fix_prompt(const std::string& task, const std::string& workspace_tree,
                                    const std::string& build_errors, const FileContents& file_contents,
                                    bool is_web = false);

}  // namespace core::supervisor

namespace sdk {

// A mapping of path to file text, as a function parameter: a JSON object, in its order.
template <>
struct ArgTraits<core::supervisor::FileContents> {
  using Holder = core::supervisor::FileContents;
  static Holder from(const Json& value, const std::string& name) {
    if (!value.is_object()) raise_argument_type(name, "dict", value);
    Holder out;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!it->is_string()) raise_argument_type(name, "dict of str", value);
      out.emplace_back(it.key(), it->get<std::string>());
    }
    return out;
  }
  static const Holder& get(const Holder& h) { return h; }
};

}  // namespace sdk
