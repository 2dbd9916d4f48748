// Profiles kept with the projects: read, changed alone or in bulk, and suggested for a folder being imported.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/assistant/modules/modules.h"
#include "core/db/models/models.h"
#include "core/project_axes/project_axes.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/str.h"
#include "sdk/database.h"

namespace core::project_axes {

namespace fs = std::filesystem;
namespace models = core::db::models;

namespace {

// True when value occurs in the range. Works for arrays of string views and vectors of strings
// alike.
template <class Range>
bool listed(const Range& range, std::string_view value) {
  return std::find(std::begin(range), std::end(range), value) != std::end(range);
}

// Puts sep only between items, so {"a","b"} gives "a, b" and an empty list gives "".
std::string join(const std::vector<std::string>& items, const char* sep = ", ") {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : sep) + i;
  return out;
}

template <size_t N>
std::string join(const std::array<std::string_view, N>& items) {
  return join(std::vector<std::string>(items.begin(), items.end()));
}

std::string join(const std::vector<std::string_view>& items) {
  return join(std::vector<std::string>(items.begin(), items.end()));
}

// The project's row, or null.
Json profile_row(sdk::Database& db, int64_t seq_id) {
  // The schema is ensured before each read, so a fresh database already has the projects table.
  models::ensure_schema(db);
  return db.query_one("SELECT * FROM projects WHERE id = ?", {seq_id});
}

// What each module of the catalog may do on the profile, in catalog order.
Json verdicts(const Profile& p) {
  // One entry per catalog module, with compat's level, reason and allowed flag. project_lock
  // splits these entries into allowed and locked.
  Json out = Json::array();
  for (const auto& m : core::assistant::modules::MODULES()) {
    const Verdict v = compat(m.id(), p);
    out.push_back(Json{{"id", m.id()}, {"label", m.label()}, {"level", v.level}, {"reason", v.reason},
                       {"allowed", v.allowed}});
  }
  return out;
}

// The checked change: the keys of `change` that are set, each valid against the taxonomy.
struct Change {
  // A field is unset when its key was absent, JSON null when the key asked to clear that axis, and
  // otherwise the checked value.
  std::optional<Json> kind, platforms, engine, status;
};

[[noreturn]] void refuse_profile(const std::string& detail) { throw py::ValueError(detail); }

Change checked_change(const Json& change, const Profile& current) {
  // Unknown keys are refused before any value is examined.
  if (!change.is_object()) refuse_profile("The profile change must be an object.");
  Change c;
  for (const auto& [key, value] : change.items()) {
    if (key != "kind" && key != "platforms" && key != "engine" && key != "status") {
      refuse_profile("A profile has no field '" + key + "'; give kind, platforms, engine or status.");
    }
  }
  if (auto it = change.find("kind"); it != change.end()) {
    // Kinds are compared and stored lowercased; a null clears the axis.
    if (!it->is_null() && !(it->is_string() && listed(KINDS, py::lower(it->get<std::string>())))) {
      refuse_profile("Unknown kind " + it->dump() + "; the kinds are " + join(KINDS) + ".");
    }
    c.kind = it->is_null() ? Json() : Json(py::lower(it->get<std::string>()));
  }
  if (auto it = change.find("platforms"); it != change.end()) {
    // platforms may be null or a list of texts. parse_platforms then normalises it, and each
    // resulting entry must be a known platform.
    if (!it->is_null() && !it->is_array()) refuse_profile("platforms must be a list of texts.");
    for (const auto& item : it->is_array() ? *it : Json::array()) {
      if (!item.is_string()) refuse_profile("platforms must be a list of texts.");
    }
    std::vector<std::string> plats = parse_platforms(*it);
    for (const auto& pl : plats) {
      if (!listed(PLATFORMS, pl)) refuse_profile("Unknown platform \"" + pl + "\"; the platforms are " + join(PLATFORMS) + ".");
    }
    // Stored as one comma-joined text, so parsed platforms web and ios become "web,ios". An empty
    // result is stored as null.
    c.platforms = plats.empty() ? Json() : Json(join(plats, ","));
  }
  // The engine is checked against the kind this change sets, if any, else against the current
  // kind. With no string kind at all, any engine of any ENGINES row is accepted.
  const Json kind = c.kind ? *c.kind : current.kind;
  if (auto it = change.find("engine"); it != change.end()) {
    if (!it->is_null()) {
      if (!it->is_string()) refuse_profile("engine must be text.");
      // The engine is stripped and lowercased before the lookup, so surrounding spaces and
      // capitals do not matter.
      const std::string engine = py::lower(py::strip(it->get<std::string>()));
      std::vector<std::string_view> allowed;
      if (kind.is_string()) {
        allowed = engines_of(kind.get<std::string>());
      } else {
        for (const auto& row : ENGINES()) allowed.insert(allowed.end(), row.engines.begin(), row.engines.end());
      }
      if (!listed(allowed, engine)) {
        refuse_profile(allowed.empty() ? "The kind " + kind.get<std::string>() + " takes no engine."
                               : "Unknown engine \"" + engine + "\"; the engines are " + join(allowed) + ".");
      }
      c.engine = Json(engine);
    } else {
      c.engine = Json();
    }
  }
  if (auto it = change.find("status"); it != change.end()) {
    // Statuses follow the same rule as kinds: compared lowercased, stored lowercased, null clears.
    if (!it->is_null() && !(it->is_string() && listed(STATUSES, py::lower(it->get<std::string>())))) {
      refuse_profile("Unknown status " + it->dump() + "; the statuses are " + join(STATUSES) + ".");
    }
    c.status = it->is_null() ? Json() : Json(py::lower(it->get<std::string>()));
  }
  return c;
}

// Writes the change over the row's profile; a row without profile columns set starts from its legacy reading, so
// that setting one axis keeps what the old type said of the others.
void write_change(sdk::Database& db, int64_t seq_id, const Profile& current, const Change& c) {
  // Axes the change leaves unset keep the current profile's values. Platforms are rejoined with
  // commas. Capabilities are always rewritten from the current profile as JSON text.
  auto text_or_null = [](const Json& v) { return v.is_null() ? Json() : v; };
  Json kind = c.kind ? *c.kind : text_or_null(current.kind);
  Json platforms = c.platforms ? *c.platforms
                               : (current.platforms.empty() ? Json() : Json(join(current.platforms, ",")));
  Json engine = c.engine ? *c.engine : text_or_null(current.engine);
  Json status = c.status ? *c.status : text_or_null(current.status);
  db.exec("UPDATE projects SET kind = ?, platforms = ?, engine = ?, status = ?, capabilities = ? WHERE id = ?",
          {kind, platforms, engine, status, py::json::dumps(current.capabilities), seq_id});
}

std::optional<std::string> location_of(const Json& row) {
  const Json& l = row["location"];
  if (l.is_string() && !l.get<std::string>().empty()) return l.get<std::string>();
  return std::nullopt;
}

}  // namespace

