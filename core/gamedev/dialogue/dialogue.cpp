/*
 * Builds a game's dialogue record from canon and design texts, using fixed English lines where a
 * text is missing, and writes it into a Godot project. lines gathers the speakers, an intro, one
 * narrator list per design level, the boss exchange, and the victory and defeat lines. install
 * writes that record through ui_theme's project-JSON writer and answers the path, the number of
 * lines and the speaker ids.
 */
#include "core/gamedev/dialogue/dialogue.h"

#include "core/gamedev/ui_theme/ui_theme.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::gamedev::dialogue {

namespace {

// A text field of a record, trimmed; `fallback` when it is missing, empty or not a text.
std::string text_field(const Json& record, const char* key, const std::string& fallback) {
  // A non-record, including a null canon or design, gives the fallback, which is what lets lines
  // treat both as optional.
  if (!record.is_object()) return fallback;
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return fallback;
  const std::string t = py::strip(it->get<std::string>());
  return t.empty() ? fallback : t;
}

Json said(const std::string& who, const std::string& text) { return {{"who", who}, {"text", text}}; }

// The res:// path of a painted sprite when the art folder has it.
Json portrait(const std::filesystem::path& art_dir, const char* file) {
  std::error_code ec;
  // The error_code form makes a missing or unreadable art folder give null instead of throwing.
  if (!std::filesystem::is_regular_file(art_dir / "art_gpt" / file, ec)) return nullptr;
  return "res://art_gpt/" + std::string(file);
}

}  // namespace

Json lines(const std::filesystem::path& art_dir, const Json& canon, const Json& design) {
  if (!canon.is_null() && !canon.is_object()) sdk::raise_argument_type("canon", "dict", canon);
  if (!design.is_null() && !design.is_object()) sdk::raise_argument_type("design", "dict", design);
  const std::string title = text_field(canon, "title", "this land");
  const std::string hero = text_field(canon, "hero", "the wanderer");
  // boss_name takes precedence over boss, and boss itself falls back to "the warden".
  const std::string boss = text_field(canon, "boss_name", text_field(canon, "boss", "the warden"));
  const std::string setting = text_field(canon, "setting", "");

  // Only the hero's portrait is looked up; narrator and boss always have a null portrait.
  Json speakers = {{"narrator", {{"name", ""}, {"portrait", nullptr}}},
                   {"hero", {{"name", hero}, {"portrait", portrait(art_dir, "g_hero.png")}}},
                   {"boss", {{"name", boss}, {"portrait", nullptr}}}};
  // With no setting the narrator welcomes the player to the title, e.g. "Welcome to this land."
  // for an empty canon.
  Json intro = Json::array({said("narrator", setting.empty() ? "Welcome to " + title + "." : setting)});
  intro.push_back(said("hero", "Whatever waits at the end of " + title + ", I will meet it."));

  Json levels = Json::array();
  // A missing or non-list levels field gives an empty levels list; every entry, even one that is
  // not a record, still gets its one narrator line.
  if (design.is_object() && design.contains("levels") && design["levels"].is_array()) {
    for (const Json& level : design["levels"]) {
      const std::string name = text_field(level, "title", "");
      // A level titled "Ash Road" gives "Ash Road."; an untitled one gives "The way goes on."
      levels.push_back(Json::array({said("narrator", name.empty() ? "The way goes on." : name + ".")}));
    }
  }
  const Json boss_lines = Json::array({said("boss", "You have come far, " + hero + ". No further."),
                                       said("hero", "Stand aside, " + boss + ".")});
  const Json victory = Json::array({said("narrator", boss + " falls, and " + title + " is quiet again.")});
  const Json defeat = Json::array({said("narrator", "The light fades. Rise, and try again.")});
  return {{"speakers", speakers}, {"intro", intro},   {"levels", levels},
          {"boss", boss_lines},   {"victory", victory}, {"defeat", defeat}};
}

Json install(const std::filesystem::path& godot_dir, const std::filesystem::path& art_dir, const Json& canon,
             const Json& design) {
  const Json all = lines(art_dir, canon, design);
  const std::string path = ui_theme::write_project_json(godot_dir, "dialogue", "lines.json", all);
  // Every {who, text} is counted: with no design levels that is 2 + 2 + 1 + 1 = 6.
  std::size_t count = all["intro"].size() + all["boss"].size() + all["victory"].size() + all["defeat"].size();
  for (const Json& level : all["levels"]) count += level.size();
  Json ids = Json::array();
  // Speaker ids are listed in the order the speakers object iterates.
  for (const auto& [id, s] : all["speakers"].items()) ids.push_back(id);
  return {{"path", path}, {"lines", count}, {"speakers", ids}};
}

}  // namespace core::gamedev::dialogue
