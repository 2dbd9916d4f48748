/*
 * Keeps submitted apps in one database table and answers listing, submission and totals from it.
 * Every public function reaches the table through store(), which runs the migration first, so the
 * table exists before any query. A submission's fields pass through field() for type and length,
 * are normalised, and are inserted with a random id and the context's clock. Status and likes are
 * left to their column defaults. Listing and totals read only rows whose status is 'approved', and
 * the totals also count the pending rows.
 */
#include "core/gallery/gallery.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "lib/py/time.h"
#include "sdk/database.h"
#include "sdk/module_context.h"

namespace core::gallery {

namespace {

using qov::Json;

// The migration runs on every call. Version 1 uses CREATE TABLE IF NOT EXISTS, so running it again
// leaves an existing table untouched.
std::shared_ptr<sdk::Database> store(const sdk::ModuleContext& ctx) {
  auto db = ctx.database();
  db->migrate("gallery.items",
              {{1,
                "CREATE TABLE IF NOT EXISTS gallery_items (id TEXT PRIMARY KEY, app_name TEXT NOT NULL, description "
                "TEXT NOT NULL, category TEXT NOT NULL, platform TEXT NOT NULL, app_store_url TEXT NOT NULL DEFAULT "
                "'', display_name TEXT NOT NULL DEFAULT '', likes_count INTEGER NOT NULL DEFAULT 0, status TEXT NOT "
                "NULL DEFAULT 'pending', created_at TEXT NOT NULL);"}});
  return db;
}

// An absent or null key gives "", and a value that is not text is a ValueError. The value is
// stripped before its length is measured with py::len, so "  Hi  " passes a limit of 2 as "Hi".
std::string field(const Json& body, const char* key, size_t max_chars) {
  if (!body.contains(key) || body[key].is_null()) return "";
  if (!body[key].is_string()) throw py::ValueError(std::string(key) + " must be text");
  std::string s = py::strip(body[key].get<std::string>());
  if (static_cast<size_t>(py::len(s)) > max_chars) {
    throw py::ValueError(std::string(key) + " is longer than " + std::to_string(max_chars) + " characters");
  }
  return s;
}

}  // namespace

Json list_gallery(const sdk::ModuleContext& ctx, int64_t limit, const std::string& category,
                  const std::string& platform) {
  // Out-of-range limits are pulled into bounds rather than refused: 0 becomes 1 and 500 becomes
  // 200.
  limit = std::clamp<int64_t>(limit, 1, 200);
  auto db = store(ctx);
  // Each filter is bound twice, once for the `? = ''` test and once for the comparison, so an
  // empty filter matches every row. Parameters bind in order: category, category, platform,
  // platform, limit. With platform "IOS" and an empty category, every approved row whose platform
  // is "ios" matches, because COLLATE NOCASE ignores case.
  Json rows = db->query(
      "SELECT id, app_name, description, category, platform, app_store_url, display_name, likes_count, created_at "
      "FROM gallery_items WHERE status = 'approved' AND (? = '' OR category = ? COLLATE NOCASE) "
      "AND (? = '' OR platform = ? COLLATE NOCASE) ORDER BY likes_count DESC, created_at DESC LIMIT ?",
      {category, category, platform, platform, limit});
  // `total` counts the rows returned, so it is capped by `limit`. It is not the number of all
  // approved entries.
  const size_t total = rows.size();
  return {{"items", std::move(rows)}, {"total", total}};
}

Json submit_app(const sdk::ModuleContext& ctx, const Json& body, const std::string& display_name) {
  if (!body.is_object()) throw py::ValueError("the submission is a JSON object");
  // Length and type are checked before presence, so a 101-character name fails as too long, not as
  // missing.
  const std::string name = field(body, "app_name", 100);
  const std::string description = field(body, "description", 2000);
  if (name.empty()) throw py::ValueError("app name is required");
  if (description.empty()) throw py::ValueError("description is required");
  // Category and platform are stored in lower case. A missing or blank value falls back to "other"
  // and "ios".
  std::string category = py::lower(field(body, "category", 40));
  std::string platform = py::lower(field(body, "platform", 40));
  if (category.empty()) category = "other";
  if (platform.empty()) platform = "ios";
  const std::string url = field(body, "app_store_url", 500);
  // An empty address is allowed. Otherwise only the scheme prefix is checked, and the comparison
  // is case-sensitive.
  if (!url.empty() && !url.starts_with("https://") && !url.starts_with("http://")) {
    throw py::ValueError("the App Store address is an http(s) address");
  }
  // Nine random bytes encode to exactly 12 base64url characters, so no padding is ever needed.
  const std::string id = qov::fs::base64url_nopad(qov::fs::random_bytes(9));
  auto t = ctx.now();
  // The context clock is turned into fractional seconds since the epoch, then into an ISO
  // timestamp cut to whole seconds.
  const double secs = std::chrono::duration<double>(t.time_since_epoch()).count();
  // Status and likes_count are left out of the insert, so they take the column defaults 'pending'
  // and 0.
  store(ctx)->exec(
      "INSERT INTO gallery_items (id, app_name, description, category, platform, app_store_url, display_name, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {id, name, description, category, platform, url, display_name,
       py::fromtimestamp(secs).isoformat("seconds")});
  return {{"id", id}, {"status", "pending"}};
}

Json gallery_stats(const sdk::ModuleContext& ctx) {
  auto db = store(ctx);
  Json totals = db->query_one(
      "SELECT count(*) AS items, coalesce(sum(likes_count), 0) AS likes FROM gallery_items WHERE status = 'approved'");
  Json top = Json::object();
  // At most five categories are returned, most entries first, with ties broken by category name.
  for (const Json& r : db->query("SELECT category, count(*) AS n FROM gallery_items WHERE status = 'approved' "
                                 "GROUP BY category ORDER BY n DESC, category LIMIT 5")) {
    top[r["category"].get<std::string>()] = r["n"];
  }
  // Pending rows are counted separately, because every other total covers only approved rows.
  Json pending = db->query_one("SELECT count(*) AS n FROM gallery_items WHERE status = 'pending'");
  return {{"total_items", totals["items"]},
          {"total_likes", totals["likes"]},
          {"top_categories", top},
          {"pending", pending["n"]}};
}

}  // namespace core::gallery
