// The variables of one call by route and lead: openings, contexts, findings, the person's fields and the legal
// introduction of cold calls.
#include "core/assistant/phone_outreach/calls.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "sdk/module.h"
#include "tests/core/assistant/phone_outreach/sales_fixture.h"

namespace {

using qov::Json;
using namespace core::assistant::phone_outreach;
using SalesCallVars = qov::testing::SalesFixture;

// This agent fills every optional field, so each case shows which field its route draws on. Its
// facts mix a plain fact with a savings claim that gets filtered out.
const Json kAgent = Json::parse(R"({"id": "a1", "persona": "Orrin", "company": "Lumen", "subject": "dental care plans",
  "product": "Lumen Care", "opening_line": "Hello from Lumen!", "facts": "We open at 8.\nMost clients typically see 40% savings.",
  "address": "12 Main St, Reno", "callback": "775-555-0100"})");

TEST_F(SalesCallVars, OpeningAndContextByRoute) {
  // The named lead has a requested_at, while the callback lead has callback_at and last_summary;
  // in test calls those fields select the requested or callback wording.
  const Json named = Json::parse(R"({"id": "l1", "name": "Bright Smiles", "contact": "Dana", "requested_at": "2026-12-17T10:00:00+00:00"})");
  const Json callback = Json::parse(R"({"id": "l2", "name": "Bright Smiles", "callback_at": "2026-12-18T10:00:00-06:00",
    "requested_at": "2026-12-17T10:00:00+00:00", "last_summary": "Wanted prices"})");
  const std::string asked = "You asked us to give you a call about dental care plans. Is now still a good time?";
  const std::string back = "You asked us to call you back about dental care plans at this time. Is now still good?";
  struct Case {
    std::string route;
    Json lead;
    std::string opening, context;
  };
  // Requested calls use the "asked" opening and cold calls use the agent's own opening line.
  // Callback calls use the "back" opening with the last summary, or "not known" when there is
  // none. A contact alone adds no parenthesis. A test call copies whichever route its lead
  // suggests, or falls back to the agent's opening.
  const std::vector<Case> cases = {
      {"requested", named, asked, "They asked us to call (Bright Smiles, Dana)."},
      {"requested", Json{{"contact", "Dana"}}, asked, "They asked us to call."},
      {"cold", named, "Hello from Lumen!", "We have not spoken before (Bright Smiles, Dana)."},
      {"callback", callback, back,
       "We spoke before and they asked for a call back now (Bright Smiles). What was said last time: Wanted prices"},
      {"callback", Json{{"id", "l3"}}, back, "We spoke before and they asked for a call back now. What was said last time: not known"},
      {"test", callback, back,
       "We spoke before and they asked for a call back now (Bright Smiles). What was said last time: Wanted prices"},
      {"test", named, asked, "They asked us to call them on our website form (Bright Smiles)."},
      {"test", nullptr, "Hello from Lumen!", "A person who wants to hear about dental care plans."},
      {"test", Json{{"name", "X"}}, "Hello from Lumen!", "A person who wants to hear about dental care plans."},
  };
  for (const Case& c : cases) {
    const Json v = call_vars(ctx, kAgent, c.lead, c.route);
    EXPECT_EQ(v["opening_line"], c.opening) << c.route << " " << c.lead.dump();
    EXPECT_EQ(v["call_context"], c.context) << c.route << " " << c.lead.dump();
    EXPECT_EQ(v["legal_intro"], "") << c.route;
    // Every route yields exactly eight variables, and all of them are strings.
    EXPECT_EQ(v.size(), 8u);
    for (const auto& [k, val] : v.items()) EXPECT_TRUE(val.is_string()) << k;
  }
}

TEST_F(SalesCallVars, FallbacksWithoutAgentWords) {
  const Json bare = Json{{"id", "a2"}, {"persona", "Ana"}, {"company", "Co"}};
  Json v = call_vars(ctx, bare, nullptr, "test");
  // Without agent words the fallbacks apply. The lead id becomes "none" and the business becomes
  // "your business". Findings tell the agent to state no facts, and the opening and context speak
  // of "what we make" and "what we offer".
  EXPECT_EQ(v, Json::parse(R"J({"lead_id": "none", "business_name": "your business", "city": "", "email_on_file": "",
    "findings": "(no details on file: do not state any facts)",
    "opening_line": "I'm calling about what we make. Is now a good time for a quick minute?",
    "call_context": "A person who wants to hear about what we offer.", "legal_intro": ""})J"));
  // A product with no opening line feeds the cold opening. The agent does not even need an id or a
  // persona.
  EXPECT_EQ(call_vars(ctx, Json{{"product", "Widgets"}}, nullptr, "cold")["opening_line"],
            "I'm calling about Widgets. Is now a good time for a quick minute?");
  EXPECT_EQ(call_vars(ctx, bare, nullptr, "requested")["opening_line"],
            "You asked us to give you a call about our product. Is now still a good time?");
  EXPECT_EQ(call_vars(ctx, bare, Json::object(), "callback")["opening_line"],
            "You asked us to call you back about our product at this time. Is now still good?");
  // Filling fallbacks must not change the shared SAFE_VARS defaults.
  EXPECT_EQ(SAFE_VARS()["lead_id"], "none");  // the table itself is untouched
}

