/*
 * Stores the notification settings as rows of key and JSON text, and sends test notifications.
 * read_settings starts from the defaults and overlays each stored row whose key is known and whose
 * parsed value has the same JSON type as the default; unknown keys, broken text and wrong types
 * all fall back to the default. update_settings checks every field before touching the database,
 * then merges and writes inside one transaction. send_test stores the notification through
 * core.notification_service first and only then pushes it to ntfy.
 */
#include "core/notifications/notifications.h"

#include <algorithm>

#include "core/config/config.h"
#include "core/notification_service/notification_service.h"
#include "lib/http.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/database.h"
#include "sdk/module_context.h"

namespace core::notifications {

namespace {

// Runs before every read or write; IF NOT EXISTS makes the repeats harmless.
std::shared_ptr<sdk::Database> table(const sdk::ModuleContext& ctx) {
  auto db = ctx.database();
  db->migrate("notifications", {{1, "CREATE TABLE IF NOT EXISTS notification_settings (key TEXT PRIMARY KEY, "
                                    "value TEXT NOT NULL)"}});
  return db;
}

const Json& defaults() {
  static const Json d = {{"level", "all"}, {"sound_enabled", true}, {"remote_enabled", false}, {"ntfy_topic", ""}};
  return d;
}

Json read_settings(sdk::Database& db) {
  Json out = defaults();
  for (const Json& row : db.query("SELECT key, value FROM notification_settings")) {
    const std::string key = row["key"].get<std::string>();
    // Rows whose keys the defaults do not have are skipped, so they never appear in the settings
    // returned.
    if (!out.contains(key)) continue;
    try {
      Json v = Json::parse(row["value"].get<std::string>());
      // A stored value of another JSON type, e.g. "yes" for sound_enabled, is dropped. This is
      // what lets callers use get<bool>() and get<std::string>() on the result without a type
      // check.
      if (v.type() == out[key].type()) out[key] = std::move(v);
    } catch (const std::exception&) {
      // A value that no longer parses reads as its default.
    }
  }
  return out;
}

void check_topic(const Json& v) {
  auto allowed = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  };
  // A non-string value becomes the empty string, so it fails the check below just as an empty
  // topic does.
  const std::string t = v.is_string() ? v.get<std::string>() : std::string();
  // Examples: "my-alerts_1" passes; "my alerts" fails on the blank; a 65-character name fails on
  // its length.
  if (t.empty() || t.size() > 64 || !std::all_of(t.begin(), t.end(), allowed)) {
    throw py::ValueError("The ntfy topic must be 1 to 64 letters, digits, '_' or '-'.");
  }
}

std::string base_url(const sdk::ModuleContext& ctx) {
  std::string v = py::strip(core::config::repository(ctx)->get("ntfy_base_url").value_or(""));
  // An empty or blank setting falls back to the public ntfy server.
  if (v.empty()) v = "https://ntfy.sh";
  while (v.size() > 1 && v.back() == '/') v.pop_back();
  // The loop above strips trailing slashes so that push can append exactly one. A setting ending
  // in "//" loses both slashes, while a lone "/" is kept.
  return v;
}

// Publishes through ntfy's JSON form (a POST of {topic, title, message} to the server's root).
void push(const sdk::ModuleContext& ctx, const std::string& topic, const std::string& title, const std::string& body) {
  qov::http::Request req;
  req.method = "POST";
  req.url = base_url(ctx) + "/";
  req.headers = {{"Content-Type", "application/json"}};
  // With error_handler_t::replace, invalid UTF-8 in the title or body is replaced by U+FFFD
  // instead of making dump throw.
  req.body = Json{{"topic", topic}, {"title", title}, {"message", body}}.dump(-1, ' ', false,
                                                                              Json::error_handler_t::replace);
  req.timeout = std::chrono::seconds(10);
  auto r = qov::http::Transport::instance().send(req);
  // When no response comes back at all, the result is PushFailed carrying the transport's message.
  if (!r) throw PushFailed("ntfy could not be reached: " + r.error().message());
  // Any 2xx status counts as accepted.
  if (r->status / 100 == 2) return;
  std::string said;
  // ntfy's {"error": "..."} text is added to the message only when the body parses to that shape.
  // Any other body leaves just the status.
  try {
    const Json answer = Json::parse(r->read_body());
    if (answer.is_object() && answer.contains("error") && answer["error"].is_string()) said = answer["error"];
  } catch (const std::exception&) {
  }
  throw PushFailed("ntfy answered HTTP " + std::to_string(r->status) + (said.empty() ? "" : ": " + said));
}

}  // namespace

const std::vector<std::string>& LEVELS() {
  static const std::vector<std::string> levels = {"all", "important", "errors", "silent"};
  return levels;
}

Json get_settings(const sdk::ModuleContext& ctx) { return read_settings(*table(ctx)); }

Json update_settings(const sdk::ModuleContext& ctx, const Json& fields) {
  if (!fields.is_object()) throw py::ValueError("The settings must be a JSON object.");
  // Every key is checked before the database is opened, so one bad field rejects the whole request
  // and nothing is written.
  for (const auto& [key, value] : fields.items()) {
    if (key == "level") {
      const auto& l = LEVELS();
      if (!value.is_string() || std::find(l.begin(), l.end(), value.get<std::string>()) == l.end()) {
        throw py::ValueError("The level must be one of all, important, errors or silent.");
      }
    } else if (key == "sound_enabled" || key == "remote_enabled") {
      if (!value.is_boolean()) throw py::ValueError("The setting '" + key + "' must be true or false.");
    } else if (key == "ntfy_topic") {
      check_topic(value);
    } else {
      throw py::ValueError("There is no notification setting '" + key + "'.");
    }
  }
  auto db = table(ctx);
  return db->transaction([&] {
    Json merged = read_settings(*db);
    for (const auto& [key, value] : fields.items()) merged[key] = value;
    // The check runs on the merged result, before any write. {"remote_enabled": true} alone
    // therefore passes only when a topic is already stored.
    if (merged["remote_enabled"].get<bool>() && merged["ntfy_topic"].get<std::string>().empty()) {
      throw py::ValueError("Remote push needs an ntfy topic.");
    }
    // Only the fields given are written. Keys left out keep their stored row, or their default
    // when none is stored.
    for (const auto& [key, value] : fields.items()) {
      db->exec("INSERT INTO notification_settings (key, value) VALUES (?, ?) "
               "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
               {key, value.dump()});
    }
    // The full settings as they now stand, defaults included.
    return merged;
  });
}

Json send_test(const sdk::ModuleContext& ctx, const std::string& title, const std::string& body) {
  const Json settings = get_settings(ctx);
  // Only type, title and body are set, so the stored notification has project_id 0 and priority 3.
  core::notification_service::Notification n;
  n.type = core::notification_service::to_string(core::notification_service::NotificationType::INFO);
  n.title = title;
  n.body = body;
  const int64_t id = core::notification_service::get_notification_service(ctx).send(n);
  const bool remote = settings["remote_enabled"].get<bool>();
  const std::string topic = settings["ntfy_topic"].get<std::string>();
  // The push comes after the store, so a PushFailed thrown here still leaves the notification
  // stored.
  if (remote) push(ctx, topic, title, body);
  // topic is null whenever remote push is off, even if a topic is stored.
  return {{"stored", id}, {"pushed", remote}, {"topic", remote ? Json(topic) : Json(nullptr)}};
}

}  // namespace core::notifications
