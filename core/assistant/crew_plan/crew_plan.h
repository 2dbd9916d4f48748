// core.assistant.crew_plan — the team card and the Team screen.
//
// A team described in one chat sentence ("set up a team: Astra/Fable leads, Opus codes, GPT Image 2.5 draws") or put
// together on the Team screen becomes a card of roles with models. Each role's model is checked against a snapshot
// of what can run right now (never swapped: a model that cannot run stays, marked with the reason); the card gets
// suggestions, hand-off links and, once approved, the brief of the team's lead. The ready teams and the user's saved
// teams live here too. Everything is decided by rule: no model is called.
//
// The chat's flow: is_team_request(prompt) -> build(prompt, env, skills_for) -> send public(plan). When the card
// comes back: recheck(card, env, skills_for) (from_public + refresh + blocking) and approve only when its blocking
// list is empty; then tool_modules, lead_builtins and roster of the re-checked plan start the lead's session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"
#include "lib/py/errors.h"

namespace sdk {
struct Module;
}

namespace core::assistant::crew_plan {

using qov::Json;

// ---- Records ----------------------------------------------------------------------------------------------------

// A refused team: one short lower-case English sentence. A ValueError, so a handler of invalid values catches it.
class TeamSpecError : public py::ValueError {
 public:
  using py::ValueError::ValueError;
  const char* type() const noexcept override { return "TeamSpecError"; }
};

// One row of the role table. Immutable: the table hands out const references.
struct Role {
  std::string key;
  std::string label;  // Turkish
  std::vector<std::string> words;  // folded phrases that name the role
  std::vector<std::string> template_roles;
  std::string default_model;
  std::string label_en;
  std::vector<std::string> modules;
  bool operator==(const Role&) const = default;
};
void to_json(Json& j, const Role& r);

// One model a role can run on: a fixed row, or "<provider>/<model id>" of an OpenAI-compatible provider.
struct ModelRef {
  std::string key;
  std::string label;
  std::string provider;
  std::string model;
  bool operator==(const ModelRef&) const = default;
};
void to_json(Json& j, const ModelRef& m);

// One role on a card; the checks fill it in place.
struct PlanRole {
  PlanRole() = default;
  PlanRole(std::string key, std::string label, std::string model, std::vector<std::string> alternatives = {})
      : key(std::move(key)), label(std::move(label)), model(std::move(model)), alternatives(std::move(alternatives)) {}

  std::string key;
  std::string label;
  std::string model;
  std::vector<std::string> alternatives;
  std::vector<Json> skills;  // records with an id and a name
  bool reachable = true;
  std::string reason;
  std::string provider;
  std::string model_id;
  std::string model_label;
  std::optional<std::vector<std::string>> modules;  // none until the role check fills the role's own
  std::string schedule;
  bool operator==(const PlanRole&) const = default;
};
void to_json(Json& j, const PlanRole& r);
// A role from its card form: key, label and model required; other keys of the card are dropped. TypeError for a
// missing field or a value of the wrong type.
PlanRole plan_role_from_json(const Json& j);

struct Suggestion {
  std::string kind;  // "add_role" or "use_model"
  std::string role;
  std::string model;
  std::string reason;
  std::string evidence;
  bool operator==(const Suggestion&) const = default;
};
void to_json(Json& j, const Suggestion& s);
// A suggestion from its card form: exactly its own fields (TypeError for a missing or an unknown one).
Suggestion suggestion_from_json(const Json& j);

// Seconds since the Unix epoch, with a fraction.
double now_seconds();

// One team card.
struct CrewPlan {
  std::string id;
  std::string prompt;
  std::vector<PlanRole> roles;
  std::vector<Suggestion> suggestions;
  std::optional<int64_t> project_seq;
  Json status = "proposed";       // text as the card carries it (null stays null)
  Json created_at = now_seconds();  // a number as the card carries it
  Json links = Json::array();     // TeamLink records {from, to, kind}
  Json source = nullptr;          // a record, or null

