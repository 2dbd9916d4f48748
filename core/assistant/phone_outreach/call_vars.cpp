// The dynamic variables of one call: who is called, what the agent may state, how it opens, why it calls, and the
// introduction a state's rule asks for on cold calls. Every value is a text; the keys are those of SAFE_VARS.
#include "core/assistant/phone_outreach/calls.h"
#include "core/assistant/phone_outreach/internal.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::phone_outreach {

namespace {

// The member as text when it is non-empty: absent, null and "" give "", any other value its text.
std::string filled(const Json& record, const char* key) {
  // A non-dict record, such as a null lead, gives "" for every key, so all lead lookups below work
  // without a lead.
  if (!record.is_object()) return "";
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return "";
  // A non-text value is rendered by py::str, e.g. a stored number 5 gives "5".
  return it->is_string() ? it->get<std::string>() : py::str(*it);
}

// The first key, in the order given, whose value is non-empty; the fallback when none is.
std::string first_filled(const Json& record, std::initializer_list<const char*> keys, const char* fallback) {
  for (const char* k : keys) {
    std::string v = filled(record, k);
    if (!v.empty()) return v;
  }
  return fallback;
}

// The rule's intro with the four known placeholders filled in; any other brace text stays as written.
std::string fill_intro(const std::string& intro, const Json& agent) {
  // The " at " prefix is added only when there is an address. E.g. "This is
  // {company}{address_part}." with company "Acme" and address "12 Main St" gives "This is Acme at
  // 12 Main St.".
  const std::string address = filled(agent, "address");
  const std::pair<const char*, std::string> values[] = {
      {"{company}", filled(agent, "company")},
      {"{address_part}", address.empty() ? std::string() : " at " + address},
      {"{callback}", filled(agent, "callback")},
      {"{subject}", first_filled(agent, {"subject"}, "our product")},
  };
  std::string out;
  size_t i = 0;
  while (i < intro.size()) {
    bool done = false;
    // A single pass from left to right: inserted values are not scanned again, and a brace that
    // starts no known placeholder is copied one character at a time.
    if (intro[i] == '{') {
      for (const auto& [name, value] : values) {
        if (intro.compare(i, std::char_traits<char>::length(name), name) == 0) {
          out += value;
          i += std::char_traits<char>::length(name);
          done = true;
          break;
        }
      }
    }
    if (!done) out += intro[i++];
  }
  return out;
}

}  // namespace

Json call_vars(const sdk::ModuleContext& ctx, const Json& agent, const Json& lead, const Json& route_value) {
  if (!agent.is_object()) sdk::raise_argument_type("agent", "dict", agent);
  if (!lead.is_null() && !lead.is_object()) sdk::raise_argument_type("lead", "dict", lead);
  if (!route_value.is_string()) sdk::raise_argument_type("route", "str", route_value);
  const std::string& route = route_value.get_ref<const std::string&>();
  // Starts from a copy of SAFE_VARS, so every key has a value even when nothing below sets it.
  Json v = SAFE_VARS();

  std::string facts;
  // The agent's facts come first, then the lead's. Both go through _clean_facts together, so an
  // unsafe sentence from either is dropped.
  for (const std::string& f : {filled(agent, "facts"), filled(lead, "facts")}) {
    if (f.empty()) continue;
    if (!facts.empty()) facts += '\n';
    facts += f;
  }
  const std::string findings = _clean_facts(facts);
  // When nothing survives, findings keeps its SAFE_VARS value.
  if (!findings.empty()) v["findings"] = findings;

  const std::string name = filled(lead, "name");
  const std::string who = filled(lead, "contact");
  if (lead.is_object() && lead.contains("id")) v["lead_id"] = lead["id"].is_string() ? lead["id"].get<std::string>() : py::str(lead["id"]);
  if (!name.empty()) v["business_name"] = name;
  std::string city = filled(lead, "city");
  const std::string state = filled(lead, "state");
  // E.g. city "Austin" and state "TX" give "Austin, TX"; a state with no city gives "TX".
  if (!state.empty()) city = city.empty() ? state : city + ", " + state;
  v["city"] = city;
  v["email_on_file"] = py::lower(filled(lead, "email"));

  const bool test = route == "test";
  const bool requested_before = !filled(lead, "requested_at").empty();
  const bool has_callback = !filled(lead, "callback_at").empty();
  const std::string named = name.empty() ? std::string() : " (" + name + ")";

  // The opening line is decided in layers: this default, then the requested wording, then the
  // callback wording, each later step overriding the earlier one.
  if (route != "requested") {
    v["opening_line"] = first_filled(agent, {"opening_line"}, "");
    if (v["opening_line"] == "") {
      v["opening_line"] = "I'm calling about " + first_filled(agent, {"subject", "product"}, "what we make") +
                          ". Is now a good time for a quick minute?";
    }
  }
  if (route == "requested" || (test && requested_before)) {
    v["opening_line"] = "You asked us to give you a call about " + first_filled(agent, {"subject"}, "our product") +
                        ". Is now still a good time?";
  }

  if (test && requested_before) {
    v["call_context"] = "They asked us to call them on our website form" + named + ".";
  } else if (test) {
    v["call_context"] = "A person who wants to hear about " +
                        first_filled(agent, {"subject", "product"}, "what we offer") + ".";
  } else {
    std::string context = route == "requested" ? "They asked us to call" : "We have not spoken before";
    if (!name.empty()) context += " (" + name + (who.empty() ? "" : ", " + who) + ")";
    v["call_context"] = context + ".";
  }

  // Applied last, so it replaces both the opening line and the context set above. A test lead with
  // both requested_at and callback_at ends with the callback wording.
  if (route == "callback" || (test && has_callback)) {
    v["opening_line"] = "You asked us to call you back about " + first_filled(agent, {"subject"}, "our product") +
                        " at this time. Is now still good?";
    v["call_context"] = "We spoke before and they asked for a call back now" + named +
                        ". What was said last time: " + first_filled(lead, {"last_summary"}, "not known");
  }

  // Only for cold calls to a lead with a state. The rule is looked up by the state text exactly,
  // and a missing rule or an empty intro sets no legal_intro.
  if (route == "cold" && !state.empty()) {
    const Json all = rules(ctx);
    const Json rule = internal::member(all, state.c_str());
    const std::string intro = filled(rule, "intro");
    if (!intro.empty()) v["legal_intro"] = fill_intro(intro, agent);
  }
  return v;
}

}  // namespace core::assistant::phone_outreach
