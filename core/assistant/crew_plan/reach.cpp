// Whether each role's model can run right now, and the card's suggestions.
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/assistant/crew_plan/crew_plan.h"
#include "core/assistant/modules/modules.h"
#include "core/model_fit/model_fit.h"
#include "core/openai_compat/openai_compat.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::crew_plan {

namespace {

// A number of the quota record, 0 when absent, null or not a number.
double number_or_zero(const Json& record, const char* key) {
  // A missing quota record gives 0 for both numbers, so the quota never blocks a Codex model.
  if (!record.is_object()) return 0;
  auto it = record.find(key);
  if (it == record.end() || !it->is_number()) return 0;
  return it->get<double>();
}

// The preset's display label, or the raw provider id when no preset has that id.
std::string preset_label(const std::string& provider) {
  const auto* p = core::openai_compat::preset(provider);
  return p ? p->label : provider;
}

}  // namespace

// Local time such as "Mon 05 Jan 14:30". The fraction of the second is dropped before conversion,
// and days and months are English abbreviations.
std::string _when(double t) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t secs = static_cast<std::time_t>(std::floor(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %02d %s %02d:%02d", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon], tm.tm_hour,
                tm.tm_min);
  return buf;
}

// Checks run in order: an unknown key, then claude, codex, openai-image and finally the preset
// providers. Only the first failing check gives the reason; a model that can run returns (true,
// "").
std::pair<bool, std::string> reach(const std::string& key, const Environment& env) {
  const auto model = MODELS().get(key);
  if (!model) return {false, "bilinmeyen model: " + key};
  const std::string& provider = model->provider;
  if (provider == "claude") {
    if (!env.claude_available) return {false, "Claude Code oturumu yok"};
    // The CLI must list this exact model id. The reason lists the CLI's models in sorted order,
    // since they come from a std::set.
    if (env.claude_models.count(model->model)) return {true, ""};
    std::vector<std::string> names(env.claude_models.begin(), env.claude_models.end());
    return {false, model->label + " Claude Code CLI'de yok (CLI yalnız: " + py::join(", ", names) + ")"};
  }
  if (provider == "codex") {
    if (!env.codex_available) return {false, "Codex CLI oturumu yok"};
    if (!env.codex_models.count(model->model)) return {false, model->label + " Codex kataloğunda yok"};
    // The quota blocks only when it is full and its reset is still ahead. With used_percent 100
    // and resets_at an hour after env.now, the role is blocked and the reason shows the reset
    // time; once resets_at has passed, the model runs again.
    const double used = number_or_zero(env.codex_quota, "used_percent");
    const double reset = number_or_zero(env.codex_quota, "resets_at");
    if (used >= 100 && reset > env.now) return {false, "Codex haftalık kotası dolu — " + _when(reset) + " yenilenir"};
    return {true, ""};
  }
  if (provider == "openai-image") {
    // Only "missing" blocks; the default "unknown" lets image models through.
    if (env.openai_key == "missing") return {false, "OpenAI API anahtarı yok (Ayarlar → API anahtarları)"};
    return {true, ""};
  }
  // Every other provider must be a preset of the OpenAI-compatible list.
  if (!core::openai_compat::is_preset(std::string_view(provider))) return {false, "bilinmeyen sağlayıcı"};
  const std::string label = preset_label(provider);
  auto entry = env.compat.is_object() ? env.compat.find(provider) : env.compat.end();
  // A provider that has no compat entry, or whose entry is not an object or is empty, has never
  // been tested.
  if (!env.compat.is_object() || entry == env.compat.end() || !entry->is_object() || entry->empty()) {
    return {false, label + " is not connected: test it in Settings, Keys"};
  }
  auto available = entry->find("available");
  // When the provider is not available, the entry's own non-empty reason is used; otherwise a
  // generic line.
  if (available == entry->end() || !sdk::py_truth(*available)) {
    auto reason = entry->find("reason");
    if (reason != entry->end() && reason->is_string() && !reason->get<std::string>().empty()) {
      return {false, reason->get<std::string>()};
    }
    return {false, label + " does not answer"};
  }
  bool loaded = false;
  // The model counts as loaded only if some object in "models" has an "id" equal to its model id;
  // other entries are ignored.
  if (auto models = entry->find("models"); models != entry->end() && models->is_array()) {
    for (const auto& m : *models) {
      if (m.is_object() && m.contains("id") && m["id"] == Json(model->model)) loaded = true;
    }
  }
  if (!loaded) return {false, label + " has no model called " + model->model + " loaded now"};
  return {true, ""};
}

// reach gives the first verdict. A model from a preset provider can reach its server and still
// fail here: a coder on such a model is marked unable to run, because only COMPAT_ROLES work in
// text.
PlanRole& annotate(PlanRole& role, const Environment& env, const SkillsFor& skills_for) {
  const auto model = MODELS().get(role.model);
  auto [ok, reason] = reach(role.model, env);
  if (model && ok && core::openai_compat::is_preset(std::string_view(model->provider)) &&
      !in(COMPAT_ROLES(), role.key)) {
    ok = false;
    reason = model->label +
             " answers in text only, so it fits Copy, Product, Design, Reviewer or Research; this role works in the "
             "project, so pick a Claude or Codex model";
  }
  role.reachable = ok;
  role.reason = reason;
  // A model that does not resolve names no runner: nothing the card said about it stays.
  role.provider = model ? model->provider : "";
  role.model_id = model ? model->model : "";
  role.model_label = model ? model->label : "";
  // Skills already on the card are kept; defaults are fetched only for a role with none.
  if (role.skills.empty() && skills_for) role.skills = skills_for(role.key);
  // Modules come from the role table once; a key that is no role gets an empty list rather than
  // none, and _module_reach skips roles with no modules.
  if (!role.modules) {
    const Role* row = BY_KEY(role.key);
    role.modules = row ? row->modules : std::vector<std::string>{};
  }
  // A reporter without a schedule gets the default, so every reporter on a card has one.
  if (role.key == "reporter" && role.schedule.empty()) role.schedule = DEFAULT_SCHEDULE;
  return role;
}

