/*
 * Keeps the user's consent to data collection in a one-row dc_consent table and the entries
 * collected under it in dc_collected, both created by store() before any read or write. The terms
 * come from embedded JSON that is parsed and checked once. record_event writes only inside a
 * transaction that first confirms the stored consent matches the current terms version.
 * revoke_consent deletes every collected entry and clears the consent in one transaction.
 * get_consent and export_my_data read the stored row and treat a missing row as not opted in.
 */
#include "core/data_collection/data_collection.h"
#include "lib/json.h"

#include <chrono>
#include <memory>
#include <stdexcept>

#include "sdk/database.h"
#include "sdk/module_context.h"

namespace qov::data {
std::string_view consent_terms_json();  // data/consent_terms.json, embedded at build time
}

namespace core::data_collection {

namespace {

using qov::Json;

// The lambda runs on the first call and its result is cached in a function-local static. If
// parsing or the check throws, the exception reaches the caller and the next call tries the
// initialisation again.
const Json& terms() {
  static const Json t = [] {
    Json j = qov::parse_json_or_throw(qov::data::consent_terms_json());
    // Checking these once here is what lets consent_version and consent_text index "version" and
    // the "en" language without further checks.
    if (!j["version"].is_string() || !j["languages"]["en"].is_object() || !j["languages"]["tr"].is_object()) {
      throw std::logic_error("consent_terms.json lacks its version or the English or Turkish terms");
    }
    return j;
  }();
  return t;
}

// Every public function below goes through this before touching the tables. The CHECK (id = 1)
// keeps dc_consent to at most one row, and the upserts on id 1 rely on that.
std::shared_ptr<sdk::Database> store(const sdk::ModuleContext& ctx) {
  auto db = ctx.database();
  db->migrate("data_collection.consent",
              {{1,
                "CREATE TABLE IF NOT EXISTS dc_consent (id INTEGER PRIMARY KEY CHECK (id = 1), opted_in INTEGER NOT "
                "NULL, consent_version TEXT NOT NULL, updated_at INTEGER NOT NULL);"
                "CREATE TABLE IF NOT EXISTS dc_collected (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, "
                "data TEXT NOT NULL, created_at INTEGER NOT NULL);"}});
  return db;
}

// Uses the context's clock, truncated to whole seconds since that clock's epoch.
int64_t now_seconds(const sdk::ModuleContext& ctx) {
  auto t = ctx.now();
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// A null result means no consent row has ever been written.
Json state(sdk::Database& db) { return db.query_one("SELECT opted_in, consent_version, updated_at FROM dc_consent"); }

// An opt-in to an older version counts as not opted in. For example, agreed "1" while the terms
// are now "2" gives false, so record_event drops entries until consent is given again.
bool opted_in_now(sdk::Database& db) {
  Json s = state(db);
  return !s.is_null() && s["opted_in"] == 1 && s["consent_version"] == consent_version();
}

}  // namespace

// An empty id returns false without asking the session.
bool _is_owner_user(const std::string& user_id, const core::auth::Session& db) {
  if (user_id.empty()) return false;
  return db.is_owner_account(user_id);
}

std::string consent_version() { return terms()["version"].get<std::string>(); }

// Any code without terms falls back to English; for example, "de" gives the English text.
Json consent_text(const std::string& lang) {
  const Json& langs = terms()["languages"];
  return langs.contains(lang) ? langs[lang] : langs["en"];
}

// needs_reconsent is true only for a user who opted in to a version other than the current one.
Json get_consent(const sdk::ModuleContext& ctx, const std::string& lang) {
  auto db = store(ctx);
  Json s = state(*db);
  const bool in = !s.is_null() && s["opted_in"] == 1;
  const std::string agreed = in ? s["consent_version"].get<std::string>() : "";
  // The reported language is the one whose text is returned, so "de" is reported as "en".
  const std::string language = terms()["languages"].contains(lang) ? lang : "en";
  return {{"opted_in", in},
          {"consent_version", agreed},
          {"current_version", consent_version()},
          {"needs_reconsent", in && agreed != consent_version()},
          {"language", language},
          {"consent_text", consent_text(language)}};
}

// Upserts row 1, so repeated consent overwrites the single row, records the version in force now
// and refreshes updated_at.
Json give_consent(const sdk::ModuleContext& ctx) {
  store(ctx)->exec(
      "INSERT INTO dc_consent (id, opted_in, consent_version, updated_at) VALUES (1, 1, ?, ?) "
      "ON CONFLICT(id) DO UPDATE SET opted_in = 1, consent_version = excluded.consent_version, "
      "updated_at = excluded.updated_at",
      {consent_version(), now_seconds(ctx)});
  // The answer is always in English, whatever language the caller last used.
  return get_consent(ctx, "en");
}

Json revoke_consent(const sdk::ModuleContext& ctx) {
  auto db = store(ctx);
  const int64_t now = now_seconds(ctx);
  // The delete and the opt-out commit together. With no consent row at all, this still inserts one
  // with opted_in 0 and an empty version, and n holds the number of entries deleted.
  const int64_t deleted = db->transaction([&](sdk::Database& d) {
    const int64_t n = d.exec("DELETE FROM dc_collected");
    d.exec(
        "INSERT INTO dc_consent (id, opted_in, consent_version, updated_at) VALUES (1, 0, '', ?) "
        "ON CONFLICT(id) DO UPDATE SET opted_in = 0, consent_version = '', updated_at = excluded.updated_at",
        {now});
    return n;
  });
  return {{"opted_in", false}, {"deleted", deleted}};
}

bool record_event(const sdk::ModuleContext& ctx, const std::string& kind, const Json& data) {
  auto db = store(ctx);
  return db->transaction([&](sdk::Database& d) {
    // The consent check reads through d, the same transaction as the insert that follows it.
    if (!opted_in_now(d)) return false;
    // The data is stored as dumped JSON text, which export_my_data parses back.
    d.exec("INSERT INTO dc_collected (kind, data, created_at) VALUES (?, ?, ?)", {kind, data.dump(), now_seconds(ctx)});
    return true;
  });
}

Json export_my_data(const sdk::ModuleContext& ctx) {
  auto db = store(ctx);
  Json s = state(*db);
  Json collected = Json::array();
  // ORDER BY id returns the entries in the order they were recorded.
  for (const Json& row : db->query("SELECT kind, data, created_at FROM dc_collected ORDER BY id")) {
    collected.push_back({{"kind", row["kind"]},
                         {"data", qov::parse_json(row["data"].get<std::string>())},
                         {"created_at", row["created_at"]}});
  }
  // Unlike record_event, opted_in here ignores the version. With no row, consent_version is "" and
  // updated_at is null.
  return {{"consent",
           {{"opted_in", !s.is_null() && s["opted_in"] == 1},
            {"consent_version", s.is_null() ? Json("") : s["consent_version"]},
            {"updated_at", s.is_null() ? Json(nullptr) : s["updated_at"]}}},
          {"collected", collected},
          {"exported_at", now_seconds(ctx)}};
}

}  // namespace core::data_collection