// When none of the five profile columns holds a value, they are removed from the row. from_row
// then sees a row without profile columns instead of one whose columns are all null.
Profile stored_profile(Json row) {
  if (row.is_object()) {
    bool any = false;
    for (const char* c : {"kind", "platforms", "engine", "status", "capabilities"}) {
      any = any || (row.contains(c) && !row[c].is_null());
    }
    if (!any) {
      for (const char* c : {"kind", "platforms", "engine", "status", "capabilities"}) row.erase(c);
    }
  }
  return from_row(row);
}

std::optional<Json> project_profile(sdk::Database& db, int64_t seq_id) {
  const Json row = profile_row(db, seq_id);
  if (row.is_null()) return std::nullopt;
  const Profile p = stored_profile(row);
  Json out{{"project_id", seq_id}, {"name", row["name"]}, {"profile", p.public_()}};
  // home_module gets the row's location only when it is a non-empty string, otherwise nullopt.
  const auto home = home_module(&p, location_of(row));
  out["home_module"] = home ? Json(*home) : Json();
  Json fits = Json::array();
  for (const auto& m : core::assistant::modules::MODULES()) {
    const std::string level = compat(m.id(), p).level;
    // fits lists the modules rated FULL or PARTIAL, in catalog order.
    if (level == FULL || level == PARTIAL) fits.push_back(m.id());
  }
  out["fits"] = fits;
  return out;
}

std::optional<Json> project_lock(sdk::Database& db, int64_t seq_id) {
  const Json row = profile_row(db, seq_id);
  if (row.is_null()) return std::nullopt;
  const Profile p = stored_profile(row);
  Json allowed = Json::array(), locked = Json::array();
  const Json modules = verdicts(p);
  for (const auto& v : modules) {
    // Only the level NONE locks a module; every other level counts as allowed.
    if (v["level"] == std::string(NONE)) {
      locked.push_back(Json{{"id", v["id"]}, {"reason", v["reason"]}});
    } else {
      allowed.push_back(v["id"]);
    }
  }
  return Json{{"project_id", seq_id},   {"profile", p.public_()}, {"allowed", allowed},
              {"locked", locked},        {"modules", modules}};
}