std::string _labels(const std::vector<std::string>& modules) {
  std::vector<std::string> parts;
  for (const auto& id : modules) {
    const auto* m = core::assistant::modules::BY_ID().find(id);
    parts.push_back(m ? m->label() : id);
  }
  return py::join(", ", parts);
}

// The lead is the role keyed "lead", else the first Claude or Codex role. Any other role that
// needs modules must run on Claude and answer to a Claude lead: a Claude research role with
// modules under a Codex lead is blocked.
void _module_reach(CrewPlan& plan) {
  const PlanRole* lead = plan.lead();
  if (lead == nullptr) {
    for (const auto& r : plan.roles) {
      if (r.provider == "claude" || r.provider == "codex") {
        lead = &r;
        break;
      }
    }
  }
  for (auto& r : plan.roles) {
    // Roles already unable to run, roles without modules, card roles and the lead itself are left
    // as they are.
    if (!r.reachable || !r.modules || r.modules->empty() || in(CARD_ROLES(), r.key) || &r == lead) continue;
    if (r.provider != "claude") {
      r.reachable = false;
      r.reason = r.label + " works with Qov's " + _labels(*r.modules) +
                 " tools; only a Claude model gets them (pick Opus, Sonnet or Haiku)";
    } else if (lead != nullptr && lead->provider != "claude") {
      r.reachable = false;
      r.reason = r.label + " works with Qov's " + _labels(*r.modules) +
                 " tools, which a Claude lead hands over; the lead runs on Codex";
    }
  }
}

// ---- Suggestions ------------------------------------------------------------------------------------------------

namespace {

// A plain substring test on folded text, so a word also matches inside a longer word.
bool any_word(const std::string& text, const std::vector<std::string>& words) {
  for (const auto& w : words) {
    if (text.find(w) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// Suggests at most one model swap, from the measured fit of the prompt's job. The swap goes to the
// visuals role, or to the coder when there is no visuals role. It is skipped when that role's
// model does not resolve, is an image model, or is already among the best; otherwise the first
// best model is offered.
std::vector<Suggestion> _measured_model_suggestions(const std::string& prompt, const std::vector<PlanRole>& roles) {
  const auto job = core::model_fit::job_for_text(prompt);
  if (!job || job->empty()) return {};
  const auto rec = core::model_fit::recommended_for_job(*job);
  if (!rec || rec->best.empty()) return {};
  const PlanRole* drawer = nullptr;
  // The outer loop runs over the keys, so a visuals role wins over a coder whatever their order in
  // the card.
  for (const char* key : {"visuals", "coder"}) {
    for (const auto& r : roles) {
      if (r.key == key) {
        drawer = &r;
        break;
      }
    }
    if (drawer) break;
  }
  if (drawer == nullptr) return {};
  const auto current = MODELS().get(drawer->model);
  if (!current || current->provider == "openai-image") return {};
  if (in(rec->best, drawer->model)) return {};
  const std::string& best = rec->best.front();
  Suggestion s{"use_model", drawer->key, best,
               rec->label + ": " + MODELS().at(best).label + " measured best. Use it instead of " + current->label +
                   "?",
               rec->why + " (" + rec->evidence + ")"};
  return {s};
}

// Each rule adds its suggestion on its own. For coder and visuals roles on sonnet and a prompt
// asking for pictures, this gives qa, a picture model and a lead.
std::vector<Suggestion> suggestions(const std::string& prompt, const std::vector<PlanRole>& roles) {
  std::vector<std::string> keys;
  for (const auto& r : roles) {
    if (!in(keys, r.key)) keys.push_back(r.key);
  }
  const std::string text = _fold(prompt);
  std::vector<Suggestion> out;
  if (in(keys, "coder") && !in(keys, "qa")) {
    out.push_back({"add_role", "qa", "sonnet", "Code will be written but nobody tests it. Add a tester?", ""});
  }
  if (any_word(text, IMAGE_WANTS())) {
    bool picture = false;
    for (const auto& r : roles) {
      const auto m = MODELS().get(r.model);
      if (m && m->provider == "openai-image") picture = true;
    }
    if (!picture) {
      out.push_back({"add_role", "visuals", "gpt-image",
                     "Pictures are wanted but no picture model is on the team. Add GPT Image 2.5?", ""});
    }
  }
  if (any_word(text, RESEARCH_WANTS()) && !in(keys, "research")) {
    out.push_back(
        {"add_role", "research", "sonnet", "Research is wanted but nobody researches. Add a researcher?", ""});
  }
  // Two distinct keys are needed; two coders count as one.
  if (keys.size() >= 2 && !in(keys, "lead")) {
    out.push_back({"add_role", "lead", "opus", "Several roles and nobody leads. Add a lead?", ""});
  }
  // A coder is offered only when the team has no roles at all.
  if (keys.empty() && any_word(text, CODE_WANTS())) {
    out.push_back({"add_role", "coder", "sonnet", "The job needs code but nobody codes. Add a coder?", ""});
  }
  for (auto& s : _measured_model_suggestions(prompt, roles)) out.push_back(std::move(s));
  return out;
}

}  // namespace core::assistant::crew_plan
