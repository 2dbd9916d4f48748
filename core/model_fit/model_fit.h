// core.model_fit — which AI model suits which job, by rule.
//
// Every model id gets one of four tiers and every role or task kind a floor (get_model_tier, required_tier); the
// tier gate holds an agent's model at its role's floor and the project's model tier steers it first; a rating
// matrix scores a model for a role, with warning texts in ten languages; picture and animation jobs are read from a
// prompt with the models measured best at them; and the chat is told which model its module needs and whether the
// picked one is below it.
//
// Everything is plain functions over constant tables. The large tables (tiers, floors, upgrade picks, ratings,
// warning texts, picture jobs) live in data/model_fit.json, embedded at build time and checked once at load; a
// value the tables lack gets a default (a neutral rating, English texts, "trivial", none), never an error.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"

namespace core::model_fit {

using qov::Json;

// ---- Model tiers and floors -------------------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 4> TIERS = {"trivial", "standard", "heavy", "flagship"};

// TIER_RANK: "trivial" 1 .. "flagship" 4; no rank for any other name.
std::optional<int> tier_rank(std::string_view tier);

// MODEL_TIER: exact model id -> tier, in table order.
const std::vector<std::pair<std::string, std::string>>& MODEL_TIER();
// The tier of an exact MODEL_TIER key, or nullptr.
const std::string* model_tier_entry(std::string_view model);
// _OPENROUTER_PREFIX_TIER: (slug prefix, tier), in table order.
const std::vector<std::pair<std::string, std::string>>& _OPENROUTER_PREFIX_TIER();
// TASK_MIN_TIER: role id or task kind -> floor tier, in table order.
const std::vector<std::pair<std::string, std::string>>& TASK_MIN_TIER();

// The tier of a model id: its exact entry, else (for a slug with "/") the longest matching OpenRouter prefix, else
// "trivial". The id is used exactly as given.
std::string get_model_tier(const std::string& model);
// The floor of a role or task kind (exact key); "standard" for any other.
std::string required_tier(const std::string& task_kind);
// Whether the model's tier ranks at or above `min_tier`. py::KeyError for a `min_tier` that is no tier name.
bool _tier_ok(const std::string& model, const std::string& min_tier);

// ---- Tier gate and project model tier ---------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 6> _ECONOMY_DEV_ROLES = {
    "developer", "backend_developer", "frontend_developer", "fullstack_developer", "react_developer", "web_developer"};
inline constexpr std::pair<std::string_view, std::string_view> _ECONOMY_DEV_MODEL = {"openrouter", "z-ai/glm-4.6"};
inline constexpr std::array<std::string_view, 1> _FREE_UPGRADE_PROVIDERS = {"ollama"};

// TIER_UPGRADE_PICKS: provider -> tier -> model ids, cheapest first.
const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::vector<std::string>>>>>&
TIER_UPGRADE_PICKS();

struct GateResult {
  bool ok = true;
  std::string effective_model;
  bool upgraded = false;
  std::optional<std::string> suggested_model;  // only when a too-weak paid model is kept
  std::string min_tier;
  std::string current_tier;
  std::optional<std::string> message;  // none when the model meets the floor
};
void to_json(Json& j, const GateResult& r);  // suggested_model only when set

// The (provider, model) the project's model tier puts in place of the agent's own.
std::pair<std::string, std::string> effective_model_for_project_tier(const std::string& provider,
                                                                     const std::string& model,
                                                                     const std::string& role,
                                                                     const std::string& project_tier);
// The pick list of a provider for a tier, falling back to Claude's and then to ["claude-sonnet-4-6"]; never empty.
std::vector<std::string> _provider_picks(const std::string& provider, const std::string& tier);
// The per-role tier gate: "hard" refuses every model below the floor; any other mode upgrades a free provider's
// model, refuses a preset provider's and keeps a paid one with a suggestion. An upgrade or suggestion is always a
// model that reaches the floor by MODEL_TIER.
GateResult validate_model_for_task(const std::string& model, const std::string& task_kind,
                                   const std::string& mode = "soft", const std::string& provider = "claude");

