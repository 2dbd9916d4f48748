// Saved teams: the store file, its look-ups, the rows other screens show, and the saved team a sentence means.
//
// The store is one JSON array, newest first, at most 50 teams. Saves and deletes of one store are serialised by a
// lock file beside it (threads and processes alike), and every write replaces the store whole through a unique
// temporary file and a rename. A store that cannot be read as a list of teams is renamed aside before a save
// replaces it, so a damaged file is never lost without a trace.
#include <chrono>
#include <cmath>

#include "core/assistant/crew_plan/crew_plan.h"
#include "lib/fs.h"
#include "lib/py/json.h"
#include "lib/py/num.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "lib/py/time.h"
#include "sdk/registry.h"

namespace core::assistant::crew_plan {

namespace fs = std::filesystem;

namespace {

// How long lock_store waits for the lock file before giving up with a TimeoutError.
constexpr auto kLockWait = std::chrono::seconds(30);

// broken tells "no file" (empty teams, broken false) from "a file that is not a list of teams";
// save_team uses it to move the damaged file aside before overwriting it.
struct Store {
  Json teams = Json::array();
  bool broken = false;  // a file is there but is not a list of teams
};

Store read_store(const fs::path& path) {
  Store s;
  std::error_code ec;
  // symlink_status makes a dangling symlink count as present; with no entry at all the store is
  // empty but not broken.
  if (!fs::exists(fs::symlink_status(path, ec))) return s;
  auto text = qov::fs::read_file(path);
  Json doc;
  try {
    // A read failure and invalid UTF-8 are thrown into the same catch as a JSON parse error, so
    // each of them marks the store broken.
    if (!text.ok() || !py::is_valid_utf8(*text)) throw py::ValueError("unreadable");
    doc = py::json::loads(*text);
  } catch (const py::Exception&) {
    s.broken = true;
    return s;
  }
  if (!doc.is_array()) {
    s.broken = true;
    return s;
  }
  // Entries that are not objects or lack a truthy id are dropped quietly without marking the store
  // broken; the next save or delete rewrites the file without them.
  for (auto& t : doc) {
    if (t.is_object() && t.contains("id") && sdk::py_truth(t["id"])) s.teams.push_back(std::move(t));
  }
  return s;
}

// Draws ceil(n/2) random bytes, two hex digits per byte, and cuts to n: n=6 takes 3 bytes for 6
// digits, n=7 takes 4 bytes and drops the last digit.
std::string saved_hex(size_t n) {
  static const char* const digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : qov::fs::random_bytes((n + 1) / 2)) {
    out += digits[b >> 4];
    out += digits[b & 0xf];
  }
  return out.substr(0, n);
}

// Renames a damaged store aside: "<name>.broken-<unix seconds>-<random>".
void keep_aside(const fs::path& path) {
  // The aside name stays in the store's own directory, and the random suffix keeps two asides made
  // within the same second apart.
  const fs::path aside = path.parent_path() / (path.filename().string() + ".broken-" +
                                               std::to_string(py::unix_seconds()) + "-" + saved_hex(6));
  std::error_code ec;
  fs::rename(path, aside, ec);
  // A failed rename throws, so the save stops before the damaged store is overwritten.
  if (ec) throw py::OSError("rename " + path.string() + ": " + ec.message());
}

void make_parent(const fs::path& path) {
  const fs::path dir = path.parent_path();
  // A bare file name has an empty parent, and then nothing is created.
  if (dir.empty()) return;
  if (auto s = qov::fs::make_dirs(dir); !s) throw py::OSError(s.error().message());
}

qov::fs::FileLock lock_store(const fs::path& path) {
  // The lock is a separate "<name>.lock" file beside the store, so it can exist while the store
  // does not; it is held until the returned FileLock is destroyed.
  auto lock = qov::fs::FileLock::acquire(path.parent_path() / (path.filename().string() + ".lock"), kLockWait);
  if (!lock.ok()) {
    // A lock still busy after kLockWait becomes a TimeoutError; any other failure to take it
    // becomes an OSError.
    if (lock.error().is(qov::fs::lock_busy())) throw py::TimeoutError("the saved teams are busy: " + path.string());
    throw py::OSError(lock.error().message());
  }
  return std::move(lock).value();
}

// Splits on whitespace and rejoins with single spaces, so "  a \t b " becomes "a b".
std::string collapse(const std::string& s) { return py::join(" ", py::split(s)); }

// Same contract as the routes' body_field: one shared static null for a non-object record or a
// missing key.
const Json& saved_field(const Json& record, const char* key) {
  static const Json null_value = nullptr;
  if (!record.is_object()) return null_value;
  auto it = record.find(key);
  return it == record.end() ? null_value : *it;
}

}  // namespace

