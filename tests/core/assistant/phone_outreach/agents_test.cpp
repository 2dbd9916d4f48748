// The agent record: look-ups, the facts an agent may repeat, the disclosure sentence, the call prompt from the
// shipped templates and the voice-service definition.
#include "core/recipes/recipes.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/str.h"
#include "tests/core/assistant/phone_outreach/sales_fixture.h"

namespace {

using qov::Json;
using namespace core::assistant::phone_outreach;
using SalesAgents = qov::testing::SalesFixture;

Json agent(Json extra = Json::object()) {
  // A minimal agent record. extra is merged over these defaults, so a test can add or replace
  // fields.
  Json a = {{"id", "0123456789"}, {"name", "Front desk"}, {"persona", "Orrin"}, {"company", "Lumen Dental"}};
  a.update(extra);
  return a;
}

bool prompt_has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Ids match exactly and case-sensitively. With duplicate ids the first record wins.
TEST_F(SalesAgents, GetAgentMatchesTheIdExactly) {
  put_file("agents.json", R"([{"id": "abc", "name": "one"}, {"id": "ABC", "name": "two"}, {"id": "abc", "name": "three"}])");
  EXPECT_EQ(get_agent(ctx, "abc")["name"], "one");
  EXPECT_EQ(get_agent(ctx, "ABC")["name"], "two");
  EXPECT_EQ(get_agent(ctx, "Abc"), nullptr);
  put_file("agents.json", R"([{"name": "no id"}])");
  // A record without an id raises KeyError instead of being skipped.
  EXPECT_THROW(get_agent(ctx, "abc"), py::KeyError);
}

TEST(SalesFacts, UnsafeClaimsAreDropped) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"Fast setup. We cut costs by 20-30% for most clients! Call us today.", "Fast setup.\nCall us today."},
      {"Guaranteed results\nUp 40 PERCENT\nClients typically see more leads\nWe only take on a handful of clients\n"
       "Limited spots left\nWe serve 5 to 10 clients",
       "We serve 5 to 10 clients"},
      {"Saves 15 \u2013 20 % of time. Open daily.", "Open daily."},
      {"GUARANTEE. More Bookings for you? Family owned.", "Family owned."},
      {"", ""},
      {"\n  \n\t\n", ""},
      {"  Kept with its spaces  \nNext", "  Kept with its spaces  \nNext"},
      {"1.5 million users. Since 1999.", "1.5 million users.\nSince 1999."},
  };
  for (const auto& c : cases) EXPECT_EQ(_clean_facts(c.in), c.want) << c.in;
  // A null input raises TypeError instead of giving "".
  EXPECT_THROW(_clean_facts(nullptr), py::TypeError);
  // A long run of digits without a percent sign is kept, and found quickly.
  const std::string digits = std::string(2500, '7') + " then a word";
  // The kept digits are cut to 2500 characters; with a percent sign the whole run is dropped.
  EXPECT_EQ(_clean_facts(digits), py::slice(digits, 0, 2500));
  EXPECT_EQ(_clean_facts(std::string(2500, '7') + "%"), "");
}

TEST(SalesFacts, TheResultIsCutAt2500Characters) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "Ölçü line " + std::to_string(i) + ".\n";
  const std::string out = _clean_facts(text);
  // The length is counted in characters, and the text holds non-ASCII letters, so the cut is not
  // in bytes.
  EXPECT_EQ(py::len(out), 2500u);
  EXPECT_EQ(out, py::slice(text, 0, 2500));
}

TEST(SalesPrompt, DisclosureIsFixed) {
  // The language is ignored, so the sentence stays in English.
  EXPECT_EQ(disclosure(agent({{"language", "tr"}})),
            "Hi, this is Orrin with Lumen Dental. I'm an AI assistant, and this call is recorded.");
  // A non-string persona is turned into text, and a missing company raises KeyError.
  EXPECT_EQ(disclosure({{"persona", 7}, {"company", "C"}}), "Hi, this is 7 with C. I'm an AI assistant, and this call is recorded.");
  EXPECT_THROW(disclosure({{"persona", "x"}}), py::KeyError);
}

