// Planning the pictures: what the design says, the style line, the weapon, the boss's body and the priced plan.
#include <algorithm>
#include <cmath>

#include "core/gamedev/action_rpg_pack/action_rpg_pack.h"
#include "core/gamedev/action_rpg_pack/paint.h"
#include "lib/py/num.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::gamedev::action_rpg_pack {

namespace {

// These are the fallback descriptions plan uses when neither the canon nor the design gives a
// present value for the hero, enemy, boss, weapon or setting.
const char* const kHeroFallback = "a young hooded wanderer in a cloak, a small lantern on the belt";
const char* const kEnemyFallback = "a knee-high mischievous swamp creature with glowing eyes and big claws";
const char* const kBossFallback = "a huge corrupted forest beast";
const char* const kWeaponFallback = "a single curved blade with a wrapped leather grip";
const char* const kSettingFallback = "an ancient overgrown ruin in a forest";
// _style builds the style line as kStyleOpening, then the palette, then an optional tone phrase,
// then kStyleClosing.
const char* const kStyleOpening =
    "Hand-painted 2D action-RPG game art in one consistent style: soft painterly brushwork with clean readable "
    "shapes, warm top-left key light with a gentle rim light, a harmonious palette of ";
const char* const kStyleClosing = ", medium detail (reads well when small). Not pixel art, no text, no UI.";

// The value under `key` when it counts as present (not absent, null, false, zero or empty), else nullptr.
const Json* present(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && sdk::py_truth(*it) ? &*it : nullptr;
}

// The first present value of `keys`, in its text form, else `fallback`.
std::string text_or(const Json& record, std::initializer_list<const char*> keys, const char* fallback) {
  for (const char* key : keys) {
    if (const Json* v = present(record, key)) return py::str(*v);
  }
  return fallback;
}

// A room count as int() reads it: a number (a fraction cut toward zero) or a number written in a text. A negative
// count would shrink the region and its price, so it is refused.
int64_t room_count(const Json& value, const std::string& what) {
  int64_t n = 0;
  // A boolean counts as 1 or 0, a float such as 2.9 is cut to 2, and an integer is taken as is. A
  // text such as "4" is parsed to 4, and any other type raises TypeError.
  if (value.is_boolean()) {
    n = value.get<bool>() ? 1 : 0;
  } else if (value.is_number_float()) {
    n = sdk::truncated_int_argument(value, what);
  } else if (value.is_number()) {
    n = sdk::int_argument(value, what);
  } else if (value.is_string()) {
    n = py::int_(value.get<std::string>());
  } else {
    throw py::TypeError("int() argument must be a string, a bytes-like object or a real number, not '" +
                        sdk::py_type_name(value) + "'");
  }
  if (n < 0) throw py::ValueError(what + " cannot be negative: " + std::to_string(n));
  return n;
}

// A record argument: an object, or (where allowed) null as an empty one.
Json record_arg(const Json& value, const char* name, bool null_ok) {
  if (value.is_null() && null_ok) return Json::object();
  if (!value.is_object()) sdk::raise_argument_type(name, "dict", value);
  return value;
}

const py::re::Pattern& where_re() {
  // Captures everything after "Where:" and any spaces up to the first period: "Where: a flooded
  // crypt. Then..." yields "a flooded crypt". The pattern is compiled once and kept.
  static const py::re::Pattern p = py::re::compile(R"(Where:\s*([^.]+))");
  return p;
}

// "Argument 'x' has incorrect type" for a value that must be a text where it is cut or searched.
const std::string& text_value(const Json& value, const std::string& what) {
  if (!value.is_string()) sdk::raise_argument_type(what, "str", value);
  return value.get_ref<const std::string&>();
}

}  // namespace

