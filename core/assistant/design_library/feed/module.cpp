/*
 * Fetches the signed Discover feed, verifies it and writes its new items into the library's items
 * folder. check runs in a fixed order: settings from the environment, a once-a-day limit kept in
 * feed_state.json, the key and address checks, one HTTP GET, signature verification in
 * verified_payload, then per-item filtering and writing. Every failure before the writes comes
 * back as an outcome record with an empty `added` list and a message. State is saved only after a
 * feed verifies, so a failed attempt is tried again on the next call.
 */
#include "core/assistant/design_library/feed/feed.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <variant>

#include "core/assistant/design_library/design_library.h"
#include "core/assistant/design_library/verify/verify.h"
#include "lib/fs.h"
#include "lib/http.h"
#include "lib/json.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "lib/py/time.h"
#include "lib/secret.h"
#include "sdk/module.h"

namespace core::assistant::design_library::feed {

namespace {

namespace fs = std::filesystem;

constexpr const char* kUrlSetting = "QOV_DESIGN_FEED_URL";
constexpr const char* kKeySetting = "QOV_DESIGN_FEED_KEY";
constexpr size_t kMaxFeed = size_t{8} << 20;
// One day in seconds (86400); checks closer together than this answer from the saved state.
constexpr double kRecent = 24 * 3600;

std::string setting(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : py::strip(v);
}

fs::path state_file(const sdk::ModuleContext& ctx) { return local_dir(ctx) / "feed_state.json"; }

// A missing, unparsable or non-record state file gives an empty record, so the first check has no
// `checked` time and is never held back by the one-day limit.
Json read_state(const sdk::ModuleContext& ctx) {
  if (auto text = qov::fs::read_file(state_file(ctx))) {
    Json stored = qov::parse_json(*text);
    if (stored.is_object()) return stored;
  }
  return Json::object();
}

void write_text(const fs::path& path, const std::string& text) {
  if (auto made = qov::fs::make_dirs(path.parent_path()); !made) throw py::OSError(made.error().message());
  if (auto written = qov::fs::write_atomic(path, text); !written) throw py::OSError(written.error().message());
}

std::string stored(const Json& v) {
  py::json::DumpOptions options;
  options.indent = 1;
  options.ensure_ascii = false;
  return py::json::dumps(v, options);
}

Json outcome(Json added, const Json& checked_at, const Json& version, const std::string& message) {
  return {{"added", std::move(added)}, {"checked_at", checked_at}, {"library_version", version}, {"message", message}};
}

// The verified payload of a feed document, or the reason there is none.
std::variant<Json, std::string> verified_payload(const std::string& body, const std::string& key) {
  // The signature is checked over the payload's raw text before that text is parsed, so nothing
  // inside an unverified payload is interpreted; only the outer envelope is read first.
  Json doc;
  try {
    doc = py::json::loads(body);
  } catch (const std::exception&) {
    return std::string("The Discover feed could not be read: it is not JSON");
  }
  const Json payload = doc.is_object() ? doc.value("payload", Json(nullptr)) : Json(nullptr);
  const Json signature = doc.is_object() ? doc.value("signature", Json(nullptr)) : Json(nullptr);
  if (!payload.is_string() || !signature.is_string()) {
    return std::string("The Discover feed could not be read: it has no signed payload");
  }
  const auto sig = qov::fs::base64_decode(signature.get<std::string>());
  if (!sig || !qov::secret::verify_ed25519(key, payload.get<std::string>(), *sig)) {
    return std::string("The Discover feed's signature does not match its key; nothing was added");
  }
  Json content;
  try {
    content = py::json::loads(payload.get<std::string>());
  } catch (const std::exception&) {
    return std::string("The Discover feed could not be read: its payload is not JSON");
  }
  // Besides the signature, the payload must carry a text version and an items array, because check
  // reads both without further tests.
  if (!content.is_object() || !content.value("version", Json(nullptr)).is_string() ||
      !content.value("items", Json(nullptr)).is_array()) {
    return std::string("The Discover feed could not be read: its payload has no version and items");
  }
  return content;
}

}  // namespace

Json settings(const sdk::ModuleContext& ctx) {
  Json out = Json::object();
  if (auto text = qov::fs::read_file(local_dir(ctx) / "feed.json")) {
    Json stored = qov::parse_json(*text);
    if (stored.is_object()) out = std::move(stored);
  }
  auto allow = out.find("allow_user_updates");
  out["allow_user_updates"] = allow != out.end() && *allow == Json(true);
  return out;
}

Json check(const sdk::ModuleContext& ctx, bool force) {
  // Seconds since the epoch as a double, taken from the context clock; checked_at is the floored
  // local time, so 1000.7 becomes the ISO text of second 1000.
  const double now = std::chrono::duration<double>(ctx.now().time_since_epoch()).count();
  const Json checked_at = py::fromtimestamp(std::floor(now)).isoformat("seconds");
  Json state = read_state(ctx);
  const Json version = state.value("library_version", Json(nullptr));

  const std::string url = setting(kUrlSetting);
  const std::string key_text = setting(kKeySetting);
  if (url.empty() || key_text.empty()) {
    return outcome(Json::array(), checked_at, version,
                   std::string("No Discover feed is set up on this machine (") + (url.empty() ? kUrlSetting : kKeySetting) +
                       " is not set)");
  }
  const Json last = state.value("checked", Json(nullptr));
  // A `checked` time in the future (now - last < 0) does not hold the check back, so a clock that
  // was set back cannot block fetches. Example: a last check at 1000 and now at 50000 are 49000
  // seconds apart, under 86400, so there is no fetch and the old checked_at is returned.
  if (!force && last.is_number() && now - last.get<double>() >= 0 && now - last.get<double>() < kRecent) {
    return outcome(Json::array(), state.value("checked_at", Json(nullptr)), version,
                   "The Discover feed was checked less than a day ago");
  }
  const auto key = qov::fs::base64_decode(key_text);
  if (!key || key->size() != 32) {
    return outcome(Json::array(), checked_at, version,
                   std::string("The Discover feed's key in ") + kKeySetting + " is not an Ed25519 public key");
  }
  const auto parsed = qov::http::parse_url(url);
  // Plain http passes only when it points at a loopback host; any other scheme, or an address that
  // does not parse, is refused.
  if (!parsed || !(parsed->scheme == "https" || (parsed->scheme == "http" && qov::http::is_loopback_host(parsed->host)))) {
    return outcome(Json::array(), checked_at, version,
                   std::string("The Discover feed's address in ") + kUrlSetting + " must be an https address");
  }

  qov::http::Request req;
  req.url = url;
  req.headers = {{"Accept", "application/json"}};
  req.timeout = std::chrono::seconds(30);
  req.max_body = kMaxFeed;
  auto answer = qov::http::send(req);
  // Transport failures, timeouts included, end here with the transport's message; any status other
  // than 200 ends just after.
  if (!answer.ok()) {
    return outcome(Json::array(), checked_at, version, "The Discover feed could not be read: " + answer.error().message());
  }
  if (answer.value().status != 200) {
    return outcome(Json::array(), checked_at, version,
                   "The Discover feed could not be read: HTTP " + std::to_string(answer.value().status));
  }
  auto payload = verified_payload(answer.value().body, *key);
  if (auto* why = std::get_if<std::string>(&payload)) return outcome(Json::array(), checked_at, version, *why);
  const Json& content = std::get<Json>(payload);

  const fs::path items_dir = local_dir(ctx) / "items";
  // Ids the library already holds are skipped without counting as left out. Ids written in this
  // loop join the set, so a duplicate later in the feed is skipped too.
  const Json held = _all(ctx);
  std::set<std::string> taken;
  for (const auto& [id, item] : held.items()) taken.insert(id);
  Json added = Json::array();
  size_t left_out = 0;
  std::string first_reason;
  for (const Json& item : content["items"]) {
    const Json id = item.is_object() ? item.value("id", Json(nullptr)) : Json(nullptr);
    std::string why;
    // An id must be 1 to 40 lowercase letters, digits or hyphens, which also keeps it fit to use
    // as a file name under items/.
    if (!id.is_string() || !py::re::fullmatch("[a-z0-9-]{1,40}", id.get<std::string>())) {
      why = "an item has no plain id";
    } else if (taken.count(id.get<std::string>()) != 0) {
      continue;
    } else if (auto [ok, reason] = verify::check_light(item); !ok) {
      why = id.get<std::string>() + ": " + reason;
    }
    if (!why.empty()) {
      // Only the first rejection's reason reaches the message; the rest are only counted.
      if (left_out++ == 0) first_reason = why;
      continue;
    }
    Json record = item;
    // The first ten characters of checked_at, which are the date part of the ISO time.
    record["added"] = py::slice(checked_at.get<std::string>(), 0, 10);
    // A failed write raises OSError out of check before the cache is cleared and the state is
    // saved; items written before it stay on disk.
    write_text(items_dir / (id.get<std::string>() + ".json"), stored(record));
    taken.insert(id.get<std::string>());
    added.push_back(Json{{"id", id}, {"name", item.value("name", Json(nullptr))}, {"kind", item.value("kind", Json(nullptr))}});
  }
  // The cache is cleared only when something was written, so the next _load reads the new files.
  if (!added.empty()) _load_cache_clear();

  const Json new_version = content["version"];
  state["checked"] = now;
  state["checked_at"] = checked_at;
  state["library_version"] = new_version;
  // State is saved even when nothing was added, which starts the one-day limit and records the
  // version.
  write_text(state_file(ctx), stored(state));

  std::string message = added.empty() ? "The Discover library is up to date"
                                      : "Added " + std::to_string(added.size()) +
                                            (added.size() == 1 ? " new example" : " new examples") +
                                            " from the Discover feed";
  // Example: two items added and one rejected gives "Added 2 new examples from the Discover feed
  // (version V); 1 item was left out (reason)".
  message += " (version " + new_version.get<std::string>() + ")";
  if (left_out > 0) {
    message += "; " + std::to_string(left_out) + (left_out == 1 ? " item was" : " items were") +
               " left out (" + first_reason + ")";
  }
  return outcome(std::move(added), checked_at, new_version, message);
}

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.assistant.design_library.feed",
          {def("settings", &settings), def("check", &check, arg("force") = false)},
          nullptr,
          nullptr};
}

}  // namespace core::assistant::design_library::feed
