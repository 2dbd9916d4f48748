// The calling window in a person's time zone, the dial log, the dialable-number test and the gates every call passes.
// Nothing here takes a lock: the store files are replaced whole, so a reader sees the old or the new file.
#include <algorithm>
#include <cmath>

#include "core/assistant/phone_outreach/internal.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "lib/py/errors.h"
#include "lib/py/num.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "lib/tz.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::phone_outreach {

namespace {

// Exact, case-sensitive membership by a linear scan of the list.
bool listed(const std::vector<std::string>& set, std::string_view v) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

// The member as text ("" when absent or null); TypeError for another kind.
std::string text_at(const Json& record, const char* key) { return internal::text_member(record, key); }

// int() of a stored cap: a whole number, a float cut toward zero, or a text of digits.
int64_t as_int(const Json& v, const char* name) {
  // Booleans count as 1 and 0, as Python's int(True) and int(False) give.
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_unsigned()) return INT64_MAX;
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) throw py::ValueError(std::string("the setting ") + name + " is not a whole number");
    // The clamp keeps the value within the int64_t range before the cast, and trunc cuts toward
    // zero: 2.9 gives 2, -2.9 gives -2.
    return static_cast<int64_t>(std::trunc(std::clamp(d, -9e18, 9e18)));
  }
  // A text goes through py::int_, so a cap saved as "20" reads as 20.
  if (v.is_string()) return py::int_(v.get<std::string>());
  throw py::TypeError(std::string("the setting ") + name + " is a " + sdk::py_type_name(v) + ", not an int");
}

// A stored time of the dial log or a lead: an ISO 8601 text.
py::DateTime stored_time(const Json& v, const char* what) {
  // Only a text is accepted; py::fromisoformat parses it.
  if (!v.is_string()) throw py::TypeError(std::string(what) + " is a " + sdk::py_type_name(v) + ", not a str");
  return py::fromisoformat(v.get<std::string>());
}

// A window hour of a state rule: its number, else the default.
double hour_of(const Json& rule, const char* key, double fallback) {
  // A null or absent member falls back: a rule holding only "start": 8 gives a window from 8 to
  // the caller's default end.
  const Json v = internal::member(rule, key);
  if (v.is_null()) return fallback;
  // True and false are refused, as is any other non-number.
  if (!v.is_number() || v.is_boolean()) throw py::TypeError(std::string("the rule's ") + key + " is not a number");
  return v.get<double>();
}

std::string utc_day(const py::DateTime& at) {
  // The timestamp is floored to whole seconds, turned into UTC, and the first ten characters of
  // its ISO text are kept as the day. This day is compared with the first ten characters of each
  // log row's "at" text.
  const py::DateTime utc = py::fromtimestamp(std::floor(at.timestamp()), true);
  return utc.isoformat().substr(0, 10);
}

}  // namespace

// Area codes inside the +1 plan that callable_number refuses with the US-and-Canada sentence.
const std::vector<std::string>& _NANP_NOT_US_CA() {
  static const std::vector<std::string> codes = {"242", "246", "264", "268", "284", "340", "345", "441", "473",
                                                 "649", "658", "664", "670", "671", "684", "721", "758", "767",
                                                 "784", "787", "809", "829", "849", "868", "869", "876", "939"};
  return codes;
}

// Codes refused as premium whether they stand as the area code or as the exchange.
const std::vector<std::string>& _PREMIUM() {
  static const std::vector<std::string> codes = {"900", "976"};
  return codes;
}

// The only routes check accepts; any other route is refused before any lead test.
const std::vector<std::string>& ROUTES() {
  static const std::vector<std::string> r = {"test", "requested", "cold", "callback"};
  return r;
}

// The line types that may get cold calls, matched exactly against the lead's line_type.
const std::vector<std::string>& CALLABLE_LINES() {
  static const std::vector<std::string> r = {"landline", "fixedVoip"};
  return r;
}

py::DateTime moment(const sdk::ModuleContext& ctx, const Json& at) {
  // A falsy moment means now. A non-text moment raises an argument-type error, and a text without
  // an offset is refused, so every returned moment is offset-aware.
  if (!sdk::py_truth(at)) return py::fromisoformat(now(ctx));
  if (!at.is_string()) sdk::raise_argument_type("at", "datetime", at);
  py::DateTime t = py::fromisoformat(at.get<std::string>());
  if (!t.utcoffset) throw py::ValueError("the moment " + py::repr_str(at.get<std::string>()) + " has no UTC offset");
  return t;
}

