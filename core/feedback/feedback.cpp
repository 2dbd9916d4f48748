/*
 * Stores user feedback in the module's database and forwards it to an inbox URL read from
 * configuration. submit_feedback validates the body, inserts a row and, when an inbox is set,
 * makes one delivery attempt. resend_due later retries every undelivered row whose next_try_at has
 * passed. deliver is shared by both: after each attempt it increments the row's tries and, on
 * failure, pushes next_try_at out along kRetryMinutes. Every entry point calls store first, which
 * applies the table migration, so no separate setup call is needed. Times come from the context's
 * clock in whole seconds since the epoch.
 */
#include "core/feedback/feedback.h"

#include <array>
#include <algorithm>
#include <chrono>
#include <memory>

#include "core/config/config.h"
#include "lib/http.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "lib/py/time.h"
#include "sdk/database.h"
#include "sdk/module_context.h"

namespace core::feedback {

namespace {

using qov::Json;

// Minutes to wait after the n-th failed try; the last one repeats.
constexpr std::array<int64_t, 5> kRetryMinutes = {1, 5, 30, 120, 360};
// The limit is in bytes of the UTF-8 string, not characters; the error text repeats the number, so
// change both together.
constexpr size_t kMaxText = 20000;

// The migration runs on every call; version 1 is the only step.
std::shared_ptr<sdk::Database> store(const sdk::ModuleContext& ctx) {
  auto db = ctx.database();
  db->migrate("feedback.feedback",
              {{1,
                "CREATE TABLE IF NOT EXISTS feedback (id INTEGER PRIMARY KEY AUTOINCREMENT, subject TEXT NOT NULL, "
                "description TEXT NOT NULL, category TEXT NOT NULL, severity TEXT NOT NULL DEFAULT '', "
                "device_info TEXT NOT NULL DEFAULT '', app_version TEXT NOT NULL DEFAULT '', "
                "status TEXT NOT NULL DEFAULT 'open', created_at TEXT NOT NULL, delivered INTEGER NOT NULL DEFAULT 0, "
                "tries INTEGER NOT NULL DEFAULT 0, next_try_at INTEGER NOT NULL DEFAULT 0);"}});
  return db;
}

int64_t now_seconds(const sdk::ModuleContext& ctx) {
  auto t = ctx.now();
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// A missing or blank setting gives "", which turns delivery off everywhere.
std::string inbox(const sdk::ModuleContext& ctx) {
  return py::strip(core::config::repository(ctx)->get(kInboxSetting).value_or(""));
}

// A missing or null key gives "". A non-string value, or one over kMaxText bytes, raises
// ValueError.
std::string text(const Json& body, const char* key) {
  if (!body.contains(key) || body[key].is_null()) return "";
  if (!body[key].is_string()) throw py::ValueError(std::string(key) + " must be text");
  std::string s = body[key].get<std::string>();
  if (s.size() > kMaxText) throw py::ValueError(std::string(key) + " is longer than 20000 bytes");
  return s;
}

// The stored integer delivered becomes a bool. device_info, app_version, tries and next_try_at are
// left out of this view.
Json row_json(const Json& row) {
  return {{"id", row["id"]},
          {"subject", row["subject"]},
          {"description", row["description"]},
          {"category", row["category"]},
          {"severity", row["severity"]},
          {"status", row["status"]},
          {"created_at", row["created_at"]},
          {"delivered", row["delivered"] == 1}};
}

// One try at the inbox; the row's tries and next try are updated either way. True when the inbox took it.
bool deliver(const sdk::ModuleContext& ctx, sdk::Database& db, const std::string& url, const Json& row) {
  Json payload = row_json(row);
  payload.erase("delivered");
  payload["device_info"] = row["device_info"];
  payload["app_version"] = row["app_version"];
  qov::http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = payload.dump();
  req.timeout = std::chrono::seconds(15);
  auto answer = qov::http::send(req);
  const bool ok = answer && answer->status >= 200 && answer->status < 300;
  // row must come from SELECT * so that tries is present; submit re-reads its new row for this
  // reason.
  const int64_t tries = row["tries"].get<int64_t>() + 1;
  if (ok) {
    db.exec("UPDATE feedback SET delivered = 1, tries = ? WHERE id = ?", {tries, row["id"]});
  } else {
    // Example: the first failure (tries 1) waits 1 minute and the third waits 30. From the fifth
    // failure on, the index is clamped to 4, so every later wait is 360 minutes. A success leaves
    // next_try_at untouched.
    const int64_t wait = kRetryMinutes[std::min<size_t>(static_cast<size_t>(tries - 1), kRetryMinutes.size() - 1)];
    db.exec("UPDATE feedback SET tries = ?, next_try_at = ? WHERE id = ?",
            {tries, now_seconds(ctx) + wait * 60, row["id"]});
    if (ctx.logger) {
      ctx.logger->warning("feedback " + row["id"].dump() + " not taken by the inbox (" +
                          (answer ? "HTTP " + std::to_string(answer->status) : answer.error().message()) +
                          "); trying again in " + std::to_string(wait) + " min");
    }
  }
  return ok;
}

}  // namespace

Json submit_feedback(const sdk::ModuleContext& ctx, const Json& body) {
  if (!body.is_object()) throw py::ValueError("the feedback is a JSON object");
  const std::string description = text(body, "description");
  const std::string subject = text(body, "subject");
  if (py::strip(description).empty() && py::strip(subject).empty()) {
    throw py::ValueError("say what happened: the feedback has no text");
  }
  std::string category = py::lower(py::strip(text(body, "category")));
  if (category.empty()) category = "general";
  if (category != "bug" && category != "crash" && category != "feature" && category != "general") {
    throw py::ValueError("the kind is one of: bug, crash, feature, general");
  }
  auto db = store(ctx);
  const int64_t now = now_seconds(ctx);
  // next_try_at starts at now, so a row saved while no inbox is set becomes due at once for
  // resend_due once one is configured.
  const std::string created = py::fromtimestamp(static_cast<double>(now)).isoformat("seconds");
  db->exec(
      "INSERT INTO feedback (subject, description, category, severity, device_info, app_version, created_at, "
      "next_try_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {subject, description, category, text(body, "severity"), text(body, "device_info"), text(body, "app_version"),
       created, now});
  const int64_t id = db->last_insert_id();
  const std::string url = inbox(ctx);
  bool delivered = false;
  if (!url.empty()) {
    Json row = db->query_one("SELECT * FROM feedback WHERE id = ?", {id});
    delivered = deliver(ctx, *db, url, row);
  }
  return {{"id", id}, {"status", "open"}, {"delivered", delivered}, {"delivery_configured", !url.empty()}};
}

// An empty status lists every row.
Json list_feedback(const sdk::ModuleContext& ctx, const std::string& status) {
  auto db = store(ctx);
  Json rows = status.empty() ? db->query("SELECT * FROM feedback ORDER BY id DESC")
                             : db->query("SELECT * FROM feedback WHERE status = ? ORDER BY id DESC", {status});
  Json out = Json::array();
  for (const Json& row : rows) out.push_back(row_json(row));
  const size_t total = out.size();
  return {{"feedbacks", std::move(out)}, {"total", total}};
}

Json feedback_stats(const sdk::ModuleContext& ctx) {
  auto db = store(ctx);
  Json by_status = Json::object();
  for (const Json& r : db->query("SELECT status, count(*) AS n FROM feedback GROUP BY status ORDER BY status")) {
    by_status[r["status"].get<std::string>()] = r["n"];
  }
  Json by_category = Json::object();
  for (const Json& r : db->query("SELECT category, count(*) AS n FROM feedback GROUP BY category ORDER BY category")) {
    by_category[r["category"].get<std::string>()] = r["n"];
  }
  // coalesce gives 0 instead of null on an empty table.
  Json counts = db->query_one(
      "SELECT count(*) AS total, coalesce(sum(delivered), 0) AS delivered FROM feedback");
  const int64_t total = counts["total"].get<int64_t>();
  const int64_t delivered = counts["delivered"].get<int64_t>();
  // waiting counts every undelivered row, including rows never tried because no inbox was set.
  return {{"total", total},          {"by_status", by_status}, {"by_category", by_category},
          {"delivered", delivered},  {"waiting", total - delivered},
          {"delivery_configured", !inbox(ctx).empty()}};
}

// Without an inbox the database is not touched and both counts are 0. Due rows are tried oldest id
// first, and each row is updated on its own, so a failure midway keeps earlier results.
Json resend_due(const sdk::ModuleContext& ctx) {
  const std::string url = inbox(ctx);
  int64_t tried = 0, delivered = 0;
  if (!url.empty()) {
    auto db = store(ctx);
    for (const Json& row : db->query("SELECT * FROM feedback WHERE delivered = 0 AND next_try_at <= ? ORDER BY id",
                                     {now_seconds(ctx)})) {
      ++tried;
      if (deliver(ctx, *db, url, row)) ++delivered;
    }
  }
  return {{"tried", tried}, {"delivered", delivered}};
}

}  // namespace core::feedback
