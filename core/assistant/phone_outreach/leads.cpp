// The leads list: leads.json, one array of every agent's leads in the order they were added.
#include <set>

#include "core/assistant/phone_outreach/internal.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "lib/py/errors.h"
#include "lib/py/num.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::phone_outreach {

namespace {

// Non-objects and records without an "id" never match. The id is compared as JSON, so a text id
// never equals a numeric one.
bool same_id(const Json& lead, const Json& id) {
  if (!lead.is_object()) return false;
  auto it = lead.find("id");
  return it != lead.end() && *it == id;
}

// str() of a cell as the consent test reads it: text as it is, true as "True", numbers as Python writes them.
std::string cell_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_null()) return "None";
  return py::str(v);
}

// The row with its column names trimmed and lower-cased and its texts trimmed.
Json normalised(const Json& row) {
  // The message is the one Python's row.items() gives on a non-dict.
  if (!row.is_object()) throw py::AttributeError("'" + sdk::py_type_name(row) + "' object has no attribute 'items'");
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(row.size());
  for (const auto& [name, value] : row.items()) {
    // Two columns that normalise to the same name leave one of them: " Phone" and "phone" both
    // become "phone".
    out[py::lower(py::strip(name))] = value.is_string() ? Json(py::strip(value.get<std::string>())) : value;
  }
  return out;
}

// The first truthy value of the columns, or null.
Json first_of(const Json& row, std::initializer_list<const char*> columns) {
  for (const char* c : columns) {
    auto it = row.find(c);
    // Column order is priority: an empty "phone" cell falls through to "phone number", then "tel".
    if (it != row.end() && sdk::py_truth(*it)) return *it;
  }
  return nullptr;
}

// The number cell as text: a whole number as its digits, other kinds as nothing.
Json phone_text(const Json& v) {
  if (v.is_string() || v.is_null()) return v;
  // A whole number becomes its digit text. A float or boolean becomes null.
  if (v.is_number_integer() || v.is_number_unsigned()) return py::str(v);
  return nullptr;
}

}  // namespace

const std::vector<std::string>& LEAD_FIELDS() {
  static const std::vector<std::string> f = {"name",  "contact", "phone",        "email", "city", "state",
                                             "facts", "consent", "consent_text", "agent", "note"};
  return f;
}

// A falsy agent (null or "") returns every lead; otherwise only leads whose "agent" equals it
// exactly.
Json leads(const sdk::ModuleContext& ctx, const Json& agent) {
  if (!agent.is_null() && !agent.is_string()) sdk::raise_argument_type("agent", "str", agent);
  Json all = internal::read_kind(ctx, "leads.json", true);
  if (!sdk::py_truth(agent)) return all;
  Json out = Json::array();
  for (Json& l : all) {
    if (l.is_object() && l.value("agent", Json(nullptr)) == agent) out.push_back(std::move(l));
  }
  return out;
}

std::string _state_of(const std::string& loc) {
  // The first comma followed by two letters and a word boundary: "Austin, tx" gives "TX", and no
  // match gives "".
  static const py::re::Pattern p = py::re::compile(",\\s*([A-Za-z]{2})\\b");
  auto m = p.search(loc);
  return m ? py::upper(m->group(1)) : std::string();
}

