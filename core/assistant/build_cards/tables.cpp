// The option tables of data/build_cards.json, read and checked once: a cut row, a doubled colour or a default that
// names no option shows at the first card, not as a wrong card later.
#include <mutex>
#include <set>
#include <stdexcept>

#include "core/assistant/build_cards/build_cards.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"

namespace qov::data {
std::string_view build_cards_json();  // data/build_cards.json, embedded at build time
}

namespace core::assistant::build_cards {

namespace {

using qov::Json;

[[noreturn]] void bad_data(const std::string& what) { throw std::logic_error("data/build_cards.json: " + what); }

// Each table's size and the fields of its rows.
struct Shape {
  const char* name;
  size_t rows;
  bool why;
  bool badge;
};
constexpr Shape kOptionTables[] = {
    {"WEB_TYPES", 6, true, false},      {"WEB_STACKS", 3, true, true},       {"WEB_LOOKS", 5, true, false},
    {"PALETTES", 14, false, false},     {"WEB_SECTIONS", 11, false, false},  {"WEB_DATA", 5, true, true},
    {"WEB_PAY", 3, true, true},         {"IMAGES", 3, true, true},           {"GAME_ART", 3, true, true},
    {"GAME_ANIM", 2, true, true},       {"APP_PLATFORMS", 2, true, true},    {"RN_TARGETS", 3, true, true},
    {"ANDROID_STACKS", 1, true, true},  {"APP_TYPES", 4, true, false},       {"APP_LOOKS", 4, true, false},
    {"APP_FEATURES", 9, false, false},  {"GAME_GENRES", 12, true, false},    {"GAME_CONTROLS", 6, true, true},
    {"WEB_GAME_CONTROLS", 3, true, true}, {"GAME_ORIENT", 2, true, true},    {"WEB_GAME_SCREEN", 2, true, true},
    {"GAME_FEATURES", 10, false, false}, {"WEB_GAME_FEATURES", 12, false, false},
    {"DESKTOP_PLATFORMS", 3, true, true}, {"DESKTOP_TYPES", 5, true, false}, {"DESKTOP_FEATURES", 13, false, false},
    {"AI_TASKS", 4, true, false},       {"AI_TARGETS", 4, true, false},      {"AI_MODELS", 2, true, true},
    {"AI_SOURCES", 2, true, true},      {"AI_FEATURES", 10, false, false},
};

// Default tables: key table -> value table (every key a row of `keys`, every value a row of `values`).
struct Defaults {
  const char* name;
  const char* keys;
  const char* values;
  bool every_key;  // a row for every key
};
constexpr Defaults kDefaultTables[] = {
    {"DEFAULT_SECTIONS", "WEB_TYPES", "WEB_SECTIONS", true},
    {"DEFAULT_FEATURES", "APP_TYPES", "APP_FEATURES", true},
    {"DEFAULT_CONTROL", "GAME_GENRES", "GAME_CONTROLS", true},
    {"DEFAULT_WEB_CONTROL", "GAME_GENRES", "WEB_GAME_CONTROLS", true},
    {"DEFAULT_GAME_FEATURES", "GAME_GENRES", "GAME_FEATURES", true},
    {"DEFAULT_WEB_GAME_FEATURES", "GAME_GENRES", "WEB_GAME_FEATURES", false},
    {"DEFAULT_DESKTOP_FEATURES", "DESKTOP_TYPES", "DESKTOP_FEATURES", true},
};

const Json& section(const Json& root, const std::string& name) {
  auto it = root.find(name);
  if (it == root.end()) bad_data("the table " + name + " is missing");
  return *it;
}

void check_text(const Json& v, const std::string& where) {
  if (!v.is_string() || v.get<std::string>().empty()) bad_data(where + " is not a text");
}

void check(const Json& root) {
  if (!root.is_object()) bad_data("not an object");
  static const py::re::Pattern colour = py::re::compile("#[0-9a-f]{6}");
  for (const auto& shape : kOptionTables) {
    const Json& t = section(root, shape.name);
    if (!t.is_object() || t.size() != shape.rows) {
      bad_data(std::string(shape.name) + " should have " + std::to_string(shape.rows) + " rows");
    }
    for (const auto& [id, row] : t.items()) {
      const std::string where = std::string(shape.name) + " row " + py::repr_str(id);
      if (!row.is_object()) bad_data(where + " is not an object");
      check_text(row.value("label", Json()), where + " label");
      if (shape.why) check_text(row.value("why", Json()), where + " why");
      if (shape.badge) {
        const Json badge = row.value("badge", Json());
        if (badge != "full" && badge != "partial" && badge != "paid") bad_data(where + " has no known badge");
      }
    }
  }
  for (const auto& [name, row] : section(root, "PALETTES").items()) {
    const Json& colours = row.value("colours", Json());
    if (!colours.is_array() || colours.size() != 5) bad_data("the palette " + name + " should have five colours");
    for (const auto& c : colours) {
      if (!c.is_string() || !colour.fullmatch(c.get<std::string>())) bad_data("the palette " + name + " has a bad colour");
    }
  }
  for (const auto& [id, row] : section(root, "WEB_STACKS").items()) check_text(row.value("detail", Json()), "WEB_STACKS " + id + " detail");
  for (const auto& d : kDefaultTables) {
    const Json& t = section(root, d.name);
    const Json& keys = section(root, d.keys);
    const Json& values = section(root, d.values);
    if (!t.is_object()) bad_data(std::string(d.name) + " is not an object");
    for (const auto& [key, value] : t.items()) {
      if (!keys.contains(key)) bad_data(std::string(d.name) + " has a row for " + py::repr_str(key) + ", no option");
      const Json list = value.is_array() ? value : Json::array({value});
      for (const auto& v : list) {
        if (!v.is_string() || !values.contains(v.get<std::string>())) {
          bad_data(std::string(d.name) + " row " + py::repr_str(key) + " names no option of " + d.values);
        }
      }
    }
    if (d.every_key) {
      for (const auto& [key, unused] : keys.items()) {
        if (!t.contains(key)) bad_data(std::string(d.name) + " has no row for " + py::repr_str(key));
      }
    }
  }
  for (const auto& [type, sections] : section(root, "DEFAULT_SECTIONS").items()) {
    bool data = false;
    for (const auto& s : sections) {
      if (s == "callme") bad_data("DEFAULT_SECTIONS row " + type + " holds callme");
      data = data || s == "contact" || s == "newsletter";
    }
    if (!data) bad_data("DEFAULT_SECTIONS row " + type + " has neither contact nor newsletter");
  }
  const Json& ai = section(root, "DEFAULT_AI_FEATURES");
  if (!ai.is_array()) bad_data("DEFAULT_AI_FEATURES is not a list");
  for (const auto& f : ai) {
    if (!f.is_string() || !section(root, "AI_FEATURES").contains(f.get<std::string>())) bad_data("DEFAULT_AI_FEATURES names no feature");
  }
  const Json& samples = section(root, "SAMPLE_VIDEOS");
  if (!samples.is_object() || !samples.contains("vehicles")) bad_data("SAMPLE_VIDEOS has no vehicles row");
  for (const auto& [id, row] : samples.items()) {
    if (!section(root, "AI_TARGETS").contains(id)) bad_data("SAMPLE_VIDEOS row " + id + " is no target");
    check_text(row.value("file", Json()), "SAMPLE_VIDEOS " + id + " file");
    check_text(row.value("source", Json()), "SAMPLE_VIDEOS " + id + " source");
    const std::string file = row["file"].get<std::string>();
    if (file.find('/') != std::string::npos || file.starts_with(".")) bad_data("SAMPLE_VIDEOS " + id + " file is no plain name");
  }
}

const Json& root() {
  static const Json r = [] {
    Json j = qov::parse_json_or_throw(qov::data::build_cards_json());
    check(j);
    // The browser game's genres: the platformer first, with its own why, then the others in their order.
    Json web = Json::object();
    web["platformer"] = {{"label", j["GAME_GENRES"]["platformer"]["label"]},
                         {"why", "run and jump across the level, collect things, reach the end"}};
    for (const auto& [id, row] : j["GAME_GENRES"].items()) {
      if (id != "platformer") web[id] = row;
    }
    j["WEB_GAME_GENRES"] = web;
    return j;
  }();
  return r;
}

}  // namespace

const Json& table(std::string_view name) {
  const Json& r = root();
  auto it = r.find(std::string(name));
  if (it == r.end()) throw std::logic_error("no table " + std::string(name));
  return *it;
}

std::vector<std::string> table_names() {
  std::vector<std::string> out;
  for (const auto& [name, unused] : root().items()) out.push_back(name);
  return out;
}

const Json& LANGUAGES() {
  static const Json l = {{"en", "English"}, {"tr", "Turkish"}, {"de", "German"}, {"es", "Spanish"}};
  return l;
}

}  // namespace core::assistant::build_cards
