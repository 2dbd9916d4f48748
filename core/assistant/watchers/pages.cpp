// Watchers that drive other parts of the system on the schedule's clock: the news page, the design library's feed,
// the sales calls and the data keep windows.
#include "core/assistant/watchers/outside.h"
#include "core/assistant/watchers/watchers.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::watchers {

namespace {

// Like field (KeyError when the key is missing), but also requires a list, for records such as
// refresh's new_items and errors.
const Json& list_field(const Json& record, const char* key) {
  const Json& v = field(record, key);
  if (!v.is_array()) throw py::TypeError(std::string(key) + " must be a list, not " + sdk::py_type_name(v));
  return v;
}

// A record that is not an object, such as a null lead, gives "". Any falsy value (null, "", 0,
// false) also gives "", so a 0 never shows up as "0".
std::string optional_text(const Json& record, const char* key) {
  const Json v = record.is_object() ? record.value(key, Json(nullptr)) : Json(nullptr);
  return sdk::py_truth(v) ? text_of(v) : std::string();
}

}  // namespace

// Refreshes the news on every run, even when no watch words are set. Only that refresh's new_items
// are then matched against the words.
Json watch_news(const sdk::ModuleContext&, const Json& cfg, const Json& state) {
  need_object(cfg, "cfg");
  need_object(state, "state");
  const Json refreshed = call_neighbour("core.news", "refresh");
  const Json words = cfg.value("words", Json(nullptr));
  const bool with_words = sdk::py_truth(words);
  Json hits = Json::array();
  if (with_words) {
    // matching gets the words and the new items as two positional arguments.
    hits = call_neighbour("core.news", "matching", Json::array({words, list_field(refreshed, "new_items")}));
    if (!hits.is_array()) throw py::TypeError("matching must give a list");
  }
  Json alerts = Json::array();
  // At most 5 alerts are made, but the summary below still counts every hit.
  for (size_t i = 0; i < hits.size() && i < 5; ++i) {
    const Json& item = hits[i];
    // The title is cut to 80 characters. The body is "<what> <url>" stripped, so an item without
    // "what" gives just the url.
    alerts.push_back(alert("In the news: " + py::cut(text_of(field(item, "title")), 80),
                           py::strip(optional_text(item, "what") + " " + text_of(field(item, "url")))));
  }
  std::vector<std::string> errors;
  for (const Json& e : list_field(refreshed, "errors")) errors.push_back(text_of(e));
  // For example "3 new items, 40 in all (feedA could not be read)"; the bracket appears only when
  // refresh reported errors.
  std::string summary = text_of(field(refreshed, "new")) + " new items, " + text_of(field(refreshed, "total")) +
                        " in all" + (errors.empty() ? "" : " (" + py::join(", ", errors) + " could not be read)");
  if (with_words) {
    std::vector<std::string> named;
    // The list check on words comes here, after matching has already received the value.
    if (!words.is_array()) throw py::TypeError("words must be a list");
    for (const Json& w : words) named.push_back(text_of(w));
    summary += "; " + std::to_string(hits.size()) + " about " + py::join(", ", named);
  }
  // Other state keys carry over unchanged; only "refreshed" is replaced.
  Json next = state;
  next["refreshed"] = field(refreshed, "refreshed");
  return result(std::move(alerts), summary, std::move(next));
}

Json watch_library(const sdk::ModuleContext&, const Json& cfg, const Json& state) {
  need_object(cfg, "cfg");
  need_object(state, "state");
  // force is passed as true, so the feed is checked on every run.
  const Json checked =
      call_neighbour("core.assistant.design_library.feed", "check", Json::array(), Json{{"force", true}});
  if (!checked.is_object()) throw py::TypeError("the feed check must give a record");
  std::vector<std::string> names;
  const Json added = checked.value("added", Json(nullptr));
  // When "added" is missing or empty, no names are listed and the feed's message stands alone.
  if (sdk::py_truth(added)) {
    if (!added.is_array()) throw py::TypeError("added must be a list");
    for (const Json& a : added) names.push_back(text_of(field(a, "name")));
  }
  std::string summary = optional_text(checked, "message");
  if (summary.empty()) summary = "Checked the Discover feed";
  if (!names.empty()) {
    // At most 6 names go into the summary, however many were added.
    if (names.size() > 6) names.resize(6);
    summary += " (" + py::join(", ", names) + ")";
  }
  Json next = state;
  // Both keys are written on every run, as null when the check did not report them.
  next["checked"] = checked.value("checked_at", Json(nullptr));
  next["version"] = checked.value("library_version", Json(nullptr));
  return result(Json::array(), summary, std::move(next));
}

Json watch_calls(const sdk::ModuleContext&, const Json& cfg, const Json& state) {
  need_object(cfg, "cfg");
  need_object(state, "state");
  // One tick of the outreach module. Each finished call becomes one alert; placed attempts and
  // taken requests only feed the summary.
  const Json tick = call_neighbour("core.assistant.phone_outreach", "tick");
  const Json& finished = list_field(tick, "finished");
  Json alerts = Json::array();
  for (const Json& entry : finished) {
    if (!entry.is_object()) throw py::TypeError("a finished call must be a record");
    Json lead = nullptr;
    const std::string lead_id = optional_text(entry, "lead");
    // The lead is fetched only when the entry names one. Otherwise lead stays null, and
    // optional_text then gives "" for its name.
    if (!lead_id.empty()) lead = call_neighbour("core.assistant.phone_outreach", "get_lead", Json::array({lead_id}));
    Json found = entry.value("found", Json(nullptr));
    if (!sdk::py_truth(found)) found = Json::object();
    std::string who = optional_text(lead, "name");
    // Who is named, in order: the lead's name; else "your test call" when route is exactly "test";
    // else the "to" field, which may itself be "".
    if (who.empty()) who = entry.value("route", Json(nullptr)) == Json("test") ? "your test call" : optional_text(entry, "to");
    std::string interest = optional_text(found, "interest_level");
    if (interest.empty()) interest = "done";
    std::string body = py::cut(optional_text(entry, "summary"), 300);
    const Json follow_up = entry.value("follow_up", Json(nullptr));
    const std::string step = optional_text(follow_up, "step");
    // Underscores become spaces, so a step "send_quote" ends the body with " Waiting for your yes:
    // send quote.".
    if (!step.empty()) body += " Waiting for your yes: " + py::replace(step, "_", " ") + ".";
    alerts.push_back(alert("Call with " + who + ": " + interest, body));
  }
  int64_t placed = 0;
  for (const Json& attempt : list_field(tick, "placed")) {
    // Only attempts whose "ok" is exactly true count; non-records and truthy non-boolean values
    // are skipped.
    if (attempt.is_object() && attempt.value("ok", Json(false)) == Json(true)) ++placed;
  }
  // For example "2 new call requests, 1 calls placed, 3 finished".
  const std::string summary = text_of(field(tick, "taken")) + " new call requests, " + std::to_string(placed) +
                              " calls placed, " + std::to_string(finished.size()) + " finished";
  // This watcher keeps no state of its own, so state goes back untouched.
  return result(std::move(alerts), summary, state);
}

Json watch_cleanup(const sdk::ModuleContext&, const Json& cfg, const Json& state) {
  need_object(cfg, "cfg");
  need_object(state, "state");
  // apply is true, so the retention run acts on the data instead of only reporting; its summary
  // text becomes the watcher's summary.
  const Json done = call_neighbour("core.retention", "run", Json::array(), Json{{"apply", true}});
  return result(Json::array(), text_of(field(done, "summary")), state);
}

}  // namespace core::assistant::watchers