std::pair<std::string, double> _local(const std::string& tz, const py::DateTime& at) {
  if (!at.utcoffset) throw py::ValueError("the moment has no UTC offset");
  // The floored timestamp is handed to the zone library. The hour is returned with minutes as a
  // fraction: 14:45 gives 14.75.
  const qov::tz::Local l = qov::tz::local(tz, static_cast<int64_t>(std::floor(at.timestamp())));
  return {py::weekday_abbr(l.weekday), l.hour + l.minute / 60.0};
}

bool in_window(const std::optional<std::string>& tz, double start, double end, const py::DateTime& at,
               bool weekends) {
  auto inside = [&](const std::string& zone) {
    const auto [day, hour] = _local(zone, at);
    if (!weekends && (day == "Sat" || day == "Sun")) return false;
    // The window is half-open: for 9 to 19, 18.99 passes and 19.0 does not.
    return start <= hour && hour < end;
  };
  if (tz && !tz->empty()) return inside(*tz);
  // With no zone, the moment must fall inside the window on both coasts at once, weekend rule
  // included. With the usual three-hour gap, 9 to 19 then passes only from 12:00 to 19:00 New York
  // time.
  return inside("America/Los_Angeles") && inside("America/New_York");
}

Json dials(const sdk::ModuleContext& ctx, const std::optional<std::string>& lead_id) {
  // The whole dial log is read as a list. A missing or empty lead id returns it unfiltered.
  Json rows = internal::read_kind(ctx, "calls.json", true);
  if (!lead_id || lead_id->empty()) return rows;
  Json out = Json::array();
  for (Json& r : rows) {
    // Only object rows whose "lead" equals the id as a JSON text are kept.
    if (r.is_object() && internal::member(r, "lead") == Json(*lead_id)) out.push_back(std::move(r));
  }
  return out;
}

std::optional<std::string> callable_number(const Json& n) {
  // Only the digits of the e164 form are kept. A number e164 cannot read leaves no digits and gets
  // the "not a phone number" sentence.
  const std::string d = [&] {
    std::string digits;
    for (const char c : e164(n).value_or("")) {
      if (c >= '0' && c <= '9') digits += c;
    }
    return digits;
  }();
  if (d.empty()) return "That is not a phone number.";
  // Eleven digits starting with 1 are required. The area code is digits two to four and the
  // exchange is digits five to seven.
  if (d.size() != 11 || d[0] != '1') return "Qov calls numbers in the US and Canada only.";
  const std::string area = d.substr(1, 3);
  const std::string exchange = d.substr(4, 3);
  // This test comes before the premium test, so a listed area code always gets the region
  // sentence.
  if (listed(_NANP_NOT_US_CA(), area)) return "Qov calls numbers in the US and Canada only.";
  if (listed(_PREMIUM(), area) || listed(_PREMIUM(), exchange) || area[0] == '0' || area[0] == '1' ||
      exchange[0] == '0' || exchange[0] == '1') {
    return "That number cannot be called (premium or not a real number).";
  }
  return std::nullopt;
}