  // The first role keyed "lead", or nullptr.
  PlanRole* lead();
  const PlanRole* lead() const;
  // The card record: every field, deeply copied, in field order.
  Json public_() const;
  bool operator==(const CrewPlan&) const = default;
};

// What can run right now, filled by the caller before a card is built or checked.
struct Environment {
  std::set<std::string> claude_models;
  std::set<std::string> codex_models;
  Json codex_quota = nullptr;  // {used_percent, resets_at} or null
  std::string openai_key = "unknown";
  bool claude_available = true;
  bool codex_available = true;
  double now = now_seconds();
  Json compat = Json::object();  // provider id -> {available, reason, models: [{id}]}
};
// From its JSON form; both model sets are required. TypeError naming `name` for a value of the wrong shape.
Environment environment_from_json(const Json& j, const std::string& name = "env");
Json environment_to_json(const Environment& env);

// A role key -> that role's default skills. An empty function gives none.
using SkillsFor = std::function<std::vector<Json>(const std::string&)>;

// ---- Tables -----------------------------------------------------------------------------------------------------

const std::vector<Role>& ROLES();
const Role* BY_KEY(const std::string& key);  // nullptr for a key that names no role
const std::vector<std::string>& CARD_ROLES();      // sales, reporter
const std::vector<std::string>& NOT_STAFFABLE();   // settings
const std::vector<std::string>& COMPAT_ROLES();    // writer, product, design, reviewer, research
const std::vector<std::string>& _GENERIC_NAMES();
inline constexpr const char* DEFAULT_SCHEDULE = "every weekday at 09:00";
const std::vector<std::pair<std::string, std::string>>& MODEL_NAMES();  // spoken name -> model key, in order
const std::pair<std::string, std::string>& _NAMED_FORMS();  // (Turkish form, English form), "{names}" placeholder
inline constexpr const char* _TURKISH =
    R"([çğıöşüÇĞİÖŞÜ]|\b(?:[Vv]e|[Ii]le|[Bb]ir|[Ii]cin|[Yy]ap|[Kk]ur|[Oo]lsun|[Ll]azim)\b)";
const std::vector<std::string>& TEAM_INTENT();
const std::vector<std::string>& IMAGE_WANTS();
const std::vector<std::string>& RESEARCH_WANTS();
const std::vector<std::string>& CODE_WANTS();
const std::pair<std::string, std::string>& LINK_KINDS();  // hands, reports
inline constexpr int64_t _LINKS_MAX = 80;
inline constexpr int64_t _SAVED_MAX = 50;
const std::vector<std::pair<std::string, std::string>>& _HANDS();
const Json& TEMPLATES();  // the nine ready teams
// A ready team's role row: key, model (the role's default when none), modules when given, then `extra`'s fields.
Json _m(const std::string& key, const std::optional<std::string>& model = std::nullopt,
        const std::optional<std::vector<std::string>>& modules = std::nullopt, const Json& extra = Json::object());
bool in(const std::vector<std::string>& set, const std::string& value);

// ---- Model keys -------------------------------------------------------------------------------------------------

// MODELS: the ten fixed rows; a "<provider>/<model id>" key of a preset provider resolves on look-up, never stored.
class Models {
 public:
  const std::vector<ModelRef>& values() const;  // the ten fixed rows, in table order
  // The row for `key`: fixed, else resolved; py::KeyError carrying the key when neither.
  ModelRef at(const std::string& key) const;
  std::optional<ModelRef> get(const std::string& key) const;
  bool contains(const std::string& key) const;
  // A provider key's record, or none.
  static std::optional<ModelRef> _compat(const std::string& key);
};
const Models& MODELS();

// The MODELS key of the Codex model set in ~/.codex/config.toml; the first Codex row when none or unknown.
std::string _codex_default();
// The Claude or Codex model a chat prompt asks for by name ("with Opus", "Sonnet ile"), or none.
std::optional<ModelRef> named_chat_model(const std::string& prompt);

// ---- Reading a team sentence ------------------------------------------------------------------------------------

std::string _fold(const std::string& s);
std::string label_of(const std::string& key, const std::string& prompt);
bool is_team_request(const std::string& prompt);
std::vector<std::string> _clauses(const std::string& prompt);
std::vector<std::string> _models_in(const std::string& clause);
const Role* _role_in(const std::string& clause);
// The roles (in ROLES order) and every model key the sentence names (in order of first mention).
std::pair<std::vector<PlanRole>, std::vector<std::string>> parse(const std::string& prompt);

// ---- Reachability -----------------------------------------------------------------------------------------------

std::pair<bool, std::string> reach(const std::string& key, const Environment& env);
std::string _when(double t);
// Fills the role from its model and the environment. A model MODELS cannot resolve leaves the role unable to run
// with the reason "bilinmeyen model: <key>" and empty provider, model id and label.
PlanRole& annotate(PlanRole& role, const Environment& env, const SkillsFor& skills_for);
void _module_reach(CrewPlan& plan);
std::string _labels(const std::vector<std::string>& modules);

// ---- Suggestions ------------------------------------------------------------------------------------------------

std::vector<Suggestion> suggestions(const std::string& prompt, const std::vector<PlanRole>& roles);
std::vector<Suggestion> _measured_model_suggestions(const std::string& prompt, const std::vector<PlanRole>& roles);

// ---- The card ---------------------------------------------------------------------------------------------------

// "team-" and ten random lower-case hexadecimal digits.
std::string new_plan_id();
CrewPlan build(const std::string& prompt, const Environment& env, const SkillsFor& skills_for,
               std::optional<int64_t> project_seq = std::nullopt);
Json public_(const CrewPlan& plan);
// A plan from a card record. Nothing is re-checked here: the card's verdicts are only what it says until refresh.
CrewPlan from_public(const Json& d);
// Re-checks every role against `env` (labels, reachability, provider and model from MODELS, never from the card),
// marks roles that are no role, repeat a role or name an unknown module as unable to run, cleans the links and
// recomputes the suggestions. The same plan, changed in place.
CrewPlan& refresh(CrewPlan& plan, const Environment& env, const SkillsFor& skills_for);
std::vector<std::string> blocking(const CrewPlan& plan);
// A card that came back from the user, re-checked: {"card": the refreshed card record, "blocking": lines}.
// Approve only when "blocking" is empty.
Json recheck(const Json& card, const Environment& env, const SkillsFor& skills_for);

// ---- Links and layout -------------------------------------------------------------------------------------------

Json default_links(const std::vector<std::string>& keys);
// Lenient: bad entries, repeats and links past the 80th are dropped. Strict: TeamSpecError for the first bad entry
// and for more than 80 links.
Json clean_links(const Json& links, const std::vector<std::string>& keys, bool strict = false);
Json clean_layout(const Json& layout, const std::vector<std::string>& keys);

// ---- Teams from the Team screen ---------------------------------------------------------------------------------

void check_spec(const Json& roles);
CrewPlan from_roles(const std::string& prompt, const Json& roles, const Environment& env, const SkillsFor& skills_for,
                    std::optional<int64_t> project_seq = std::nullopt, const Json& links = nullptr,
                    const Json& source = nullptr);

// ---- The lead's brief -------------------------------------------------------------------------------------------

std::vector<std::string> tool_modules(const Json& plan, const std::string& main);
std::optional<std::vector<std::string>> lead_builtins(const Json& plan,
                                                      const std::optional<std::vector<std::string>>& base);
// An argument as a POSIX shell reads it back unchanged.
std::string shell_quote(const std::string& arg);
std::string _how(const PlanRole& r);
std::vector<std::string> links_text(const CrewPlan& plan);
std::string roster(const CrewPlan& plan);

// ---- Ready teams and role options -------------------------------------------------------------------------------

Json _local(const Json& out, const std::vector<std::string>& keys);
Json templates();
Json role_options();

// ---- Saved teams ------------------------------------------------------------------------------------------------

// The one store of the user's saved teams: the Team screen's routes write it, a chat turn reads it.
std::filesystem::path saved_teams_path(const std::filesystem::path& runtime_home);
Json load_saved(const std::filesystem::path& path);
// Stores the team first in the store (at most 50), under a lock; a store that cannot be read as a list of teams is
// renamed aside ("<name>.broken-<time>") before the new one is written.
Json save_team(const std::filesystem::path& path, const std::string& name, const Json& roles,
               const std::string& task = "", const std::optional<std::string>& team_id = std::nullopt,
               const Json& links = nullptr, const Json& layout = nullptr);
bool valid_team_id(const std::optional<std::string>& team_id);
bool delete_saved(const std::filesystem::path& path, const std::string& team_id);
Json find_team(const Json& teams, const std::optional<std::string>& team_id);
Json team_model(const Json& team);
Json saved_for_prompt(const std::string& prompt, const Json& project_team, const Json& teams, bool named_roles);
// Writes the whole list through a unique temporary sibling and a rename.
void _write_saved(const std::filesystem::path& path, const Json& teams);

sdk::Module module();

}  // namespace core::assistant::crew_plan