// Keeps at most one position per known role key, the first usable entry winning, and drops entries
// whose x or y cannot be read as a number. A null layout gives an empty list; any other non-list
// is a type error.
Json clean_layout(const Json& layout, const std::vector<std::string>& keys) {
  if (!layout.is_null() && !layout.is_array()) sdk::raise_argument_type("layout", "list", layout);
  Json out = Json::array();
  if (layout.is_null()) return out;
  std::vector<std::string> placed;
  // Booleans count as 1 or 0 and numeric strings are parsed, so {"x": "12.5"} is kept while {"x":
  // "left"} drops the whole entry.
  auto number = [](const Json& v) -> std::optional<double> {
    if (v.is_number()) return v.get<double>();
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_string()) {
      try {
        return py::float_(v.get<std::string>());
      } catch (const py::ValueError&) {
        return std::nullopt;
      }
    }
    return std::nullopt;
  };
  // NaN becomes 0 and everything else is clamped into 0..4000 before rounding to one decimal: -5
  // gives 0, 5000 and infinity give 4000, 12.34 gives 12.3.
  auto bound = [](double v) {
    if (std::isnan(v)) return 0.0;
    if (v > 4000) return 4000.0;
    if (v < 0) return 0.0;
    return v;
  };
  for (const auto& entry : layout) {
    if (!entry.is_object()) continue;
    const Json& key = saved_field(entry, "key");
    if (!key.is_string() || !in(keys, key.get<std::string>()) || in(placed, key.get<std::string>())) continue;
    const auto x = number(saved_field(entry, "x"));
    const auto y = number(saved_field(entry, "y"));
    if (!x || !y) continue;
    // A key is marked placed only once both coordinates have parsed, so a later usable entry for
    // the same key still counts when an earlier one was dropped.
    placed.push_back(key.get<std::string>());
    out.push_back(Json{{"key", key}, {"x", py::round(bound(*x), 1)}, {"y", py::round(bound(*y), 1)}});
  }
  return out;
}

std::filesystem::path saved_teams_path(const std::filesystem::path& runtime_home) {
  return runtime_home / "teams" / "saved_teams.json";
}

Json load_saved(const fs::path& path) { return read_store(path).teams; }

// Type-checks the list, creates the parent directory, and hands the whole serialised list to
// write_atomic with mode 0644; indent 1 and ensure_ascii off keep non-ASCII names as written.
// save_team and delete_saved call it only while holding the store lock.
void _write_saved(const fs::path& path, const Json& teams) {
  if (!teams.is_array()) sdk::raise_argument_type("teams", "list", teams);
  make_parent(path);
  py::json::DumpOptions opts;
  opts.indent = 1;
  opts.ensure_ascii = false;
  if (auto s = qov::fs::write_atomic(path, py::json::dumps(teams, opts), 0644); !s) {
    throw py::OSError(s.error().message());
  }
}

bool valid_team_id(const std::optional<std::string>& team_id) {
  // Accepts exactly "t-" and eight lowercase hex digits, the form save_team generates, e.g.
  // "t-0a1b2c3d"; uppercase digits or another length fail.
  return team_id && !team_id->empty() && py::re::fullmatch("t-[0-9a-f]{8}", *team_id).has_value();
}

