/*
 * Works out when a schedule's `when` record is next due and how to say it in words. Three kinds
 * are handled: "every" steps `after` by an interval of at least 5 minutes, "once" answers its
 * parsed `at` only while that moment is still ahead, and any other kind (a missing kind reads as
 * "daily") looks for the first allowed weekday at the set hour and minute. The helpers read fields
 * with Python's truthiness and raise py::TypeError or py::ValueError carrying Python-style
 * messages. local_now turns the module's clock into the naive local moment that next_run and
 * next_run_stamp start from.
 */
#include <chrono>
#include <cmath>

#include "core/assistant/timed_agents/timed_agents.h"
#include "lib/py/errors.h"
#include "lib/py/num.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::timed_agents {

const char* const DAYS[7] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
const char* const FIELDS[12] = {"name",    "task",     "when",       "enabled",     "module", "provider",
                                "model",   "budget_usd", "max_minutes", "project", "watch",  "notify"};

namespace {

// Each public entry calls this first, so the field lookups below never run on a non-object.
void require_record(const Json& when) {
  if (!when.is_object()) {
    throw py::TypeError("a schedule's when must be an object, not " + sdk::py_type_name(when));
  }
}

// A missing or non-text kind means daily, so an empty record is due at 09:00 on every day.
std::string kind_of(const Json& when) {
  auto it = when.find("kind");
  if (it != when.end() && it->is_string()) return it->get<std::string>();
  return "daily";
}

// int(minutes or 60), as the timing reads the interval.
int64_t minutes_of(const Json& when) {
  auto it = when.find("minutes");
  // Absent, null, 0, false and "" are falsy and all give 60; true gives 1, and text goes through
  // py::int_, which may raise.
  if (it == when.end() || !sdk::py_truth(*it)) return 60;
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  // Truncates toward zero as int() does: 7.9 gives 7 and -2.5 gives -2.
  if (it->is_number_float()) return static_cast<int64_t>(std::trunc(it->get<double>()));
  if (it->is_string()) return py::int_(it->get<std::string>());
  throw py::TypeError("int() argument must be a string, a bytes-like object or a real number, not '" +
                      sdk::py_type_name(*it) + "'");
}

// The allowed day keys of a daily `when`, in their order, repeats kept.
std::vector<std::string> days_of(const Json& when) {
  std::vector<std::string> out;
  auto it = when.find("days");
  // An absent or empty list allows all seven days, but a truthy value that is not a list allows
  // none, so next_moment then finds no day.
  if (it == when.end() || !sdk::py_truth(*it)) {
    for (const char* d : DAYS) out.emplace_back(d);
    return out;
  }
  if (!it->is_array()) return out;
  for (const Json& d : *it) {
    if (!d.is_string()) continue;
    // Matching is exact and case-sensitive, so "Mon" and non-text entries drop out.
    for (const char* key : DAYS) {
      if (d.get<std::string>() == key) out.emplace_back(key);
    }
  }
  return out;
}

// The `at` of a once-`when`: empty when absent, TypeError when it is not text.
std::string at_of(const Json& when) {
  auto it = when.find("at");
  if (it == when.end()) return {};
  if (!it->is_string()) {
    throw py::TypeError("fromisoformat: argument must be str, not " + sdk::py_type_name(*it));
  }
  return it->get<std::string>();
}

// Only a parse ValueError becomes "no moment"; any other exception propagates.
std::optional<py::DateTime> read_moment(const std::string& at) {
  try {
    return py::fromisoformat(at);
  } catch (const py::ValueError&) {
    return std::nullopt;
  }
}

}  // namespace

py::DateTime local_now(const sdk::ModuleContext& ctx) {
  const auto t = ctx.now();
  // The microsecond count divided by 1e6 gives fractional seconds since the epoch, which
  // fromtimestamp reads as a local moment.
  const double secs =
      std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() / 1e6;
  return py::fromtimestamp(secs);
}

