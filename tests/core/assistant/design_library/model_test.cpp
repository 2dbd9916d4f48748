// The refresher's writing model against a fake of the Messages API: the request as sent, the answer as read, the
// two warnings, the empty answer, the hook, and the price of a usage.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/assistant/design_library/update/update.h"
#include "lib/log.h"
#include "sdk/module.h"
#include "tests/core/assistant/watchers/watch_fixture.h"
#include "tests/support/fake_provider.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace up = core::assistant::design_library::update;
using qov::Json;
using qov::testing::FakeProvider;
using qov::testing::ModuleCalls;
using qov::testing::ProviderEnv;
using qov::testing::ScopedEnv;
using qov::testing::StandIn;
using qov::testing::TempHome;

// Builds a Messages API reply from the given content blocks and stop reason. The usage field is
// left out entirely when usage is nullopt, which lets a test show what _ask reports when the
// service sends no usage.
Json answer(const Json& content, const Json& stop, std::optional<Json> usage) {
  Json a = {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}, {"content", content}, {"stop_reason", stop}};
  if (usage) a["usage"] = *usage;
  return a;
}

struct LibraryModel : ::testing::Test {
  TempHome home{"qov-libmodel"};
  FakeProvider fake;
  ProviderEnv env{home.dir(), &fake};
  StandIn vault{"core.owner_vault", "secret", [](const sdk::Args&) -> Json { return nullptr; }};
  sdk::ModuleContext ctx = sdk::standalone_context("core.assistant.design_library.update", home.path());
  qov::log::Capture log;

  // The update module keeps the ASK hook across calls, so clearing it here stops one test's hook
  // from answering the next test's requests.
  void TearDown() override { up::set_ASK(nullptr); }
  void says(const Json& body, int status = 200) { fake.reply(FakeProvider::kMessages, status, body.dump()); }
  size_t warnings() const {
    size_t n = 0;
    // A captured line counts as one warning when it contains the qov.watchers name.
    for (const std::string& l : log.lines()) n += l.find("qov.watchers") != std::string::npos;
    return n;
  }
};

TEST_F(LibraryModel, NoKeyGivesTheEmptyAnswerWithoutARequest) {
  // With no key, _ask returns an empty string and an empty object, which prices at 0.0, and the
  // fake records no path at all.
  const auto [text, usage] = up::_ask(ctx, "hello", 100);
  EXPECT_EQ(text, "");
  EXPECT_EQ(usage, Json::object());
  EXPECT_EQ(up::_usd(usage), 0.0);
  EXPECT_TRUE(fake.paths().empty());
  EXPECT_EQ(warnings(), 0u);
}

TEST_F(LibraryModel, SendsOneUserMessageAndReadsTheTextBlocks) {
  ScopedEnv key("ANTHROPIC_API_KEY", "sk-test-123");
  says(answer(Json::array({{{"type", "thinking"}, {"thinking", "hmm"}},
                           {{"type", "text"}, {"text", "A"}},
                           {{"type", "text"}, {"text", "B"}}}),
              "end_turn", Json{{"input_tokens", 12}, {"output_tokens", 3}, {"cache_read_input_tokens", 7}}));
  const auto [text, usage] = up::_ask(ctx, "Caf\u00e9 \u2014 go", 1234);
  // Only text blocks are read, joined with no separator: the thinking block is skipped, and "A"
  // and "B" give "AB".
  EXPECT_EQ(text, "AB");
  // Usage is the answer's usage object with the stop reason added under "stop".
  EXPECT_EQ(usage, (Json{{"input_tokens", 12}, {"output_tokens", 3}, {"cache_read_input_tokens", 7}, {"stop", "end_turn"}}));
  const auto sent = fake.requests(FakeProvider::kMessages);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].headers.at("x-api-key"), "sk-test-123");
  EXPECT_EQ(sent[0].headers.at("anthropic-version"), "2023-06-01");
  EXPECT_EQ(sent[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(sent[0].headers.count("user-agent") == 0 || sent[0].headers.at("user-agent").find("Qov") == std::string::npos,
            true);
  EXPECT_EQ(sent[0].body, "{\"model\": \"" + up::MODEL() +
                              "\", \"max_tokens\": 1234, \"messages\": [{\"role\": \"user\", \"content\": "
                              "\"Caf\\u00e9 \\u2014 go\"}]}");
  EXPECT_EQ(warnings(), 0u);
}

TEST_F(LibraryModel, FailuresAndCutAnswersAreLogged) {
  ScopedEnv key("ANTHROPIC_API_KEY", "sk-test-123");
  says(Json{{"type", "error"}, {"error", {{"type", "authentication_error"}, {"message", "invalid x-api-key"}}}}, 401);
  // A 401 gives the same empty pair as having no key, but here exactly one warning is logged, and
  // it names the status.
  auto [text, usage] = up::_ask(ctx, "p", 20000);
  EXPECT_EQ(text, "");
  EXPECT_EQ(usage, Json::object());
  ASSERT_EQ(warnings(), 1u);
  EXPECT_TRUE(log.contains("library model failed: HTTP 401"));
  // The key sent in the header must not reach the log, even when the service rejects it.
  EXPECT_FALSE(log.contains("sk-test-123"));

  says(answer(Json::array({{{"type", "text"}, {"text", "[{\"id\": \"cut"}}}), "max_tokens", std::nullopt));
  std::tie(text, usage) = up::_ask(ctx, "p", 3000);
  EXPECT_EQ(text, "[{\"id\": \"cut");
  EXPECT_EQ(usage, (Json{{"stop", "max_tokens"}}));  // no usage in the answer: only the stop
  // The cut warning quotes the max_tokens the caller passed, here 3000, and the truncated text is
  // still returned.
  EXPECT_TRUE(log.contains("library model answer cut at max_tokens (3000)"));
  EXPECT_EQ(warnings(), 2u);
}

TEST_F(LibraryModel, AnswersThatDoNotReadReachTheCaller) {
  ScopedEnv key("ANTHROPIC_API_KEY", "sk-test-123");
  // Answers that can't be read raise instead of giving the empty pair: a non-JSON body raises
  // ValueError, a JSON array raises AttributeError, and a null usage or string content raises
  // TypeError.
  fake.reply(FakeProvider::kMessages, 200, "not json");
  EXPECT_THROW(up::_ask(ctx, "p"), py::ValueError);
  says(Json::array({1}));
  EXPECT_THROW(up::_ask(ctx, "p"), py::AttributeError);
  says(answer(Json::array({{{"type", "text"}, {"text", "x"}}}), "end_turn", Json(nullptr)));
  EXPECT_THROW(up::_ask(ctx, "p"), py::TypeError);
  says(answer("text", "end_turn", Json::object()));
  EXPECT_THROW(up::_ask(ctx, "p"), py::TypeError);
}

TEST_F(LibraryModel, TheHookAnswersInsteadOfTheService) {
  std::vector<std::pair<std::string, int64_t>> asked;
  // The hook gets the prompt and max_tokens and returns a [text, usage] pair. While it is set,
  // _ask returns that pair as it is, sends nothing and logs nothing.
  up::set_ASK([&asked](const std::string& prompt, int64_t max_tokens) {
    asked.emplace_back(prompt, max_tokens);
    return Json::array({"from the hook", {{"input_tokens", 1}}});
  });
  const auto [text, usage] = up::_ask(ctx, "p", 3000);
  EXPECT_EQ(text, "from the hook");
  EXPECT_EQ(usage, (Json{{"input_tokens", 1}}));
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, int64_t>>{{"p", 3000}}));
  EXPECT_TRUE(fake.paths().empty());
  EXPECT_EQ(warnings(), 0u);
  // A hook that returns plain text instead of a pair makes _ask raise TypeError.
  up::set_ASK([](const std::string&, int64_t) { return Json("just text"); });
  EXPECT_THROW(up::_ask(ctx, "p"), py::TypeError);
}