std::optional<std::string> check(const sdk::ModuleContext& ctx, const Json& agent, const Json& lead,
                                 const std::string& route, const std::optional<std::string>& to,
                                 const py::DateTime& at) {
  // The result is the first refusal sentence that applies, or nullopt when the call may go ahead.
  // The order of the gates below therefore decides which sentence is shown.
  if (!agent.is_object()) sdk::raise_argument_type("agent", "dict", agent);
  if (!lead.is_null() && !lead.is_object()) sdk::raise_argument_type("lead", "dict", lead);
  const Json s = settings(ctx);

  if (!listed(ROUTES(), route)) return "Unknown kind of call.";
  if (route == "test") {
    // A test call skips every lead gate, window and cap. The e164 form of the number must appear
    // exactly in the saved test_numbers.
    const std::optional<std::string> n = e164(to ? Json(*to) : Json(nullptr));
    const Json saved = internal::member(s, "test_numbers");
    const bool mine = n && saved.is_array() && std::find(saved.begin(), saved.end(), Json(*n)) != saved.end();
    if (!mine) return "A test call only rings a number saved as your own test number.";
    return std::nullopt;
  }
  if (lead.is_null()) return "No such person on the list.";
  // Any truthy value blocks the call. stop_contact stores a time text here.
  if (sdk::py_truth(internal::member(lead, "do_not_contact"))) return "This person asked not to be contacted.";
  if (auto why = callable_number(internal::member(lead, "phone"))) return why;

  // A lead without an id raises the KeyError that Python's lead["id"] would raise.
  if (!lead.contains("id")) throw py::KeyError("'id'");
  const Json id = lead["id"];
  // The log is read once. The pointers collected in mine stay valid because the log is not changed
  // afterwards.
  const Json log = dials(ctx, std::nullopt);
  std::vector<const Json*> mine;
  for (const Json& r : log) {
    if (r.is_object() && internal::member(r, "lead") == id) mine.push_back(&r);
  }
  const std::string today = utc_day(at);
  // Counts rows of every lead whose "at" text starts with today's UTC day and whose route is one
  // of those given. Rows without a text "at" are not counted.
  auto count_today = [&](std::initializer_list<const char*> routes) {
    int64_t n = 0;
    for (const Json& r : log) {
      if (!r.is_object()) continue;
      const Json when = internal::member(r, "at");
      if (!when.is_string() || py::cut(when.get<std::string>(), 10) != today) continue;
      const Json kind = internal::member(r, "route");
      for (const char* k : routes) {
        if (kind == Json(k)) ++n;
      }
    }
    return n;
  };
  // An empty or absent zone makes in_window apply the two-coast rule.
  const std::optional<std::string> zone = tz_of(lead);

  if (route == "requested" || route == "cold") {
    for (const Json* r : mine) {
      if (!r->contains("at")) throw py::KeyError("'at'");
      // Any earlier dial of this lead, of any route, less than 20 hours (72,000 seconds) before
      // the moment refuses a requested or cold call. A dial row without "at" raises KeyError.
      if (at - stored_time((*r)["at"], "a dial's at") < 20 * 3600) return "Called less than 20 hours ago.";
    }
  }
  if (route == "requested" || route == "callback") {
    const Json cap = internal::member(s, "requested_daily_cap");
    // Requested calls and callbacks share one cap, 20 when the setting is null. For example, 12
    // requested and 8 callbacks today make 20 and refuse a 21st.
    if (count_today({"requested", "callback"}) >= (cap.is_null() ? 20 : as_int(cap, "requested_daily_cap"))) {
      return "Today's limit of calls people asked for is reached.";
    }
  }
  if (route == "callback") {
    const std::string due = text_at(lead, "callback_at");
    // A callback needs a due time at or before the moment. It then only needs the 8-to-21 window,
    // weekends included; no consent or 20-hour gate applies.
    if (due.empty() || at < stored_time(due, "callback_at")) return "Not time for the callback yet.";
    if (!in_window(zone, 8, 21, at, true)) return "Outside 8 to 21 their time.";
    return std::nullopt;
  }
  if (route == "requested") {
    // Consent must be truthy. The window runs 9 to 19 on weekdays only.
    if (!sdk::py_truth(internal::member(lead, "consent"))) return "This person has not asked to be called.";
    if (!in_window(zone, 9, 19, at, false)) return "Outside calling hours (weekdays 9 to 19 their time).";
    return std::nullopt;
  }
  // cold
  if (!sdk::py_truth(internal::member(s, "cold_enabled"))) return "Cold calls are switched off.";
  if (sdk::py_truth(internal::member(agent, "cold_stopped"))) {
    return "Cold calls for this agent stopped after a call without the AI and recording sentence. Check it, then "
           "start them again.";
  }
  const std::string state = text_at(lead, "state");
  const Json all_rules = rules(ctx);
  // An empty state looks up no rule and is refused as "an unknown state".
  const Json rule = state.empty() ? Json(nullptr) : internal::member(all_rules, state.c_str());
  if (!rule.is_object() || !sdk::py_truth(internal::member(rule, "cold"))) {
    return "Cold calls are closed in " + (state.empty() ? std::string("an unknown state") : state) + ".";
  }
  // Two earlier dials of this lead, of any route, end cold calling for it.
  if (mine.size() >= 2) return "Already tried twice.";
  // The state rule's hours apply, 9 to 17 by default.
  if (!in_window(zone, hour_of(rule, "start", 9), hour_of(rule, "end", 17), at, false)) {
    return "Outside this state's calling hours.";
  }
  // daily_cap has no default. When it is absent, member gives null, and as_int refuses null with a
  // TypeError.
  if (count_today({"cold"}) >= as_int(internal::member(s, "daily_cap"), "daily_cap")) return "Today's limit of cold calls is reached.";
  const std::string line = text_at(lead, "line_type");
  if (!listed(CALLABLE_LINES(), line)) {
    // An empty line type is shown as "not checked yet".
    return "Only landlines and office lines get cold calls (this one is " + (line.empty() ? "not checked yet" : line) +
           ").";
  }
  return std::nullopt;
}

}  // namespace core::assistant::phone_outreach