Json add_leads(const sdk::ModuleContext& ctx, const Json& rows, const Json& agent) {
  if (!rows.is_array()) sdk::raise_argument_type("rows", "list", rows);
  if (!agent.is_null() && !agent.is_string()) sdk::raise_argument_type("agent", "str", agent);
  int64_t added = 0;
  Json skipped = Json::array();
  // The lock is held across the whole read, change and write, so no other writer holding _LOCK can
  // change leads.json in between.
  std::lock_guard<StoreLock> hold(_LOCK());
  Json list = internal::read_kind(ctx, "leads.json", true);
  std::set<std::string> seen;  // (agent, phone) as JSON text
  // The key is the JSON text of [agent, phone], so a null agent and an empty-text agent count as
  // different owners.
  auto pair_key = [](const Json& a, const Json& p) { return Json::array({a, p}).dump(); };
  for (const Json& l : list) {
    if (l.is_object()) seen.insert(pair_key(l.value("agent", Json(nullptr)), l.value("phone", Json(nullptr))));
  }
  for (const Json& raw : rows) {
    const Json r = normalised(raw);
    const std::optional<std::string> phone = e164(phone_text(first_of(r, {"phone", "phone number", "tel"})));
    if (!phone) {
      const Json name = r.value("name", Json(nullptr));
      skipped.push_back(sdk::py_truth(name) ? Json(py::str(name)) : Json("?"));
      continue;
    }
    const std::string key = pair_key(agent, *phone);
    // A duplicate, whether already stored or earlier in the same batch, is dropped silently and
    // not listed in skipped.
    if (seen.contains(key)) continue;
    // The state column wins and is cut to two upper-case characters, "ca" giving "CA". Next comes
    // ", XX" in the city or location, then the place of the number.
    std::string state = py::cut(py::upper(cell_text(sdk::py_truth(r.value("state", Json(nullptr))) ? r["state"] : Json(""))), 2);
    if (state.empty()) {
      const Json where = first_of(r, {"city", "location"});
      state = _state_of(where.is_null() ? "" : cell_text(where));
    }
    if (state.empty()) state = place_of(*phone).first;
    Json lead = Json::object();
    lead.get_ref<Json::object_t&>().reserve(6 + LEAD_FIELDS().size());  // one allocation per lead
    lead["id"] = internal::new_id();
    lead["agent"] = agent;
    lead["phone"] = *phone;
    lead["state"] = state;
    lead["added"] = now(ctx);
    lead["status"] = "new";
    for (const std::string& f : LEAD_FIELDS()) {
      if (f == "phone" || f == "state" || f == "agent") continue;
      auto it = r.find(f);
      // Null and empty-text cells are not copied. Other falsy values such as 0 or false are kept.
      if (it == r.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty())) continue;
      lead[f] = *it;
    }
    auto consent = r.find("consent");
    const std::string said = py::lower(consent == r.end() ? std::string() : cell_text(*consent));
    // A bool true reads as "True", and the number 1 as "1", so both give consent. Any other text
    // such as "no" or "" gives false.
    lead["consent"] = said == "1" || said == "true" || said == "yes" || said == "y";
    list.push_back(std::move(lead));
    seen.insert(key);
    ++added;
  }
  // The file is written even when no row was added.
  _write(ctx, "leads.json", list);
  return Json{{"added", added}, {"skipped", std::move(skipped)}};
}

Json get_lead(const sdk::ModuleContext& ctx, const std::string& lid) {
  for (Json& l : internal::read_kind(ctx, "leads.json", true)) {
    // The first matching record, or null when none matches.
    if (same_id(l, lid)) return std::move(l);
  }
  return nullptr;
}

void _put_lead(const sdk::ModuleContext& ctx, const Json& lead) {
  if (!lead.is_object()) sdk::raise_argument_type("lead", "dict", lead);
  const Json id = lead.value("id", Json(nullptr));
  // Every record with this id is replaced under the lock. When none matches, nothing is added, but
  // the list is still written back.
  std::lock_guard<StoreLock> hold(_LOCK());
  Json list = internal::read_kind(ctx, "leads.json", true);
  for (Json& l : list) {
    if (same_id(l, id)) l = lead;
  }
  _write(ctx, "leads.json", list);
}

void stop_contact(const sdk::ModuleContext& ctx, const std::string& lid, const std::string& why) {
  // An unknown id changes nothing. The time text stored in do_not_contact is what check reads as
  // truthy.
  Json lead = get_lead(ctx, lid);
  if (lead.is_null()) return;
  lead["do_not_contact"] = now(ctx);
  lead["status"] = "do_not_contact";
  lead["dnc_reason"] = why;
  _put_lead(ctx, lead);
}

}  // namespace core::assistant::phone_outreach
