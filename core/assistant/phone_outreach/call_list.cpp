// The call list (the dial log newest first) and the overview the sales screen shows at once. Both only read; the
// overview holds no key and shows phone numbers masked.
#include <algorithm>

#include "core/assistant/phone_outreach/calls.h"
#include "core/assistant/phone_outreach/internal.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "lib/py/errors.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::phone_outreach {

namespace {

// The row's `at` as Python compares it: a text; TypeError for another kind, KeyError when absent.
const std::string& at_of(const Json& row) {
  // Checked in this order: the row must be a dict, it must have "at", and "at" must be text.
  if (!row.is_object()) throw py::TypeError("a row of the dial log is a " + sdk::py_type_name(row) + ", not a dict");
  auto it = row.find("at");
  if (it == row.end()) throw py::KeyError("'at'");
  if (!it->is_string()) throw py::TypeError("a dial's at is a " + sdk::py_type_name(*it) + ", not a str");
  return it->get_ref<const std::string&>();
}

// Only a follow_up that is a dict, in state "waiting", "draft" or "need_time", counts as waiting
// for the user.
bool waits_for_user(const Json& row) {
  const Json fu = internal::member(row, "follow_up");
  if (!fu.is_object()) return false;
  const Json state = internal::member(fu, "state");
  return state == Json("waiting") || state == Json("draft") || state == Json("need_time");
}

}  // namespace

// A null or "" agent keeps every row; any other agent keeps only the rows whose "agent" equals it
// exactly.
Json calls(const sdk::ModuleContext& ctx, const Json& agent, int64_t limit) {
  if (!agent.is_null() && !agent.is_string()) sdk::raise_argument_type("agent", "str", agent);
  Json rows = dials(ctx, std::nullopt);
  std::vector<Json> kept;
  kept.reserve(rows.size());
  const bool all = !sdk::py_truth(agent);
  for (Json& r : rows) {
    if (all || internal::member(r, "agent") == agent) kept.push_back(std::move(r));
  }
  // Checks every kept row before sorting. A single row is never passed to the comparator, so
  // without this pass its bad "at" would go unreported.
  for (const Json& r : kept) at_of(r);
  // Compares the stamps as text, newest first. It is stable, so rows with equal stamps keep their
  // log order.
  std::stable_sort(kept.begin(), kept.end(), [](const Json& a, const Json& b) { return at_of(a) > at_of(b); });
  // A negative limit cuts from the end, as a slice does.
  int64_t n = static_cast<int64_t>(kept.size());
  // E.g. with 5 rows: limit 10 keeps 5, limit -2 keeps the newest 3, and limit -9 keeps none.
  const int64_t stop = limit >= 0 ? std::min(limit, n) : std::max<int64_t>(0, n + limit);
  Json out = Json::array();
  for (int64_t i = 0; i < stop; ++i) out.push_back(std::move(kept[static_cast<size_t>(i)]));
  return out;
}

// Reads the settings and the dial log once and reuses them for every agent. Phone numbers appear
// only through masked().
Json overview(const sdk::ModuleContext& ctx) {
  const Json s = settings(ctx);
  const Json log = dials(ctx, std::nullopt);
  Json out = Json::object();
  out["missing"] = missing(ctx);
  out["number"] = masked(keys(ctx)["number"]);
  out["cold_enabled"] = s["cold_enabled"];
  out["daily_cap"] = s["daily_cap"];
  Json tests = Json::array();
  const Json& numbers = s["test_numbers"];
  if (!numbers.is_array()) throw py::TypeError("the stored test_numbers are not a list");
  for (const Json& n : numbers) tests.push_back(masked(n));
  out["test_numbers"] = std::move(tests);
  Json rows = Json::array();
  for (const Json& a : agents(ctx)) {
    if (!a.is_object()) throw py::TypeError("a stored agent is not a dict");
    Json row = a;
    const Json id = internal::member(a, "id");
    // A non-string id is passed to leads as null.
    row["leads"] = leads(ctx, id.is_string() ? id : Json(nullptr)).size();
    int64_t n = 0;
    for (const Json& r : log) {
      // Counts the rows whose agent equals this record's id as stored, whatever its type.
      if (internal::member(r, "agent") == id) ++n;
    }
    row["calls"] = n;
    row["disclosure"] = disclosure(a);
    rows.push_back(std::move(row));
  }
  out["agents"] = std::move(rows);
  out["rules"] = rules(ctx);
  Json waiting = Json::array();
  for (const Json& r : log) {
    if (waits_for_user(r)) waiting.push_back(r);
  }
  out["waiting"] = std::move(waiting);
  out["sender"] = _sender_name(ctx);
  return out;
}

}  // namespace core::assistant::phone_outreach
