/*
 * Helpers for the form check. _within moves a test value inside a field's min and max. _visit_day
 * picks the booking date a week ahead, avoiding Mondays. _has_test_row searches a database dump
 * for the test email, name or phone. Blank bounds count as absent. A number bound that does not
 * parse leaves the value unchanged, while a malformed time lower bound raises ValueError in the
 * manner of Python's unpacking and int().
 */
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>

#include "core/assistant/deliver/deliver.h"
#include "core/assistant/deliver/test_values.h"
#include "core/assistant/deliver/text.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"

namespace core::assistant::deliver {

using qov::Json;

namespace {

std::optional<std::string> bound(const std::optional<std::string>& b) {
  if (!b) return std::nullopt;
  // A bound that is only whitespace counts as no bound.
  std::string t = py::strip(*b);
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<double> decimal(const std::string& text) {
  std::string t = py::strip(text);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // The whole stripped text must parse, so "12px" and "nan" give nothing.
  if (end != t.c_str() + t.size() || std::isnan(v)) return std::nullopt;
  return v;
}

int whole(const std::string& text) {
  // Accepts digits only, so "-1", " 9" and "" raise ValueError with Python's int() message.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    throw py::ValueError("invalid literal for int() with base 10: '" + text + "'");
  return std::stoi(text);
}

}  // namespace

std::string _within(const std::string& kind, const std::string& value, const std::optional<std::string>& lo_in,
                    const std::optional<std::string>& hi_in) {
  const auto lo = bound(lo_in), hi = bound(hi_in);
  // Clamps to the bounds. For example, value "5" with min "10" gives 10, rendered by number_text.
  // If the value or any given bound does not parse, the value is returned untouched.
  if (kind == "number") {
    auto v = decimal(value);
    if (!v) return value;
    if (lo) {
      auto l = decimal(*lo);
      if (!l) return value;
      *v = std::max(*v, *l);
    }
    if (hi) {
      auto h = decimal(*hi);
      if (!h) return value;
      *v = std::min(*v, *h);
    }
    return text::number_text(*v);
  }
  if (kind == "time") {
    // Compares the first five characters as text, which orders zero-padded "HH:MM". For example,
    // value "08:00" with min "09:30" and max "17:00" falls outside, and the candidate "10:30" fits
    // under the max, so "10:30" is returned. When one hour past the min would exceed the max, the
    // min itself is used.
    const std::string lo5 = lo ? lo->substr(0, 5) : "", hi5 = hi ? hi->substr(0, 5) : "";
    if ((!lo || lo5 <= value) && (!hi || value <= hi5)) return value;
    if (!lo) return hi5;
    auto colon = lo5.find(':');
    if (colon == std::string::npos || lo5.find(':', colon + 1) != std::string::npos)
      throw py::ValueError("not enough values to unpack (expected 2, got 1)");
    int h = whole(lo5.substr(0, colon)), m = whole(lo5.substr(colon + 1));
    char t[16];
    // The hour is capped at 23, so a min of "23:15" gives "23:15".
    std::snprintf(t, sizeof t, "%02d:%02d", std::min(h + 1, 23), m);
    return (!hi || std::string(t) <= hi5) ? std::string(t) : lo5;
  }
  if (kind == "date") {
    // ISO dates order as text, so the value is moved onto the nearer bound it crosses.
    if (lo && value < *lo) return *lo;
    if (hi && value > *hi) return *hi;
  }
  return value;
}

std::string _visit_day(const sdk::ModuleContext& ctx) {
  // Works on the local calendar of the module's clock. Adding 7 to the day and calling mktime
  // rolls it over months and years, so 28 March becomes 4 April.
  std::time_t t = std::chrono::system_clock::to_time_t(ctx.now());
  std::tm local{};
  localtime_r(&t, &local);
  local.tm_mday += 7;
  local.tm_hour = 12;  // clear of daylight-saving edges
  std::mktime(&local);
  // tm_wday 1 is Monday; that day moves to the Tuesday after it.
  if (local.tm_wday == 1) {
    local.tm_mday += 1;
    std::mktime(&local);
  }
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

bool _has_test_row(const Json& tables) {
  if (!tables.is_object()) throw py::TypeError("tables must be a mapping");
  Json rows = Json::array();
  for (const auto& item : tables.items()) {
    // Each table must be an object holding "rows"; a table without one raises KeyError.
    if (!item.value().is_object() || !item.value().contains("rows")) throw py::KeyError("'rows'");
    rows.push_back(item.value()["rows"]);
  }
  // Invalid UTF-8 is replaced rather than thrown on, and the search runs over the whole dump, so a
  // test value anywhere in any row counts.
  const std::string text = rows.dump(-1, ' ', false, Json::error_handler_t::replace);
  for (const char* v : {TEST_EMAIL, TEST_NAME, TEST_PHONE})
    if (text.find(v) != std::string::npos) return true;
  return false;
}

}  // namespace core::assistant::deliver
