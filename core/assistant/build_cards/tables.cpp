// The option tables of data/build_cards.json, read and checked once: a cut row, a doubled colour or a default that
// names no option shows at the first card, not as a wrong card later.
#include <algorithm>
#include <stdexcept>

#include "core/assistant/build_cards/build_cards.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/data_table.h"

namespace qov::data {
std::string_view build_cards_json();  // data/build_cards.json, embedded at build time
}

namespace core::assistant::build_cards {

namespace {

using qov::Json;

// Each table's size and the fields of its rows.
struct Shape {
  // The key of the table in the root object.
  const char* name;
  // expect_size demands exactly this count, so adding or removing an option row in the JSON means
  // changing this number too.
  size_t rows;
  // When set, each row must carry a text "why".
  bool why;
  // When set, each row must carry a "badge" that is full, partial or paid.
  bool badge;
};
// check walks these tables in this order. A table listed here but missing from the file makes
// root.at fail.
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
  // Only DEFAULT_WEB_GAME_FEATURES leaves this false, so a game genre may have no web game
  // features of its own.
  bool every_key;  // a row for every key
};
// A default's value may be one id or a list of ids. Both forms are checked against the value
// table.
constexpr Defaults kDefaultTables[] = {
    {"DEFAULT_SECTIONS", "WEB_TYPES", "WEB_SECTIONS", true},
    {"DEFAULT_FEATURES", "APP_TYPES", "APP_FEATURES", true},
    {"DEFAULT_CONTROL", "GAME_GENRES", "GAME_CONTROLS", true},
    {"DEFAULT_WEB_CONTROL", "GAME_GENRES", "WEB_GAME_CONTROLS", true},
    {"DEFAULT_GAME_FEATURES", "GAME_GENRES", "GAME_FEATURES", true},
    {"DEFAULT_WEB_GAME_FEATURES", "GAME_GENRES", "WEB_GAME_FEATURES", false},
    {"DEFAULT_DESKTOP_FEATURES", "DESKTOP_TYPES", "DESKTOP_FEATURES", true},
};

// Every table, in the file's order, and then the one made from them: the module's functions are named after them
// before the file is read.
constexpr const char* kTableNames[] = {
    "WEB_TYPES", "WEB_STACKS", "WEB_LOOKS", "PALETTES", "WEB_SECTIONS", "DEFAULT_SECTIONS", "WEB_DATA", "WEB_PAY",
    "IMAGES", "GAME_ART", "GAME_ANIM", "APP_PLATFORMS", "RN_TARGETS", "ANDROID_STACKS", "APP_TYPES", "APP_LOOKS",
    "APP_FEATURES", "DEFAULT_FEATURES", "GAME_GENRES", "GAME_CONTROLS", "WEB_GAME_CONTROLS", "DEFAULT_CONTROL",
    "DEFAULT_WEB_CONTROL", "GAME_ORIENT", "WEB_GAME_SCREEN", "GAME_FEATURES", "WEB_GAME_FEATURES",
    "DEFAULT_GAME_FEATURES", "DEFAULT_WEB_GAME_FEATURES", "DESKTOP_PLATFORMS", "DESKTOP_TYPES", "DESKTOP_FEATURES",
    "DEFAULT_DESKTOP_FEATURES", "AI_TASKS", "AI_TARGETS", "AI_MODELS", "AI_SOURCES", "AI_FEATURES",
    "DEFAULT_AI_FEATURES", "SAMPLE_VIDEOS", "WEB_GAME_GENRES",
};

// The ids of an option table, for the tables that name its rows.
bool has_row(const sdk::DataNode& root, const char* table, const std::string& id) { return root.at(table).has(id); }

// check reads the parsed tree and reports each problem through the node's fail or expect_size.
// Bare calls such as row.at("label").text() are there only for that check: they require the field
// to exist and be text, and the value is thrown away.
void check(const sdk::DataTable& table) {
  const sdk::DataNode root = table.root().object();
  // Compiled once. fullmatch needs the whole text to be '#' and six lower-case hex digits, so
  // "#FFAA00" and "#fa0" both fail.
  static const py::re::Pattern colour = py::re::compile("#[0-9a-f]{6}");
  for (const auto& shape : kOptionTables) {
    const sdk::DataNode t = root.at(shape.name).object();
    t.expect_size(shape.rows);
    for (const auto& [id, row] : t.entries()) {
      row.at("label").text();
      if (shape.why) row.at("why").text();
      if (shape.badge) {
        const sdk::DataNode badge = row.at("badge");
        const std::string b = badge.text();
        if (b != "full" && b != "partial" && b != "paid") badge.fail("is no known badge: " + py::repr_str(b));
      }
    }
  }
  for (const auto& [name, row] : root.at("PALETTES").entries()) {
    const sdk::DataNode colours = row.at("colours").list();
    // Every palette has exactly five colours.
    colours.expect_size(5);
    for (const auto& c : colours.items()) {
      if (!colour.fullmatch(c.text())) c.fail("is no colour of the form #rrggbb");
    }
  }
  // WEB_STACKS rows also need a "detail", which web_groups copies into each stack option.
  for (const auto& [id, row] : root.at("WEB_STACKS").entries()) row.at("detail").text();
  for (const auto& d : kDefaultTables) {
    const sdk::DataNode t = root.at(d.name).object();
    for (const auto& [key, value] : t.entries()) {
      // For example, a DEFAULT_CONTROL row for a genre that GAME_GENRES lacks fails here.
      if (!has_row(root, d.keys, key)) t.fail("has a row for " + py::repr_str(key) + ", no option of " + d.keys);
      // A single id is wrapped in a one-element vector, so one loop checks both forms.
      const std::vector<sdk::DataNode> picks = value.json().is_array() ? value.items() : std::vector{value};
      for (const auto& pick : picks) {
        const std::string id = pick.text();
        if (!has_row(root, d.values, id)) pick.fail("names no option of " + std::string(d.values) + ": " + py::repr_str(id));
      }
    }
    if (d.every_key) {
      for (const auto& [key, unused] : root.at(d.keys).entries()) {
        if (!t.has(key)) t.fail("has no row for " + py::repr_str(key));
      }
    }
  }
  // No site type may default to callme, which web_groups adds only when the prompt asks for a
  // callback. Each type must default to contact or newsletter.
  for (const auto& [type, sections] : root.at("DEFAULT_SECTIONS").entries()) {
    const std::vector<std::string> ids = sections.texts();
    auto holds = [&](const char* id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
    if (holds("callme")) sections.fail("holds callme");
    if (!holds("contact") && !holds("newsletter")) sections.fail("has neither contact nor newsletter");
  }
  // DEFAULT_AI_FEATURES is one plain list, not keyed by type, so it is checked here rather than
  // through kDefaultTables.
  for (const auto& f : root.at("DEFAULT_AI_FEATURES").items()) {
    if (!has_row(root, "AI_FEATURES", f.text())) f.fail("names no option of AI_FEATURES");
  }
  const sdk::DataNode samples = root.at("SAMPLE_VIDEOS");
  // A "vehicles" row must exist, because sample_video falls back to it for any target without a
  // row.
  samples.at("vehicles");
  for (const auto& [id, row] : samples.entries()) {
    if (!has_row(root, "AI_TARGETS", id)) row.fail("is no option of AI_TARGETS");
    row.at("source").text();
    const sdk::DataNode file = row.at("file");
    const std::string name = file.text();
    // A file name with a slash or a leading dot is refused, because sample_video joins it straight
    // under ~/.qov/samples.
    if (name.find('/') != std::string::npos || name.starts_with(".")) file.fail("is no plain file name");
  }
}

// The checked tables, and the browser game's genres: the platformer first, with its own why, then the others in
// their order.
Json load(std::string_view json) {
  const sdk::DataTable t("build_cards", json);
  check(t);
  Json j = t.json();
  Json web = Json::object();
  // The browser platformer reuses the label from GAME_GENRES but gets its own why. Every other
  // genre is copied as it stands.
  web["platformer"] = {{"label", j["GAME_GENRES"]["platformer"]["label"]},
                       {"why", "run and jump across the level, collect things, reach the end"}};
  for (const auto& [id, row] : j["GAME_GENRES"].items()) {
    if (id != "platformer") web[id] = row;
  }
  j["WEB_GAME_GENRES"] = web;
  std::vector<std::string> names;
  for (const auto& [name, unused] : j.items()) names.push_back(name);
  // The vectors are compared element by element, so the same tables in a different order also
  // fail.
  if (names != table_names()) t.fail("holds the tables " + py::join(", ", names) + ", not the ones the cards know");
  return j;
}

const Json& root() {
  // Parsed and checked on the first call. If load throws, the static stays uninitialised and the
  // next call tries again.
  static const Json r = load(qov::data::build_cards_json());
  return r;
}

}  // namespace

// The reference points into the static root, so it stays valid for the rest of the program.
const Json& table(std::string_view name) {
  const Json& r = root();
  auto it = r.find(std::string(name));
  // An unknown name throws instead of giving an empty table.
  if (it == r.end()) throw std::logic_error("no table " + std::string(name));
  return *it;
}

// Applies the same parse and checks to any given text, without touching the cached root.
void check_data(std::string_view json) { (void)load(json); }

// Returns a new copy on each call.
std::vector<std::string> table_names() { return {std::begin(kTableNames), std::end(kTableNames)}; }

const Json& LANGUAGES() {
  // A fixed set of four languages, not read from the JSON.
  static const Json l = {{"en", "English"}, {"tr", "Turkish"}, {"de", "German"}, {"es", "Spanish"}};
  return l;
}

}  // namespace core::assistant::build_cards
