// A project, its team and its model from one sentence.
#include "core/agents/agents.h"
#include "core/architect/clients.h"
#include "core/architect/providers.h"
#include "core/assistant/build_cards/build_cards.h"
#include "core/assistant/service/internal.h"
#include "core/db/models/models.h"
#include "core/model_fit/model_fit.h"
#include "core/task_runner/internal.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/database.h"
#include "sdk/module_context.h"

namespace core::task_runner {

namespace fs = std::filesystem;

namespace {


// The providers a new project may run on, in the order they are tried.
constexpr const char* kQuickStartProviders[] = {"claude", "openai", "openrouter", "gemini", "ollama"};

// The tier of the pick lists for a project's model tier.
std::string pick_tier(const std::string& model_tier) {
  // Case and surrounding spaces are ignored: " Economy " gives "standard", "flagship" stays, and
  // anything else, the empty tier included, gives "heavy".
  const std::string t = py::lower(py::strip(model_tier));
  if (t == "flagship") return "flagship";
  if (t == "economy") return "standard";
  return "heavy";
}

// Only providers listed in TIER_UPGRADE_PICKS get a model named by pick_model; for any other
// provider the model stays empty.
bool has_picks(const std::string& provider) {
  for (const auto& [id, lists] : core::model_fit::TIER_UPGRADE_PICKS()) {
    if (id == provider) return true;
  }
  return false;
}

// A project name from the prompt: its first words, at most 60 characters.
std::string name_of(const std::string& prompt) {
  std::string name = py::join(" ", py::split(py::strip(prompt)));
  if (py::len(name) > 60) name = py::rstrip(py::slice(name, 0, 60));
  return name;
}

// A new folder for the project under the folder of built projects, named after it.
fs::path new_folder(const sdk::ModuleContext& ctx, const std::string& name) {
  std::string slug;
  for (const auto& word : py::split(py::lower(name))) {
    std::string w;
    for (char ch : word) {
      if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) w += ch;
    }
    if (w.empty()) continue;
    if (slug.size() + w.size() + 1 > 48) break;
    slug += (slug.empty() ? "" : "-") + w;
  }
  return core::assistant::service::new_project_folder(ctx, slug.empty() ? "project" : slug);
}

// The project, its configuration, team and agents, in one transaction.
Json made(sdk::Database& db, const std::string& prompt, const std::string& name, const fs::path& folder,
          const std::string& type, int64_t template_id, const std::string& target,
          const std::vector<std::pair<std::string, std::string>>& settings,
          const std::pair<std::string, std::string>& model) {
  // The template is read only for its name; an unknown template gives an empty name.
  const Json tt = core::agents::team_template(template_id).value_or(Json::object());
  // All writes share one transaction, so a failure leaves no half-made project; quickstart then
  // removes the folder as well.
  return db.transaction([&] {
    const auto project = core::db::models::create_project(db, name, prompt, folder.string(), type, "");
    const std::string pid = std::to_string(project.id);
    core::db::models::set_project_config(db, pid, "target", target);
    for (const auto& [key, value] : settings) core::db::models::set_project_config(db, pid, key, value);
    core::db::models::set_project_config(db, pid, "model_provider", model.first);
    core::db::models::set_project_config(db, pid, "model_name", model.second);
    Json applied = core::agents::apply_team_template(db, template_id, project.id);
    Json agents = Json::array();
    for (const auto& a : applied["agents"]) {
      // Each agent the template made is moved to the chosen provider and model; when update_agent
      // returns nothing, the agent is listed as the template applied it.
      auto updated = core::agents::update_agent(db, a["id"].get<int64_t>(),
                                                Json{{"llm_provider", model.first}, {"llm_model", model.second}});
      agents.push_back(updated.value_or(a));
    }
    return Json{{"project_id", project.id},
                {"team_id", applied["team_id"]},
                {"agents", agents},
                {"detected_type", type},
                {"team_template_name", tt.value("name", "")},
                {"model_provider", model.first},
                {"model_name", model.second},
                {"target", target},
                {"ws_url", "/ws/" + pid}};
  });
}

}  // namespace

