/*
 * Reads and caches the design library's items. read_items scans a folder's *.json files in sorted
 * order, and _load keeps the result for each items folder in a mutex-guarded map until
 * _load_cache_clear empties it.
 */
#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>

#include "core/assistant/design_library/design_library.h"
#include "lib/fs.h"
#include "lib/json.h"
#include "sdk/module_context.h"

namespace core::assistant::design_library {

namespace fs = std::filesystem;

namespace {

std::mutex g_mu;
// Keyed by the items folder, so contexts with different runtime homes keep separate libraries.
std::map<fs::path, std::shared_ptr<const Json>> g_cache;  // guarded by g_mu

bool text_member(const Json& item, const char* key) {
  auto it = item.find(key);
  return it != item.end() && it->is_string();
}

Json read_items(const fs::path& folder) {
  Json all = Json::object();
  std::error_code ec;
  std::vector<fs::path> files;
  // A missing or unreadable folder, or an error while listing, ends the listing quietly with
  // whatever was found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".json" && it->is_regular_file(ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    auto body = qov::fs::read_file(file);
    if (!body) continue;
    Json item = qov::parse_json(*body);
    if (!item.is_object() || !text_member(item, "id") || !text_member(item, "name") || !text_member(item, "kind")) {
      continue;
    }
    const std::string id = item["id"].get<std::string>();
    // When two files share an id, the later one in sorted order wins; for example, b.json replaces
    // a.json's item.
    all[id] = std::move(item);
  }
  return all;
}

}  // namespace

const std::vector<std::string>& KINDS() {
  static const std::vector<std::string> kinds = {"animation", "transition", "component", "layout", "interaction",
                                                 "game_fx"};
  return kinds;
}

fs::path local_dir(const sdk::ModuleContext& ctx) { return ctx.runtime_home / "data" / "design_library"; }

std::shared_ptr<const Json> _load(const sdk::ModuleContext& ctx) {
  const fs::path folder = local_dir(ctx) / "items";
  {
    std::lock_guard lock(g_mu);
    auto it = g_cache.find(folder);
    if (it != g_cache.end()) return it->second;
  }
  // The folder is read outside the lock. If two threads race, emplace keeps the first stored
  // result and both callers get it.
  auto loaded = std::make_shared<const Json>(read_items(folder));
  std::lock_guard lock(g_mu);
  return g_cache.emplace(folder, std::move(loaded)).first->second;
}

void _load_cache_clear() {
  std::lock_guard lock(g_mu);
  g_cache.clear();
}

// A full copy, so callers may change it without touching the cached library.
Json _all(const sdk::ModuleContext& ctx) { return *_load(ctx); }

}  // namespace core::assistant::design_library
