#include "core/gamedev/ui_theme/ui_theme.h"

#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::gamedev::ui_theme {

namespace {

// A font entry from a mood's [family, fallback, size].
Json font_of(const Json& spec, const Json& size) { return {{"family", spec[0]}, {"fallback", spec[1]}, {"size", size}}; }

// Every text of the canon, lower-cased and joined, with blanks at both ends so that words match whole.
std::string canon_words(const Json& canon) {
  // The leading blank lets the first word match " word ".
  std::string out = " ";
  if (!canon.is_object()) return out;
  // Only top-level string values count; numbers, lists and nested records in the canon add no
  // words.
  for (const auto& [key, v] : canon.items()) {
    if (v.is_string()) out += py::lower(v.get<std::string>()) + " ";
  }
  for (char& c : out) {
    // Punctuation becomes a blank after lower-casing, so a title "Grim-Dark Tales" gives " grim
    // dark tales " and both grim and dark can match.
    if (c == ',' || c == '.' || c == ';' || c == ':' || c == '!' || c == '?' || c == '-' || c == '\n') c = ' ';
  }
  return out;
}

}  // namespace

const Json& MOODS() {
  static const Json t = Json::parse(R"({
    "tense": {"words": ["dark", "grim", "horror", "dread", "blood", "war", "doom", "cursed", "shadow", "nightmare",
                        "tense", "haunted", "rot"],
              "palette": {"panel": "#1C1A1F", "accent": "#B8432F", "text": "#E9DFCF", "shade": "#0B0A0C"},
              "title": ["Cinzel", "serif", 28], "body": ["EB Garamond", "serif", 16]},
    "whimsical": {"words": ["cozy", "cosy", "cute", "whimsical", "playful", "cheerful", "candy", "bright", "silly"],
                  "palette": {"panel": "#FFF4E0", "accent": "#E27D60", "text": "#3D2C29", "shade": "#C9A27E"},
                  "title": ["Fredoka", "sans-serif", 28], "body": ["Nunito", "sans-serif", 16]},
    "epic": {"words": ["epic", "legend", "legendary", "kingdom", "dragon", "quest", "empire", "gods", "myth"],
             "palette": {"panel": "#1F2A3A", "accent": "#D9A441", "text": "#F3EAD3", "shade": "#0E141C"},
             "title": ["Cinzel Decorative", "serif", 28], "body": ["Crimson Text", "serif", 16]},
    "calm": {"words": [],
             "palette": {"panel": "#23302A", "accent": "#E0B15A", "text": "#F1E9D6", "shade": "#121A16"},
             "title": ["Alegreya SC", "serif", 26], "body": ["Alegreya", "serif", 16]}
  })");
  return t;
}

Json build(const Json& canon, bool painted) {
  if (!canon.is_null() && !canon.is_object()) sdk::raise_argument_type("canon", "dict", canon);
  const std::string words = canon_words(canon);
  std::string mood = "calm";
  // The first mood, in MOODS().items() order, with any word present wins; calm has no words, so it
  // is only ever the default.
  for (const auto& [name, m] : MOODS().items()) {
    bool hit = false;
    // Padding the word with blanks keeps matches whole: " war " is not found in " warrior ".
    for (const Json& w : m["words"]) hit |= words.find(" " + w.get<std::string>() + " ") != std::string::npos;
    if (hit) {
      mood = name;
      break;
    }
  }
  const Json& m = MOODS()[mood];
  // Stays null unless painted, so the theme's `panels` field is always present.
  Json panels = nullptr;
  if (painted) {
    panels = {{"panel", "res://art_ui/panel.png"}, {"slot", "res://art_ui/slot.png"}, {"bar", "res://art_ui/bar.png"},
              {"orb_frame", "res://art_ui/orb_frame.png"}};
  }
  return {{"mood", mood},
          {"painted", painted},
          {"palette", m["palette"]},
          {"fonts",
           {{"title", font_of(m["title"], m["title"][2])},
            {"body", font_of(m["body"], m["body"][2])},
            {"numbers", font_of(m["body"], 14)}}},
          {"panels", panels}};
}

Json install(const std::filesystem::path& godot_dir, const Json& theme) {
  if (!theme.is_object()) sdk::raise_argument_type("theme", "dict", theme);
  // Only the presence of mood and fonts is checked; palette and panels may be absent.
  if (!theme.contains("mood") || !theme.contains("fonts") || !theme["fonts"].is_object()) {
    throw py::ValueError("a theme holds its mood and its fonts");
  }
  Json installed = theme;
  installed["path"] = "res://ui/qov_theme.json";
  write_project_json(godot_dir, "ui", "qov_theme.json", installed);
  return installed;
}

std::string write_project_json(const std::filesystem::path& godot_dir, const std::string& folder,
                               const std::string& file, const Json& value) {
  const std::filesystem::path dir = godot_dir / folder;
  // Parents are created first, so a fresh project folder gets its folder before the write.
  if (auto st = qov::fs::make_dirs(dir); !st) throw py::OSError(st.error().message());
  py::json::DumpOptions o;
  // An indent of one keeps the file readable; a newline is appended after the dump.
  o.indent = 1;
  if (auto st = qov::fs::write_atomic(dir / file, py::json::dumps(value, o) + "\n"); !st) {
    throw py::OSError(st.error().message());
  }
  // Built from `folder` and `file` as given, without normalising them.
  return "res://" + folder + "/" + file;
}

}  // namespace core::gamedev::ui_theme
