// The user's answer on a follow-up: no closes it; yes drafts the e-mail or turns the person's words into a callback
// time; the callback time can be moved or cancelled later; and the drafted e-mail goes out when the user presses
// Send. The model and the send come first, outside the lock; the lead's fields are then set on the lead as it
// stands (re-read under `_LOCK`), and the follow-up on the call row as it stands.
#include "core/assistant/phone_outreach/calls.h"
#include "core/assistant/phone_outreach/followups.h"
#include "core/assistant/phone_outreach/internal.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::phone_outreach {

namespace {

constexpr const char* kNoTime = "Qov could not tell when. Pick the time.";

// The follow-up of a row `_call` gave (a record).
Json& follow_up_of(Json& row) {
  Json& fu = row["follow_up"];
  if (!fu.is_object()) throw py::TypeError("the follow-up of call " + py::str(row.value("id", Json(""))) + " is not a dict");
  return fu;
}

std::string text_in(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// The row's lead id, or "" for a call without a lead.
std::string lead_id(const Json& row) { return text_in(internal::member(row, "lead")); }

// The lead the row names, or null.
Json lead_of(const sdk::ModuleContext& ctx, const Json& row) {
  const std::string lid = lead_id(row);
  return lid.empty() ? Json(nullptr) : get_lead(ctx, lid);
}

// Stores the follow-up on the call row as it stands now (other fields of the row, written meanwhile by the results
// pass, stay); the row as stored.
Json store_follow_up(const sdk::ModuleContext& ctx, const Json& row) {
  const Json fu = row["follow_up"];
  Json stored = internal::update_call(ctx, text_in(internal::member(row, "id")), [&](Json& r) {
    r["follow_up"] = fu;
    return true;
  });
  if (stored.is_null()) throw py::KeyError(py::repr_str(text_in(internal::member(row, "id"))));
  return stored;
}

// Sets fields on the lead as it stands now; nothing when it is gone.
void change_lead(const sdk::ModuleContext& ctx, const std::string& lid, const std::function<bool(Json&)>& change) {
  if (!lid.empty()) (void)internal::update_lead(ctx, lid, change);
}

}  // namespace

Json decide(const sdk::ModuleContext& ctx, const std::string& call_id, const Json& approve, const Json& email) {
  if (!email.is_null() && !email.is_string()) sdk::raise_argument_type("email", "str", email);
  Json row = _call(ctx, call_id);
  Json& fu = follow_up_of(row);
  fu["decided"] = now(ctx);
  const std::string lid = lead_id(row);
  if (!sdk::py_truth(approve)) {
    fu["state"] = "declined";
    // Declined means nobody rings: the lead's callback time goes when it is this follow-up's.
    const std::string at = text_in(internal::member(fu, "at"));
    if (!at.empty()) {
      change_lead(ctx, lid, [&](Json& l) {
        if (internal::member(l, "callback_at") != Json(at)) return false;
        l.erase("callback_at");
        return true;
      });
    }
    return store_follow_up(ctx, row);
  }
  Json a = get_agent(ctx, text_in(internal::member(row, "agent")));
  if (!a.is_object()) a = Json::object();
  const Json lead = lead_of(ctx, row);
  if (email.is_string() && !email.get<std::string>().empty()) fu["email"] = py::lower(py::strip(email.get<std::string>()));
  const std::string step = text_in(internal::member(fu, "step"));
  if (step == "send_info" || step == "send_proposal") {
    if (text_in(internal::member(fu, "email")).empty()) {
      const std::string on_file = lead.is_object() ? text_in(internal::member(lead, "email")) : std::string();
      fu["email"] = on_file;
    }
    const Json draft = write_email(a, row, lead);
    fu["subject"] = draft["subject"];
    fu["body"] = draft["body"];
    fu["state"] = "draft";
  } else {
    const auto at = callback_at(ctx, row, lead);
    if (!at) {
      fu["state"] = "need_time";
      fu["note"] = kNoTime;
    } else {
      const bool person = internal::member(a, "callback_by") == Json("person");
      const std::string when = at->isoformat();
      fu["state"] = person ? "reminder" : "scheduled";
      fu["at"] = when;
      if (lead.is_object()) {
        const std::string words =
            "Asked on the call of " + py::slice(text_in(internal::member(row, "at")), 0, 10) + " to be called back then.";
        // A person of the business calls back at a reminder: the AI is not set to ring in their place.
        change_lead(ctx, lid, [&](Json& l) {
          if (!person) l["callback_at"] = when;
          l["consent"] = true;
          l["consent_text"] = words;
          return true;
        });
      }
    }
  }
  return store_follow_up(ctx, row);
}

Json set_callback(const sdk::ModuleContext& ctx, const std::string& call_id, const Json& at_iso) {
  if (!at_iso.is_null() && !at_iso.is_string()) sdk::raise_argument_type("at_iso", "str", at_iso);
  Json row = _call(ctx, call_id);
  Json& fu = follow_up_of(row);
  std::optional<std::string> when;
  if (at_iso.is_string()) {
    const std::string text = at_iso.get<std::string>();
    if (text == "now") {
      when = now(ctx);
    } else {
      const py::DateTime t = py::fromisoformat(text);
      // The scheduled pass compares callback times with the UTC clock: a time must say its offset.
      if (!t.utcoffset) throw py::ValueError("The time " + py::repr_str(text) + " has no UTC offset.");
      when = t.isoformat();
    }
  }
  const Json lead = lead_of(ctx, row);
  if (!when) {
    fu["state"] = "declined";
  } else {
    fu["state"] = "scheduled";
    fu["at"] = *when;
  }
  if (lead.is_object()) {
    change_lead(ctx, lead_id(row), [&](Json& l) {
      if (!when) return l.erase("callback_at") > 0;
      l["callback_at"] = *when;
      l["consent"] = true;
      return true;
    });
  }
  return store_follow_up(ctx, row);
}

Json send_followup(const sdk::ModuleContext& ctx, const std::string& call_id, const Json& subject, const Json& body,
                   const Json& to) {
  for (const auto& [name, v] : {std::pair{"subject", &subject}, std::pair{"body", &body}, std::pair{"to", &to}}) {
    if (!v->is_null() && !v->is_string()) sdk::raise_argument_type(name, "str", *v);
  }
  Json row = _call(ctx, call_id);
  Json& fu = follow_up_of(row);
  Json a = get_agent(ctx, text_in(internal::member(row, "agent")));
  if (!a.is_object()) a = Json::object();
  fu["subject"] = !text_in(subject).empty() ? text_in(subject) : text_in(internal::member(fu, "subject"));
  fu["body"] = !text_in(body).empty() ? text_in(body) : text_in(internal::member(fu, "body"));
  const std::string typed = py::lower(py::strip(text_in(to)));
  if (sdk::py_truth(internal::member(fu, "check_email")) && typed.empty()) {
    throw py::ValueError("The address was heard on the phone. Check it and write it in To before sending.");
  }
  const std::string address = py::lower(py::strip(!typed.empty() ? typed : text_in(internal::member(fu, "email"))));
  if (!py::re::fullmatch(R"([^@\s]+@[^@\s]+\.[a-z]{2,})", address)) throw py::ValueError("Write the address it goes to.");
  fu["email"] = address;
  try {
    const std::string id = send_email(ctx, address, text_in(fu["subject"]), text_in(fu["body"]), a);
    fu["message_id"] = id;
    fu["state"] = "sent";
    fu["sent"] = now(ctx);
    fu["error"] = nullptr;
  } catch (const py::RuntimeError& e) {
    fu["error"] = e.what();
  }
  return store_follow_up(ctx, row);
}

}  // namespace core::assistant::phone_outreach
