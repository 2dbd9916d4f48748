// The concept writer: the model's pitches read back from its answer in the shapes models write (bare, fenced, amid
// prose), bounded and checked; the canon made of a pitch; and the model call to the first provider with a key,
// against the fake provider.
#include "core/gamedev/concept_proposer/concept_proposer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/py/errors.h"
#include "sdk/module.h"
#include "sdk/registry.h"
#include "tests/support/fake_provider.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace core::gamedev::concept_proposer {
namespace {

using qov::testing::FakeProvider;
using qov::testing::ProviderEnv;
using qov::testing::ScopedEnv;

const Json kMire = {{"title", "Mire"},
                    {"setting", "A drowned forest of black water"},
                    {"tone", "eerie, damp, hopeful"},
                    {"core_loop", "wade, fight, light the lanterns"},
                    {"tileset_plan", "peat ground, root walls, lantern posts"},
                    {"style", "soft gouache"},
                    {"hero", "a lantern bearer in a reed cloak"},
                    {"enemy", "bog imps"},
                    {"boss", "The Mire King, a mossy giant"},
                    {"palette", "moss green, deep teal and warm amber"}};

std::string answer_of(const Json& pitches) { return Json{{"pitches", pitches}}.dump(); }

TEST(ConceptPitches, AreReadFromTheShapesModelsWrite) {
  const Json one = Json::array({kMire});
  struct Case {
    const char* what;
    std::string reply;
  } cases[] = {
      {"bare", answer_of(one)},
      {"fenced", "Here you go:\n```json\n" + answer_of(one) + "\n```\nEnjoy!"},
      {"amid prose", "Sure! " + answer_of(one) + " Let me know."},
  };
  for (const Case& c : cases) EXPECT_EQ(_pitches_of(c.reply), one) << c.what;
}

TEST(ConceptPitches, KeepTitledRecordsOfTextsOnly) {
  Json noisy = kMire;
  noisy["tone"] = 7;                                        // not a text: left out
  noisy["secret"] = "an extra field";                       // not a pitch field: left out
  noisy["style"] = "  " + std::string(1000, 'x') + "  ";    // cut to the field's length
  const Json reply = Json::array({"a text", Json{{"setting", "no title"}}, Json{{"title", "   "}}, noisy, kMire,
                                  Json{{"title", "Third"}}, Json{{"title", "Fourth"}}});
  const Json pitches = _pitches_of(answer_of(reply));
  ASSERT_EQ(pitches.size(), MAX_PITCHES);
  EXPECT_FALSE(pitches[0].contains("tone"));
  EXPECT_FALSE(pitches[0].contains("secret"));
  EXPECT_EQ(pitches[0]["style"], std::string(MAX_FIELD - 2, 'x'));
  EXPECT_EQ(pitches[1], kMire);
  EXPECT_EQ(pitches[2], (Json{{"title", "Third"}}));
}

TEST(ConceptPitches, NoneIsAnError) {
  for (const std::string reply : {std::string("I cannot help with that."), std::string("[1, 2]"), std::string("null"),
                                  answer_of(Json::array()), std::string("{\"pitches\": \"Mire\"}"),
                                  std::string(200000, '{')}) {
    EXPECT_EQ(_pitches_of(reply), Json::array()) << reply.substr(0, 40);
    try {
      draft("A drowned forest", [&](const std::string&, const std::string&) { return reply; });
      ADD_FAILURE() << "no error for " << reply.substr(0, 40);
    } catch (const py::ValueError& e) {
      EXPECT_STREQ(e.what(), "the model wrote no concept pitch");
    }
  }
}

TEST(ConceptDraft, AsksTheModelWithTheWorldLine) {
  std::vector<std::string> asked;
  const Json pitches = draft("  A drowned forest  ", [&](const std::string& system, const std::string& user) {
    asked = {system, user};
    return answer_of(Json::array({kMire}));
  });
  EXPECT_EQ(pitches, Json::array({kMire}));
  EXPECT_EQ(asked, (std::vector<std::string>{_SYSTEM(), "The world: A drowned forest"}));
  EXPECT_THROW(draft(" \n ", [](const std::string&, const std::string&) -> std::string { throw std::logic_error("asked"); }),
               py::ValueError);
  // The model's own failure reaches the caller as it is.
  EXPECT_THROW(draft("x", [](const std::string&, const std::string&) -> std::string { throw py::TimeoutError("down"); }),
               py::TimeoutError);
}

TEST(ConceptCanon, IsMadeOfThePitch) {
  const Json canon = canon_from(kMire, Json::array(), "Qov concept from a sketch");
  std::vector<std::string> keys;
  for (const auto& [k, v] : canon.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "genre", "setting", "tone", "core_loop", "tileset_plan", "style",
                                            "hero", "enemy", "boss", "palette", "source"}));
  EXPECT_EQ(canon["title"], "Mire");
  EXPECT_EQ(canon["genre"], "");
  EXPECT_EQ(canon["tileset_plan"], kMire["tileset_plan"]);
  EXPECT_EQ(canon["source"], "Qov concept from a sketch");

  const Json bare = canon_from({{"title", "Ash"}, {"genre", "roguelike"}}, Json::array({" keep the lanterns ", ""}), "s");
  EXPECT_EQ(bare, (Json{{"title", "Ash"}, {"genre", "roguelike"}, {"setting", ""}, {"tone", ""}, {"core_loop", ""},
                        {"tileset_plan", ""}, {"style", ""}, {"notes", {"keep the lanterns"}}, {"source", "s"}}));

  const qov::testing::ModuleCalls calls(module());
  EXPECT_NE(calls.type_error("canon_from", Json::array({"Mire", Json::array(), "s"})), "no TypeError");
  EXPECT_NE(calls.type_error("canon_from", Json::array({kMire, Json::object(), "s"})), "no TypeError");
  EXPECT_NE(calls.type_error("canon_from", Json::array({kMire, Json::array({3}), "s"})), "no TypeError");
}

