/*
 * Holds the fixed table of painted-room themes and picks the theme a free text asks for. resolve
 * folds the asked text and each theme's key and names the same way. It compares whole texts first,
 * then looks for a key or name standing as a word inside the text. With no match it falls back to
 * the first theme in the table's order.
 */
#include "core/gamedev/platformer_themes/platformer_themes.h"

#include "lib/py/re.h"
#include "lib/py/str.h"

namespace core::gamedev::platformer_themes {

using qov::Json;

namespace {

// Builds one table entry: English and Turkish names under `name`, and the colours exactly as
// given.
Json theme(const char* en, const char* tr, const char* sky, const char* sky_low, const char* ground, const char* top,
           const char* accent, const char* enemy) {
  return {{"name", {{"en", en}, {"tr", tr}}}, {"sky", sky},       {"sky_low", sky_low}, {"ground", ground},
          {"top", top},                       {"accent", accent}, {"enemy", enemy}};
}

// Lower case without accents, every run of other than letters and digits one blank, a blank on either side.
std::string folded(const std::string& text) {
  const std::string plain = py::strip_accents(py::casefold(py::replace(py::replace(text, "İ", "i"), "ı", "i")));
  std::string out = " ";
  // Example: "Snowy Cave!" folds to " snowy cave ". The name "Cave" (" cave ") is found inside it,
  // but "Snow" (" snow ") is not, because "y" follows it.
  for (const std::string& word : py::split(py::re::sub(R"([\W_]+)", " ", plain))) out += word + " ";
  return out;
}

}  // namespace

const Json& THEMES() {
  static const Json t = {
      {"meadow", theme("Meadow", "Çayır", "#8fd3ff", "#d8f3ff", "#7a5230", "#5fb83a", "#ffd23f", "#c0392b")},
      {"forest", theme("Forest", "Orman", "#5f9e7f", "#b9dcc2", "#4e3b2a", "#2f7d32", "#f2c14e", "#6d4c9f")},
      {"cave", theme("Cave", "Mağara", "#1f1b2e", "#3b3355", "#4a4458", "#7d7396", "#5ee1e6", "#e0733a")},
      {"castle", theme("Castle", "Kale", "#2c3e66", "#6b7fb0", "#6e6a6a", "#a8a29e", "#ffcc33", "#8e1b3a")},
      {"snow", theme("Snow", "Kar", "#a9c9e8", "#eef6ff", "#7f93a8", "#ffffff", "#ff6f91", "#3d5a80")},
      {"desert", theme("Desert", "Çöl", "#f4b860", "#ffe8b8", "#b5713a", "#e8c07a", "#2fa6a0", "#7b3f00")}};
  return t;
}

Json resolve(const Json& theme) {
  std::string text;
  if (theme.is_string()) {
    text = theme.get<std::string>();
  } else if (theme.is_object() && theme.contains("key") && theme["key"].is_string()) {
    text = theme["key"].get<std::string>();
  }
  // A theme that is neither a string nor an object with a string `key` leaves text empty; that
  // folds to " ", which matches no name and so ends in the fallback.
  const std::string asked = folded(text);
  std::string found;
  // A whole key or name first, then one standing as a word in a longer text.
  for (bool whole : {true, false}) {
    for (const auto& [key, t] : THEMES().items()) {
      std::vector<std::string> names = {key};
      for (const auto& [lang, name] : t["name"].items()) names.push_back(name.get<std::string>());
      for (const std::string& name : names) {
        const std::string n = folded(name);
        // Both folded texts carry a blank on each side, so the substring test in the second pass
        // only matches whole words.
        if (whole ? asked == n : asked.find(n) != std::string::npos) {
          found = key;
          break;
        }
      }
      if (!found.empty()) break;
    }
    if (!found.empty()) break;
  }
  if (found.empty()) found = THEMES().begin().key();
  Json out = {{"key", found}};
  // The result holds the key followed by a copy of every field of the chosen theme.
  for (const auto& [k, v] : THEMES()[found].items()) out[k] = v;
  return out;
}

}  // namespace core::gamedev::platformer_themes
