/*
 * Turns a project's stored columns into a profile with kind, platforms, engine, status and
 * capabilities, and judges from that profile what each module may do. from_row reads a database
 * row. When the row has a "kind" column it uses the new columns, parsing platforms and decoding
 * capabilities; otherwise it hands the old project_type and framework to from_legacy's table.
 * is_native_game, is_web_page_game and home_module read kind and engine lower-cased, as Python
 * would. compat checks an ordered list of rules keyed by module id and returns the first verdict
 * that applies, quoting _desc in its reasons. Profile and Verdict get their JSON form from field
 * tables built once as function-local statics.
 */
#include "core/project_axes/project_axes.h"

#include <algorithm>
#include <set>

#include "core/gamedev/godot_project/godot_project.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/record.h"

namespace core::project_axes {

using sdk::py_truth;
using sdk::py_type_name;
using sdk::raise_argument_type;

namespace {

// The engines whose name alone tells the kind.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kEngineKind = {{
    {"spritekit", "game"}, {"godot", "game"}, {"unity", "game"}, {"unreal", "game"}}};

// The old single `project_type` column: the kind it means and the platforms it implies.
struct LegacyRow {
  // The trimmed, lower-cased project_type that selects this row; it is matched exactly.
  std::string_view project_type;
  std::string_view kind;
  // Empty for "game", so a legacy game never gets a platform and is always marked ambiguous on
  // platforms.
  std::vector<std::string_view> platforms;
};
// A function-local static, because a vector of vectors cannot be constexpr; it is built on first
// use and never changed.
const std::vector<LegacyRow>& legacy_table() {
  static const std::vector<LegacyRow> table = {
      {"ios", "app", {"ios"}},           {"macos", "app", {"macos"}},       {"android", "app", {"android"}},
      {"web", "app", {"web"}},           {"game", "game", {}},              {"backend", "backend", {"web"}},
      {"ml", "ml", {"none"}},            {"document", "document", {"none"}}, {"bot", "bot", {"web"}},
      {"extension", "extension", {"web"}},
  };
  return table;
}

// Modules that work with any kind of project, and those that need a platform.
constexpr std::array<std::string_view, 6> kStudioModules = {"flows", "team", "agents", "voice", "settings", "billing"};
// compat answers unknown for these module ids when the profile has no platform, before any
// module-specific rule runs.
constexpr std::array<std::string_view, 4> kPlatformModules = {"app", "store", "deploy", "web"};
// Kinds that are products for users, and kinds with a code repository.
constexpr std::array<std::string_view, 5> kProductKinds = {"app", "game", "site", "bot", "extension"};
// Used by the web, code and backend rules in compat; "site" is listed here but is also exempted
// separately in the web rule.
constexpr std::array<std::string_view, 7> kCodeKinds = {"app", "game", "site", "backend", "bot", "extension", "ml"};
// Where a platform is published.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kStorePlatforms = {{
    {"ios", "App Store"}, {"macos", "App Store"}, {"android", "Google Play"}, {"steam", "Steamworks"},
    {"web", "Vercel"}}};
// Outside tools a project may have been made with, which Qov serves only in part.
constexpr std::array<std::string_view, 5> kOtherGameTools = {"unity", "unreal", "gamemaker", "rpgmaker", "construct"};
// A made_with capability naming one of these turns an app's App-module verdict into partial.
constexpr std::array<std::string_view, 2> kOtherAppToolkits = {"flutter", "kmp"};

// A linear search over any range whose elements compare with string_view, such as the constexpr
// arrays and the engine vectors above.
template <class Range>
bool contains(const Range& range, std::string_view value) {
  return std::find(std::begin(range), std::end(range), value) != std::end(range);
}

// Each value is converted to std::string for the set lookup; the loop returns on the first hit.
bool holds_any(const std::set<std::string>& set, std::initializer_list<std::string_view> values) {
  for (auto v : values) {
    if (set.count(std::string(v))) return true;
  }
  return false;
}

// Python's `(value or "").lower()` on a profile axis: unset or empty gives "", text is lower-cased, and any other
// value fails as calling .lower() on it would.
std::string lowered(const Json& value) {
  // A value Python treats as false is tested before the type, so a null or empty engine or kind
  // gives empty text and never raises.
  if (!py_truth(value)) return std::string();
  if (!value.is_string()) {
    throw py::AttributeError("'" + py_type_name(value) + "' object has no attribute 'lower'");
  }
  // Only text reaches here, so get_ref avoids a copy before lower-casing.
  return py::lower(value.get_ref<const std::string&>());
}

