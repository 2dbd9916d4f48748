// Placing one outbound call: the gates, the dial row logged before the number is dialled, the outbound-call request
// to the voice service, and what a started call changes in the lead.
#include "core/assistant/phone_outreach/calls.h"
#include "core/assistant/phone_outreach/internal.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::phone_outreach {

namespace {

// The member counts as set only when it is truthy in the Python sense, so a missing value, "", 0,
// false or an empty list all read as unset.
bool set_in(const Json& record, const char* key) { return sdk::py_truth(internal::member(record, key)); }

// Appends `row` to the dial log under the lock.
void log_dial(const sdk::ModuleContext& ctx, const Json& row) {
  // Holding the lock across the read, the append and the write keeps two concurrent dials from
  // losing each other's rows.
  std::lock_guard<StoreLock> hold(_LOCK());
  Json rows = internal::read_kind(ctx, "calls.json", true);
  rows.push_back(row);
  _write(ctx, "calls.json", rows);
}

// The text of a value the voice service sent as a message.
std::string message_text(const Json& v) { return v.is_string() ? v.get<std::string>() : py::str(v); }

}  // namespace

// Gates the call, logs a "dialing" row, asks the voice service to dial, then writes the outcome
// onto that row and, if the call started, onto the lead. A refused gate returns {ok: false, why}
// with nothing logged; otherwise the result is {ok, why, call}.
Json place(const sdk::ModuleContext& ctx, const std::string& agent_id, const Json& lead_id, const std::string& route,
           const Json& to) {
  if (!lead_id.is_null() && !lead_id.is_string()) sdk::raise_argument_type("lead_id", "str", lead_id);
  if (!to.is_null() && !to.is_string()) sdk::raise_argument_type("to", "str", to);

  Json agent = get_agent(ctx, agent_id);
  if (agent.is_null()) throw py::KeyError(py::repr_str(agent_id));
  const std::string lid = lead_id.is_string() ? lead_id.get<std::string>() : std::string();
  Json lead = lid.empty() ? Json(nullptr) : get_lead(ctx, lid);

  // For cold calls the line type is looked up once and stored both on the local copy that check
  // reads and on the stored lead. A failed lookup stores "unknown", which is truthy, so the lookup
  // is not repeated.
  if (route == "cold" && lead.is_object() && !set_in(lead, "line_type")) {
    const Json phone = internal::member(lead, "phone");
    Json found = phone.is_string() ? line_type(ctx, phone.get<std::string>()) : Json(nullptr);
    const Json kind = sdk::py_truth(found) ? found : Json("unknown");
    lead["line_type"] = kind;
    internal::update_lead(ctx, lid, [&](Json& l) {
      l["line_type"] = kind;
      return true;
    });
  }

  const std::optional<std::string> to_text = to.is_string() ? std::optional(to.get<std::string>()) : std::nullopt;
  if (auto why = check(ctx, agent, lead, route, to_text, moment(ctx, nullptr))) {
    return Json{{"ok", false}, {"why", *why}};
  }

  // An agent not yet on the voice service is synced first, which gives it el_agent_id. Any failure
  // here propagates before a row is logged.
  if (!set_in(agent, "el_agent_id")) agent = sync_agent(ctx, py::str(agent["id"]));

  // Test calls dial the given number in E.164 form, or null when it does not parse. Every other
  // route dials the lead's stored phone.
  const Json number = route == "test" ? [&] {
    auto n = e164(to);
    return n ? Json(*n) : Json(nullptr);
  }() : internal::member(lead, "phone");

  Json mark = nullptr;
  // The pending callback time is kept only for callback and test routes, so that a started call
  // can mark that callback done.
  if (lead.is_object() && set_in(lead, "callback_at") && (route == "callback" || route == "test")) {
    mark = lead["callback_at"];
  }

  Json row = Json::object();
  row["id"] = internal::new_id();
  row["agent"] = agent["id"];
  row["lead"] = lead.is_object() ? internal::member(lead, "id") : Json(nullptr);
  row["route"] = route;
  row["to"] = number;
  row["at"] = now(ctx);
  row["status"] = "dialing";
  // The row is written before dialling, so a call that hangs or throws still leaves a "dialing"
  // row behind.
  log_dial(ctx, row);

  std::optional<std::string> error;
  try {
    Json body = Json::object();
    body["agent_id"] = agent["el_agent_id"];
    const Json from = internal::member(agent, "number");
    body["agent_phone_number_id"] = phone_number_id(ctx, sdk::py_truth(from) ? from : Json(nullptr), "Qov sales");
    body["to_number"] = number;
    body["conversation_initiation_client_data"] = Json{{"dynamic_variables", call_vars(ctx, agent, lead, route)}};
    body["call_recording_enabled"] = true;
    // The request times out after 30. RuntimeError and OSError, including a time-out, become the
    // row's error. The TypeError below propagates instead, leaving the row at "dialing".
    const Json answer = _el(ctx, "POST", "/v1/convai/twilio/outbound-call", body, 30);
    if (!answer.is_object()) {
      throw py::TypeError("the voice service's answer to a call is a " + sdk::py_type_name(answer) + ", not a dict");
    }
    // Only an explicit success of false counts as a refusal; an answer with no success member is
    // taken as started. For example, {success: false, message: ""} records "the call did not
    // start".
    if (internal::member(answer, "success") == Json(false)) {
      const Json message = internal::member(answer, "message");
      error = sdk::py_truth(message) ? message_text(message) : "the call did not start";
    } else {
      row["status"] = "started";
      row["conversation_id"] = internal::member(answer, "conversation_id");
      row["call_sid"] = internal::member(answer, "callSid");
    }
  } catch (const py::RuntimeError& e) {
    error = e.what();
  } catch (const py::OSError& e) {
    error = e.what();
  }
  if (error) {
    row["status"] = "failed";
    row["error"] = py::cut(*error, 300);
  }

  // Only this call's own fields go onto the row as it stands now.
  const Json saved = internal::update_call(ctx, row["id"].get<std::string>(), [&](Json& r) {
    for (const char* k : {"status", "conversation_id", "call_sid", "error"}) {
      if (row.contains(k)) r[k] = row[k];
    }
    return true;
  });
  if (!saved.is_null()) row = saved;

  const bool started = row["status"] == "started";
  // The lead is touched only when the call actually started and the lead has a text id.
  if (lead.is_object() && started && lead.contains("id") && lead["id"].is_string()) {
    internal::update_lead(ctx, lead["id"].get<std::string>(), [&](Json& l) {
      // A do-not-contact mark made while the call was being placed keeps its status.
      if (!set_in(l, "do_not_contact")) l["status"] = "called";
      l["last_call"] = row["at"];
      if (!mark.is_null()) l["callback_done"] = mark;
      return true;
    });
  }
  Json out = Json::object();
  out["ok"] = started;
  // "why" is the cut error text, or null when the call started.
  out["why"] = row.contains("error") ? row["error"] : Json(nullptr);
  out["call"] = row;
  return out;
}

}  // namespace core::assistant::phone_outreach
