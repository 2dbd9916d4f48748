// core.project_axes — what a project is, on three axes (kind, platforms, engine), and what each module may do on it.
//
// This is the first server module, and the model the others follow:
// - the dotted name gives the folder and the namespace (core.project_axes -> core/project_axes/, core::project_axes);
// - records are plain structs with a field table (record_of) that gives to_json/from_json in field order, plus
//   `public_()` for the JSON form that crosses the module registry (`public` is a C++ keyword);
// - tables are constexpr (or function-local statics) built once and never changed;
// - Python text behaviour (strip, lower, json) goes through lib/py;
// - module() (module.cpp) declares every function of the interface once, with its Python parameter names, and
//   the module's routes (routes.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
template <class T>
class Record;
struct Module;
class Database;
}  // namespace sdk

namespace core::project_axes {

using qov::Json;

// ---- Tables ---------------------------------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 11> KINDS = {
    "app", "game", "site", "backend", "bot", "extension", "ml", "research", "content", "document", "studio"};

inline constexpr std::array<std::string_view, 9> PLATFORMS = {
    "ios", "android", "macos", "web", "windows", "linux", "steam", "console", "none"};

// The lifecycle, first to last.
inline constexpr std::array<std::string_view, 4> STATUSES = {"idea", "development", "live", "archived"};

// The engines offered for each kind, in order; every kind of KINDS has a row.
struct KindEngines {
  std::string_view kind;
  std::vector<std::string_view> engines;
};
const std::vector<KindEngines>& ENGINES();
// The engines of one kind (empty for a kind without engines or an unknown kind).
std::vector<std::string_view> engines_of(std::string_view kind);

// Engines that make a game native rather than a web page ("phaser" is not one).
inline constexpr std::array<std::string_view, 7> NATIVE_GAME_ENGINES = {
    "godot", "spritekit", "unity", "unreal", "bevy", "love2d", "swiftui"};

// ---- Records --------------------------------------------------------------------------------------------------

// `kind`, `engine` and `status` are text or null; a profile read from a stored row keeps whatever value the row
// holds (nothing but `platforms` is validated), and the functions below treat such a value as Python would.
struct Profile {
  Json kind = nullptr;
  std::vector<std::string> platforms;
  Json engine = nullptr;
  Json status = nullptr;
  Json capabilities = Json::object();  // usually a map; a decoded column is kept as decoded
  std::vector<std::string> ambiguous;  // "kind" and then "platforms", each at most once
  std::string source = "columns";      // "columns" or "legacy"

  // {"kind", "platforms", "engine", "status", "capabilities", "ambiguous", "source"} in that order.
  Json public_() const;

  bool operator==(const Profile&) const = default;
};

const sdk::Record<Profile>& record_of(const Profile*);
void to_json(Json& j, const Profile& p);
// Reads a profile from its JSON form. Missing keys take the field's default; `platforms`, `ambiguous` or `source`
// of the wrong type raise py::TypeError naming the field; kind, engine, status and capabilities are taken as given.
void from_json(const Json& j, Profile& p);

// Verdict levels.
inline constexpr std::string_view FULL = "full";
inline constexpr std::string_view PARTIAL = "partial";
inline constexpr std::string_view NONE = "none";
inline constexpr std::string_view UNKNOWN = "unknown";

struct Verdict {
  std::string level;
  std::string reason;
  std::vector<std::string> allowed;  // path fragments that stay open under a partial verdict

  // {"level", "reason", "allowed"} in that order.
  Json public_() const;

  bool operator==(const Verdict&) const = default;
};

const sdk::Record<Verdict>& record_of(const Verdict*);
void to_json(Json& j, const Verdict& v);
void from_json(const Json& j, Verdict& v);

// ---- Functions ------------------------------------------------------------------------------------------------

// What an old project row (project_type, framework) becomes. Never invents a platform.
Profile from_legacy(const std::optional<std::string>& project_type, const std::optional<std::string>& framework,
                    bool is_published = false);

// A platforms column as stored: null, comma-separated text, or a list of texts. Items are trimmed and lower-cased;
// blank items are dropped; order and duplicates stay. A list item that is neither text nor empty is a caller error
// (AttributeError, as str methods on a non-text item would raise).
std::vector<std::string> parse_platforms(const Json& value);

// A project's database row (column -> value): the new columns when the row has "kind", else the legacy mapping.
// The new columns are kept as stored, of whatever type. A row that is not an object raises TypeError.
Profile from_row(const Json& row);

// A game that is not a web page, told by its engine or, while the engine is unset, the old framework column.
// Here and in is_web_page_game and home_module, a kind or engine that is set but is not text raises
// AttributeError, as lower-casing it would in Python.
bool is_native_game(const Profile* p, const std::optional<std::string>& framework = std::nullopt);

// A game that is one web page: no native engine on its record and the Godot project helper's yes for its folder.
// Any failure of the helper answers false.
bool is_web_page_game(const Profile* p, const std::optional<std::string>& path);

// The module a project is worked on in: "app", "gamedev", "web", or nullopt when the kind says nothing.
std::optional<std::string> home_module(const Profile* p, const std::optional<std::string>& path = std::nullopt);

// What module `module_id` may do on the project.
Verdict compat(const std::string& module_id, const Profile& p);

// "kind: <label>, platform: <platforms>", the description used inside the reasons.
std::string _desc(const Profile& p);

// ---- Profiles kept with the projects ----------------------------------------------------------------------------

// A stored project row's profile: from_row, except that a row whose profile columns are all null (a project whose
// profile was never set) reads as its old type and framework say.
Profile stored_profile(Json row);
// {"project_id", "name", "profile", "home_module", "fits"}: the project's profile and the modules that may work on
// it; nullopt for an unknown project. A project whose profile was never set reads as its old type says.
std::optional<Json> project_profile(sdk::Database& db, int64_t seq_id);
// {"project_id", "profile", "allowed", "locked", "modules"}: every module of the catalog with its verdict.
std::optional<Json> project_lock(sdk::Database& db, int64_t seq_id);
// Changes the axes that `change` names (kind, platforms, engine, status; null clears one), each checked against
// the tables (py::ValueError naming the valid values), in one transaction; then the project_profile answer.
std::optional<Json> set_project_profile(sdk::Database& db, int64_t seq_id, const Json& change);
// The same change (kind, platforms or status) on every project of `seq_ids`, in one transaction: all or none
// (py::KeyError naming the unknown ids). {"updated": ids, "count"}.
Json bulk_profile(sdk::Database& db, const std::vector<int64_t>& seq_ids, const Json& change);
// The folder `path` names, links resolved: an absolute path of an existing folder outside Qov's own runtime home,
// else py::ValueError.
std::filesystem::path import_folder(const std::string& path, const std::filesystem::path& runtime_home);
// A suggested profile for a folder from the files at its top: {"path", "name", "kind", "platforms", "engine",
// "ambiguous", "signals"}. Reads; writes nothing.
Json detect_profile(const std::filesystem::path& folder);
// Registers the folder as a new project with the given profile axes: {"project", "profile"}. A folder that is
// already a project's raises py::FileExistsError; a bad axis py::ValueError; nothing is written then.
Json import_project(sdk::Database& db, const std::filesystem::path& folder, const std::string& name, const Json& change,
                    const std::string& description);

// {"KINDS", "PLATFORMS", "STATUSES", "ENGINES", "NATIVE_GAME_ENGINES"}: the tables the new-project flow offers.
Json tables();

// The module's descriptor: its functions and its routes (GET /projects/compatible).
sdk::Module module();

}  // namespace core::project_axes