// The axis compared exactly as text: a value that is not text equals no name.
std::string exact_text(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// An optional text field of a stored row or a profile: text or null, else TypeError naming it.
std::optional<std::string> optional_text(const Json& value, const std::string& name) {
  // A null column means the field is absent; any other non-text value raises TypeError naming the
  // column.
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) raise_argument_type(name, "str", value);
  return value.get<std::string>();
}

}  // namespace

// The row order and each row's engine order are the order in which engines are offered; kinds with
// an empty list offer none.
const std::vector<KindEngines>& ENGINES() {
  static const std::vector<KindEngines> table = {
      {"app", {"swiftui", "uikit", "appkit", "compose", "xml", "react-native", "flutter", "expo"}},
      {"game", {"godot", "unity", "unreal", "spritekit", "swiftui", "phaser", "bevy", "love2d"}},
      {"site", {"nextjs", "react", "vue", "svelte", "angular", "astro", "html"}},
      {"backend", {"fastapi", "express", "django", "go", "supabase"}},
      {"bot", {"python", "node"}},
      {"extension", {"chrome", "safari", "vscode"}},
      {"ml", {"pytorch", "tensorflow", "sklearn", "mlx"}},
      {"research", {}},
      {"content", {}},
      {"document", {}},
      {"studio", {}},
  };
  return table;
}

// A linear scan that returns a copy of the row's engines; an unknown kind gives an empty vector.
std::vector<std::string_view> engines_of(std::string_view kind) {
  for (const auto& row : ENGINES()) {
    if (row.kind == kind) return row.engines;
  }
  return {};
}

// ---- Records --------------------------------------------------------------------------------------------------

const sdk::Record<Profile>& record_of(const Profile*) {
  // The field order here fixes the key order of the JSON that to_json and public_ produce.
  static const sdk::Record<Profile> record(
      "Profile", {sdk::field("kind", &Profile::kind), sdk::field("platforms", &Profile::platforms),
                  sdk::field("engine", &Profile::engine), sdk::field("status", &Profile::status),
                  sdk::field("capabilities", &Profile::capabilities), sdk::field("ambiguous", &Profile::ambiguous),
                  sdk::field("source", &Profile::source)});
  return record;
}

Json Profile::public_() const { return sdk::record_to_json(*this); }

void to_json(Json& j, const Profile& p) { j = p.public_(); }

// Missing keys keep the Profile's member defaults, so a bare {} reads as an unset profile with
// source "columns".
void from_json(const Json& j, Profile& p) { sdk::record_from_json(j, p, "p"); }

const sdk::Record<Verdict>& record_of(const Verdict*) {
  static const sdk::Record<Verdict> record(
      "Verdict", {sdk::field("level", &Verdict::level), sdk::field("reason", &Verdict::reason),
                  sdk::field("allowed", &Verdict::allowed)});
  return record;
}

Json Verdict::public_() const { return sdk::record_to_json(*this); }

void to_json(Json& j, const Verdict& v) { j = v.public_(); }

void from_json(const Json& j, Verdict& v) { sdk::record_from_json(j, v, "v"); }

// ---- Profiles -------------------------------------------------------------------------------------------------