std::optional<Json> set_project_profile(sdk::Database& db, int64_t seq_id, const Json& change) {
  models::ensure_schema(db);
  // The row is read, checked and written inside one transaction. checked_change runs before
  // write_change, so a refused change throws before anything is written.
  const bool found = db.transaction([&] {
    const Json row = profile_row(db, seq_id);
    if (row.is_null()) return false;
    const Profile current = stored_profile(row);
    write_change(db, seq_id, current, checked_change(change, current));
    return true;
  });
  // A missing project gives nullopt. Otherwise the profile is read back after the transaction, so
  // the answer shows the stored result.
  if (!found) return std::nullopt;
  return project_profile(db, seq_id);
}

Json bulk_profile(sdk::Database& db, const std::vector<int64_t>& seq_ids, const Json& change) {
  if (seq_ids.empty()) refuse_profile("seq_ids must name at least one project.");
  if (!change.is_object() || change.empty()) refuse_profile("Nothing to set: give kind, platforms or status.");
  // Bulk changes refuse engine outright, so only kind, platforms and status can be set this way.
  if (change.contains("engine")) refuse_profile("An engine belongs to one project; set it with the project's profile.");
  models::ensure_schema(db);
  return db.transaction([&] {
    Json missing = Json::array();
    // Every id is checked before any write, so one unknown id refuses the whole batch, and the
    // error names all missing ids.
    for (int64_t id : seq_ids) {
      if (profile_row(db, id).is_null()) missing.push_back(id);
    }
    if (!missing.empty()) throw py::KeyError("No such project: " + missing.dump());
    Json updated = Json::array();
    for (int64_t id : seq_ids) {
      const Profile current = stored_profile(profile_row(db, id));
      // The change is checked against each project's own current profile. A kind is therefore
      // validated per row, and a bad value is refused on the first row it reaches.
      write_change(db, id, current, checked_change(change, current));
      // Duplicate ids are written again but listed once. Example: ids 3, 3, 5 give updated [3, 5]
      // and count 2.
      if (std::find(updated.begin(), updated.end(), Json(id)) == updated.end()) updated.push_back(id);
    }
    return Json{{"updated", updated}, {"count", updated.size()}};
  });
}

// ---- Import ----------------------------------------------------------------------------------------------------

