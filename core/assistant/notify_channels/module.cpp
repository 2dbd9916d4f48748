/*
 * Sends a titled message to the user's Telegram chat and to each registered ntfy topic, using
 * settings kept separately for each runtime home. read_settings turns the keys file into a
 * Settings value, _load stores it under the runtime home's path in one map guarded by one mutex,
 * and current hands back a copy (defaults when nothing was loaded). send reloads first, so it uses
 * the file as it is at that moment, then tries Telegram and every device independently of each
 * other. telegram_creds and _devices do not reload, so they show whatever the last _load or send
 * stored.
 */
#include "core/assistant/notify_channels/notify_channels.h"

#include <map>
#include <mutex>

#include "lib/fs.h"
#include "lib/http.h"
#include "lib/log.h"
#include "lib/py/json.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/module.h"

namespace core::assistant::notify_channels {

namespace {

// Both endpoint bases start at their defaults and are replaced only by a non-empty setting;
// devices holds only entries whose topic is a non-empty string.
struct Settings {
  std::string bot_token, chat_id;
  std::string telegram_api = "https://api.telegram.org";
  std::string ntfy_server = "https://ntfy.sh";
  Json devices = Json::array();
};

std::mutex mu;
// Keyed by the runtime home's path string, so each home keeps its own settings; every access goes
// through mu.
std::map<std::string, Settings>& loaded() {
  static std::map<std::string, Settings> m;
  return m;
}

const qov::log::Logger& logger() { return qov::log::get("qov.notify_channels"); }

// Empty when obj is not an object, the key is missing or the value is not a string, so a numeric
// bot_token reads as not set up.
std::string text_at(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Settings read_settings(const sdk::ModuleContext& ctx) {
  Settings s;
  // A missing or unreadable file returns the defaults without a log line; only a parse failure
  // warns, and a top level that is not an object also yields defaults.
  auto text = qov::fs::read_file(ctx.runtime_home / "keys" / "notify_channels.json");
  if (!text) return s;
  Json doc;
  try {
    doc = py::json::loads(*text);
  } catch (const std::exception&) {
    logger().warning("the notification channel settings do not parse; no channel is set up");
    return s;
  }
  if (!doc.is_object()) return s;
  const Json tg = doc.value("telegram", Json::object());
  // Token and chat id are trimmed of whitespace; the bases below lose only trailing slashes, so
  // appending "/bot" or "/" never doubles one.
  s.bot_token = py::strip(text_at(tg, "bot_token"));
  s.chat_id = py::strip(text_at(tg, "chat_id"));
  if (auto base = text_at(tg, "api_base"); !base.empty()) s.telegram_api = py::rstrip(base, "/");
  if (auto server = text_at(doc.value("ntfy", Json::object()), "server"); !server.empty()) {
    s.ntfy_server = py::rstrip(server, "/");
  }
  for (const Json& d : doc.value("devices", Json::array())) {
    if (!text_at(d, "topic").empty()) s.devices.push_back(d);
  }
  return s;
}

Settings current(const sdk::ModuleContext& ctx) {
  std::lock_guard<std::mutex> lock(mu);
  // The copy is made under the lock, so a caller keeps a snapshot that a later _load cannot
  // change.
  auto it = loaded().find(ctx.runtime_home.string());
  return it == loaded().end() ? Settings{} : it->second;
}

// https, or plain http to this machine: the only ways a secret leaves.
bool safe_for_secrets(const std::string& url) {
  auto u = qov::http::parse_url(url);
  // An address that does not parse is refused, and so is plain http to any host that is not
  // loopback.
  return u && (u->scheme == "https" || (u->scheme == "http" && qov::http::is_loopback_host(u->host)));
}

qov::Result<qov::http::Response> post_json(const std::string& url, const Json& body) {
  qov::http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/json"}};
  // Invalid UTF-8 in the title or body is replaced rather than making dump throw.
  req.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  req.timeout = std::chrono::seconds(20);
  return qov::http::Transport::instance().send(req);
}

bool send_telegram(const Settings& s, const std::string& text) {
  // Telegram not set up: returns false without logging anything.
  if (s.bot_token.empty() || s.chat_id.empty()) return false;
  if (!safe_for_secrets(s.telegram_api)) {
    logger().warning("telegram: the Bot API address must be https (or this machine); nothing was sent");
    return false;
  }
  // Plain text, no parse mode: whatever the text holds is shown as it is.
  auto r = post_json(s.telegram_api + "/bot" + s.bot_token + "/sendMessage", {{"chat_id", s.chat_id}, {"text", text}});
  // Every warning below names only the failure or the status, never the request address, which
  // carries the token.
  if (!r) {
    logger().warning("telegram: sendMessage did not reach the Bot API");
    return false;
  }
  if (r->status != 200) {
    logger().warning("telegram: sendMessage answered HTTP " + std::to_string(r->status));
    return false;
  }
  // Sent only with HTTP 200 and a JSON object whose "ok" is true; a body that does not parse
  // counts as not sent.
  try {
    const Json answer = Json::parse(r->read_body());
    return answer.is_object() && answer.value("ok", false) == true;
  } catch (const std::exception&) {
    return false;
  }
}

int send_pushes(const Settings& s, const std::string& title, const std::string& body) {
  int sent = 0;
  for (const Json& d : s.devices) {
    // Each device gets its own post to the server root with the topic in the body; any 2xx status
    // counts, e.g. 200 / 100 == 2.
    auto r = post_json(s.ntfy_server + "/", {{"topic", text_at(d, "topic")}, {"title", title}, {"message", body}});
    if (r && r->status / 100 == 2) {
      ++sent;
    } else {
      // The device name is quoted through repr; the status is added only when a response arrived
      // at all.
      logger().warning("push to " + py::repr_str(text_at(d, "name")) + " failed" +
                       (r ? ": HTTP " + std::to_string(r->status) : std::string()));
    }
  }
  return sent;
}

}  // namespace

void _load(const sdk::ModuleContext& ctx) {
  // The file is read before taking the lock, so disk access never holds mu; the home's entry is
  // then replaced whole.
  Settings s = read_settings(ctx);
  std::lock_guard<std::mutex> lock(mu);
  loaded()[ctx.runtime_home.string()] = std::move(s);
}

std::pair<std::string, std::string> telegram_creds(const sdk::ModuleContext& ctx) {
  Settings s = current(ctx);
  return {s.bot_token, s.chat_id};
}

Json _devices(const sdk::ModuleContext& ctx) { return current(ctx).devices; }

Json send(const sdk::ModuleContext& ctx, const std::string& title, const std::string& body) {
  _load(ctx);
  const Settings s = current(ctx);
  // Telegram gets the title and body on separate lines (just the title when body is empty); pushes
  // receive them as separate fields.
  const std::string text = body.empty() ? title : title + "\n" + body;
  const bool telegram = send_telegram(s, text);
  const int push = send_pushes(s, title, body);
  return {{"telegram", telegram}, {"push", push}};
}

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.assistant.notify_channels",
          {
              def("_load",
                  [](const sdk::ModuleContext& ctx) {
                    _load(ctx);
                    return Json(nullptr);
                  }),
              def("telegram_creds",
                  [](const sdk::ModuleContext& ctx) {
                    auto [token, chat] = telegram_creds(ctx);
                    // The pair is returned to callers as a two-element array [token, chat id].
                    return Json::array({token, chat});
                  }),
              def("_devices", &_devices),
              def("send", &send, arg("title"), arg("body")),
          },
          nullptr,
          nullptr};
}

}  // namespace core::assistant::notify_channels
