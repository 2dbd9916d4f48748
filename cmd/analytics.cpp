// `qov analytics`: the analytics dashboard of a published app (active users, subscribers, revenue, events and the
// paywall funnel), laid out from the server's loosely typed answers.
#include <cmath>
#include <string>

#include "cmd/command.h"
#include "cmd/groups.h"
#include "cmd/loose.h"
#include "internal/api/client.h"
#include "lib/go/fmt.h"
#include "lib/go/text.h"

namespace qov::cmd {

namespace analytics_cmd {

// A null value that at() hands back by reference when it is given a non-object, so callers always
// get a reference that outlives the call.
const Json kNull = nullptr;

// Anything that is not an object (an array, a string, null) yields kNull instead of being looked
// into, so chains such as at(m, "month") on an odd answer just print an empty value.
const Json& at(const Json& obj, std::string_view key) { return obj.is_object() ? loose::member(obj, key) : kNull; }

// Two spaces of indent, then n box-drawing dashes; rule(40) underlines each dashboard heading, and
// n <= 0 leaves only the indent.
std::string rule(int n) {
  std::string s = "  ";
  for (int i = 0; i < n; ++i) s += "─";
  return s;
}

}  // namespace analytics_cmd

// A number prints with two decimals (12.5 gives "$12.50"); any other value, such as a string the
// server sent, is printed with %v after the dollar sign.
std::string formatCurrency(const Json& v) {
  if (v.is_number()) return go::Sprintf("$%.2f", v.get<double>());
  return "$" + go::Sprintf("%v", v);
}

// Same split as formatCurrency: 3.456 gives "3.5%", and a non-number gets "%" appended to its %v
// form.
std::string formatPercent(const Json& v) {
  if (v.is_number()) return go::Sprintf("%.1f%%", v.get<double>());
  return go::Sprintf("%v", v) + "%";
}

// Fills part/whole of width cells, rounding down by integer division: part 7, whole 20, width 30
// gives 210 / 20 = 10 full cells and 20 empty ones. A zero whole returns an empty string before
// dividing.
std::string bar(int64_t part, int64_t whole, int64_t width) {
  if (whole == 0) return "";
  int64_t filled = part * width / whole;
  // A negative part would give a negative count; it is held at zero so the bar is all empty cells.
  if (filled < 0) filled = 0;
  std::string s = "[";
  for (int64_t i = 0; i < filled; ++i) s += "█";
  for (int64_t i = filled; i < width; ++i) s += "░";
  return s + "]";
}

namespace analytics_cmd {

// Non-numbers count as 0, and a fraction is cut toward zero (12.9 gives 12), so the funnel always
// works on whole counts.
int64_t count(const Json& v) { return v.is_number() ? static_cast<int64_t>(std::trunc(v.get<double>())) : 0; }

// The project flag, then GET /analytics-dashboard/<project>/<what>; the failure wrapped with `fails`.
Result<Json> fetch(Command& c, const std::string& what, const char* fails) {
  const int64_t project = c.GetInt64("project");
  // Zero is refused before any request is sent.
  if (project == 0) return Error("--project is required");
  // what may already carry a query string (revenue and events pass "revenue?period=90" and the
  // like), so it is appended as is.
  auto answer = api::Get("analytics-dashboard/" + std::to_string(project) + "/" + what);
  // fails is a format with %w; the client's error is wrapped into it so the message names the
  // dashboard that failed.
  if (!answer) return Error::wrap(fails, answer.error());
  return answer;
}

Status summary(Command& c, const Args&) {
  auto a = fetch(c, "summary", "failed to fetch summary: %w");
  if (!a) return a.error();
  go::Printf("\n  📊 Analytics Summary\n%s\n", rule(40));
  // Label and value are tab-separated so Flush lines the values up in one column; raw counts go
  // through %v whatever type the server sent.
  go::TabWriter w;
  w.Write(go::Sprintf("  %s\t%v\n", "DAU", at(*a, "dau")));
  w.Write(go::Sprintf("  %s\t%v\n", "MAU", at(*a, "mau")));
  w.Write(go::Sprintf("  %s\t%v\n", "Active Subscribers", at(*a, "active_subscribers")));
  w.Write(go::Sprintf("  %s\t%s\n", "MRR", formatCurrency(at(*a, "mrr"))));
  w.Write(go::Sprintf("  %s\t%s\n", "Churn Rate", formatPercent(at(*a, "churn_rate"))));
  w.Write(go::Sprintf("  %s\t%v\n", "Total Events", at(*a, "total_events")));
  go::Printf("%s\n", w.Flush());
  return {};
}

Status revenue(Command& c, const Args&) {
  // The period flag (default 90 days) is sent even when left at its default.
  auto a = fetch(c, "revenue?period=" + std::to_string(c.GetInt64("period")), "failed to fetch revenue: %w");
  if (!a) return a.error();
  go::Printf("\n  💰 Revenue\n%s\n", rule(40));
  const Json& months = at(*a, "months");
  // An answer without a months array prints no table, yet the heading and the MRR line still
  // appear.
  if (months.is_array()) {
    go::TabWriter w;
    w.Write("  Month\tRevenue\tTransactions\n");
    w.Write("  ─────\t───────\t────────────\n");
    for (const Json& m : months) {
      // Entries that are not objects are skipped rather than failing the command.
      if (!m.is_object()) continue;
      const Json& month = at(m, "month");
      const Json& tx = at(m, "transactions");
      // A string month prints bare; any other month goes through %v, and a non-numeric
      // transactions value prints as 0.
      w.Write(go::Sprintf("  %s\t%s\t%.0f\n", month.is_string() ? month.get<std::string>() : go::Sprintf("%v", month),
                          formatCurrency(at(m, "revenue")), tx.is_number() ? tx.get<double>() : 0.0));
    }
    go::Printf("%s", w.Flush());
  }
  // Read straight from the answer only when it has an mrr key, so a missing MRR prints no line at
  // all.
  if (a->contains("mrr")) go::Printf("\n  MRR: %s\n", formatCurrency((*a)["mrr"]));
  go::Printf("\n");
  return {};
}

Status events(Command& c, const Args&) {
  std::string what = "events?limit=" + std::to_string(c.GetInt64("limit"));
  // The event filter is query-escaped and sent only when given; the limit (default 20) is always
  // sent.
  if (std::string e = c.GetString("event"); !e.empty()) what += "&event=" + api::QueryEscape(e);
  auto a = fetch(c, what, "failed to fetch events: %w");
  if (!a) return a.error();
  go::Printf("\n  📋 Recent Events\n%s\n", rule(50));
  const Json& list = at(*a, "events");
  if (list.is_array()) {
    go::TabWriter w;
    w.Write("  Event\tDevice\tTime\n");
    w.Write("  ─────\t──────\t────\n");
    for (const Json& e : list) {
      if (!e.is_object()) continue;
      const Json& name = at(e, "event");
      std::string device = go::Sprintf("%v", at(e, "device_id"));
      // Long device ids are cut to their first 8 bytes plus an ellipsis, so a 12-character id
      // shows 8; the cut counts bytes, not characters.
      if (device.size() > 8) device = device.substr(0, 8) + "…";
      // An event name that is not a string prints as an empty cell.
      w.Write(go::Sprintf("  %s\t%s\t%v\n", name.is_string() ? name.get<std::string>() : std::string(), device,
                          at(e, "created_at")));
    }
    go::Printf("%s", w.Flush());
  }
  go::Printf("\n");
  return {};
}

Status funnel(Command& c, const Args&) {
  auto a = fetch(c, "funnel", "failed to fetch funnel: %w");
  if (!a) return a.error();
  const int64_t shown = count(at(*a, "paywall_shown"));
  const int64_t converted = count(at(*a, "paywall_converted"));
  const int64_t dismissed = count(at(*a, "paywall_dismissed"));
  go::Printf("\n  🔄 Paywall Conversion Funnel\n%s\n", rule(40));
  // With no shown count (missing, zero or negative) nothing is divided; this guards both the
  // percentages and bar's width arithmetic.
  if (shown <= 0) {
    go::Printf("  No paywall data yet.\n");
  } else {
    const double s = static_cast<double>(shown);
    // The shown bar is always full. With shown 200 and converted 30, the converted bar has 30 * 30
    // / 200 = 4 cells and the line reads 15.0%.
    go::Printf("  Shown:     %s %d\n", bar(shown, shown, 30), shown);
    go::Printf("  Converted: %s %d (%.1f%%)\n", bar(converted, shown, 30), converted,
               static_cast<double>(converted) / s * 100);
    go::Printf("  Dismissed: %s %d (%.1f%%)\n", bar(dismissed, shown, 30), dismissed,
               static_cast<double>(dismissed) / s * 100);
  }
  go::Printf("\n");
  return {};
}

}  // namespace analytics_cmd

// Builds the analytics group with four subcommands, each run by its function in analytics_cmd.
void registerAnalytics(Command& root) {
  Command& analytics = root.add({.use = "analytics",
                                 .short_help = "View app analytics dashboard",
                                 .long_help = "View DAU, revenue, subscription metrics, and paywall funnel for your apps."});
  // One FlagSpec is reused by every subcommand, so --project / -p reads the same way everywhere.
  const FlagSpec project = flags::Int64("project", "Project ID").Short("p");
  analytics.add({.use = "summary", .short_help = "Show analytics summary (DAU, MRR, churn)", .args = ArbitraryArgs,
                 .flags = {project}, .run = analytics_cmd::summary});
  analytics.add({.use = "revenue", .short_help = "Show revenue breakdown", .args = ArbitraryArgs,
                 .flags = {project, flags::Int64("period", "Period in days", 90).Short("d")}, .run = analytics_cmd::revenue});
  analytics.add({.use = "events", .short_help = "Show recent analytics events", .args = ArbitraryArgs,
                 .flags = {project, flags::Int64("limit", "Number of events", 20).Short("l"),
                           flags::String("event", "Filter by event type").Short("e")},
                 .run = analytics_cmd::events});
  analytics.add({.use = "funnel", .short_help = "Show paywall conversion funnel", .args = ArbitraryArgs,
                 .flags = {project}, .run = analytics_cmd::funnel});
}

}  // namespace qov::cmd