Profile from_legacy(const std::optional<std::string>& project_type, const std::optional<std::string>& framework,
                    bool is_published) {
  // An unset type reads as empty text; for example "  iOS " becomes "ios" and then matches the
  // "ios" row.
  std::string t = py::lower(py::strip(project_type.value_or("")));
  std::optional<std::string> fw;
  // A framework that is blank after trimming stays unset, so it neither sets the engine nor
  // overrides the kind.
  if (std::string f = py::lower(py::strip(framework.value_or(""))); !f.empty()) fw = f;

  Profile p;
  // The first matching row wins. An unknown type leaves kind null and platforms empty, and both
  // are then reported as ambiguous.
  for (const auto& row : legacy_table()) {
    if (row.project_type == t) {
      p.kind = std::string(row.kind);
      for (auto plat : row.platforms) p.platforms.emplace_back(plat);
      break;
    }
  }
  // An engine name overrides the table's kind. For example, type "ios" with framework "SpriteKit"
  // gives kind "game", platforms ["ios"] and engine "spritekit". The names are distinct, so at
  // most one entry matches.
  if (fw) {
    for (const auto& [engine, kind] : kEngineKind) {
      if (engine == *fw) p.kind = std::string(kind);
    }
  }
  if (fw) p.engine = *fw;
  p.source = "legacy";
  // An unpublished legacy project keeps a null status rather than getting a guessed stage.
  if (is_published) p.status = "live";
  // The order of these two lines fixes the order of ambiguous: "kind" comes before "platforms".
  if (p.kind.is_null()) p.ambiguous.emplace_back("kind");
  if (p.platforms.empty()) p.ambiguous.emplace_back("platforms");
  return p;
}