Json save_team(const fs::path& path, const std::string& name, const Json& roles, const std::string& task,
               const std::optional<std::string>& team_id, const Json& links, const Json& layout) {
  if (!roles.is_array()) sdk::raise_argument_type("roles", "list", roles);
  if (!links.is_null() && !links.is_array()) sdk::raise_argument_type("links", "list", links);
  if (!layout.is_null() && !layout.is_array()) sdk::raise_argument_type("layout", "list", layout);
  // The roles are checked before their keys are read just below.
  check_spec(roles);
  std::vector<std::string> keys;
  for (const auto& r : roles) keys.push_back(r["key"].get<std::string>());
  // The name is whitespace-collapsed and then cut to 60; a name that is empty after collapsing is
  // refused.
  const std::string clean_name = py::cut(collapse(name), 60);
  if (clean_name.empty()) throw TeamSpecError("the team needs a name");
  Json record = Json::object();
  // A well-formed supplied id is kept so this save replaces that team; anything else, including a
  // malformed id, gets a fresh random one.
  record["id"] = valid_team_id(team_id) ? *team_id : "t-" + saved_hex(8);
  record["name"] = clean_name;
  record["task"] = py::cut(task, 2000);
  record["updated_at"] = now_seconds();
  Json saved_roles = Json::array();
  for (const auto& r : roles) {
    Json row = Json::object();
    // Only these four fields of each role are stored, each only when present and not null;
    // anything else sent with a role is dropped.
    for (const char* field : {"key", "model", "modules", "schedule"}) {
      const Json& v = saved_field(r, field);
      if (!v.is_null()) row[field] = v;
    }
    saved_roles.push_back(std::move(row));
  }
  record["roles"] = std::move(saved_roles);
  // Without links the default hand-offs for these keys are stored; given links are cleaned against
  // the keys.
  record["links"] = links.is_null() ? default_links(keys) : clean_links(links, keys, true);
  record["layout"] = clean_layout(layout, keys);

  // The record is fully checked and built before the lock is taken, so a refused team never waits
  // on or touches the store.
  make_parent(path);
  auto lock = lock_store(path);
  Store store = read_store(path);
  // A broken store reads as empty, so after moving it aside the new list holds only this record.
  if (store.broken) keep_aside(path);
  // The new record goes first, then older teams in stored order minus any with the same id,
  // stopping at _SAVED_MAX entries, so the oldest teams fall off the end.
  Json list = Json::array({record});
  for (const auto& t : store.teams) {
    if (t["id"] == record["id"]) continue;
    if (static_cast<int64_t>(list.size()) >= _SAVED_MAX) break;
    list.push_back(t);
  }
  _write_saved(path, list);
  return record;
}

bool delete_saved(const fs::path& path, const std::string& team_id) {
  std::error_code ec;
  // A missing store is reported as not found without creating the lock file.
  if (!fs::exists(fs::symlink_status(path, ec))) return false;
  auto lock = lock_store(path);
  Store store = read_store(path);
  Json rest = Json::array();
  for (const auto& t : store.teams) {
    if (t["id"] != Json(team_id)) rest.push_back(t);
  }
  // A broken store is left as it is and reported as not found, like an id matching no team; the
  // file is rewritten only when a team was removed.
  if (store.broken || rest.size() == store.teams.size()) return false;
  _write_saved(path, rest);
  return true;
}

Json find_team(const Json& teams, const std::optional<std::string>& team_id) {
  // An absent or empty id gives null before teams is even type-checked.
  if (!team_id || team_id->empty()) return nullptr;
  if (!teams.is_array()) sdk::raise_argument_type("teams", "list", teams);
  for (const auto& t : teams) {
    // Ids are compared as JSON values, so a stored numeric id never matches the string; the first
    // match in list order is returned.
    if (t.is_object() && saved_field(t, "id") == Json(*team_id)) return t;
  }
  return nullptr;
}