std::optional<py::DateTime> next_moment(const Json& when, const py::DateTime& after) {
  require_record(when);
  const std::string kind = kind_of(when);
  if (kind == "every") {
    int64_t n = minutes_of(when);
    // Intervals are clamped, so minutes 2 or -10 both become due 5 minutes after `after`; describe
    // still shows the raw value.
    if (n < 5) n = 5;
    return after.plus_seconds(static_cast<double>(n) * 60);
  }
  if (kind == "once") {
    auto at = read_moment(at_of(when));
    if (!at) return std::nullopt;
    // A once moment at or before `after` is never due again, so after it fires its schedule has no
    // next time.
    if (*at > after) return at;
    return std::nullopt;
  }
  std::string time = "09:00";
  if (auto it = when.find("time"); it != when.end() && sdk::py_truth(*it)) {
    if (!it->is_string()) throw py::TypeError("a daily time must be text, not " + sdk::py_type_name(*it));
    time = it->get<std::string>();
  }
  // "07:30:15" splits into three parts and only the first two are used; "7" alone raises, as
  // Python's two-value unpacking does.
  const auto parts = py::split(time, ":");
  if (parts.size() < 2) {
    throw py::ValueError("not enough values to unpack (expected 2, got " + std::to_string(parts.size()) + ")");
  }
  const int64_t hour = py::int_(parts[0]);
  const int64_t minute = py::int_(parts[1]);
  if (hour < 0 || hour > 23) throw py::ValueError("hour must be in 0..23");
  if (minute < 0 || minute > 59) throw py::ValueError("minute must be in 0..59");
  const auto allowed = days_of(when);
  py::DateTime base = after;
  // The base keeps `after`'s date, drops its offset and takes the wanted clock time with zero
  // seconds.
  base.utcoffset.reset();
  base.hour = static_cast<int>(hour);
  base.minute = static_cast<int>(minute);
  base.second = 0;
  base.microsecond = 0;
  // Eight candidates, days 0 through 7: for `after` Wed 10:00, time 09:00 and days [wed], day 0 is
  // not later than `after` and days 1-6 are not Wednesday, so day 7, next Wednesday 09:00, is
  // chosen.
  for (int i = 0; i <= 7; ++i) {
    py::DateTime candidate = base.plus_seconds(86400.0 * i);
    if (!(candidate > after)) continue;
    // weekday() counts Monday as 0, which matches the DAYS order.
    const std::string day = DAYS[candidate.weekday()];
    for (const std::string& a : allowed) {
      if (a == day) return candidate;
    }
  }
  // Reached only when the allowed list is empty.
  return std::nullopt;
}

Json next_run(const sdk::ModuleContext& ctx, const Json& when, const Json& after) {
  require_record(when);
  py::DateTime from;
  if (after.is_null()) {
    from = local_now(ctx);
  } else if (after.is_string()) {
    // Unlike read_moment, a bad `after` text raises to the caller here.
    from = py::fromisoformat(after.get<std::string>());
  } else {
    throw py::TypeError("after must be an ISO 8601 moment or None, not " + sdk::py_type_name(after));
  }
  auto next = next_moment(when, from);
  if (!next) return nullptr;
  return next->isoformat();
}

Json next_run_stamp(const sdk::ModuleContext& ctx, const Json& when) {
  auto next = next_moment(when, local_now(ctx));
  if (!next) return nullptr;
  // Unlike next_run, which may keep microseconds, the stored stamp is cut to whole seconds.
  return next->isoformat("seconds");
}

std::string describe(const Json& when) {
  require_record(when);
  const std::string kind = kind_of(when);
  if (kind == "every") {
    const int64_t n = minutes_of(when);
    // For 60 minutes or more the text is in hours: 90 gives "Every 1 h 30 min" and 120 gives
    // "Every 2 h".
    if (n >= 60) {
      std::string out = "Every " + std::to_string(n / 60) + " h";
      if (n % 60 != 0) out += " " + std::to_string(n % 60) + " min";
      return out;
    }
    return "Every " + std::to_string(n) + " min";
  }
  if (kind == "once") {
    const std::string at = at_of(when);
    auto moment = read_moment(at);
    if (!moment) return "Once";
    return "Once, " + moment->strftime("%a %d %b at %H:%M");
  }
  std::string t = "09:00";
  if (auto it = when.find("time"); it != when.end() && sdk::py_truth(*it)) {
    // A non-text time is shown as its JSON text here, where next_moment would raise for it.
    t = it->is_string() ? it->get<std::string>() : it->dump();
  }
  const auto days = days_of(when);
  // The check counts entries, so any seven allowed keys read as every day.
  if (days.size() == 7) return "Every day at " + t;
  // Order counts: ["sun", "sat"] is not the weekend list and falls through to "Sun, Sat at 09:00".
  if (days == std::vector<std::string>{"mon", "tue", "wed", "thu", "fri"}) return "Weekdays at " + t;
  if (days == std::vector<std::string>{"sat", "sun"}) return "Weekends at " + t;
  std::vector<std::string> shown;
  for (const std::string& d : days) shown.push_back(py::capitalize(d));
  return py::join(", ", shown) + " at " + t;
}

}  // namespace core::assistant::timed_agents
