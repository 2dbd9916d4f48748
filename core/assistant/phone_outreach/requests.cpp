// Taking site call requests: new rows of an agent's call-request table become leads of that agent who asked to be
// called. The position reached in the table (`requests_seen`) is kept on the agent record.
#include <algorithm>
#include <mutex>

#include "core/assistant/deliver/test_values.h"
#include "core/assistant/phone_outreach/callme.h"
#include "core/assistant/phone_outreach/internal.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "core/assistant/site_database/site_database.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/num.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "lib/py/time.h"
#include "sdk/registry.h"

namespace core::assistant::phone_outreach {

namespace {

namespace deliver = core::assistant::deliver;
namespace sdb = core::assistant::site_database;

constexpr const char* kTableEnding = "_call_requests";
constexpr int kRowsPerPass = 50;
constexpr double kOneDay = 24 * 3600;

// A whole number as a row id or the stored mark holds it: a number, or its digits as text.
int64_t whole(const Json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_float()) return static_cast<int64_t>(v.get<double>());
  if (v.is_string()) return py::int_(py::strip(v.get<std::string>()));
  throw py::TypeError("int() argument must be a string or a number, not '" + sdk::py_type_name(v) + "'");
}

// A cell as text: "" for null or a missing column, text as it is, other values as Python writes them.
std::string cell(const Json& row, const char* column) {
  auto it = row.find(column);
  if (it == row.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : py::str(*it);
}

// The delivery check's own submission: its name, its number or its e-mail address anywhere in the row.
bool from_delivery_check(const Json& row) {
  if (row.value("name", Json(nullptr)) == Json(deliver::TEST_NAME)) return true;
  if (py::strip(cell(row, "phone")) == deliver::TEST_PHONE) return true;
  return row.dump(-1, ' ', false, Json::error_handler_t::replace).find(deliver::TEST_EMAIL) != std::string::npos;
}

// A lead of this agent with this number was taken as a request less than a day before `at`.
bool asked_within_a_day(const sdk::ModuleContext& ctx, const Json& aid, const std::string& phone,
                        const py::DateTime& at) {
  for (const Json& l : leads(ctx, aid)) {
    if (!l.is_object() || l.value("phone", Json(nullptr)) != Json(phone)) continue;
    const Json when = l.value("requested_at", Json(nullptr));
    if (!when.is_string() || when.get<std::string>().empty()) continue;
    py::DateTime t;
    try {
      t = py::fromisoformat(when.get<std::string>());
    } catch (const py::ValueError&) {
      continue;  // a stamp this module did not write does not hold a request back
    }
    if (!t.utcoffset) continue;
    if (at - t < kOneDay) return true;
  }
  return false;
}

// Under `_LOCK`: every lead of this agent with this number that is not do-not-contact becomes "requested" with the
// request's consent words and time; its other fields stay.
void stamp_requested(const sdk::ModuleContext& ctx, const Json& aid, const std::string& phone, const Json& stamp) {
  std::lock_guard<StoreLock> hold(_LOCK());
  Json list = internal::read_kind(ctx, "leads.json", true);
  for (Json& l : list) {
    if (!l.is_object() || l.value("agent", Json(nullptr)) != aid || l.value("phone", Json(nullptr)) != Json(phone)) {
      continue;
    }
    if (sdk::py_truth(l.value("do_not_contact", Json(nullptr)))) continue;
    for (const auto& [k, v] : stamp.items()) l[k] = v;
  }
  _write(ctx, "leads.json", list);
}

}  // namespace

Json take_requests(const sdk::ModuleContext& ctx, const Json& agent) {
  if (!agent.is_object()) sdk::raise_argument_type("agent", "dict", agent);
  const std::optional<std::string> table = site_table(agent);
  if (!table) return Json{{"new", 0}};
  const Json seen_field = agent.value("requests_seen", Json(nullptr));
  int64_t seen = sdk::py_truth(seen_field) ? whole(seen_field) : 0;
  const std::string site = table->substr(0, table->size() - std::string(kTableEnding).size());

  Json rows;
  try {
    const std::string sql = "select * from " + std::string(sdb::SCHEMA) + "." + sdb::quote_ident(*table) +
                            " where id > %s order by id limit " + std::to_string(kRowsPerPass);
    rows = sdb::_query(ctx, sql, {Json(seen)}, site, std::nullopt);
  } catch (const std::exception& e) {
    logger().info("call requests " + *table + ": " + e.what());
    return Json{{"new", 0}};
  }

  if (!agent.contains("id")) throw py::KeyError("'id'");
  const Json aid = agent["id"];
  int64_t taken = 0;
  Json skipped = Json::array();
  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    if (!row.contains("id")) throw py::KeyError("'id'");
    seen = std::max(seen, whole(row["id"]));
    const Json number = row.value("phone", Json(nullptr));
    const std::optional<std::string> phone = number.is_string() ? e164(number) : std::nullopt;
    if (from_delivery_check(row)) continue;
    const std::string name = cell(row, "name");
    if (!phone || row.value("consent", Json(nullptr)) != Json(true) || !_consent_ok(cell(row, "consent_text"))) {
      skipped.push_back(name.empty() ? "?" : name);
      continue;
    }
    const std::string requested_at = now(ctx);
    if (asked_within_a_day(ctx, aid, *phone, py::fromisoformat(requested_at))) continue;
    ++taken;
    const std::string topic = cell(row, "topic");
    const std::string best_time = cell(row, "best_time");
    const std::string facts = "They asked about: " + (topic.empty() ? std::string("not said") : topic) +
                              ". Best time: " + (best_time.empty() ? std::string("not said") : best_time) + ".";
    add_leads(ctx,
              Json::array({Json{{"name", name},
                                {"phone", *phone},
                                {"email", cell(row, "email")},
                                {"facts", facts},
                                {"consent", "yes"}}}),
              aid);
    stamp_requested(ctx, aid, *phone,
                    Json{{"consent_text", cell(row, "consent_text")},
                         {"requested_at", requested_at},
                         {"consent_at", cell(row, "created_at")},
                         {"source", "site form (" + *table + " #" + cell(row, "id") + ")"},
                         {"status", "requested"},
                         {"consent", true}});
  }

  // The mark is set on the record as it is now, and never moves back (a pass running beside this one may have
  // gone further).
  if (aid.is_string()) {
    internal::update_agent(ctx, aid.get<std::string>(), [&](Json& rec) {
      const Json stored = rec.value("requests_seen", Json(nullptr));
      int64_t before = 0;
      try {
        before = sdk::py_truth(stored) ? whole(stored) : 0;
      } catch (const std::exception&) {
        before = 0;
      }
      rec["requests_seen"] = std::max(before, seen);
    });
  }
  return Json{{"new", taken}, {"skipped", std::move(skipped)}};
}

}  // namespace core::assistant::phone_outreach