TEST(SalesPrompt, OutboundPromptFromTheShippedTemplates) {
  // The outbound prompt keeps the literal {{call_context}} placeholder. The defaults give three
  // next steps with the AI calling back, no price list, English, and no NEVER line or About us
  // section.
  const std::string p = build_prompt(agent(), false);
  EXPECT_TRUE(prompt_has(p, "{{call_context}}"));
  EXPECT_TRUE(prompt_has(p, "Hi, this is Orrin with Lumen Dental. I'm an AI assistant, and this call is recorded."));
  EXPECT_TRUE(prompt_has(p, "(a) we email them more information, (b) a callback at a time they choose, (c) they are not interested"));
  EXPECT_TRUE(prompt_has(p, "You, the AI assistant, will call them back then."));
  EXPECT_TRUE(prompt_has(p, "- Do not quote prices. Say the details will come in the email."));
  EXPECT_TRUE(prompt_has(p, "Find out whether they are interested, and agree on ONE clear next step"));
  EXPECT_TRUE(prompt_has(p, "American English"));
  EXPECT_TRUE(prompt_has(p, "the number that called you"));
  EXPECT_FALSE(prompt_has(p, "NEVER"));
  EXPECT_FALSE(prompt_has(p, "\n# About us"));
  // The order the prompt reads in: who, what is known of the person, first words, goal, how to talk, rules, end.
  size_t at = 0;
  // Each part is searched from where the last was found, so the parts must appear in this order.
  for (const char* part : {"You are Orrin", "{{call_context}}", "Hi, this is Orrin", "agree on ONE clear next step",
                           "American English", "Do not quote prices", "end_call tool."}) {
    const size_t next = p.find(part, at);
    ASSERT_NE(next, std::string::npos) << part;
    at = next;
  }
}

TEST(SalesPrompt, FieldsShapeThePrompt) {
  // A person calls back. The known step demo gets its own wording, while site_visit just loses its
  // underscore. never and faq are trimmed. A blank audience drops the section about who is called.
  // A language other than English drops American English.
  const std::string p = build_prompt(agent({{"callback_by", "person"},
                                            {"next_steps", {"demo", "site_visit"}},
                                            {"prices", "Checkup: $80\n"},
                                            {"never", "  free whitening  "},
                                            {"faq", " Do you take walk-ins? Yes. "},
                                            {"about", "Family practice."},
                                            {"audience", "  "},
                                            {"language", "es"}}),
                                     false);
  EXPECT_TRUE(prompt_has(p, "someone from our team will call them then."));
  EXPECT_TRUE(prompt_has(p, "(a) a short demo at a time they choose, (b) site visit"));
  EXPECT_TRUE(prompt_has(p, "\n- Prices: only these, never a discount on the call (say the offer can be tailored):\nCheckup: $80\n"));
  EXPECT_TRUE(prompt_has(p, "\n- NEVER say or suggest any of these: free whitening"));
  EXPECT_TRUE(prompt_has(p, "\n# About us\nFamily practice.\n\n# Questions people ask (answer only with these words)\n"
                     "Do you take walk-ins? Yes.\n"));
  EXPECT_FALSE(prompt_has(p, "Who you are calling"));
  EXPECT_FALSE(prompt_has(p, "American English"));

  // An inbound prompt has no placeholder and no opening disclosure, and it takes the inbound
  // context template instead.
  const std::string in = build_prompt(agent(), true);
  EXPECT_FALSE(prompt_has(in, "{{call_context}}"));
  EXPECT_FALSE(prompt_has(in, "Hi, this is Orrin with Lumen Dental."));
  EXPECT_TRUE(prompt_has(in, core::recipes::get("sales_inbound_context")));
}

