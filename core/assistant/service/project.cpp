// The project a build run works in: the one in the chat's context, else a new one under the folder of built projects.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/assistant/service/internal.h"
#include "core/config/config.h"
#include "core/db/models/models.h"
#include "lib/fs.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/database.h"
#include "sdk/module_context.h"

namespace core::assistant::service {

namespace fs = std::filesystem;

namespace {

// Returns the value trimmed of surrounding whitespace. A value that is unset, blank, or throws
// when read gives nullopt, and a throw is also logged as a warning, so callers handle all three
// cases alike.
std::optional<std::string> setting(const sdk::ModuleContext& ctx, const std::string& key) {
  try {
    auto v = core::config::repository(ctx)->get(key);
    if (v && !py::strip(*v).empty()) return py::strip(*v);
  } catch (const std::exception& e) {
    log().warning("the setting " + key + " cannot be read: " + sdk::describe_error(e));
  }
  return std::nullopt;
}

// A folder name from the prompt: its first words in lower case joined by "-", without the asking words before them.
std::string slug_of(const std::string& prompt) {
  static const std::vector<std::string> asking = {"build", "make", "create", "me", "a", "an", "the", "please",
                                                  "i", "want", "need", "new", "us"};
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    const bool leading = words.empty() && std::find(asking.begin(), asking.end(), word) != asking.end();
    // At most six words are kept; later words are read but dropped.
    if (!word.empty() && !leading && words.size() < 6) words.push_back(word);
    word.clear();
  };
  // Every byte that is not alphanumeric ends a word. Each byte of a non-ASCII character is tested
  // on its own as unsigned char.
  for (unsigned char c : prompt) {
    if (std::isalnum(c)) {
      word.push_back(static_cast<char>(std::tolower(c)));
    } else {
      flush();
    }
  }
  flush();
  std::string slug;
  for (const auto& w : words) {
    // The slug stays within 48 bytes. The +1 is counted for the first word too, so a first word of
    // more than 47 bytes leaves the slug empty.
    if (slug.size() + w.size() + 1 > 48) break;
    slug += (slug.empty() ? "" : "-") + w;
  }
  // A prompt with no kept words, such as "build me a" or only punctuation, gives "project".
  return slug.empty() ? "project" : slug;
}

}  // namespace

fs::path new_project_folder(const sdk::ModuleContext& ctx, const std::string& slug) {
  const fs::path root = workspaces_root(ctx);
  std::error_code ec;
  // create_directories does not fail when the root already exists; only a real failure sets ec.
  fs::create_directories(root, ec);
  if (ec) throw py::OSError("The folder of projects " + root.string() + " cannot be made: " + ec.message());
  fs::path folder = root / slug;
  // Tries slug, then slug-2, slug-3 and so on up to slug-9999. If exists() fails, it reports false
  // and ec is set, and the loop stops.
  for (int n = 2; fs::exists(folder, ec) && n < 10000; ++n) folder = root / (slug + "-" + std::to_string(n));
  // create_directory returns false when the folder is already there, so a taken name, including
  // slug-9999 when every try was taken, throws here.
  if (!fs::create_directory(folder, ec) || ec) {
    throw py::OSError("The project folder " + folder.string() + " cannot be made: " + ec.message());
  }
  return folder;
}

namespace {

// A project given as its folder: taken only when the folder, its links resolved, lies inside the folder of projects;
// its record when one names that folder.
RunProject project_folder(const sdk::ModuleContext& ctx, sdk::Database& db, const std::string& given) {
  std::error_code ec;
  // The root only needs to resolve lexically, but the given folder must exist for canonical() to
  // succeed.
  const fs::path root = fs::weakly_canonical(workspaces_root(ctx), ec);
  const fs::path folder = fs::canonical(fs::path(given), ec);
  // Refused unless the resolved folder is a directory strictly inside the resolved root; the root
  // itself is refused too.
  if (ec || !fs::is_directory(folder) || root.empty() || !qov::fs::inside(root, folder) || folder == root) {
    throw py::ValueError("The project folder " + given + " is not a folder inside the folder of projects.");
  }
  RunProject p;
  p.folder = folder;
  p.name = folder.filename().string();
  // Matches on the canonical path. The newest record (highest id) wins, and with no match the
  // project keeps its default id and the folder's name.
  Json row = db.query_one("SELECT id, name FROM projects WHERE location = ? ORDER BY id DESC LIMIT 1", {folder.string()});
  if (row.is_object() && row["id"].is_number_integer()) {
    p.id = row["id"].get<int64_t>();
    if (row["name"].is_string()) p.name = row["name"].get<std::string>();
  }
  return p;
}

}  // namespace

