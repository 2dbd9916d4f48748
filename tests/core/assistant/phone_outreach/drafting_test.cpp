// Drafting an agent from a few words against a fake Claude: the opening line without its greeting, the next steps,
// the fixed persona, cleaned facts, fields kept and dropped, and the empty draft when there is nothing to use.
#include "core/recipes/recipes.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "tests/core/assistant/phone_outreach/draft_fixture.h"

namespace {

using qov::Json;
using namespace core::assistant::phone_outreach;
using qov::testing::FakeProvider;
using SalesDraft = qov::testing::DraftFixture;

// Every case that finds nothing usable must equal this whole draft: empty opening line and facts,
// no_action as the only step, and the persona Orrin.
const Json kEmptyDraft = Json{{"opening_line", ""}, {"next_steps", {"no_action"}}, {"persona", "Orrin"}, {"facts", ""}};

// Each case is Claude's whole answer with only an opening line. The expected texts show the
// greeting and self-introduction removed and each dash turned into a comma with its surrounding
// spaces kept, which is why the en dash case has a doubled space. The first letter is capitalised
// even beyond ASCII, and a line that is only a greeting is left empty.
TEST_F(SalesDraft, OpeningLinesLoseTheGreetingAndTheirDashes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Hi, this is Orrin from the bakery. Do you have a minute?", "Do you have a minute?"},
      // The removal runs to the last comma before the question mark.
      {"Hey there, it's Orrin with the bakery, how are you today? Quick one.", "How are you today? Quick one."},
      // The exclamation mark ends the greeting before any self-introduction.
      {"hello! I'm Orrin.", "Hello! I'm Orrin."},
      {"we bake fresh bread every morning\u2014want a taste?", "We bake fresh bread every morning, want a taste?"},
      {"HELLO, I'M Orrin \u2013 fresh rye today \u2013 interested?", "Fresh rye today ,  interested?"},
      {"Hi, this is Orrin.", ""},
      {"\u00e7ok taze ekmek", "\u00c7ok taze ekmek"},
  };
  for (const auto& [line, want] : cases) {
    model.claude_says(Json{{"opening_line", line}}.dump());
    EXPECT_EQ(draft(ctx, "a bakery")["opening_line"], want) << line;
  }
}

// The JSON is found inside prose and a fenced block. The expected draft drops id and el_agent_id
// and forces the persona to Orrin. It keeps the steps in order with the repeated callback but
// without call_back, moves no_action to the end, and keeps only the fact without the percentage
// claim.
TEST_F(SalesDraft, AnswerFieldsAreKeptCleanedOrDropped) {
  model.claude_says("Here is the agent:\n```json\n" +
                    Json{{"id", "abc"},
                         {"company", "Lumen Bakery"},
                         {"el_agent_id", "agent_9"},
                         {"persona", "Maya"},
                         {"next_steps", {"callback", "no_action", "call_back", "demo", "callback"}},
                         {"facts", {"We bake rye every morning.", "Clients typically see 40% more sales."}},
                         {"prices", "A loaf is $6."}}
                        .dump(2) +
                    "\n```\nGood luck!");
  const Json d = draft(ctx, "a bakery");
  EXPECT_EQ(d.dump(), Json({{"company", "Lumen Bakery"},
                            {"persona", "Orrin"},
                            {"next_steps", {"callback", "demo", "callback", "no_action"}},
                            {"facts", "We bake rye every morning."},
                            {"prices", "A loaf is $6."},
                            {"opening_line", ""}})
                          .dump());

  // Facts as text are cleaned line by line too.
  model.claude_says(R"({"facts": "Fresh rye.\nWe guarantee delight.\nOpen at six."})");
  // The middle promise is dropped, and the two remaining lines are joined again with a newline.
  EXPECT_EQ(draft(ctx, "a bakery")["facts"], "Fresh rye.\nOpen at six.");
}

