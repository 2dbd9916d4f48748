// The morning brief: one message a run with what needed the user in the last 24 hours and what the agents cost.
#include "core/assistant/watchers/outside.h"
#include "core/assistant/watchers/watchers.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "lib/py/time.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::watchers {

namespace {

// The message is worded as Python's error for calling .get on a non-mapping, and the value itself
// is returned.
const Json& object_or_raise(const Json& v, const char* what) {
  if (!v.is_object()) throw py::AttributeError("'" + sdk::py_type_name(v) + "' object (" + what + ") has no attribute 'get'");
  return v;
}

// A run entry's time: `ended`, else `at`; nullopt when neither is a usable date-time.
std::optional<py::DateTime> entry_time(const Json& entry) {
  // `at` is used only when `ended` is falsy. A present time that is not text raises, but text that
  // fails to parse skips the run.
  Json t = entry.value("ended", Json(nullptr));
  if (!sdk::py_truth(t)) t = entry.value("at", Json(nullptr));
  if (!sdk::py_truth(t)) return std::nullopt;
  if (!t.is_string()) throw py::TypeError("a run's time must be text, not " + sdk::py_type_name(t));
  try {
    return py::fromisoformat(t.get<std::string>());
  } catch (const py::ValueError&) {
    return std::nullopt;
  }
}

// The items one schedule's runs in the window give: alert titles, or the first line of a summary that needs the user.
std::vector<std::string> items_of(const Json& schedule, const py::DateTime& since) {
  std::vector<std::string> items;
  const Json history = schedule.value("history", Json(nullptr));
  if (!sdk::py_truth(history)) return items;
  if (!history.is_array()) throw py::TypeError("a schedule's history must be a list");
  for (const Json& entry : history) {
    object_or_raise(entry, "run");
    auto when = entry_time(entry);
    // Runs with no usable time or before `since` are skipped; a run exactly at `since` is kept.
    if (!when || *when < since) continue;
    const Json alerts = entry.value("alerts", Json(nullptr));
    // A run with alerts contributes every alert title, and its summary is then ignored.
    if (alerts.is_array() && !alerts.empty()) {
      for (const Json& a : alerts) {
        object_or_raise(a, "alert");
        items.push_back(text_of(a.value("title", Json(""))));
      }
      continue;
    }
    const Json summary = entry.value("summary", Json(""));
    if (!summary.is_string() && !summary.is_null()) throw py::TypeError("a run's summary must be text");
    // Needs `attention` to be literally true. Only the summary's first line is used, cut to 160.
    if (entry.value("attention", Json(false)) == Json(true) && sdk::py_truth(summary)) {
      items.push_back(py::cut(py::partition(summary.get<std::string>(), "\n")[0], 160));
    }
  }
  return items;
}

}  // namespace

Json watch_brief(const sdk::ModuleContext& ctx, const Json& cfg, const Json& state, const Json& schedules) {
  need_object(cfg, "cfg");
  need_object(state, "state");
  const double now = now_seconds(ctx);
  const py::DateTime local = py::fromtimestamp(now);
  // The window is the 24 hours up to now, in local time.
  const py::DateTime since = local.plus_seconds(-24 * 3600);
  std::vector<std::string> lines;
  if (sdk::py_truth(schedules)) {
    if (!schedules.is_array()) throw py::TypeError("schedules must be a list");
    for (const Json& s : schedules) {
      object_or_raise(s, "schedule");
      const Json watch = s.value("watch", Json(nullptr));
      // Schedules whose watch kind is brief are skipped, so earlier briefs do not show up in this
      // one.
      if (watch.is_object() && watch.value("kind", Json(nullptr)) == Json("brief")) continue;
      std::vector<std::string> items = items_of(s, since);
      if (items.empty()) continue;
      // At most the first four items of a schedule are shown, in history order.
      if (items.size() > 4) items.resize(4);
      lines.push_back(text_of(s.value("name", Json(""))) + ": " + py::join("; ", items));
    }
  }
  const auto [today, month] = _qov_spend(ctx);
  std::vector<std::string> message = {"Good morning. Here is the last day, " + local.strftime("%A %d %B") + "."};
  if (lines.empty()) {
    message.push_back("Nothing needed you overnight.");
  } else {
    message.insert(message.end(), lines.begin(), lines.end());
  }
  message.push_back("Qov agents spent $" + money(today) + " today and $" + money(month) + " this month.");
  // One alert is always sent, even when nothing happened. The summary counts schedules with items,
  // not items: two schedules with three items each give "2 items".
  return result(Json::array({alert("Morning brief", py::join("\n", message))}),
                std::to_string(lines.size()) + " items", state);
}

}  // namespace core::assistant::watchers