// Whether an agent's model reaches its role's floor: {"tier_ok", "current_tier", "required_tier",
// "tier_upgrade_to" (the model the gate would move to or suggest; empty when none), "tier_message" (empty when the
// tier is enough)}. `provider` empty is told from the model id (claude-, gpt-/o-series, a slug with "/" for
// OpenRouter, anything else a local model).
Json model_role_check(const std::string& model, const std::string& role, const std::string& provider = {});

// ---- Role ratings and warnings ----------------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 7> CAPABILITIES = {"coding",  "reasoning", "design",   "research",
                                                                 "testing", "devops",    "marketing"};
inline constexpr std::array<std::string_view, 6> LOCAL_PREFIXES = {"qwen", "llama", "mistral", "phi", "gemma", "smol"};
inline constexpr std::array<std::string_view, 2> NEVER_RECOMMENDED_PREFIXES = {"qwen", "llama"};
inline constexpr std::array<std::string_view, 1> _LOCAL_PROVIDERS = {"ollama"};
inline constexpr std::array<std::string_view, 10> LOCALES = {"en", "tr", "de",    "es",      "fr",
                                                             "ja", "ko", "pt-BR", "zh-Hans", "ar"};
inline constexpr std::array<std::string_view, 9> WARNING_KEYS = {
    "excellent", "good", "adequate", "suboptimal", "poor", "local_warning", "dismiss", "ok", "upgrade"};

struct ModelRatings {
  std::string model;
  std::array<int, 7> scores{};  // in CAPABILITIES order
};
// MODEL_CAPABILITIES, in table order.
const std::vector<ModelRatings>& MODEL_CAPABILITIES();
// ROLE_REQUIREMENTS: role id -> capability, in table order.
const std::vector<std::pair<std::string, std::string>>& ROLE_REQUIREMENTS();

struct Compatibility {
  int score = 3;
  std::string level;
  bool is_local = false;
  std::vector<std::string> recommended_models;
};
void to_json(Json& j, const Compatibility& c);

Compatibility get_compatibility(const std::string& model, const std::string& role);
// The `top_n` best rated models for a capability (local rows skipped), best first; a stable sort keeps table order
// between equal ratings. A negative count cuts from the end, as a slice does.
std::vector<std::string> _get_recommended(const std::string& capability, int64_t top_n = 3);
// The nine texts of a locale (exact key), English for any other: an object in WARNING_KEYS order.
Json get_warning_messages(const std::string& locale = "en");
// Whether a provider serves models on the user's own computer: "ollama", or a preset of kind "local".
bool _is_local(const std::string& provider);

// ---- Picture and animation jobs ---------------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 5> JOB_KEYS = {"pixel_character", "tileset", "animated_scene",
                                                             "pixel_draft", "game_build"};
inline constexpr std::array<std::string_view, 7> JOB_MODEL_KEYS = {"astra", "opus", "terra", "luna",
                                                                   "fable", "sol",  "sonnet"};
inline constexpr std::string_view DEFAULT_JOB_EVIDENCE = "docs/gamedev_evidence/g055V";

struct JobRecommendation {
  std::string label;
  std::vector<std::string> best;
  std::vector<std::string> avoid;
  std::string why;
  std::string job;
  std::string evidence;
};
void to_json(Json& j, const JobRecommendation& r);

// JOB_RECOMMENDATIONS, in table order (`job` set to the key; `evidence` empty where the row has none).
const std::vector<JobRecommendation>& JOB_RECOMMENDATIONS();

struct JobWords {
  std::string_view job;
  std::vector<std::string_view> words;  // folded: lower case, no accents
};
const std::vector<JobWords>& _JOB_WORDS();
inline constexpr std::array<std::string_view, 9> SIGNAL_WORDS = {"pixel", "piksel",    "sprite", "tileset", "animasyon",
                                                                 "animation", "walk", "yuruyus", "karo"};

// The text as the job words are written: ı and İ as i, accents dropped, lower case.
std::string fold_text(const std::string& text);
// The picture job a prompt asks for, or none.
std::optional<std::string> job_for_text(const std::string& text);
// The measured recommendation for a job (exact key), or none.
std::optional<JobRecommendation> recommended_for_job(const std::string& job);

// ---- Chat model tiers and floors --------------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 6> CLOUD_PROVIDERS = {"claude", "codex",  "gemini",
                                                                    "gemini_api", "openai", "openrouter"};