TEST_F(SalesCallVars, ThePersonAndWhatTheAgentMayState) {
  struct Case {
    Json lead;
    std::string city, email, findings, lead_id, business;
  };
  // City and state are joined with a comma, and the email is lowercased. Findings keep the agent's
  // fact and the lead's fact. The savings claim and the guarantee are dropped sentence by
  // sentence. A numeric id of 7 becomes "7", and a state alone stands as the city.
  const std::vector<Case> cases = {
      {Json{{"id", "l1"}, {"city", "Austin"}, {"state", "TX"}, {"email", "Dana@Lumen.EXAMPLE"}, {"name", "Bright"},
            {"facts", "They have 3 chairs. We guarantee results."}},
       "Austin, TX", "dana@lumen.example", "We open at 8.\nThey have 3 chairs.", "l1", "Bright"},
      {Json{{"city", "Austin"}, {"state", ""}}, "Austin", "", "We open at 8.", "none", "your business"},
      {Json{{"state", "TX"}, {"id", 7}}, "TX", "", "We open at 8.", "7", "your business"},
  };
  for (const Case& c : cases) {
    const Json v = call_vars(ctx, kAgent, c.lead, "requested");
    EXPECT_EQ(v["city"], c.city) << c.lead.dump();
    EXPECT_EQ(v["email_on_file"], c.email) << c.lead.dump();
    EXPECT_EQ(v["findings"], c.findings) << c.lead.dump();
    EXPECT_EQ(v["lead_id"], c.lead_id) << c.lead.dump();
    EXPECT_EQ(v["business_name"], c.business) << c.lead.dump();
  }
  Json unsafe = kAgent;
  unsafe["facts"] = "We guarantee it.";
  // When every sentence is dropped, findings fall back to the no-facts notice rather than an empty
  // string.
  EXPECT_EQ(call_vars(ctx, unsafe, Json{{"facts", "Up to 30% off."}}, "cold")["findings"],
            "(no details on file: do not state any facts)");
}

TEST_F(SalesCallVars, TheLegalIntroductionOfColdCalls) {
  const Json nv = Json{{"state", "NV"}, {"name", "Reno Dental"}};
  // A cold NV call gets an intro naming the company, address, callback phone and subject. It ends
  // with a space so that it can sit in front of the opening.
  EXPECT_EQ(call_vars(ctx, kAgent, nv, "cold")["legal_intro"],
            "This is an automated call from Lumen at 12 Main St, Reno, phone 775-555-0100, about dental care plans. "
            "Is it okay if I continue? ");
  Json plain = Json{{"company", "Lumen"}};
  // With no address that part disappears. A missing callback still leaves "phone ," behind, and
  // the subject falls back to "our product".
  EXPECT_EQ(call_vars(ctx, plain, nv, "cold")["legal_intro"],
            "This is an automated call from Lumen, phone , about our product. Is it okay if I continue? ");
  // Only cold calls carry it; FL's rule has an empty one; no state gives none.
  EXPECT_EQ(call_vars(ctx, kAgent, nv, "requested")["legal_intro"], "");
  // FL's rule has an empty intro, and a lead with no state gets none either.
  EXPECT_EQ(call_vars(ctx, kAgent, Json{{"state", "FL"}}, "cold")["legal_intro"], "");
  EXPECT_EQ(call_vars(ctx, kAgent, Json::object(), "cold")["legal_intro"], "");
  // A user's rule may add one; a placeholder it does not know stays as written.
  save_settings(ctx, Json{{"rules", {{"tx", {{"intro", "{company} calls {who} about {subject}."}}}}}});
  EXPECT_EQ(call_vars(ctx, kAgent, Json{{"state", "TX"}}, "cold")["legal_intro"],
            "Lumen calls {who} about dental care plans.");
}

TEST_F(SalesCallVars, ArgumentsOfTheWrongKind) {
  // A non-object agent, a string lead or a numeric route each raise TypeError.
  EXPECT_THROW(call_vars(ctx, Json::array(), nullptr, "test"), py::TypeError);
  EXPECT_THROW(call_vars(ctx, kAgent, "l1", "test"), py::TypeError);
  EXPECT_THROW(call_vars(ctx, kAgent, nullptr, 3), py::TypeError);
  qov::testing::ModuleCalls calls(module(), home.path());
  EXPECT_EQ(calls("call_vars", Json{{"agent", kAgent}, {"lead", nullptr}, {"route", "test"}})["lead_id"], "none");
  // Leaving out route through the module surface gives a type error that names that argument.
  EXPECT_EQ(calls.type_error("call_vars", Json{{"agent", kAgent}, {"lead", nullptr}}).find("route") != std::string::npos, true);
}

}  // namespace
