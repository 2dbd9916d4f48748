// Call results, polled from the voice service: the final status, length, cost, summary, what was found out, the
// checks' verdicts and the transcript of each finished call; the do-not-contact mark, the follow-up that waits for
// the user, the stop of an agent's cold calls after a call without the disclosure, and the lead's status.
#include <algorithm>

#include "core/assistant/phone_outreach/calls.h"
#include "core/assistant/phone_outreach/internal.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "lib/py/url.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::phone_outreach {

namespace {

// The compiled pattern is a function-local static, so it is built once on first use and shared by
// every later call.
const py::re::Pattern& emotion_tag() {
  static const py::re::Pattern p = py::re::compile(EMOTION_TAG());
  return p;
}

// A member that must be a mapping when filled; absent, null or empty gives an empty mapping.
Json mapping(const Json& v, const char* key) {
  // Any falsy member (absent, null, "", 0, false, an empty list or mapping) yields an empty
  // mapping, so later lookups on it find nothing. A filled member that is not a mapping raises
  // TypeError naming the key.
  const Json m = internal::member(v, key);
  if (!sdk::py_truth(m)) return Json::object();
  if (!m.is_object()) throw py::TypeError(std::string("the conversation's ") + key + " is not a dict");
  return m;
}

// The text form of a collected value: the text itself, or what Python's str() writes.
std::string value_text(const Json& v) { return v.is_string() ? v.get<std::string>() : py::str(v); }

// Both `update_call` lambdas in `sync_results` check this first, so a row that already reached
// "done" or "failed" is never written again.
bool is_final(const Json& row) {
  const Json s = internal::member(row, "status");
  return s == Json("done") || s == Json("failed");
}

// Only boolean true, a number equal to 1 (1 or 1.0), or the exact text "true" count; "yes", "True"
// or 2 give false.
bool asked_not_to_be_contacted(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() == 1.0;
  return v == Json("true");
}

}  // namespace

// Matches one or two lowercase words in square brackets plus any whitespace after them, e.g.
// "[laughs] " or "[speaks softly]". The transcript loop deletes these from each spoken message.
const std::string& EMOTION_TAG() {
  static const std::string p = "\\[(?:[a-z]+(?: [a-z]+)?)\\]\\s*";
  return p;
}

Json _value(const Json& dc, const std::string& k) {
  if (!dc.is_object()) sdk::raise_argument_type("dc", "dict", dc);
  auto it = dc.find(k);
  if (it == dc.end()) return nullptr;
  if (it->is_object()) return internal::member(*it, "value");
  return *it;
}

std::string spoken_email(const std::string& s) {
  std::string t = py::lower(py::strip(s));
  t = py::replace(t, " at ", "@");
  t = py::replace(t, " dot ", ".");
  t = py::replace(t, " ", "");
  const size_t at = t.find('@');
  std::string local = at == std::string::npos ? t : t.substr(0, at);
  const std::string domain = at == std::string::npos ? std::string() : t.substr(at + 1);
  // Hyphens are removed only when the whole local part is single letters or digits joined by
  // hyphens. "j-o-h-n" becomes "john", but "mary-ann" stays, because "m" is not followed by "-".
  static const py::re::Pattern spelled = py::re::compile("(?:[a-z0-9]-)+[a-z0-9]+");
  if (spelled.fullmatch(local)) local = py::replace(local, "-", "");
  return domain.empty() ? local : local + "@" + domain;
}