fs::path workspaces_root(const sdk::ModuleContext& ctx) {
  // The workspaces_root setting wins. Otherwise the folder is "Qov Projects" under $HOME, or under
  // /tmp when HOME is unset or empty.
  if (auto v = setting(ctx, "workspaces_root")) return fs::path(*v);
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr && *home != '\0' ? home : "/tmp") / "Qov Projects";
}

int64_t agent_max_steps(const sdk::ModuleContext& ctx) {
  if (auto v = setting(ctx, "agent_max_steps")) {
    try {
      // stoll reads the leading number and ignores text after it, so "12abc" gives 12.
      const int64_t n = std::stoll(*v);
      if (n >= 1 && n <= 1000) return n;
    } catch (const std::exception&) {
    }
    // Reached both when the value is not a number and when it is outside 1 to 1000.
    log().warning("the setting agent_max_steps is not a number from 1 to 1000; " +
                  std::to_string(DEFAULT_MAX_STEPS) + " is used");
  }
  return DEFAULT_MAX_STEPS;
}

int64_t card_session_days(const sdk::ModuleContext& ctx) {
  constexpr int64_t kDefault = 30;
  if (auto v = setting(ctx, "card_session_days")) {
    try {
      size_t used = 0;
      const int64_t n = std::stoll(*v, &used);
      // used must cover the whole value, so "30d" is refused here, unlike agent_max_steps.
      if (used == v->size() && n >= 1 && n <= 3650) return n;
    } catch (const std::exception&) {
    }
    log().warning("the setting card_session_days is not a whole number from 1 to 3650; " + std::to_string(kDefault) +
                  " is used");
  }
  return kDefault;
}

bool agent_shell_network(const sdk::ModuleContext& ctx) {
  auto v = setting(ctx, "agent_shell_network");
  // Off unless the value, in any case, is "1", "true" or "on"; unset also means off.
  return v && (py::lower(*v) == "1" || py::lower(*v) == "true" || py::lower(*v) == "on");
}

bool safe_edit_on(const sdk::ModuleContext& ctx, int64_t project_id) {
  if (project_id > 0) {
    auto db = ctx.database();
    core::db::models::ensure_schema(*db);
    // A project's own stored safe-edit value overrides the global setting, but only for a positive
    // project id that has a value stored.
    if (const auto own = core::db::models::safe_edit_mode(*db, project_id)) return *own;
  }
  auto v = setting(ctx, "safe_edit_mode");
  // On by default: only "off", "0" or "false", in any case, turn it off.
  return !v || !(py::lower(*v) == "off" || py::lower(*v) == "0" || py::lower(*v) == "false");
}

RunProject project_of(const sdk::ModuleContext& ctx, const TurnRequest& req, const std::string& module) {
  RunProject p;
  auto db = ctx.database();
  core::db::models::ensure_schema(*db);
  // Order of precedence: project_seq, then context_project_seq, then an integer project, then a
  // string with "/" as a folder, then a string as a name. With none of these, a new project is
  // made.
  std::optional<int64_t> seq = req.project_seq ? req.project_seq : req.context_project_seq;
  if (!seq && req.project.is_number_integer()) seq = req.project.get<int64_t>();
  // Any string holding "/" is read as a folder path, never as a name.
  if (!seq && req.project.is_string() && req.project.get<std::string>().find('/') != std::string::npos) {
    return project_folder(ctx, *db, req.project.get<std::string>());
  }
  if (!seq && req.project.is_string() && !py::strip(req.project.get<std::string>()).empty()) {
    const std::string name = py::strip(req.project.get<std::string>());
    // Several projects may share a name; the newest id is taken.
    Json row = db->query_one("SELECT id FROM projects WHERE name = ? ORDER BY id DESC LIMIT 1", {name});
    if (row.is_object() && row["id"].is_number_integer()) seq = row["id"].get<int64_t>();
    if (!seq) throw py::ValueError("There is no project named " + name + ".");
  }
  if (seq) {
    auto found = core::db::models::get_project(*db, *seq);
    if (!found) throw py::ValueError("There is no project " + std::to_string(*seq) + ".");
    // A project record with an empty location is refused, not given a new folder.
    if (found->location.empty()) throw py::ValueError("The project " + found->name + " has no folder.");
    p.id = found->id;
    p.name = found->name;
    p.folder = fs::path(found->location);
    return p;
  }
  // A new project gets a fresh folder named from the prompt's slug and a saved record whose type
  // is the module. created tells the caller it is new.
  const fs::path folder = new_project_folder(ctx, slug_of(req.prompt));
  core::db::models::Project record;
  record.name = folder.filename().string();
  // The description keeps at most the first 500 characters of the prompt.
  record.description = py::cut(req.prompt, 500);
  record.location = folder.string();
  record.project_type = module;
  p.id = core::db::models::save_project(*db, record);
  p.name = record.name;
  p.folder = folder;
  p.created = true;
  return p;
}

}  // namespace core::assistant::service