TEST(SalesDefinition, BodyByField) {
  const Json body = agent_body(agent());
  // The display name joins the agent's name and persona.
  EXPECT_EQ(body["name"], "Qov \u00b7 Front desk (Orrin)");
  const Json& a = body["conversation_config"]["agent"];
  EXPECT_EQ(a["first_message"], "");
  // The first message is empty and cannot be interrupted.
  EXPECT_EQ(a["disable_first_message_interruptions"], true);
  // The language defaults to en when missing, and also when empty, as the last line shows.
  EXPECT_EQ(a["language"], "en");
  // The definition always uses the outbound prompt.
  EXPECT_EQ(a["prompt"]["prompt"], build_prompt(agent(), false));
  EXPECT_EQ(a["prompt"]["llm"], "claude-sonnet-4-5");
  EXPECT_EQ(a["prompt"]["temperature"], 0.4);
  EXPECT_EQ(a["prompt"]["built_in_tools"].dump(),
            R"({"end_call":{"type":"system","name":"end_call","description":"","params":{"system_tool_type":"end_call"}}})");
  EXPECT_EQ(a["dynamic_variables"]["dynamic_variable_placeholders"], SAFE_VARS());
  EXPECT_EQ(body["conversation_config"]["tts"].dump(), R"({"model_id":"eleven_v4_turbo","voice_id":"cjVigY5qzO86Huf0OWal"})");
  EXPECT_EQ(body["conversation_config"]["conversation"]["max_duration_seconds"], 300);
  EXPECT_EQ(body["platform_settings"]["data_collection"], DATA_COLLECTION());
  std::vector<std::string> top;
  for (const auto& [k, v] : body.items()) top.push_back(k);
  // The top-level keys come in a fixed order.
  EXPECT_EQ(top, (std::vector<std::string>{"name", "conversation_config", "platform_settings"}));
  // The shipped criteria: a JSON list with the disclosure check the call results read.
  const Json& criteria = body["platform_settings"]["evaluation"]["criteria"];
  ASSERT_TRUE(criteria.is_array());
  EXPECT_EQ(criteria[0]["id"], "disclosure");
  // voice_id in the record replaces the default voice.
  EXPECT_EQ(agent_body(agent({{"voice_id", "v1"}, {"language", ""}}))["conversation_config"]["tts"]["voice_id"], "v1");
  EXPECT_EQ(agent_body(agent({{"language", ""}}))["conversation_config"]["agent"]["language"], "en");
}

TEST(SalesDefinition, QuestionsBecomeDataItems) {
  // Each question becomes a snake_case key from its key words: the CRM question gives crm_use, and
  // the locations question gives many_locations_business_have. "Is it for you?" and "?!" give no
  // key. "Objections?" lands on the existing objections entry, which keeps its place, and "Any
  // objections at all?" adds objections_at_all.
  const Json items = agent_body(agent({{"questions",
                                        {"What CRM do you use currently?",
                                         "How many locations does your business have today?", "Is it for you?", "?!",
                                         "Objections?", "Any objections at all?"}}}))["platform_settings"]["data_collection"];
  std::vector<std::string> names;
  for (const auto& [k, v] : items.items()) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"interest_level", "next_step", "callback_time", "objections",
                                             "is_decision_maker", "email_for_followup", "do_not_contact", "crm_use",
                                             "many_locations_business_have", "objections_at_all"}));
  // The description is the question followed by a fixed note for when it did not come up.
  EXPECT_EQ(items["crm_use"].dump(), R"({"type":"string","description":"What CRM do you use currently? Empty if it did not come up."})");
  EXPECT_EQ(items["objections"]["description"], "Objections? Empty if it did not come up.");
  // A non-string question raises TypeError.
  EXPECT_THROW(agent_body(agent({{"questions", {1}}})), py::TypeError);
  EXPECT_EQ(DATA_COLLECTION().size(), 7u);  // the constant itself is never changed
}

TEST(SalesDefinition, TemplatesTakeExactlyTheNamedValues) {
  using Names = std::vector<std::string>;
  auto sorted = [](Names n) {
    std::sort(n.begin(), n.end());
    return n;
  };
  // Each template takes exactly these named values, neither more nor fewer; the inbound context
  // takes none.
  EXPECT_EQ(sorted(core::recipes::fields("sales_first_words")), Names{"disclosure"});
  EXPECT_EQ(core::recipes::fields("sales_inbound_context"), Names{});
  EXPECT_EQ(sorted(core::recipes::fields("sales_call_rules")),
            sorted({"human", "prices", "never", "callback_rule", "company", "callback"}));
  EXPECT_EQ(sorted(core::recipes::fields("sales_call_prompt")),
            sorted({"persona", "company", "product", "extra", "first", "lead", "goal", "step_list", "language", "rules"}));
  // The shipped evaluation template must parse as JSON.
  EXPECT_NO_THROW(py::json::loads(core::recipes::get("sales_evaluation")));
}

}  // namespace