namespace {

// Reads at most the first 256 KiB. A missing file gives an empty string, since nothing is read and
// gcount is zero.
std::string read_small(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string out(256 * 1024, '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

}  // namespace

fs::path import_folder(const std::string& path, const fs::path& runtime_home) {
  // Only absolute paths pass. fs::canonical resolves symlinks and '..', and fails for a path that
  // does not exist.
  if (path.empty() || path.front() != '/') refuse_profile("The folder must be given as an absolute path.");
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec || !fs::is_directory(canonical, ec)) refuse_profile("No such folder: " + path);
  if (!runtime_home.empty()) {
    const fs::path home = fs::weakly_canonical(runtime_home, ec);
    auto rel = canonical.lexically_relative(home);
    // A folder equal to or under the runtime home has a relative path such as "." or "projects/x"
    // and is refused. An unrelated folder yields "../..." and passes, as does an empty result.
    if (!ec && !rel.empty() && *rel.begin() != "..") refuse_profile("Qov's own folder cannot be imported as a project.");
  }
  return canonical;
}

Json detect_profile(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  size_t seen = 0;
  // Only the top level is listed, and at most 2000 entries. A listing error stops the scan with
  // whatever names were seen so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end && seen < 2000; it.increment(ec), ++seen) {
    names.insert(it->path().filename().string());
  }
  auto has = [&](const char* n) { return names.count(n) > 0; };
  auto has_ending = [&](const char* suffix) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return py::endswith(n, suffix); });
  };
  Json kind, engine;
  std::vector<std::string> platforms, signals;
  // The first match decides kind and engine; later matches only add platforms and signals.
  // Example: project.godot together with a phaser dependency gives game/godot, platforms [web],
  // and both signals.
  auto set = [&](const char* k, const char* e, std::vector<std::string> pl, std::string why) {
    if (kind.is_null()) kind = k;
    if (engine.is_null() && e != nullptr) engine = e;
    for (auto& p : pl) {
      if (std::find(platforms.begin(), platforms.end(), p) == platforms.end()) platforms.push_back(p);
    }
    signals.push_back(std::move(why));
  };
  if (has("project.godot")) set("game", "godot", {}, "project.godot");
  if (has("ProjectSettings") && has("Assets")) set("game", "unity", {}, "Unity ProjectSettings");
  if (has_ending(".uproject")) set("game", "unreal", {}, "Unreal .uproject");
  if (has_ending(".xcodeproj") || has("Package.swift")) set("app", "swiftui", {"ios"}, "Xcode project");
  if (has("pubspec.yaml")) set("app", "flutter", {"ios", "android"}, "pubspec.yaml");
  if (has("build.gradle") || has("build.gradle.kts") || has("settings.gradle")) {
    set("app", "compose", {"android"}, "Gradle build");
  }
  // Dependency names are wrapped in spaces so that dep matches whole names: " react " is not found
  // inside " react-native ".
  if (has("package.json")) {
    std::string deps;
    // Malformed package.json is ignored. The file then counts with no dependencies and falls to
    // the plain site guess.
    try {
      const Json pkg = py::json::loads(read_small(folder / "package.json"));
      for (const char* section : {"dependencies", "devDependencies"}) {
        if (pkg.is_object() && pkg.contains(section) && pkg[section].is_object()) {
          for (const auto& [dep, v] : pkg[section].items()) deps += " " + dep + " ";
        }
      }
    } catch (const std::exception&) {
    }
    auto dep = [&](const char* d) { return deps.find(std::string(" ") + d + " ") != std::string::npos; };
    // The first matching branch wins, so a project depending on both next and react is read as
    // nextjs.
    if (dep("phaser")) set("game", "phaser", {"web"}, "package.json: phaser");
    else if (dep("react-native") || dep("expo")) set("app", dep("expo") ? "expo" : "react-native", {"ios", "android"}, "package.json: react-native");
    else if (dep("next")) set("site", "nextjs", {"web"}, "package.json: next");
    else if (dep("astro")) set("site", "astro", {"web"}, "package.json: astro");
    else if (dep("svelte")) set("site", "svelte", {"web"}, "package.json: svelte");
    else if (dep("vue")) set("site", "vue", {"web"}, "package.json: vue");
    else if (dep("@angular/core")) set("site", "angular", {"web"}, "package.json: angular");
    else if (dep("react")) set("site", "react", {"web"}, "package.json: react");
    else if (dep("express")) set("backend", "express", {"web"}, "package.json: express");
    else set("site", nullptr, {"web"}, "package.json");
  }
  if (has("requirements.txt") || has("pyproject.toml")) {
    // pyproject.toml is read when both files exist. Its text is lowercased and searched for plain
    // substrings.
    std::string text = py::lower(read_small(folder / (has("pyproject.toml") ? "pyproject.toml" : "requirements.txt")));
    if (text.find("torch") != std::string::npos) set("ml", "pytorch", {"none"}, "Python: torch");
    else if (text.find("tensorflow") != std::string::npos) set("ml", "tensorflow", {"none"}, "Python: tensorflow");
    else if (text.find("fastapi") != std::string::npos) set("backend", "fastapi", {"web"}, "Python: fastapi");
    else if (text.find("django") != std::string::npos) set("backend", "django", {"web"}, "Python: django");
  }
  if (has("go.mod")) set("backend", "go", {"web"}, "go.mod");
  // manifest.json and index.html count only when no earlier signal set a kind.
  if (has("manifest.json") && kind.is_null()) set("extension", "chrome", {"web"}, "manifest.json");
  if (kind.is_null() && has("index.html")) set("site", "html", {"web"}, "index.html");
  Json ambiguous = Json::array();
  // ambiguous names the axes detection could not fill: the kind, the platforms, or both.
  if (kind.is_null()) ambiguous.push_back("kind");
  if (platforms.empty()) ambiguous.push_back("platforms");
  return Json{{"path", folder.string()},
              {"name", folder.filename().string()},
              {"kind", kind},
              {"platforms", platforms},
              {"engine", engine},
              {"ambiguous", ambiguous},
              {"signals", signals}};
}

Json import_project(sdk::Database& db, const fs::path& folder, const std::string& name, const Json& change,
                    const std::string& description) {
  // A name made only of whitespace is refused, as is an empty one.
  if (py::strip(name).empty()) refuse_profile("A project needs a name.");
  models::ensure_schema(db);
  return db.transaction([&] {
    // The folder arrives in canonical form, so an already registered location is matched and
    // refused with its project id.
    const Json same = db.query_one("SELECT id FROM projects WHERE location = ?", {folder.string()});
    if (!same.is_null()) {
      throw py::FileExistsError("The folder is already project " + same["id"].dump() + ".");
    }
    // The profile is checked before anything is written, against an empty profile.
    const Change c = checked_change(change, Profile{});
    const auto p = models::create_project(db, name, description, folder.string());
    // The new project starts from an empty Profile, so every axis the change leaves out is taken
    // from it.
    write_change(db, p.id, Profile{}, c);
    return Json{{"project", models::project_json(p)}, {"profile", *project_profile(db, p.id)}};
  });
}

}  // namespace core::project_axes