// A text steps value yields its letters, none of them a valid step. An object yields its keys, so
// only demo survives. Numbers and null inside a list are skipped, and in every case no_action
// comes last.
TEST_F(SalesDraft, NextStepsAsPythonWouldIterateThem) {
  const std::vector<std::pair<Json, Json>> cases = {
      {"demo", Json({"no_action"})},  // a text is read letter by letter
      {nullptr, Json({"no_action"})},
      {Json::array(), Json({"no_action"})},
      {Json{{"demo", 1}, {"x", 2}}, Json({"demo", "no_action"})},
      {Json::array({1, "send_info", nullptr, "send_proposal"}), Json({"send_info", "send_proposal", "no_action"})},
  };
  for (const auto& [steps, want] : cases) {
    model.claude_says(Json{{"next_steps", steps}}.dump());
    EXPECT_EQ(draft(ctx, "x")["next_steps"], want) << steps.dump();
  }
}

// Prose, a trailing comma, braces the wrong way round and an empty answer all give the empty
// draft, not an error.
TEST_F(SalesDraft, NothingUsableGivesTheEmptyDraft) {
  for (const std::string answer : {"I could not do that.", "{\"opening_line\": \"Hi\",}", "} backwards {", ""}) {
    model.claude_says(answer);
    EXPECT_EQ(draft(ctx, "a bakery"), kEmptyDraft) << answer;
  }
  // Claude fails and there is no OpenAI key: the empty draft, no error.
  model.reply(FakeProvider::kMessages, 500, "down");
  EXPECT_EQ(draft(ctx, "a bakery"), kEmptyDraft);
}

TEST_F(SalesDraft, NoModelKeyAsksNobody) {
  qov::testing::ScopedEnv none("ANTHROPIC_API_KEY", std::nullopt);
  model.claude_says(R"({"company": "never asked"})");
  EXPECT_EQ(draft(ctx, "a bakery"), kEmptyDraft);
  // The fake received no request at all, so the missing key is noticed before any call is made.
  EXPECT_TRUE(model.paths().empty());
}

TEST_F(SalesDraft, ThePromptIsTheTemplateAndTheFirst4000Characters) {
  model.claude_says("{}");
  std::string about;
  // This builds 4100 characters: 3999 of ş, two bytes each in UTF-8, then 101 x. A cut at 4000
  // characters keeps every ş and one x, hence the ending "şx"; a cut at 4000 bytes would keep 2000
  // ş and no x.
  for (int i = 0; i < 4100; ++i) about += i < 3999 ? "\u015f" : "x";
  draft(ctx, about);
  const auto bodies = model.bodies(FakeProvider::kMessages);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["max_tokens"], 900);
  const std::string sent = FakeProvider::last_user_text(bodies[0]);
  const std::string tmpl = core::recipes::get("sales_draft_prompt");
  // Template and words are joined with nothing between them, so only the template's own final
  // newline keeps them apart.
  EXPECT_EQ(sent, tmpl + py::slice(about, 0, 4000));
  EXPECT_TRUE(py::endswith(sent, "\u015fx"));
  EXPECT_TRUE(py::endswith(tmpl, "\n"));  // the words begin on a line of their own
}

// These raise py::TypeError rather than giving the empty draft. Unlike the steps cases above, null
// is refused for facts, and 3 or true cannot be iterated as steps.
TEST_F(SalesDraft, AnswersOfTheWrongKindAreTypeErrors) {
  for (const std::string answer : {R"({"facts": null})", R"({"facts": ["one", 2]})", R"({"facts": {"a": 1}})",
                                   R"({"opening_line": 5})", R"({"opening_line": ["Hi"]})", R"({"next_steps": 3})",
                                   R"({"next_steps": true})"}) {
    model.claude_says(answer);
    EXPECT_THROW(draft(ctx, "a bakery"), py::TypeError) << answer;
  }
  // Falsy opening lines are simply empty.
  for (const std::string answer : {R"({"opening_line": 0})", R"({"opening_line": null})", R"({"opening_line": []})"}) {
    model.claude_says(answer);
    EXPECT_EQ(draft(ctx, "a bakery")["opening_line"], "") << answer;
  }
}

TEST_F(SalesDraft, ReachableByNameWithItsParameter) {
  model.claude_says(R"({"company": "Lumen"})");
  qov::testing::ModuleCalls call{module(), home.path()};
  EXPECT_EQ(call("draft", Json{{"about", "a bakery"}})["company"], "Lumen");
  // A positional list instead of the named argument fails with a message that names the parameter
  // about.
  EXPECT_NE(call.type_error("draft", Json::array({1})).find("'about'"), std::string::npos);
}

}  // namespace