// Tolerates hand-edited records: non-object role rows are skipped and missing fields fall back to
// the role catalogue.
Json team_model(const Json& team) {
  if (!team.is_object()) sdk::raise_argument_type("team", "dict", team);
  std::vector<Json> stored;
  if (const Json& roles = saved_field(team, "roles"); roles.is_array()) {
    for (const auto& r : roles) {
      if (r.is_object()) stored.push_back(r);
    }
  }
  std::vector<std::string> keys;
  for (const auto& r : stored) {
    const Json& k = saved_field(r, "key");
    // A row without a string key gets "" here, so keys stays aligned with stored row for row when
    // the links are cleaned.
    keys.push_back(k.is_string() ? k.get<std::string>() : std::string());
  }
  const Json& stored_links = saved_field(team, "links");
  // Non-list stored links are passed as null, and the last argument is false here where save_team
  // passes true.
  const Json links = clean_links(stored_links.is_array() ? stored_links : Json(nullptr), keys, false);
  Json rows = Json::array();
  for (const auto& r : stored) {
    const Json& key = saved_field(r, "key");
    const Role* role = key.is_string() ? BY_KEY(key.get<std::string>()) : nullptr;
    const Json& model_value = saved_field(r, "model");
    std::string model_name;
    // An empty or non-string model falls back to the role's default; with neither, model_name
    // stays "" and resolves to nothing.
    if (model_value.is_string() && !model_value.get<std::string>().empty()) {
      model_name = model_value.get<std::string>();
    } else if (role != nullptr) {
      model_name = role->default_model;
    }
    const auto resolved = MODELS().get(model_name);
    Json row = Json::object();
    row["id"] = key;
    row["label"] = role ? Json(role->label_en.empty() ? role->label : role->label_en) : key;
    // A resolved model shows its canonical key; otherwise the stored value is shown as it is, with
    // provider and model_id empty.
    row["model"] = resolved ? Json(resolved->key) : model_value;
    row["provider"] = resolved ? resolved->provider : "";
    row["model_id"] = resolved ? resolved->model : "";
    const Json& modules = saved_field(r, "modules");
    // Stored modules, even an empty list, win over the catalogue role's modules; an unknown role
    // without modules gets [].
    row["modules"] = !modules.is_null() ? modules : role ? Json(role->modules) : Json::array();
    row["own_card"] = key.is_string() && in(CARD_ROLES(), key.get<std::string>());
    const Json& schedule = saved_field(r, "schedule");
    // Every falsy schedule (null, "", false, 0) shows as "".
    row["schedule"] = sdk::py_truth(schedule) ? schedule : Json("");
    Json hands = Json::array(), reports = Json::array();
    for (const auto& l : links) {
      // Links from this role are split by kind: "hands" goes to hands_to and every other kind to
      // reports_to.
      if (l["from"] != key) continue;
      (l["kind"] == "hands" ? hands : reports).push_back(l["to"]);
    }
    row["hands_to"] = std::move(hands);
    row["reports_to"] = std::move(reports);
    rows.push_back(std::move(row));
  }
  Json out = Json::object();
  out["id"] = saved_field(team, "id");
  out["name"] = saved_field(team, "name");
  out["task"] = team.contains("task") ? team["task"] : Json("");
  out["roles"] = std::move(rows);
  out["links"] = links;
  return out;
}

// Returns the saved team whose name appears in the prompt as a whole word; with none, null when
// the prompt named roles itself, otherwise project_team.
Json saved_for_prompt(const std::string& prompt, const Json& project_team, const Json& teams, bool named_roles) {
  if (!project_team.is_null() && !project_team.is_object()) {
    sdk::raise_argument_type("project_team", "dict", project_team);
  }
  if (!teams.is_array()) sdk::raise_argument_type("teams", "list", teams);
  const std::string folded = _fold(prompt);
  std::vector<const Json*> order;
  for (const auto& t : teams) {
    if (t.is_object()) order.push_back(&t);
  }
  auto name_length = [](const Json* t) {
    const Json& n = saved_field(*t, "name");
    return n.is_string() ? py::len(n.get<std::string>()) : 0;
  };
  // Longer names are tried first and the stable sort keeps store order (newest first) among equal
  // lengths, so a prompt containing "launch team" picks a team named "Launch Team" over one named
  // "Launch".
  std::stable_sort(order.begin(), order.end(),
                   [&](const Json* a, const Json* b) { return name_length(a) > name_length(b); });
  for (const Json* t : order) {
    const Json& n = saved_field(*t, "name");
    if (!n.is_string()) continue;
    const std::string name = _fold(collapse(n.get<std::string>()));
    // Names under three characters and generic names are skipped so they cannot match everyday
    // words.
    if (py::len(name) < 3 || in(_GENERIC_NAMES(), name)) continue;
    // Both sides are folded, and the look-arounds keep the name from being glued to a letter or
    // digit, so "ops" does not match inside "devops".
    if (py::re::search("(?<![a-z0-9])" + py::re::escape(name) + "(?![a-z0-9])", folded)) return *t;
  }
  if (named_roles) return nullptr;
  return project_team;
}

}  // namespace core::assistant::crew_plan