Json from_design(const Json& canon_in, const Json& design_in) {
  // A null canon or design is taken as an empty record, so from_design(null, null) still returns a
  // result holding only rooms 3.
  const Json canon = record_arg(canon_in, "canon", true);
  const Json design = record_arg(design_in, "design", true);

  Json aspects = Json::object();
  if (const Json* a = present(design, "aspects")) {
    if (!a->is_object()) sdk::raise_argument_type("aspects", "dict", *a);
    aspects = *a;
  }
  std::string boss_title;
  if (auto it = aspects.find("boss"); it != aspects.end()) {
    if (!it->is_object()) sdk::raise_argument_type("aspects['boss']", "dict", *it);
    const Json* title = present(*it, "title");
    if (title != nullptr) {
      const std::string& t = text_value(*title, "aspects['boss']['title']");
      const size_t comma = t.find(", ");
      // The boss title keeps only what follows its first ", ": "Ashmaw, the Devourer" becomes "the
      // Devourer", and a title without that separator is kept whole.
      boss_title = comma == std::string::npos ? t : t.substr(comma + 2);
    }
  }
  const Json* sentence = present(design, "sentence");

  Json out = Json::object();
  auto put = [&out](const char* key, const Json* value) {
    if (value != nullptr) out[key] = *value;
  };
  put("title", present(canon, "title"));
  put("tone", present(canon, "tone"));
  put("palette", present(canon, "palette"));
  // hero_silhouette wins over hero, and tileset_plan over setting, when both are present.
  put("hero", present(canon, "hero_silhouette") ? present(canon, "hero_silhouette") : present(canon, "hero"));
  put("setting", present(canon, "tileset_plan") ? present(canon, "tileset_plan") : present(canon, "setting"));
  if (const Json* enemy = present(canon, "enemy")) {
    out["enemy"] = *enemy;
  } else if (sentence != nullptr) {
    // With no enemy in the canon, one is written from the design sentence cut with py::cut to 120.
    // The boss below likewise uses the sentence cut to 100, after the boss title.
    out["enemy"] = "a hostile creature of this world (" + py::cut(text_value(*sentence, "sentence"), 120) +
                   "), knee-high, glowing eyes, big claws";
  }
  if (const Json* boss = present(canon, "boss")) {
    out["boss"] = *boss;
  } else if (!boss_title.empty()) {
    out["boss"] = boss_title + ", " + (sentence ? py::cut(text_value(*sentence, "sentence"), 100) : "");
  }
  const Json* stages = present(design, "stages");
  // Rooms default to 3, and a falsy stages value is not present, so it also gives 3.
  out["rooms"] = stages != nullptr ? room_count(*stages, "stages") : 3;

  for (const auto& [id, aspect] : aspects.items()) {
    // Only aspects whose id starts with "level_" name rooms, and the piece after the first
    // underscore becomes the room number. So "level_2" with text "Where: a sunken hall." sets
    // room_2 to "a sunken hall", which plan places before the setting for room 2.
    if (!id.starts_with("level_")) continue;
    if (!aspect.is_object()) sdk::raise_argument_type("aspects['" + id + "']", "dict", aspect);
    const Json* text = present(aspect, "text");
    if (text == nullptr) continue;
    auto m = where_re().search(text_value(*text, "aspects['" + id + "']['text']"));
    if (!m) continue;
    const std::vector<std::string> pieces = py::split(id, "_");
    out["room_" + pieces[1]] = py::strip(m->group(1));
  }

  Json kept = Json::object();
  // Falsy values are dropped here. A rooms of 0 read from stages (e.g. stages "0") therefore
  // leaves no rooms key, and plan falls back to its own count.
  for (const auto& [key, value] : out.items()) {
    if (sdk::py_truth(value)) kept[key] = value;
  }
  return kept;
}

std::string _style(const Json& canon) {
  if (!canon.is_object()) sdk::raise_argument_type("canon", "dict", canon);
  std::string tone;
  if (const Json* t = present(canon, "tone")) {
    // A non-text tone raises the AttributeError that a strip lookup on that type would raise in
    // Python.
    if (!t->is_string()) {
      throw py::AttributeError("'" + sdk::py_type_name(*t) + "' object has no attribute 'strip'");
    }
    tone = py::strip(t->get<std::string>());
  }
  const std::string palette = paint::palette_of(canon);
  // With tone "eerie" the line gets ", eerie mood" before the closing; an empty or absent tone
  // adds nothing.
  return kStyleOpening + palette + (tone.empty() ? "" : ", " + tone + " mood") + kStyleClosing;
}

std::optional<std::string> weapon_of(const Json& texts) {
  std::vector<std::string> given;
  for (const Json& t : texts) {
    // Falsy entries (empty texts, null) are skipped before the type check, and the index in the
    // TypeError counts only the texts kept so far.
    if (!sdk::py_truth(t)) continue;
    if (!t.is_string()) {
      throw py::TypeError("sequence item " + std::to_string(given.size()) + ": expected str instance, " +
                          sdk::py_type_name(t) + " found");
    }
    given.push_back(t.get<std::string>());
  }
  const std::string joined = py::lower(py::join(" ", given));
  // Longest word first, equal lengths in table order: "greatsword" is tried before "sword".
  static const std::vector<std::string> order = [] {
    std::vector<std::string> keys;
    for (const auto& [key, unused] : WEAPONS().items()) keys.push_back(key);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const std::string& a, const std::string& b) { return py::len(a) > py::len(b); });
    return keys;
  }();
  static const std::vector<py::re::Pattern> words = [] {
    std::vector<py::re::Pattern> out;
    // The lookarounds make each key match only as a whole word, so "sword" does not match inside
    // "swordfish".
    for (const std::string& key : order) out.push_back(py::re::compile("(?<!\\w)" + py::re::escape(key) + "(?!\\w)"));
    return out;
  }();
  for (size_t i = 0; i < order.size(); ++i) {
    if (words[i].search(joined)) return WEAPONS()[order[i]].get<std::string>();
  }
  return std::nullopt;
}

