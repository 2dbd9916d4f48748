/*
 * Holds process-wide settings state and the database-backed settings repository. The default
 * provider keys and the runtime home override share one mutex. Default keys are loaded from the
 * environment in one batch. The runtime home falls back to QOV_HOME, then $HOME/.qov, then a
 * relative .qov. ConfigRepository creates its settings table once per live database and refuses
 * any name ending in "_api_key". The Apple signing helpers parse the output of the security tool
 * and store the Team ID through that repository.
 */
#include "core/config/config.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "lib/process.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/database.h"
#include "sdk/module_context.h"

namespace core::config {

namespace {

// Guards both g_default_keys and g_home; environment reads happen outside it.
std::mutex g_mu;
std::map<std::string, std::string> g_default_keys;
std::optional<std::filesystem::path> g_home;

// Trimmed, so a variable holding only whitespace counts the same as an unset one.
std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? py::strip(v) : std::string();
}

}  // namespace

// The new map is built without the lock and swapped in whole. A provider whose variable has since
// been cleared loses its key, and readers never see a half-filled map.
void load_default_keys_from_env() {
  std::map<std::string, std::string> keys;
  for (auto [provider, env] : {std::pair{"claude", "QOV_DEFAULT_CLAUDE_KEY"}, std::pair{"openai", "QOV_DEFAULT_OPENAI_KEY"},
                               std::pair{"openrouter", "QOV_DEFAULT_OPENROUTER_KEY"}}) {
    std::string v = env_text(env);
    if (!v.empty()) keys[provider] = v;
  }
  std::lock_guard lock(g_mu);
  g_default_keys = std::move(keys);
}

std::string get_default_key(const std::string& provider) {
  std::lock_guard lock(g_mu);
  auto it = g_default_keys.find(provider);
  return it == g_default_keys.end() ? std::string() : it->second;
}

std::filesystem::path runtime_home() {
  {
    std::lock_guard lock(g_mu);
    if (g_home) return *g_home;
  }
  // The fallback is not cached, so each call reads the environment again. With QOV_HOME unset and
  // HOME=/home/u this gives /home/u/.qov; with HOME empty it gives .qov relative to the working
  // directory.
  std::string home = env_text("QOV_HOME");
  if (!home.empty()) return home;
  const char* h = std::getenv("HOME");
  if (h != nullptr && *h != '\0') return std::filesystem::path(h) / ".qov";
  return ".qov";
}

void set_runtime_home(const std::filesystem::path& home) {
  std::lock_guard lock(g_mu);
  // An empty path clears the override, so later calls take the environment fallback.
  if (home.empty()) {
    g_home.reset();
  } else {
    g_home = home;
  }
}

bool is_key_setting(const std::string& key) {
  std::string lower = py::lower(key);
  // Lowercasing first makes the match case-insensitive: "OPENAI_API_KEY" becomes "openai_api_key"
  // and matches, while "api_key" (seven characters) does not.
  return lower.size() >= 8 && lower.ends_with("_api_key");
}

namespace {

// The databases whose settings table this process has made sure of. A repository is made for each read of a
// setting (several on every chat turn), and the table, once there, stays. The references are weak: a database
// that closes is not kept open, and its entry is never taken for another database's.
struct KnownTables {
  std::mutex mu;
  // owner_less orders by control block, so entries still compare after their database closes and
  // never match a new database at the same address.
  std::set<std::weak_ptr<sdk::Database>, std::owner_less<std::weak_ptr<sdk::Database>>> dbs;
};
KnownTables& known_tables() {
  static KnownTables k;
  return k;
}

}  // namespace

ConfigRepository::ConfigRepository(std::shared_ptr<sdk::Database> db) : db_(std::move(db)) {
  KnownTables& known = known_tables();
  {
    std::lock_guard lock(known.mu);
    // The lock is released before migrating, so one constructor's database work does not block the
    // others. Two racing constructors may both migrate; IF NOT EXISTS keeps the repeated statement
    // from failing.
    if (known.dbs.count(db_) != 0) return;
  }
  db_->migrate("config.settings", {{1, "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, "
                                       "updated_at TEXT NOT NULL DEFAULT (datetime('now')))"}});
  std::lock_guard lock(known.mu);
  // Expired entries are pruned on each insert, so the set does not grow with closed databases.
  std::erase_if(known.dbs, [](const std::weak_ptr<sdk::Database>& d) { return d.expired(); });
  known.dbs.insert(db_);
}

