// The scheduled pass: for one agent, the callbacks that came due and the people who asked to be called, inside the
// gates (a refusal is silent; the person stays for a later pass); and the whole pass over every agent, with the
// results fetched after.
#include <algorithm>
#include <set>

#include "core/assistant/phone_outreach/callme.h"
#include "core/assistant/phone_outreach/calls.h"
#include "core/assistant/phone_outreach/internal.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/time.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::phone_outreach {

namespace {

// A stored time of a lead or a dial row.
py::DateTime dial_time(const Json& v, const char* what) {
  if (!v.is_string()) throw py::TypeError(std::string(what) + " is a " + sdk::py_type_name(v) + ", not a str");
  py::DateTime t = py::fromisoformat(v.get<std::string>());
  if (!t.utcoffset) throw py::ValueError(std::string(what) + " has no UTC offset");
  return t;
}

// Whether the lead's latest request was already dialled: a dial row of the lead at or after its requested_at (any
// row when it has none). A person who asked again after an earlier call is rung again.
bool dialled_since_request(const Json& lead, const Json& log) {
  const Json id = internal::member(lead, "id");
  const Json requested = internal::member(lead, "requested_at");
  std::optional<py::DateTime> since;
  if (sdk::py_truth(requested)) since = dial_time(requested, "requested_at");
  for (const Json& r : log) {
    if (!r.is_object() || internal::member(r, "lead") != id) continue;
    if (!since) return true;
    if (!(dial_time(internal::member(r, "at"), "a dial's at") < *since)) return true;
  }
  return false;
}

}  // namespace

Json dispatch(const sdk::ModuleContext& ctx, const Json& agent) {
  if (!agent.is_object()) sdk::raise_argument_type("agent", "dict", agent);
  const Json s = settings(ctx);
  std::set<std::string> tests;
  if (const Json n = internal::member(s, "test_numbers"); n.is_array()) {
    for (const Json& t : n) {
      if (t.is_string()) tests.insert(t.get<std::string>());
    }
  }
  const Json aid = internal::member(agent, "id");
  if (!aid.is_string()) throw py::TypeError("the agent's id is not a text");
  const std::string& agent_id = aid.get_ref<const std::string&>();

  // Read once: each lead is taken at most once in a pass, so the rows this pass adds concern no later lead.
  const Json log = dials(ctx, std::nullopt);
  Json placed = Json::array();
  for (const Json& lead : leads(ctx, aid)) {
    if (!lead.is_object()) throw py::TypeError("a stored lead is not a dict");
    if (sdk::py_truth(internal::member(lead, "do_not_contact"))) continue;
    if (!lead.contains("id")) throw py::KeyError("'id'");
    const Json lid = lead["id"];
    // The number is needed only for a lead that may be rung; one without it ends the pass there.
    auto phone = [&]() -> const Json& {
      if (!lead.contains("phone")) throw py::KeyError("'phone'");
      return lead["phone"];
    };
    auto is_test = [&] { return phone().is_string() && tests.contains(phone().get<std::string>()); };
    const py::DateTime now_at = moment(ctx, nullptr);

    const Json due = internal::member(lead, "callback_at");
    if (sdk::py_truth(due) && internal::member(lead, "callback_done") != due) {
      if (now_at < dial_time(due, "callback_at")) continue;
      if (is_test()) {
        placed.push_back(place(ctx, agent_id, lid, "test", phone()));
      } else if (!check(ctx, agent, lead, "callback", std::nullopt, now_at)) {
        placed.push_back(place(ctx, agent_id, lid, "callback", nullptr));
      }
      continue;
    }
    if (internal::member(lead, "status") != Json("requested")) continue;
    if (dialled_since_request(lead, log)) continue;
    if (is_test()) {
      placed.push_back(place(ctx, agent_id, lid, "test", phone()));
    } else if (!check(ctx, agent, lead, "requested", std::nullopt, now_at)) {
      placed.push_back(place(ctx, agent_id, lid, "requested", nullptr));
    }
  }
  return placed;
}

Json tick(const sdk::ModuleContext& ctx) {
  int64_t taken = 0;
  Json placed = Json::array();
  for (const Json& listed : agents(ctx)) {
    if (!listed.is_object()) throw py::TypeError("a stored agent is not a dict");
    if (!sdk::py_truth(internal::member(listed, "el_agent_id"))) continue;
    const Json got = take_requests(ctx, listed);
    const Json n = internal::member(got, "new");
    if (!n.is_number_integer()) throw py::TypeError("the count of new requests is not a whole number");
    taken += n.get<int64_t>();
    const Json id = internal::member(listed, "id");
    Json agent = id.is_string() ? get_agent(ctx, id.get<std::string>()) : Json(nullptr);
    if (agent.is_null()) agent = listed;
    for (Json& p : dispatch(ctx, agent)) placed.push_back(std::move(p));
  }
  std::set<std::string> done_before;
  for (const Json& r : dials(ctx, std::nullopt)) {
    if (internal::member(r, "status") == Json("done")) done_before.insert(internal::member(r, "id").dump());
  }
  sync_results(ctx, 30);
  Json finished = Json::array();
  for (Json& r : dials(ctx, std::nullopt)) {
    if (internal::member(r, "status") == Json("done") && !done_before.contains(internal::member(r, "id").dump())) {
      finished.push_back(std::move(r));
    }
  }
  Json out = Json::object();
  out["taken"] = taken;
  out["placed"] = std::move(placed);
  out["finished"] = std::move(finished);
  return out;
}

}  // namespace core::assistant::phone_outreach