// Only calls that have a conversation id and are "started" or "in_progress" are polled. A limit of
// 0 polls all of them.
Json sync_results(const sdk::ModuleContext& ctx, int64_t limit) {
  if (limit < 0) throw py::ValueError("limit must be 0 (every call) or more");
  std::vector<Json> taken;
  for (Json& r : dials(ctx, std::nullopt)) {
    if (!r.is_object() || !sdk::py_truth(internal::member(r, "conversation_id"))) continue;
    const Json s = internal::member(r, "status");
    if (s == Json("started") || s == Json("in_progress")) taken.push_back(std::move(r));
  }
  // The calls kept are the last `limit` in the order `dials` returns. For example, 10 taken with a
  // limit of 3 leaves the final 3.
  if (limit > 0 && taken.size() > static_cast<size_t>(limit)) {
    taken.erase(taken.begin(), taken.end() - limit);
  }

  int64_t updated = 0;
  for (const Json& rec : taken) {
    const std::string id = value_text(internal::member(rec, "id"));
    const Json cid = rec["conversation_id"];
    Json answer;
    // A RuntimeError from the fetch is only logged. The row is left untouched, so the next pass
    // tries it again.
    try {
      answer = _el(ctx, "GET", "/v1/convai/conversations/" + py::quote(value_text(cid), ""), nullptr, 30);
    } catch (const py::RuntimeError& e) {
      logger().warning("sync " + id + ": " + e.what());
      continue;
    }
    // A malformed answer raises and ends the whole pass. Calls already written earlier in this
    // pass stay written.
    if (!answer.is_object()) throw py::TypeError("a conversation of the voice service is not a dict");
    const Json status = internal::member(answer, "status");
    // While the service still reports the call as unfinished, the row is moved to "in_progress",
    // unless another pass has finished it meanwhile.
    if (status != Json("done") && status != Json("failed")) {
      internal::update_call(ctx, id, [](Json& r) {
        if (is_final(r)) return false;
        r["status"] = "in_progress";
        return true;
      });
      continue;
    }

    const Json analysis = mapping(answer, "analysis");
    const Json metadata = mapping(answer, "metadata");
    const Json dc = mapping(analysis, "data_collection_results");
    const Json criteria = mapping(analysis, "evaluation_criteria_results");
    Json found = Json::object();
    // Null and empty answers are dropped. Booleans become "yes" or "no", and every other value
    // becomes its text, so `found` holds only strings.
    for (const auto& [k, entry] : dc.items()) {
      const Json v = _value(dc, k);
      if (v.is_null() || v == Json("")) continue;
      found[k] = v.is_boolean() ? (v.get<bool>() ? "yes" : "no") : value_text(v);
    }
    Json checks = Json::object();
    // A verdict is taken from the entry's "result" when the entry is a mapping, otherwise the
    // entry itself is stored.
    for (const auto& [k, entry] : criteria.items()) {
      checks[k] = entry.is_object() ? internal::member(entry, "result") : entry;
    }
    Json transcript = Json::array();
    const Json turns = internal::member(answer, "transcript");
    // Turns with no message or with only whitespace are skipped. Every role other than "agent" is
    // recorded as "them".
    if (sdk::py_truth(turns)) {
      if (!turns.is_array()) throw py::TypeError("the conversation's transcript is not a list");
      for (const Json& turn : turns) {
        if (!turn.is_object()) throw py::TypeError("a turn of the transcript is not a dict");
        const Json message = internal::member(turn, "message");
        if (message.is_null()) continue;
        const std::string said = value_text(message);
        if (py::strip(said).empty()) continue;
        Json row = Json::object();
        row["who"] = internal::member(turn, "role") == Json("agent") ? "agent" : "them";
        row["text"] = py::strip(emotion_tag().sub("", said));
        row["t"] = internal::member(turn, "time_in_call_secs");
        transcript.push_back(std::move(row));
      }
    }
    const Json summary_value = internal::member(analysis, "transcript_summary");
    const std::string summary = sdk::py_truth(summary_value) ? value_text(summary_value) : std::string();

    Json result = Json::object();
    result["status"] = status == Json("done") ? "done" : "failed";
    result["seconds"] = internal::member(metadata, "call_duration_secs");
    result["cost"] = internal::member(metadata, "cost");
    result["summary"] = summary;
    result["found"] = std::move(found);
    result["checks"] = checks;
    result["transcript"] = std::move(transcript);

    const Json step_value = _value(dc, "next_step");
    const std::string step = sdk::py_truth(step_value) ? value_text(step_value) : std::string();
    const Json lead_ref = internal::member(rec, "lead");
    const std::string lead_id = sdk::py_truth(lead_ref) ? value_text(lead_ref) : std::string();
    // A request not to be contacted wins over any follow-up step, so no follow-up is made for that
    // call.
    if (asked_not_to_be_contacted(_value(dc, "do_not_contact")) || step == "do_not_contact") {
      if (!lead_id.empty()) stop_contact(ctx, lead_id, "asked not to be contacted");
    } else if (step == "send_info" || step == "send_proposal" || step == "callback" || step == "demo") {
      const Json heard_value = _value(dc, "email_for_followup");
      const std::string heard = sdk::py_truth(heard_value) ? value_text(heard_value) : std::string();
      std::string on_file;
      if (!lead_id.empty()) {
        const Json lead = get_lead(ctx, lead_id);
        const Json email = internal::member(lead, "email");
        if (sdk::py_truth(email)) on_file = py::lower(value_text(email));
      }
      const std::string written = spoken_email(heard);
      Json follow_up = Json::object();
      follow_up["step"] = step;
      follow_up["email"] = written;
      follow_up["state"] = "waiting";
      // Both sides are lowercase: `spoken_email` lowers its input and `on_file` is lowered above.
      // The check note is added only when an address was heard and it differs from the one on
      // file, including when nothing is on file.
      if (!written.empty() && written != on_file) {
        std::string check = "Heard on the phone as \"" + heard +
                            "\". Speech recognition mixes up letters like B and D: check it before sending.";
        if (!on_file.empty()) check += " On file: " + on_file + ".";
        follow_up["check_email"] = check;
      }
      result["follow_up"] = std::move(follow_up);
    }

    // A failed disclosure check stops the agent's cold calls by stamping the time on
    // `cold_stopped`.
    if (internal::member(checks, "disclosure") == Json("failure")) {
      const Json aid = internal::member(rec, "agent");
      if (aid.is_string()) {
        const std::string stopped = now(ctx);
        internal::update_agent(ctx, aid.get<std::string>(), [&](Json& a) { a["cold_stopped"] = stopped; });
      }
    }

    // A lead marked do-not-contact keeps its status. Any other lead gets the interest level, or
    // "talked" when none was collected, plus a summary cut to 600.
    if (!lead_id.empty()) {
      const Json interest = _value(dc, "interest_level");
      internal::update_lead(ctx, lead_id, [&](Json& l) {
        if (sdk::py_truth(internal::member(l, "do_not_contact"))) return false;
        l["status"] = sdk::py_truth(interest) ? interest : Json("talked");
        l["last_summary"] = py::cut(summary, 600);
        return true;
      });
    }

    // The result's fields go onto the row as it stands now; a row that another pass finished meanwhile is kept,
    // with the follow-up the user may already have answered.
    bool wrote = false;
    internal::update_call(ctx, id, [&](Json& r) {
      if (is_final(r)) return false;
      for (const auto& [k, v] : result.items()) r[k] = v;
      wrote = true;
      return true;
    });
    if (wrote) ++updated;
  }
  return Json{{"updated", updated}};
}

}  // namespace core::assistant::phone_outreach
