#include "core/design_inspiration/design_inspiration.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "lib/py/str.h"
#include "sdk/module.h"

namespace core::design_inspiration {

namespace {

struct Reference {
  std::string_view name;
  std::string_view why;
  std::string_view platforms;  // project types it suits, space separated
  std::string_view words;      // what it is good at, space separated
};
constexpr std::array<Reference, 10> kReferences = {{
    {"Linear", "dense but calm lists, keyboard-first, one accent colour", "web macos",
     "dashboard list task issue tracker productivity saas"},
    {"Stripe", "clear pricing and checkout pages, generous spacing, precise type", "web",
     "landing pricing checkout payment marketing saas"},
    {"Headspace", "soft illustration, friendly onboarding, calm motion", "ios android",
     "onboarding meditation health habit mascot wellness"},
    {"Duolingo", "a mascot with character, streaks and rewards that feel earned", "ios android web",
     "game learning streak mascot reward education"},
    {"Airbnb", "photo-led cards, trustworthy detail pages, simple search", "web ios android",
     "booking listing marketplace travel search card"},
    {"Things", "quiet hierarchy, native controls, delightful small animations", "ios macos",
     "todo task productivity list native"},
    {"Apple Weather", "data made visual, layered depth, motion tied to content", "ios macos",
     "weather data chart visual widget"},
    {"Notion", "flexible blocks, restrained palette, empty states that teach", "web macos",
     "editor notes document workspace blocks"},
    {"Calm", "full-bleed imagery, slow transitions, soothing colour", "ios android",
     "sleep meditation audio calm wellness"},
    {"Monument Valley", "geometric art direction, colour as guidance, tactile feedback", "ios android web",
     "game puzzle art level"},
}};

struct Recipe {
  std::string_view name;
  std::string_view roles;  // role prefixes it suits, space separated; empty: every role
  std::string_view steps;
};
constexpr std::array<Recipe, 4> kRecipes = {{
    {"Hero, proof, action", "designer ui_designer ux_designer frontend_developer creative_director architect",
     "one promise in the hero, three proof points with visuals, one primary action repeated at the end"},
    {"Native tab app", "ios_developer macos_developer visionos_developer designer ux_designer architect",
     "three to five tabs, large titles, system materials, one accent colour, haptics on key actions"},
    {"Onboarding in three", "designer ux_designer ios_developer creative_director game_developer",
     "value, personalisation, permission: three screens, skippable, progress shown"},
    {"Game feel", "game_developer creative_director designer",
     "anticipation, impact, reward: squash and stretch, screen shake on hits, a sound for every success"},
}};

constexpr std::array<std::string_view, 5> kPrinciples = {
    "Follow the platform's conventions before inventing new ones.",
    "One primary action per screen; everything else is secondary.",
    "Type scale and spacing come from a small fixed set of steps.",
    "Motion explains change; it never delays the user.",
    "Every screen has designed empty, loading and error states."};

std::set<std::string> words_of(const std::string& text) {
  std::set<std::string> out;
  for (const auto& w : py::split(py::lower(text))) out.insert(py::strip(w, ".,;:!?()\"'"));
  return out;
}

bool has_word(std::string_view list, const std::string& word) {
  for (const auto& w : py::split(list)) {
    if (w == word) return true;
  }
  return false;
}

}  // namespace

Json top_for_role(const std::string& role, const std::optional<std::string>& project_type,
                  const std::string& task_description, int64_t n) {
  (void)role;  // every design-minded role draws on the same references
  const std::set<std::string> task = words_of(task_description);
  const std::string type = project_type ? py::lower(*project_type) : std::string();
  std::vector<std::pair<int, size_t>> ranked;
  for (size_t i = 0; i < kReferences.size(); ++i) {
    int score = 0;
    if (!type.empty() && has_word(kReferences[i].platforms, type)) score += 10;
    for (const auto& w : py::split(kReferences[i].words)) score += task.count(w) ? 1 : 0;
    ranked.emplace_back(score, i);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Json out = Json::array();
  for (const auto& [score, i] : ranked) {
    if (static_cast<int64_t>(out.size()) >= n) break;
    out.push_back(Json{{"name", kReferences[i].name},
                       {"why", kReferences[i].why},
                       {"platforms", py::split(kReferences[i].platforms)}});
  }
  return out;
}

Json recipes_for_role(const std::string& role, int64_t n) {
  Json out = Json::array();
  for (const auto& r : kRecipes) {
    if (static_cast<int64_t>(out.size()) >= n) break;
    bool fits = r.roles.empty();
    for (const auto& prefix : py::split(r.roles)) fits = fits || role.rfind(prefix, 0) == 0;
    if (fits) out.push_back(Json{{"name", r.name}, {"steps", r.steps}});
  }
  return out;
}

Json platform_principles() {
  Json out = Json::array();
  for (auto p : kPrinciples) out.push_back(p);
  return out;
}

std::string format_for_prompt(const Json& inspirations, const Json& recipes, const Json& principles) {
  auto text = [](const Json& row, const char* key) {
    auto it = row.is_object() ? row.find(key) : row.end();
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string out;
  if (inspirations.is_array() && !inspirations.empty()) {
    out += "## Design Inspiration\nReferences whose qualities fit this work (take the quality, not the look):";
    for (const auto& r : inspirations) out += "\n- **" + text(r, "name") + "**: " + text(r, "why");
  }
  if (recipes.is_array() && !recipes.empty()) {
    out += std::string(out.empty() ? "" : "\n\n") + "### Layout Recipes";
    for (const auto& r : recipes) out += "\n- **" + text(r, "name") + "**: " + text(r, "steps");
  }
  if (principles.is_array() && !principles.empty()) {
    out += std::string(out.empty() ? "" : "\n\n") + "### Platform Principles";
    for (const auto& p : principles) {
      if (p.is_string()) out += "\n- " + p.get<std::string>();
    }
  }
  return out;
}

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  using sdk::kw_only;
  return {"core.design_inspiration",
          {
              def("top_for_role", &top_for_role, kw_only(), arg("role"), arg("project_type") = nullptr,
                  arg("task_description") = "", arg("n") = 3),
              def("recipes_for_role", &recipes_for_role, arg("role"), kw_only(), arg("n") = 2),
              def("platform_principles", &platform_principles),
              def("format_for_prompt", &format_for_prompt, arg("inspirations"), kw_only(), arg("recipes") = nullptr,
                  arg("principles") = nullptr),
          },
          nullptr,
          nullptr};
}

}  // namespace core::design_inspiration