TEST_F(LibraryModel, TheModelIsReadWhenTheModuleLoads) {
  ScopedEnv key("ANTHROPIC_API_KEY", "sk-test-123");
  fake.claude_says("ok");
  // This is optional so the variable can be replaced in place below. The module reads the variable
  // when ModuleCalls loads it, so the request never sees "changed-later".
  std::optional<ScopedEnv> model(std::in_place, "QOV_LIBRARY_MODEL", "claude-test-9");
  ModuleCalls calls(up::module(), home.path());
  model.emplace("QOV_LIBRARY_MODEL", "changed-later");
  EXPECT_EQ(calls("_ask", Json::array({"p"})), Json::array({"ok", {{"input_tokens", 10}, {"output_tokens", 5},
                                                                     {"stop", "end_turn"}}}));
  EXPECT_EQ(fake.bodies(FakeProvider::kMessages).at(0)["model"], "claude-test-9");
  // Called with only a prompt, _ask asks for 20000 tokens.
  EXPECT_EQ(fake.bodies(FakeProvider::kMessages).at(0)["max_tokens"], 20000);
  // An empty value is kept as the model. Only an unset variable, via nullopt, gives the default
  // model.
  model.emplace("QOV_LIBRARY_MODEL", "");
  ModuleCalls reloaded(up::module(), home.path());
  EXPECT_EQ(reloaded("MODEL", Json::array()), "");  // set, though empty
  model.emplace("QOV_LIBRARY_MODEL", std::nullopt);
  ModuleCalls plain(up::module(), home.path());
  EXPECT_EQ(plain("MODEL", Json::array()), "claude-sonnet-5-5");
}

TEST(LibraryModelPrice, UsdOfAUsage) {
  // Input costs 2 dollars per million tokens and output costs 10. So 1000 in and 2000 out give
  // 0.002 + 0.02 = 0.022, and a million of each gives 12.0; "stop" is ignored.
  EXPECT_DOUBLE_EQ(up::_usd({{"input_tokens", 1000}, {"output_tokens", 2000}}), 0.022);
  EXPECT_DOUBLE_EQ(up::_usd({{"input_tokens", 1000000}, {"output_tokens", 1000000}, {"stop", "end_turn"}}), 12.0);
  // Cache read and cache creation tokens add nothing to the price.
  EXPECT_EQ(up::_usd({{"cache_read_input_tokens", 5000}, {"cache_creation_input_tokens", 10}}), 0.0);
  EXPECT_EQ(up::_usd(Json::object()), 0.0);
  ModuleCalls calls(up::module());
  // type_error returns "no TypeError" when the call did not raise. Here an array in place of the
  // usage object must raise.
  EXPECT_NE(calls.type_error("_usd", Json::array({Json::array()})), "no TypeError");
  EXPECT_DOUBLE_EQ(calls("_usd", Json::array({{{"output_tokens", 100}}})).get<double>(), 0.001);
}

}  // namespace