namespace {
// The innermost live memo on this thread. Each memo saves the one before it and restores it when
// destroyed, so memos must end in reverse order of creation, as stack objects do.
thread_local ReadinessMemo* t_memo = nullptr;
}  // namespace

ReadinessMemo::ReadinessMemo() : outer_(t_memo) { t_memo = this; }
ReadinessMemo::~ReadinessMemo() { t_memo = outer_; }

bool provider_ready(const std::string& provider) {
  // A remembered answer is returned without asking again, a false one included.
  if (t_memo != nullptr) {
    if (auto it = t_memo->seen_.find(provider); it != t_memo->seen_.end()) return it->second;
  }
  bool ready = false;
  if (provider == "ollama") {
    // Ollama is local, so it is probed and given 500 (half a second) to answer; other providers
    // only need a key.
    ready = core::architect::clients::ollama_answers(500);
  } else {
    // A key check that throws counts as not ready instead of failing the pick.
    try {
      ready = core::architect::has_key(provider);
    } catch (const std::exception&) {
      ready = false;
    }
  }
  // Only the innermost memo learns the answer; outer memos are not updated.
  if (t_memo != nullptr) t_memo->seen_[provider] = ready;
  return ready;
}

std::optional<std::pair<std::string, std::string>> pick_model(const std::string& model_tier) {
  // The first ready provider in kQuickStartProviders order wins, and the providers after it are
  // never probed. Its model is the first pick for the tier, or empty when the provider has no
  // picks.
  for (const char* p : kQuickStartProviders) {
    const std::string provider = p;
    if (!provider_ready(provider)) continue;
    std::string model;
    if (has_picks(provider)) model = core::model_fit::_provider_picks(provider, pick_tier(model_tier)).front();
    return std::make_pair(provider, model);
  }
  return std::nullopt;
}

std::string detected_type(const std::string& prompt) {
  // No vertical, or one not listed here, gives "web".
  const auto vertical = core::assistant::build_cards::vertical_of(prompt);
  if (!vertical) return "web";
  const std::string& v = *vertical;
  if (v == "ios_app") return "ios";
  if (v == "android_app" || v == "rn_app") return "android";
  if (v == "mac_app") return "macos";
  if (v == "ai_app") return "ml";
  if (v == "web_game" || v == "ios_game") return "game";
  return "web";
}

Json quickstart(const sdk::ModuleContext& ctx, const std::string& prompt, const std::string& target,
                const Json& target_config) {
  // Both checks run before any provider is probed or anything is written.
  if (py::strip(prompt).empty()) throw py::ValueError("A quick start needs a prompt.");
  if (!target_config.is_null() && !target_config.is_object()) {
    throw py::ValueError("target_config must be an object of texts.");
  }
  std::vector<std::pair<std::string, std::string>> settings;
  // Every value must be text; all settings are saved to the project's configuration, and
  // "model_tier" among them also picks the model's tier.
  if (target_config.is_object()) {
    for (const auto& [key, value] : target_config.items()) {
      if (!value.is_string()) throw py::ValueError("The target setting " + py::repr_str(key) + " must be text.");
      settings.emplace_back(key, value.get<std::string>());
    }
  }
  const std::string chosen_target = target.empty() ? "local" : target;
  std::string model_tier;
  for (const auto& [key, value] : settings) {
    if (key == "model_tier") model_tier = value;
  }
  const auto model = pick_model(model_tier);
  // With no ready provider nothing is made, and module turns this Refusal into a ValueError
  // starting "ai_signed_out: ".
  if (!model) throw Refusal("ai_signed_out", no_model_sentence());

  const std::string type = detected_type(prompt);
  const int64_t template_id = core::agents::default_team_template(type, "");

  auto db = ctx.database();
  core::agents::ensure_schema(*db);
  const std::string name = name_of(prompt);
  // The folder exists before the transaction, so any failure in made removes it. The error_code
  // form of fs::remove keeps a failed removal from replacing the exception being rethrown.
  const fs::path folder = new_folder(ctx, name);
  try {
    return made(*db, prompt, name, folder, type, template_id, chosen_target, settings, *model);
  } catch (...) {
    std::error_code ec;
    fs::remove(folder, ec);  // still empty: nothing was made in it
    throw;
  }
}

}  // namespace core::task_runner
