/*
 * Builds the fixed set of game windows around the canon's title and writes them into the Godot
 * project through ui_theme::write_project_json. It returns the written path with the window ids.
 */
#include "core/gamedev/windows/windows.h"

#include "core/gamedev/ui_theme/ui_theme.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::gamedev::windows {

namespace {

// One window record; an empty key means that no key opens the window.
Json window(const std::string& title, const char* key, const std::vector<std::string>& buttons) {
  return {{"title", title}, {"key", key}, {"buttons", buttons}};
}

}  // namespace

Json install(const std::filesystem::path& godot_dir, const Json& canon) {
  if (!canon.is_null() && !canon.is_object()) sdk::raise_argument_type("canon", "dict", canon);
  std::string title = "Game";
  // The title falls back to "Game" when it is missing, not a string, or blank after stripping.
  if (canon.is_object() && canon.contains("title") && canon["title"].is_string()) {
    const std::string t = py::strip(canon["title"].get<std::string>());
    if (!t.empty()) title = t;
  }
  const Json all = {{"title", title},
                    {"windows",
                     {{"pause", window(title, "ui_cancel", {"Resume", "Restart", "Quit"})},
                      {"skills", window("Skills", "K", {"Whirl", "Dash", "Mend"})},
                      {"gear", window("Gear", "B", {"Weapon", "Charm", "Close"})},
                      {"victory", window("Victory", "", {"Play again", "Quit"})},
                      {"defeat", window("You fell", "", {"Try again", "Quit"})}}}};
  const std::string path = ui_theme::write_project_json(godot_dir, "ui", "windows.json", all);
  Json ids = Json::array();
  // Ids come in the order items() yields the windows record.
  for (const auto& [id, w] : all["windows"].items()) ids.push_back(id);
  return {{"path", path}, {"windows", ids}};
}

}  // namespace core::gamedev::windows
