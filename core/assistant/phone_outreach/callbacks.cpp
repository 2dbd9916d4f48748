// Callback times: the person's own words about when to be called back, read by the small model against the call's
// moment on the person's own clock, become a wall-clock time in the person's zone (with that zone's offset on that
// date). Anything that does not read as a real time later than the call gives no time.
#include <algorithm>
#include <cmath>

#include "core/assistant/phone_outreach/followups.h"
#include "core/assistant/phone_outreach/internal.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "lib/tz.h"
#include "sdk/module_context.h"

namespace core::assistant::phone_outreach {

namespace {

constexpr int64_t kCallbackTokens = 30;
constexpr const char* kDefaultZone = "America/New_York";

bool all_ascii_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int days_in(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

py::DateTime reading(const qov::tz::Local& l) {
  py::DateTime t;
  t.year = l.year;
  t.month = l.month;
  t.day = l.day;
  t.hour = l.hour;
  t.minute = l.minute;
  t.second = l.second;
  t.utcoffset = l.utcoffset;
  return t;
}

}  // namespace

std::optional<py::DateTime> callback_at(const sdk::ModuleContext& ctx, const Json& row, const Json& lead) {
  (void)ctx;
  const Json found = internal::member(row, "found", Json::object());
  const Json words = internal::member(found, "callback_time", "");
  const std::string said = words.is_string() ? words.get<std::string>() : std::string();
  if (said.empty()) return std::nullopt;

  std::optional<std::string> zone =
      lead.is_object() && !lead.empty() ? tz_of(lead) : tz_of(Json{{"phone", internal::member(row, "to")}});
  const std::string tz = zone && !zone->empty() ? *zone : kDefaultZone;

  // The dial rows are written in UTC; a stamp without an offset is read as UTC too.
  py::DateTime at = py::fromisoformat(internal::text_member(row, "at"));
  if (!at.utcoffset) at.utcoffset = 0;
  const py::DateTime base = reading(qov::tz::local(tz, static_cast<int64_t>(std::floor(at.timestamp()))));
  const std::string when = py::weekday_name(base.weekday()) + " " + base.strftime("%Y-%m-%d %H:%M");

  const std::string prompt = _render("sales_callback_time", Json{{"when", when}, {"tz", tz}, {"said", said}});
  const std::string answer = internal::ask_model(prompt, kCallbackTokens);
  const auto m = py::re::search(R"((\d{4}-\d{2}-\d{2})[ T](\d{1,2}):(\d{2}))", answer);
  if (!m) return std::nullopt;
  const std::string date = m->group(1), hour = m->group(2), minute = m->group(3);
  if (!all_ascii_digits(py::replace(date, "-", "")) || !all_ascii_digits(hour) || !all_ascii_digits(minute)) return std::nullopt;
  py::DateTime t;
  t.year = std::stoi(date.substr(0, 4));
  t.month = std::stoi(date.substr(5, 2));
  t.day = std::stoi(date.substr(8, 2));
  t.hour = std::stoi(hour);
  t.minute = std::stoi(minute);
  if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in(t.year, t.month) || t.hour > 23 ||
      t.minute > 59) {
    return std::nullopt;
  }
  t.utcoffset = qov::tz::offset_for(tz, t.year, t.month, t.day, t.hour, t.minute, 0);
  if (!(t > base)) return std::nullopt;
  return t;
}

}  // namespace core::assistant::phone_outreach