// CHAT_MODULE_TASK: chat module id -> the task kind whose floor it needs.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 11> CHAT_MODULE_TASK = {{
    {"gamedev", "game_developer"},
    {"app", "ios_developer"},
    {"web", "frontend_developer"},
    {"code", "developer"},
    {"backend", "backend_developer"},
    {"deploy", "devops"},
    {"ads", "developer"},
    {"store", "marketing_specialist"},
    {"growth", "marketing_specialist"},
    {"retention", "marketing_specialist"},
    {"persona", "marketing_specialist"},
}};

std::string chat_model_tier(const std::string& provider, const std::string& model);
std::string chat_floor(const std::string& module);
// The parameter count an id names, in billions (the largest when it names several), or none.
std::optional<double> _size_b(const std::string& model);
// "trivial" below 20 billions, "standard" below 100, else "heavy"; none when the id names no size.
std::optional<std::string> _tier_by_size(const std::string& model);

// ---- Chat model advice ------------------------------------------------------------------------------------------

struct WorkWords {
  std::string_view en;
  std::string_view tr;
};
inline constexpr std::array<std::pair<std::string_view, WorkWords>, 11> CHAT_MODULE_WORK = {{
    {"gamedev", {"games", "oyunlar"}},
    {"app", {"apps", "uygulamalar"}},
    {"web", {"websites", "web siteleri"}},
    {"code", {"code", "kod"}},
    {"backend", {"databases", "veritabanları"}},
    {"deploy", {"going live", "yayına alma"}},
    {"ads", {"in-app ads", "uygulama içi reklamlar"}},
    {"store", {"store pages", "mağaza sayfaları"}},
    {"growth", {"ads and posts", "reklam ve paylaşımlar"}},
    {"retention", {"push and email", "bildirim ve e-posta"}},
    {"persona", {"your influencer", "sanal fenomen"}},
}};
inline constexpr WorkWords DEFAULT_WORK = {"this kind of work", "bu iş"};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 1> CHAT_NOTE_FLOOR = {{{"gamedev", "heavy"}}};
inline constexpr std::string_view PIPELINE_PROVIDER = "qov";

struct ChatPicks {
  std::string_view provider;
  // In "flagship", "heavy", "standard", "trivial" order.
  std::array<std::pair<std::string_view, std::vector<std::string_view>>, 4> by_floor;
};
// CHAT_RECOMMENDED: "claude", "codex", "gemini", in that order.
const std::vector<ChatPicks>& CHAT_RECOMMENDED();

struct Pick {
  std::string provider;
  std::string model;
  std::string label;
};
void to_json(Json& j, const Pick& p);

struct Advice {
  std::string module;
  std::string provider;
  std::string model;
  Pick recommended;
  std::vector<Pick> recommended_by_provider;  // keyed by provider in the JSON form
  std::optional<std::string> chosen_tier;
  std::string floor_tier;
  bool below = false;
  bool local = false;
  std::string label_en;
  std::string label_tr;
  std::optional<std::string> note_en;
  std::optional<std::string> note_tr;
};
void to_json(Json& j, const Advice& a);

// `codex_catalog` is a list of records with `id` and `label`, or null. py::TypeError for another value; a record
// that is no object raises py::TypeError, one without `id` (or the matching one without `label`) py::KeyError.
Advice chat_model_advice(const std::string& module, const std::string& provider, const std::string& model,
                         const Json& codex_catalog = nullptr);
// One line for the brief of a chat turn on a model below its module's need, else "" (also when the advice fails).
std::string chat_brief_line(const std::string& module, const std::string& provider, const std::string& model,
                            const Json& codex_catalog = nullptr);
// The recommendation of a CHAT_RECOMMENDED provider at a floor, or none. py::KeyError for another provider or floor.
std::optional<Pick> _recommended(const std::string& provider, const std::string& floor, const Json& codex_catalog);
// The display name of a model: from the Claude or Gemini model list or the Codex catalog, else the id itself.
std::string _model_label(const std::string& provider, const std::string& model, const Json& codex_catalog);

// ---- Data -------------------------------------------------------------------------------------------------------

// Checks the embedded tables; throws std::logic_error naming what is wrong. Run once by module() and by the first
// use of any table.
void check_data();
// The same checks on another copy of the data file's text.
void check_data(std::string_view json);

// Every constant table, for callers that read them through the registry.
Json tables();

}  // namespace core::model_fit
