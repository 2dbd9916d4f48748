/*
 * Holds the shared pieces of the watchers: the list of kinds, the model name, the result and alert
 * shapes, a context clock in seconds, and first configs drawn from a user's free text. run checks
 * that the kind, config and state have the right types, then sends "brief" to watch_brief together
 * with the schedules. Every other kind goes through a table of functions that take only the
 * context, config and state. An unknown kind gives no alerts and hands the state back unchanged.
 * Patterns and the model name are built on first use and then only read.
 */
#include <cstdlib>

#include "core/assistant/watchers/watchers.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/num.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::watchers {

const std::vector<std::string>& KINDS() {
  static const std::vector<std::string> kinds = {"email", "forms", "site",    "spend", "brief",
                                                 "keys",  "news",  "library", "calls", "cleanup"};
  return kinds;
}

// The environment variable is read once, on the first call, so later changes to it are not seen.
const std::string& HAIKU() {
  static const std::string model = [] {
    const char* v = std::getenv("QOV_WATCH_MODEL");
    return v != nullptr ? std::string(v) : std::string("claude-haiku-4-5-20251001");
  }();
  return model;
}

const qov::log::Logger& logger() { return qov::log::get("qov.watchers"); }

Json result(Json alerts, const std::string& summary, Json state) {
  return Json{{"alerts", std::move(alerts)}, {"summary", summary}, {"state", std::move(state)}};
}

Json alert(const std::string& title, const std::string& body) { return Json{{"title", title}, {"body", body}}; }

// The context's clock, as seconds since the epoch with a fraction.
double now_seconds(const sdk::ModuleContext& ctx) {
  return std::chrono::duration<double>(ctx.now().time_since_epoch()).count();
}

namespace {

using Watcher = Json (*)(const sdk::ModuleContext&, const Json&, const Json&);

// Brief is absent from the table because its watcher also needs the schedules, which this
// signature does not carry.
std::optional<Watcher> watcher_of(const std::string& kind) {
  static const std::vector<std::pair<std::string, Watcher>> table = {
      {"spend", &watch_spend}, {"keys", &watch_keys},   {"news", &watch_news},
      {"library", &watch_library}, {"calls", &watch_calls}, {"cleanup", &watch_cleanup}, {"site", &watch_site},
      {"forms", &watch_forms}, {"email", &watch_email},
  };
  for (const auto& [k, w] : table) {
    if (k == kind) return w;
  }
  return std::nullopt;
}

const py::re::Pattern& site_pattern() {
  // Optional scheme, one or more dot-ended labels, a top-level label of two or more letters, then
  // an optional path up to whitespace or a comma. "see example.com/a, thanks." yields
  // "example.com/a".
  static const py::re::Pattern p =
      py::re::compile(R"((?:https?://)?(?:[a-z0-9-]+\.)+[a-z]{2,}(?:/[^\s,]*)?)", py::re::IGNORECASE);
  return p;
}

const py::re::Pattern& spend_pattern() {
  // Matches "$ 42.5" (group 1) or "42.5 usd" (group 2); only the first amount in the text is used.
  static const py::re::Pattern p =
      py::re::compile(R"(\$\s?(\d+(?:\.\d+)?)|(\d+(?:\.\d+)?)\s?(?:usd|dollars|dolar))", py::re::IGNORECASE);
  return p;
}

const py::re::Pattern& forms_pattern() {
  // Captures words holding an underscore, such as "shop_main".
  static const py::re::Pattern p = py::re::compile(R"(\b([a-z0-9]+_[a-z0-9_]+)\b)");
  return p;
}

const py::re::Pattern& news_pattern() {
  static const py::re::Pattern p =
      py::re::compile("(?:about|mention\\w*|on|hakk\u0131nda|ilgili)\\s+(.+)$", py::re::IGNORECASE);
  return p;
}

const py::re::Pattern& news_split() {
  static const py::re::Pattern p = py::re::compile(R"(,\s*|\s+(?:or|and|veya|ve|ya da)\s+)");
  return p;
}

// Everything after the first connective word is split on commas and joining words. "about rust, go
// and zig." gives ["rust", "go", "zig"]. Candidates of 2 to 29 characters are kept, at most 8.
Json news_words(const std::string& text) {
  Json words = Json::array();
  auto m = news_pattern().search(text);
  if (!m) return words;
  for (const std::string& candidate : news_split().split(py::strip(m->group(1), " ."))) {
    const size_t n = py::len(py::strip(candidate));
    if (n < 2 || n > 29) continue;
    words.push_back(py::strip(candidate, " ."));
    if (words.size() == 8) break;
  }
  return words;
}

}  // namespace

Json config_from_text(const std::string& kind, const std::string& text) {
  if (kind == "site") {
    Json urls = Json::array();
    for (const auto& m : site_pattern().finditer(text)) urls.push_back(py::rstrip(m.group(0), ".,"));
    return Json{{"urls", urls}};
  }
  if (kind == "spend") {
    auto m = spend_pattern().search(text);
    // With no amount in the text, the limit defaults to 100.
    if (!m) return Json{{"monthly_usd", 100}};
    return Json{{"monthly_usd", py::float_(m->matched(1) ? m->group(1) : m->group(2))}};
  }
  if (kind == "forms") {
    Json sites = Json::array();
    for (const auto& m : forms_pattern().finditer(text)) sites.push_back(m.group(1));
    return Json{{"sites", sites}};
  }
  if (kind == "email") return Json{{"rule", text}};
  if (kind == "news") return Json{{"words", news_words(text)}};
  // Kinds with no rule here start from an empty config; email keeps the whole text as its rule.
  return Json::object();
}

Json run(const sdk::ModuleContext& ctx, const Json& kind, const Json& cfg, const Json& state, const Json& schedules) {
  // Types are checked before dispatch, so no watcher runs on a malformed config or state.
  if (!kind.is_string()) throw py::TypeError("a watcher kind must be text, not " + sdk::py_type_name(kind));
  if (!cfg.is_object()) throw py::TypeError("a watcher config must be a dict, not " + sdk::py_type_name(cfg));
  if (!state.is_object()) throw py::TypeError("a watcher state must be a dict, not " + sdk::py_type_name(state));
  const std::string k = kind.get<std::string>();
  if (k == "brief") return watch_brief(ctx, cfg, state, schedules);
  auto w = watcher_of(k);
  if (!w) return result(Json::array(), "unknown watcher " + k, state);
  return (*w)(ctx, cfg, state);
}

}  // namespace core::assistant::watchers
