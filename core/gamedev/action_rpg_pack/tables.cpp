// The kit's fixed tables, and the know-how texts asked of the recipe store.
#include "core/gamedev/action_rpg_pack/action_rpg_pack.h"
#include "sdk/registry.h"

namespace core::gamedev::action_rpg_pack {

// Each table here is built on the first call of its function and kept for the rest of the run;
// callers get a reference to that one object.
const Json& PRICE() {
  static const Json t = {{"flare_medium", 0.014}, {"flare_high", 0.042}, {"sunburst_edit", 0.055},
                         {"sunburst_high", 0.043}};
  return t;
}

const std::string& CAM() {
  static const std::string t = "Seen from a 3/4 top-down game camera (about 45 degrees above the ground).";
  return t;
}

const std::string& SPRITE() {
  static const std::string t =
      "A single isolated game sprite, centered, full body visible, NO ground, NO grass, NO cast shadow, "
      "transparent background.";
  return t;
}

// Because the last four keys reuse the strings of spear, axe, sword and staff, they give exactly
// the same descriptions, and editing one of those four variables changes both keys.
const Json& WEAPONS() {
  static const Json t = [] {
    const std::string spear = "a long spear with a leaf-shaped steel head and a wrapped shaft";
    const std::string axe = "a single-bladed battle axe";
    const std::string staff = "a gnarled wooden staff topped with a glowing crystal";
    const std::string sword = "a straight longsword";
    return Json{{"spear", spear},
                {"halberd", "a halberd with a crescent axe head"},
                {"axe", axe},
                {"hammer", "a heavy war hammer"},
                {"mace", "a flanged mace"},
                {"staff", staff},
                {"dagger", "a curved dagger"},
                {"scythe", "a long scythe"},
                {"greatsword", "a broad two-handed greatsword"},
                {"sword", sword},
                {"katana", "a slender katana"},
                {"m\u0131zrak", spear},
                {"balta", axe},
                {"k\u0131l\u0131\u00e7", sword},
                {"asa", staff}};
  }();
  return t;
}

// Only eight weapons have a length here; axe, sword, katana and the others are absent, so a caller
// needs its own fallback. The two extra keys carry the same values as spear (1.0) and staff
// (0.95).
const Json& WEAPON_LENGTH() {
  static const Json t = {{"spear", 1.0},      {"halberd", 1.0}, {"staff", 0.95},        {"scythe", 1.0},
                         {"greatsword", 0.8}, {"dagger", 0.4},  {"m\u0131zrak", 1.0}, {"asa", 0.95}};
  return t;
}

const std::vector<std::string>& QUADRUPED_WORDS() {
  static const std::vector<std::string> t = {"stag", "deer", "wolf",  "boar",  "bear", "hound", "beast", "elk",
                                             "horse", "lion", "tiger", "fox", "geyik", "kurt", "domuz", "ayi"};
  return t;
}

// upgrade_art passes this list to rig_parts::split for the UI sheet, and the names that come back
// are used as the file names written into art_ui.
const std::vector<std::string>& UI_ORDER() {
  static const std::vector<std::string> t = {"orb_frame", "slot",      "panel",     "bar",
                                             "icon_whirl", "icon_dash", "icon_mend", "icon_potion"};
  return t;
}

// The three texts, each written as "NAME — description", line up with icon_whirl, icon_dash and
// icon_mend of UI_ORDER; icon_potion has no text here.
const std::vector<std::string>& SKILL_ICONS() {
  static const std::vector<std::string> t = {
      "WHIRL \u2014 a blade spinning in a circle of light",
      "DASH \u2014 a streak of motion and a leaping figure's blur",
      "MEND \u2014 a glowing leaf and healing motes",
  };
  return t;
}

const std::vector<std::string>& QUAD_ORDER() {
  static const std::vector<std::string> t = {"head",    "torso",   "thigh",      "shin",
                                             "upper_arm", "forearm", "cloak_back", "forearm_far"};
  return t;
}

const std::vector<std::string>& VFX_ORDER() {
  static const std::vector<std::string> t = {"slash", "slash_heavy", "impact",     "dust",
                                             "crack", "motes",       "dust_trail", "rot_burst"};
  return t;
}

// Every line ends in a newline, so the whole text can be appended as is. The window override is
// exactly twice the viewport, so 640x360 is shown at 1280x720.
const std::string& _DISPLAY() {
  static const std::string t =
      "window/size/viewport_width=640\n"
      "window/size/viewport_height=360\n"
      "window/size/window_width_override=1280\n"
      "window/size/window_height_override=720\n"
      "window/stretch/mode=\"canvas_items\"\n";
  return t;
}

// Maps the attribute names that __getattr__ accepts to the names of their recipes in the store.
const Json& _RECIPE_NAMES() {
  static const Json t = {{"_BACK", "arpg_parts_back"},
                         {"_QUAD", "arpg_parts_quadruped"},
                         {"_VFX", "arpg_vfx_sheet"},
                         {"_SIDE", "arpg_parts_side"},
                         {"_UI", "arpg_ui_sheet"}};
  return t;
}

// Only the five keys of _RECIPE_NAMES resolve, and any other name raises AttributeError in the
// same form Python uses. For example, "_SIDE" asks core.recipes.get for "arpg_parts_side" and
// returns its text; an answer that is not a string raises TypeError.
std::string __getattr__(const std::string& name) {
  auto it = _RECIPE_NAMES().find(name);
  if (it == _RECIPE_NAMES().end()) {
    throw py::AttributeError("module 'core.gamedev.action_rpg_pack' has no attribute '" + name + "'");
  }
  // Looked up at every use: the store may change its texts (or be replaced) while the server runs.
  const sdk::Function& get = sdk::import_function("core.recipes", "get");
  sdk::Args args;
  // The store's name for the recipe, the mapped value, is the only positional argument.
  args.positional.push_back(*it);
  const Json text = get(args);
  if (!text.is_string()) throw py::TypeError("the recipe " + it->get<std::string>() + " is not a text");
  return text.get<std::string>();
}

}  // namespace core::gamedev::action_rpg_pack