double weapon_length(const std::string& desc) {
  const std::string lowered = py::lower(desc);
  for (const auto& [key, factor] : WEAPON_LENGTH().items()) {
    // Unlike weapon_of, this is a plain substring test taken in WEAPON_LENGTH's iteration order,
    // and the first key found returns its factor.
    if (lowered.find(key) != std::string::npos) return factor.get<double>();
  }
  return 0.62;
}

std::string boss_body(const Json& canon) {
  if (!canon.is_object()) sdk::raise_argument_type("canon", "dict", canon);
  std::vector<std::string> parts;
  for (const char* key : {"boss", "boss_name", "title"}) {
    const Json* v = present(canon, key);
    parts.push_back(v ? py::str(*v) : "");
  }
  const std::string text = py::lower(py::join(" ", parts));
  for (const std::string& word : QUADRUPED_WORDS()) {
    if (text.find(word) != std::string::npos) return "quadruped";
  }
  return "creature";
}

Json plan(const Json& canon, std::optional<int64_t> rooms_arg, int64_t seed, const Json& design_in) {
  if (!canon.is_object()) sdk::raise_argument_type("canon", "dict", canon);
  if (!design_in.is_null() && !design_in.is_object()) sdk::raise_argument_type("design", "dict", design_in);
  if (rooms_arg && *rooms_arg < 0) throw py::ValueError("rooms cannot be negative: " + std::to_string(*rooms_arg));
  // An empty design object counts as no design: from_design is not run, and the sentence is not
  // searched for a weapon.
  const bool has_design = design_in.is_object() && !design_in.empty();

  Json c = canon;
  if (has_design) {
    const Json inputs = from_design(canon, design_in);
    // Values derived from the design overwrite the canon's keys of the same name in the copy c;
    // the canon passed in is left unchanged.
    for (const auto& [key, value] : inputs.items()) c[key] = value;
  }

  int64_t rooms = 3;
  // A rooms argument of 0 (or none) defers to c's rooms, then to 3. For example, plan(canon, None,
  // 1, design) with stages 5 plans 5 rooms.
  if (rooms_arg && *rooms_arg != 0) {
    rooms = *rooms_arg;
  } else if (const Json* r = present(c, "rooms")) {
    rooms = room_count(*r, "rooms");
  }

  const std::string style = _style(c);
  const std::string hero = text_or(c, {"hero"}, kHeroFallback);
  const std::string enemy = text_or(c, {"enemy", "enemies"}, kEnemyFallback);
  const std::string boss = text_or(c, {"boss"}, kBossFallback);
  std::string weapon;
  if (const Json* w = present(c, "weapon")) {
    weapon = py::str(*w);
  } else {
    const Json* sentence = has_design ? present(design_in, "sentence") : nullptr;
    const Json* hero_given = present(c, "hero");
    // With no weapon given, the design sentence and the hero text are searched for a weapon word;
    // if none is found, kWeaponFallback is used.
    const auto found = weapon_of(Json::array({sentence ? py::str(*sentence) : "", hero_given ? py::str(*hero_given) : ""}));
    weapon = found.value_or(kWeaponFallback);
  }
  const std::string setting = text_or(c, {"setting", "world"}, kSettingFallback);
  const bool quadruped = boss_body(c) == "quadruped";

  // tail closes every item prompt except the blade's, which leaves out CAM().
  const std::string tail = CAM() + " " + SPRITE() + " " + style;
  auto item = [](std::string prompt, const char* size, const char* quality) {
    // Each item is [prompt, "flare", size, quality]; the cost loop below reads the quality at
    // index 3.
    return Json::array({std::move(prompt), "flare", size, quality});
  };
  Json items = Json::object();
  items["hero"] = item(hero + "; full body, standing relaxed, hands EMPTY (no weapon), facing the viewer and "
                              "slightly right. " + tail, "1024x1024", "medium");
  items["blade"] = item(weapon + ", lying perfectly horizontal, grip on the LEFT, tip on the right. Game item. " +
                            SPRITE() + " " + style,
                        "1024x1024", "medium");
  items["enemy"] = item(enemy + "; full body, crouching ready to pounce, facing the viewer and slightly left. " + tail,
                        "1024x1024", "medium");
  items["boss"] = item(boss + ", the boss; " +
                           (quadruped ? "standing four-legged in profile facing RIGHT, "
                                      : "full body, menacing, facing the viewer and slightly left, ") + tail,
                       "1536x1024", "high");
  items["stone"] = item("A mossy ancient carved standing stone about as tall as a person, from " + setting + ". " + tail,
                        "1024x1024", "medium");
  items["tree"] = item("A twisted old tree with a thick trunk and a small canopy, from " + setting +
                           ", much taller than a person. " + tail,
                       "1024x1024", "medium");
  items["ruin"] = item("A small ruined stone shrine / hut from " + setting +
                           ": broken walls, a collapsed arched doorway, about twice as wide as deep. " + tail,
                       "1536x1024", "medium");

  // Each sheet is [source, kind]. The back and side hero sheets are made from hero_parts rather
  // than the hero picture, and vfx has no source.
  auto sheet = [](Json from, const char* kind) { return Json::array({std::move(from), kind}); };
  Json sheets = Json::object();
  sheets["hero_parts"] = sheet("hero", "humanoid");
  sheets["hero_parts_back"] = sheet("hero_parts", "back");
  sheets["hero_parts_side"] = sheet("hero_parts", "side");
  sheets["enemy_parts"] = sheet("enemy", "creature");
  sheets["boss_parts"] = sheet("boss", quadruped ? "quadruped" : "creature");
  sheets["vfx"] = sheet(nullptr, "vfx");

  Json room_settings = Json::array();
  for (int64_t n = 1; n <= rooms; ++n) {
    std::string s = setting;
    if (const Json* place = present(c, ("room_" + std::to_string(n)).c_str())) s = py::str(*place) + " \u2014 " + setting;
    // The last room is the boss room, so with rooms 1 the only room gets the boss text.
    if (n == rooms) s += "; where the boss waits, darker and eerie";
    room_settings.push_back(s);
  }

  double cost = 0;
  for (const auto& [name, it] : items.items()) {
    // Of the seven items only the boss is high quality, so the items add one flare_high and six
    // flare_medium.
    cost += PRICE()[it[3] == "high" ? "flare_high" : "flare_medium"].get<double>();
  }
  // Five sunburst_edit and two sunburst_high are always added, then one more sunburst_edit per
  // room. With 3 rooms the sum is 1 flare_high + 6 flare_medium + 8 sunburst_edit + 2
  // sunburst_high, rounded to cents.
  for (int i = 0; i < 5; ++i) cost += PRICE()["sunburst_edit"].get<double>();
  for (int i = 0; i < 2; ++i) cost += PRICE()["sunburst_high"].get<double>();
  for (int64_t i = 0; i < rooms; ++i) cost += PRICE()["sunburst_edit"].get<double>();

  const std::string first = py::split(boss, ",")[0];
  Json out = Json::object();
  out["title"] = text_or(c, {"title"}, "Untitled");
  // The boss name is the boss text before its first comma, stripped, and is kept only when that
  // piece is under 40 characters: "Gorvath, a huge beast" gives "Gorvath".
  out["boss_name"] = py::len(first) < 40 ? py::strip(first) : "";
  out["weapon_length"] = weapon_length(weapon);
  out["style"] = style;
  out["items"] = std::move(items);
  out["sheets"] = sheets;
  out["quadruped_boss"] = quadruped;
  out["rooms"] = rooms;
  out["room_settings"] = std::move(room_settings);
  out["seed"] = seed;
  out["cost_usd"] = py::round(cost, 2);
  return out;
}

namespace paint {

std::string palette_of(const Json& canon) {
  const Json* pal = canon.is_object() ? present(canon, "palette") : nullptr;
  // An absent or falsy palette gives kDefaultPalette, and a non-list value gives its text form. A
  // list gives its first six entries joined by ", ", so a list of eight colours keeps only the
  // first six.
  if (pal == nullptr) return kDefaultPalette;
  if (!pal->is_array()) return py::str(*pal);
  std::vector<std::string> first;
  for (size_t i = 0; i < pal->size() && i < 6; ++i) first.push_back(py::str((*pal)[i]));
  return py::join(", ", first);
}

}  // namespace paint

}  // namespace core::gamedev::action_rpg_pack