std::optional<std::string> ConfigRepository::get(const std::string& key) const {
  // Provider key names read as unset even when a row exists.
  if (is_key_setting(key)) return std::nullopt;
  auto row = db_->query_one("SELECT value FROM settings WHERE key = ?", {key});
  // A missing row and a non-text value both read as unset.
  if (row.is_null() || !row["value"].is_string()) return std::nullopt;
  return row["value"].get<std::string>();
}

void ConfigRepository::set(const std::string& key, const std::string& value) {
  if (key.empty() || key.size() > 128) throw py::ValueError("not a setting name: " + py::repr_str(key));
  if (is_key_setting(key)) {
    throw py::ValueError("provider keys are kept in the key store, not in the settings: " + py::repr_str(key));
  }
  // An empty value deletes the row, so a stored setting is never empty text.
  if (value.empty()) {
    db_->exec("DELETE FROM settings WHERE key = ?", {key});
    return;
  }
  // Upsert: a new key takes updated_at's column default; an existing one has its value and
  // updated_at replaced.
  db_->exec(
      "INSERT INTO settings (key, value) VALUES (?, ?) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = datetime('now')",
      {key, value});
}

std::shared_ptr<ConfigRepository> repository(const sdk::ModuleContext& ctx) {
  return std::make_shared<ConfigRepository>(ctx.database());
}

qov::Json detect_signing_identities() {
  qov::Json out = qov::Json::array();
  // Without the security tool, nothing is run.
  if (!qov::proc::find_executable("security")) return out;
  qov::proc::Options o;
  o.argv = {"security", "find-identity", "-v", "-p", "codesigning"};
  o.timeout = std::chrono::seconds(20);
  // The run is bounded by a 1 MiB output cap and a 20-second timeout.
  o.output_cap = 1 << 20;
  auto run = qov::proc::run(o);
  // A failed run or a nonzero exit gives the same empty list as a missing tool.
  if (!run || !run->success()) return out;
  //   1) 0123456789ABCDEF0123456789ABCDEF01234567 "Apple Development: Jo Doe (AB12CD34EF)"
  static const auto line_re = py::re::compile(R"re(^\s*\d+\)\s+([0-9A-Fa-f]{40})\s+"(.*)"\s*$)re");
  // Takes the ten uppercase letters or digits in the name's final parentheses; with none, team_id
  // is empty.
  static const auto team_re = py::re::compile(R"(\(([A-Z0-9]{10})\)\s*$)");
  for (const std::string& line : py::splitlines(run->out)) {
    auto m = line_re.search(line);
    if (!m) continue;
    const std::string name = m->group(2);
    auto t = team_re.search(name);
    out.push_back({{"name", name}, {"team_id", t ? t->group(1) : std::string()}, {"identity", m->group(1)}});
  }
  return out;
}

qov::Json apple_signing(const sdk::ModuleContext& ctx) {
  return {{"stored_team_id", repository(ctx)->get(kAppleTeamIdSetting).value_or("")},
          {"detected", detect_signing_identities()}};
}

void set_apple_team_id(const sdk::ModuleContext& ctx, const std::string& team_id) {
  const std::string id = py::strip(team_id);
  // Trimmed first, so " AB12CD34EF " is stored as "AB12CD34EF". An empty ID is refused here rather
  // than reaching set, where an empty value would delete the setting.
  if (!py::re::fullmatch(R"([A-Za-z0-9]{1,20})", id)) {
    throw py::ValueError("A Team ID is letters and digits, such as AB12CD34EF.");
  }
  repository(ctx)->set(kAppleTeamIdSetting, id);
}

}  // namespace core::config