std::vector<std::string> parse_platforms(const Json& value) {
  std::vector<std::string> out;
  // Null, empty text and an empty list all give no platforms.
  if (!py_truth(value)) return out;
  auto take = [&out](const std::string& item) {
    std::string trimmed = py::strip(item);
    if (!trimmed.empty()) out.push_back(py::lower(trimmed));
  };
  if (value.is_array()) {
    for (const auto& item : value) {
      // Items Python treats as false are skipped before the type check; any other non-text item
      // raises, as calling .strip() on it would.
      if (!py_truth(item)) continue;
      if (!item.is_string()) {
        throw py::AttributeError("'" + py_type_name(item) + "' object has no attribute 'strip'");
      }
      take(item.get<std::string>());
    }
    return out;
  }
  // Anything that is not a list is turned into text and split on commas. For example, "iOS, , Web"
  // becomes ["ios", "web"], because the blank middle item is dropped by take.
  std::string text = py::str(value);
  size_t start = 0;
  // Each segment between commas is taken, including the last one, which substr with npos reads to
  // the end of the text.
  while (true) {
    size_t comma = text.find(',', start);
    take(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

Profile from_row(const Json& row) {
  // Only an object row is accepted; anything else raises TypeError naming "row".
  if (!row.is_object()) raise_argument_type("row", "dict", row);
  // A missing column reads as null, so every later check treats it as unset.
  auto column = [&row](const char* name) -> Json {
    auto it = row.find(name);
    return it == row.end() ? Json(nullptr) : *it;
  };
  // The presence of the key, not its value, picks the path: a row whose kind is null still reads
  // the new columns and gets kind marked ambiguous.
  if (!row.contains("kind")) {
    // is_published counts by Python truthiness, so 1 or true both give the status "live".
    return from_legacy(optional_text(column("project_type"), "project_type"),
                       optional_text(column("framework"), "framework"), py_truth(column("is_published")));
  }

  Json caps = column("capabilities");
  // A false capabilities value becomes an empty map. Text is decoded as JSON and falls back to an
  // empty map if decoding fails. Any other value is kept as it is, and so is decoded text that is
  // not a map, such as "[1]".
  if (!py_truth(caps)) {
    caps = Json::object();
  } else if (caps.is_string()) {
    try {
      caps = py::json::loads(caps.get<std::string>());
    } catch (const std::exception&) {
      caps = Json::object();
    }
  }

  // The columns are kept as stored, whatever their type: nothing else is checked here.
  Profile p;
  p.kind = column("kind");
  p.platforms = parse_platforms(column("platforms"));
  Json engine = column("engine");
  // A false engine such as "" stays null, so home_module and is_native_game see it as unset.
  if (py_truth(engine)) p.engine = std::move(engine);
  p.status = column("status");
  p.capabilities = std::move(caps);
  // Truthiness is used here too, so an empty-text kind counts as unset even though it is stored.
  if (!py_truth(p.kind)) p.ambiguous.emplace_back("kind");
  if (p.platforms.empty()) p.ambiguous.emplace_back("platforms");
  return p;
}

bool is_native_game(const Profile* p, const std::optional<std::string>& framework) {
  std::string engine;
  // The profile's engine wins; the framework is read only while the engine is unset. The framework
  // is lower-cased but not trimmed.
  if (p && py_truth(p->engine)) {
    engine = lowered(p->engine);
  } else if (framework && !framework->empty()) {
    engine = py::lower(*framework);
  }
  // spritekit and godot count as native whatever the kind, even when p is null.
  if (engine == "spritekit" || engine == "godot") return true;
  // The other native engines need kind "game". For example, kind "app" with engine "unity" gives
  // false, while kind "Game" with engine "Unity" gives true.
  return p && lowered(p->kind) == "game" && contains(NATIVE_GAME_ENGINES, engine);
}

bool is_web_page_game(const Profile* p, const std::optional<std::string>& path) {
  // A profile, a game kind and a non-empty path are all needed before the folder is looked at.
  if (!p || lowered(p->kind) != "game" || !path || path->empty()) return false;
  // A native engine settles the answer without reading the folder. An unset engine lowers to "",
  // which is not in the list, so it goes on to the helper.
  if (contains(NATIVE_GAME_ENGINES, lowered(p->engine))) return false;
  try {
    return core::gamedev::godot_project::is_web_page_game(*path);
  } catch (...) {
    return false;
  }
}

std::optional<std::string> home_module(const Profile* p, const std::optional<std::string>& path) {
  // A null profile gives empty kind and engine, so it falls through to nullopt.
  std::string kind = p ? lowered(p->kind) : std::string();
  std::string engine = p ? lowered(p->engine) : std::string();
  if (kind == "game") {
    if (is_web_page_game(p, path)) return "web";
    // "" here stands for an unset engine, so a game with no engine goes to gamedev. Other engines,
    // such as "spritekit", "bevy" or "swiftui", go to "app".
    static constexpr std::array<std::string_view, 6> kGamedevEngines = {"", "godot", "unity", "unreal", "phaser", "web"};
    return contains(kGamedevEngines, engine) ? "gamedev" : "app";
  }
  if (kind == "app") return "app";
  if (kind == "site") return "web";
  // Every kind other than game, app and site, including an unset kind, names no home module.
  return std::nullopt;
}

// ---- Verdicts -------------------------------------------------------------------------------------------------

std::string _desc(const Profile& p) {
  std::string label;
  // A false kind reads "not set", and "ml" is shown as "ML". For example, kind "game" with
  // platforms ["ios", "android"] gives "kind: game, platform: ios, android".
  if (!py_truth(p.kind)) {
    label = "not set";
  } else if (p.kind == "ml") {
    label = "ML";
  } else {
    label = py::str(p.kind);  // a kind outside KINDS, of any type, is shown as it is
  }
  std::string plats;
  for (const auto& plat : p.platforms) {
    if (!plats.empty()) plats += ", ";
    plats += plat;
  }
  // No platforms reads "not set" rather than an empty list.
  if (p.platforms.empty()) plats = "not set";
  return "kind: " + label + ", platform: " + plats;
}

Verdict compat(const std::string& module_id, const Profile& p) {
  // A kind that is set but is not text passes rules 2 and 3 and then matches no rule that names a kind.
  const std::string k = exact_text(p.kind);
  const bool has_kind = py_truth(p.kind);
  // A set, so duplicate platforms count once and lookups stay simple.
  const std::set<std::string> plats(p.platforms.begin(), p.platforms.end());
  std::optional<std::string> made_with;
  // made_with counts only when capabilities is a map and the entry is text.
  if (p.capabilities.is_object()) {
    auto it = p.capabilities.find("made_with");
    if (it != p.capabilities.end() && it->is_string()) made_with = it->get<std::string>();
  }
  const std::string d = _desc(p);
  auto verdict = [](std::string_view level, std::string reason, std::vector<std::string> allowed = {}) {
    return Verdict{std::string(level), std::move(reason), std::move(allowed)};
  };
  const bool made_with_is = made_with.has_value();

  // The rules are checked in this order. Studio modules are full even for a profile with no kind,
  // because this check comes before the kind check.
  if (contains(kStudioModules, module_id)) return verdict(FULL, "works with any kind of project");
  // Every other module needs a kind; without one the verdict is unknown, never none.
  if (!has_kind) return verdict(UNKNOWN, "This project has no kind yet (" + d + "). Give it one to see what fits.");
  // Past this point, the app, store, deploy and web rules always see at least one platform.
  if (contains(kPlatformModules, module_id) && plats.empty()) {
    return verdict(UNKNOWN, "This project has no platform yet (" + d + "). Give it one to see what fits.");
  }

  if (module_id == "gamedev") {
    if (k == "game" && made_with_is && contains(kOtherGameTools, *made_with)) {
      return verdict(PARTIAL,
                     "This game was made with a different game tool. Qov can talk about it, read and change its code "
                     "and show its pictures, but cannot open its levels, map or scenes or play it yet.",
                     {"/workspace", "/library", "/canon", "/repo"});
    }
    if (k == "game") return verdict(FULL, "game project (" + d + ")");
    return verdict(NONE, "This project is not a game (" + d + "). Vava Zuz works on game projects only.");
  }

  if (module_id == "app") {
    if (k == "app" && made_with_is && contains(kOtherAppToolkits, *made_with)) {
      return verdict(PARTIAL,
                     "This app was made with a toolkit Qov does not build with yet. Qov can read and change its code, "
                     "but cannot draw its app map, show its screens or build it for the stores yet.",
                     {"/workspace", "/codebase", "/git"});
    }
    // An app needs an iOS, macOS or Android platform; for example, an app on "web" alone gets none
    // here.
    if (k == "app" && holds_any(plats, {"ios", "macos", "android"})) return verdict(FULL, "app project (" + d + ")");
    if (k == "game" && holds_any(plats, {"ios", "android", "macos"})) {
      return verdict(PARTIAL, "Mobile game (" + d + "). From the App module: store, signing and TestFlight only.",
                     {"/store", "testflight", "sign", "/deploy/"});
    }
    return verdict(NONE, "This project is not a mobile or desktop app (" + d + ").");
  }

  // The web module refuses code kinds other than site that lack the "web" platform. For example,
  // backend on ["web"] passes to the next rule and gets full.
  if (module_id == "web" && contains(kCodeKinds, k) && !plats.count("web") && k != "site") {
    return verdict(NONE, "The Web module works on projects that run on the web (" + d + ").");
  }

  if (module_id == "code" || module_id == "web" || module_id == "backend") {
    if (contains(kCodeKinds, k)) return verdict(FULL, "a kind with a code repository (" + d + ")");
    return verdict(NONE, "This project has no code repository (" + d + ").");
  }

  if (module_id == "store" || module_id == "deploy") {
    // Each platform maps to the store it publishes to. The set keeps each store once, so ios and
    // macos together list a single store.
    std::set<std::string> stores;  // sorted by code point (UTF-8 byte order is code point order)
    for (const auto& [platform, store] : kStorePlatforms) {
      if (plats.count(std::string(platform))) stores.insert(std::string(store));
    }
    if (!stores.empty()) {
      std::string joined;
      for (const auto& s : stores) joined += (joined.empty() ? "" : ", ") + s;
      return verdict(FULL, "publishes to: " + joined + " (" + d + ")");
    }
    // For example, platforms ["windows"] map to no store and give none.
    return verdict(NONE, "This project has no platform to publish to (" + d + ").");
  }

  if (module_id == "growth" || module_id == "persona" || module_id == "retention" || module_id == "media") {
    // The content list has no else branch: a kind in neither list falls through to the remaining
    // rules.
    if (contains(kProductKinds, k) || k == "studio") return verdict(FULL, "product project (" + d + ")");
    static constexpr std::array<std::string_view, 5> kContentKinds = {"research", "content", "document", "ml",
                                                                      "backend"};
    if (contains(kContentKinds, k)) {
      return verdict(PARTIAL, "Not a product (" + d + "). Content only.",
                     {"/content", "/generate", "/script", "/storyboard", "/image"});
    }
  }

  if (module_id == "ads") {
    if (k == "app" || k == "game" || k == "site") return verdict(FULL, "product project (" + d + ")");
    return verdict(NONE, "Ads go inside an app, a game or a site only (" + d + ").");
  }

  if (module_id == "analytics") {
    // The status must be exactly the text "live"; any other value, including null, gives a partial
    // verdict.
    if (p.status == "live") return verdict(FULL, "live (" + d + ")");
    return verdict(PARTIAL, "Not live yet (" + d + "). Read only.", {"."});
  }

  // Any module id not named above, and any profile that reached here, gets full.
  return verdict(FULL, "(" + d + ")");
}

}  // namespace core::project_axes