class ConceptModel : public ::testing::Test {
 protected:
  qov::testing::TempDir home_{"qov-concept"};
  FakeProvider fake_;
  ProviderEnv env_{home_.dir(), &fake_};
};

TEST_F(ConceptModel, TheFirstProviderWithAKeyIsAskedOnce) {
  fake_.claude_says(answer_of(Json::array({kMire})));
  fake_.openai_says(answer_of(Json::array({{{"title", "From OpenAI"}}})));
  {
    ScopedEnv claude("ANTHROPIC_API_KEY", "sk-ant-test-concept");
    ScopedEnv openai("OPENAI_API_KEY", "sk-test-concept");
    EXPECT_EQ(draft("A drowned forest", _concept_llm), Json::array({kMire}));
    const std::vector<Json> bodies = fake_.bodies(FakeProvider::kMessages);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["system"], _SYSTEM());
    EXPECT_EQ(FakeProvider::last_user_text(bodies[0]), "The world: A drowned forest");
    EXPECT_TRUE(fake_.requests(FakeProvider::kOpenAI).empty());
  }
  {
    ScopedEnv openai("OPENAI_API_KEY", "sk-test-concept");
    EXPECT_EQ(draft("A drowned forest", _concept_llm), Json::array({{{"title", "From OpenAI"}}}));
    EXPECT_EQ(fake_.requests(FakeProvider::kOpenAI).size(), 1u);
  }
  try {
    _concept_llm("s", "u");
    ADD_FAILURE() << "no error without a key";
  } catch (const py::ValueError& e) {
    EXPECT_STREQ(e.what(), "no AI model is connected: add a Claude, OpenAI or Gemini key first");
  }
  // A failing provider is the call's failure; nothing else is tried.
  fake_.reply(FakeProvider::kMessages, 500, "{\"error\": {\"message\": \"overloaded\"}}", "application/json");
  ScopedEnv claude("ANTHROPIC_API_KEY", "sk-ant-test-concept");
  ScopedEnv openai("OPENAI_API_KEY", "sk-test-concept");
  EXPECT_THROW(draft("A drowned forest", _concept_llm), py::RuntimeError);
  EXPECT_EQ(fake_.requests(FakeProvider::kOpenAI).size(), 1u);
}

TEST_F(ConceptModel, DraftThroughCallNamesItsModelCall) {
  fake_.claude_says("```json\n" + answer_of(Json::array({kMire})) + "\n```");
  ScopedEnv claude("ANTHROPIC_API_KEY", "sk-ant-test-concept");
  const qov::testing::ModuleCalls calls(module(), home_.path());
  // `llm` names a registered function; the test's registry holds this module's own model call.
  const sdk::Function* f = calls.registry().find("core.gamedev.concept_proposer", "_concept_llm");
  ASSERT_NE(f, nullptr);
  sdk::Registry& global = sdk::Registry::instance();
  const sdk::Function* had = global.find("core.gamedev.concept_proposer", "_concept_llm");
  const sdk::Function before = had != nullptr ? *had : sdk::Function();
  global.add("core.gamedev.concept_proposer", "_concept_llm", *f);
  Json pitches;
  try {
    pitches = calls("draft", Json{{"world", "A drowned forest"},
                                  {"llm", {{"module", "core.gamedev.concept_proposer"}, {"function", "_concept_llm"}}}});
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  if (before) {
    global.add("core.gamedev.concept_proposer", "_concept_llm", before);
  } else {
    global.remove("core.gamedev.concept_proposer", "_concept_llm");
  }
  EXPECT_EQ(pitches, Json::array({kMire}));
  EXPECT_NE(calls.type_error("draft", Json{{"world", "x"}, {"llm", "_concept_llm"}}), "no TypeError");
}

}  // namespace
}  // namespace core::gamedev::concept_proposer
