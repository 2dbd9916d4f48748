// The keys watcher: keys the test refused, keys that run out soon, browser logins to renew, and (once a week) keys
// written into a project's code. Each is told once; the markers live in the kept state.
#include <cmath>

#include "core/assistant/watchers/outside.h"
#include "core/assistant/watchers/watchers.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "lib/py/time.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::watchers {

namespace {

// The key inventory module, called by name for check, inventory, _days and scan.
constexpr const char* kInventory = "core.key_inventory";
constexpr const char* kClosing = " and paste the new one on the Keys screen.";

// A field as text: "" when the record is not an object, or when the field is missing or null.
std::string text_field(const Json& record, const char* key) {
  const Json v = record.is_object() ? record.value(key, Json("")) : Json("");
  return v.is_null() ? std::string() : text_of(v);
}

// The reminders of logins to renew; none when the module is missing or fails in any way.
Json renewal_reminders() {
  // The function is looked up at run time, so when the browser connection module is absent there
  // are simply no reminders.
  const sdk::Function* f = sdk::find_function("core.connect_browser", "reminders");
  if (f == nullptr) return Json::array();
  try {
    Json r = (*f)(sdk::Args{});
    return r.is_array() ? r : Json::array();
  } catch (const std::exception&) {
    return Json::array();
  }
}

// Division that rounds toward minus infinity: floor_div(-1, 7) is -1, where C++ "/" gives 0.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

// "%G-%V": the ISO 8601 week-numbering year and week of a local date.
std::string iso_week(const py::DateTime& t) {
  // An ISO week belongs to the year of its Thursday, so the date is moved to that Thursday (Monday
  // goes 3 days ahead, Sunday 3 days back), and the Thursday's day of the year gives the week: day
  // 8 gives week 2.
  const py::DateTime thursday = t.plus_seconds(static_cast<double>(4 - t.isoweekday()) * 86400);
  const int week = (std::stoi(thursday.strftime("%j")) - 1) / 7 + 1;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d", thursday.year, week);
  return buf;
}

Json watch_keys(const sdk::ModuleContext& ctx, const Json& cfg, const Json& state) {
  need_object(cfg, "cfg");
  need_object(state, "state");
  // check runs before the inventory is read, and its return value is not used.
  call_neighbour(kInventory, "check");
  Json alerts = Json::array();
  Json next = state;
  const Json inventory = call_neighbour(kInventory, "inventory");
  const Json& keys = field(inventory, "keys");
  if (!keys.is_array()) throw py::TypeError("the key inventory's keys must be a list");
  for (const Json& k : keys) {
    const std::string name = text_of(field(k, "name"));
    // The name:fingerprint tag gives each key value its own markers, so a replaced key with a new
    // fingerprint is reported again.
    const std::string tag = name + ":" + text_of(field(k, "fingerprint"));
    const std::string project = text_field(k, "project");
    const std::string place = project.empty() ? "" : " (" + project + ")";
    const std::string renew = text_field(k, "renew");
    const std::string at = renew.empty() ? "" : " at " + renew;
    // A refused key is reported once; its marker stays in the state from then on.
    if (field(k, "status") == Json("rejected") && !marked(next, "bad:" + tag)) {
      next["bad:" + tag] = true;
      alerts.push_back(alert(name + place + " no longer works", text_field(k, "detail") + ". Renew it" + at + kClosing));
    }
    const std::string expires = text_field(k, "expires");
    if (expires.empty()) continue;
    const Json days = call_neighbour(kInventory, "_days", Json::array({expires}));
    if (days.is_null()) continue;
    if (!days.is_number_integer()) throw py::TypeError("_days must give whole days, not " + sdk::py_type_name(days));
    const int64_t d = days.get<int64_t>();
    // Only keys that are within 14 days of their date, or past it, go further.
    if (d > 14) continue;
    // A key past its date is told once, not again for every week it stays run out.
    const std::string marker = d < 0 ? "exp:" + tag + ":out" : "exp:" + tag + ":" + std::to_string(floor_div(d, 7));
    // Markers group the days left by week: 14 gives 2, 13 to 7 give 1, and 6 to 0 give 0, so a key
    // is reported at most once per group as its date nears.
    if (marked(next, marker)) continue;
    next[marker] = true;
    if (d < 0) {
      alerts.push_back(alert(name + place + " has run out", "Renew it" + at + kClosing));
    } else {
      alerts.push_back(
          alert(name + place + " runs out in " + std::to_string(d) + " days", "Renew it before then" + at + kClosing));
    }
  }
  for (const Json& r : renewal_reminders()) {
    // Tagged by platform and renewal date, so a new date brings a new reminder.
    const std::string tag = "conn:" + text_field(r, "platform") + ":" + text_field(r, "renews_on");
    if (marked(next, tag)) continue;
    next[tag] = true;
    alerts.push_back(alert(text_field(r, "name") + ": connect again soon",
                           text_field(r, "reminder") +
                               " Open Settings, API Keys and press Connect again with your browser."));
  }
  const std::string week = iso_week(py::fromtimestamp(now_seconds(ctx)));
  // The code scan runs once per ISO week, or whenever scan_now is true; scan_week is stored before
  // the findings are read.
  if (next.value("scan_week", Json(nullptr)) != Json(week) || cfg.value("scan_now", Json(false)) == Json(true)) {
    const Json scan = call_neighbour(kInventory, "scan");
    next["scan_week"] = week;
    const Json& findings = field(scan, "new_findings");
    if (!findings.is_array()) throw py::TypeError("the scan's new_findings must be a list");
    // Only the first five findings are examined, and only those with high risk become alerts.
    for (size_t i = 0; i < findings.size() && i < 5; ++i) {
      const Json& f = findings[i];
      if (field(f, "risk") != Json("high")) continue;
      alerts.push_back(alert("A " + py::replace(text_of(field(f, "provider")), "_", " ") + " key is written in " +
                                 text_of(field(f, "project")) + "'s code",
                             text_of(field(f, "file")) + " line " + text_of(field(f, "line")) +
                                 (f.value("in_git", Json(false)) == Json(true) ? " (in git)" : "") +
                                 ". Anyone with the app or the repo can use it. Move it to the vault and give a new "
                                 "one."));
    }
  }
  // The summary figures come from the inventory that was read before the scan.
  const Json& counts = field(inventory, "summary");
  const std::string summary = text_of(field(counts, "ok")) + " keys work, " + text_of(field(counts, "failing")) +
                              " refused, " + text_of(field(counts, "expiring")) + " running out, " +
                              text_of(field(counts, "in_code")) + " written in code";
  return result(std::move(alerts), summary, std::move(next));
}

}  // namespace core::assistant::watchers
