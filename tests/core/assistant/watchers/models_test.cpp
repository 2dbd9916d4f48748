// Keys and settings looked up by name, the mailbox settings, and short answers of the small models.
#include <gtest/gtest.h>

#include "core/assistant/watchers/watchers.h"
#include "core/byok/byok.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "tests/core/assistant/watchers/watch_fixture.h"
#include "tests/support/fake_provider.h"

namespace {

namespace w = core::assistant::watchers;
using qov::Json;
using qov::testing::FakeProvider;
using qov::testing::ProviderEnv;
using qov::testing::ScopedEnv;
using qov::testing::WatchersFixture;

using WatchersKeys = WatchersFixture;

// The lookup order is: the key store (only when a settings key is given), then the environment,
// then the owner vault. An empty environment value counts as unset. A name found nowhere gives
// null. A vault value that is not a string raises TypeError instead of being converted.
TEST_F(WatchersKeys, KeyStoreThenEnvironmentThenOwnerVault) {
  ScopedEnv env("QOV_TEST_TOKEN", "from-env");
  (*vault)["QOV_TEST_TOKEN"] = "from-vault";
  // The store holds the value under the lower-case settings name, not under the environment name,
  // so both names must be passed for the store to be reached.
  core::byok::set_key(ctx, "test_token", "from-store");
  EXPECT_EQ(w::_get(ctx, "QOV_TEST_TOKEN", "test_token"), "from-store");
  // Without a settings key the key store is never asked.
  EXPECT_EQ(w::_get(ctx, "QOV_TEST_TOKEN", ""), "from-env");
  {
    // Setting the variable to an empty string makes the lookup skip the environment as if it were
    // absent, so the answer comes from the vault.
    ScopedEnv empty("QOV_TEST_TOKEN", "");
    EXPECT_EQ(w::_get(ctx, "QOV_TEST_TOKEN", ""), "from-vault");
    // The vault is asked with the environment name as its only positional argument.
    EXPECT_EQ(owner_vault.calls().back().positional, Json::array({"QOV_TEST_TOKEN"}));
  }
  // Passing nullptr unsets the variable for the rest of the test.
  ScopedEnv gone("QOV_TEST_TOKEN", nullptr);
  EXPECT_EQ(w::_get(ctx, "QOV_TEST_TOKEN", "test_token"), "from-store");
  vault->erase("QOV_TEST_TOKEN");
  // The store has nothing under this settings key and the vault entry is gone, so the result is
  // null rather than an empty string.
  EXPECT_EQ(w::_get(ctx, "QOV_TEST_TOKEN", "other_token"), nullptr);
  (*vault)["QOV_TEST_TOKEN"] = 5;
  EXPECT_THROW(w::_get(ctx, "QOV_TEST_TOKEN", ""), py::TypeError);
}

TEST_F(WatchersKeys, AMissingOwnerVaultFailsTheLookUp) {
  // With the registry entry for the owner vault's secret lookup removed, the vault call itself
  // raises ModuleNotFoundError instead of yielding null.
  sdk::Registry::instance().remove("core.owner_vault", "secret");
  EXPECT_THROW(w::_quell("ANY"), py::ModuleNotFoundError);
}

TEST_F(WatchersKeys, MailboxSettingsWithTheirDefaults) {
  for (const char* v : {"QOV_IMAP_HOST", "QOV_IMAP_PORT", "QOV_IMAP_USER", "QOV_IMAP_PASSWORD", "QOV_IMAP_SSL"}) {
    ::unsetenv(v);
  }
  // With nothing set, port defaults to 993 and ssl to true, while host, user and password stay
  // null.
  EXPECT_EQ(w::imap_settings(ctx),
            (Json{{"host", nullptr}, {"port", 993}, {"user", nullptr}, {"password", nullptr}, {"ssl", true}}));
  ScopedEnv host("QOV_IMAP_HOST", "imap.example.com");
  // The padded value is trimmed before it is parsed, giving the integer 143.
  ScopedEnv port("QOV_IMAP_PORT", " 143 ");
  // The user comes from the key store, so mailbox settings go through the same ordered lookup as
  // keys.
  core::byok::set_key(ctx, "imap_user", "me@example.com");
  // Only "0" turns ssl off here; "false" and "no" leave it on.
  for (const auto& [ssl, on] : std::vector<std::pair<const char*, bool>>{{"false", true}, {"no", true}, {"0", false}}) {
    ScopedEnv s("QOV_IMAP_SSL", ssl);
    const Json m = w::imap_settings(ctx);
    EXPECT_EQ(m["ssl"], on) << ssl;
    EXPECT_EQ(m["port"], 143);
    EXPECT_EQ(m["host"], "imap.example.com");
    EXPECT_EQ(m["user"], "me@example.com");
  }
  // A port that is not a number raises ValueError instead of falling back to 993.
  ScopedEnv bad("QOV_IMAP_PORT", "imap");
  EXPECT_THROW(w::imap_settings(ctx), py::ValueError);
}

// The fixture points the model providers at the fake, which serves and records every request.
struct WatchersModel : WatchersFixture {
  FakeProvider fake;
  ProviderEnv to_fake{home.dir(), &fake};
};

// An OpenAI key alone is not enough: without a Claude key the answer is empty and no request is
// sent at all.
TEST_F(WatchersModel, NoClaudeKeyAsksNobody) {
  ScopedEnv openai("OPENAI_API_KEY", "sk-openai");
  fake.openai_says("should not be asked");
  EXPECT_EQ(w::_ask_model(ctx, "hello", 300), "");
  EXPECT_TRUE(fake.paths().empty());
}

TEST_F(WatchersModel, ClaudeIsAskedWithTheSmallModelAndItsTextsJoined) {
  ScopedEnv claude("ANTHROPIC_API_KEY", "sk-claude");
  // The tool_use block sits between two text blocks; only the text blocks are joined, in their
  // order.
  fake.reply(FakeProvider::kMessages, 200,
             R"({"content":[{"type":"text","text":"Yes, "},{"type":"tool_use","id":"t"},{"type":"text","text":"it matches."}],)"
             R"("stop_reason":"end_turn"})");
  EXPECT_EQ(w::_ask_model(ctx, "Does it match?", 300), "Yes, it matches.");
  const auto sent = fake.requests(FakeProvider::kMessages);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].headers.at("x-api-key"), "sk-claude");
  EXPECT_EQ(sent[0].headers.at("anthropic-version"), "2023-06-01");
  // The body is compared as serialized text, so the key order and the single user message must
  // match exactly, with max_tokens taken from the call.
  EXPECT_EQ(sent[0].body, Json({{"model", w::HAIKU()},
                                {"max_tokens", 300},
                                {"messages", {{{"role", "user"}, {"content", "Does it match?"}}}}})
                              .dump());
  // A reply without content gives an empty answer, but a body that is not JSON raises ValueError
  // without falling back.
  fake.reply(FakeProvider::kMessages, 200, R"({"id":"m"})");
  EXPECT_EQ(w::_ask_model(ctx, "x", 300), "");
  fake.reply(FakeProvider::kMessages, 200, "not json");
  EXPECT_THROW(w::_ask_model(ctx, "x", 300), py::ValueError);
}

// A 400 from Claude sends the same prompt to OpenAI.
TEST_F(WatchersModel, ARefusedClaudeRequestFallsBackToOpenAI) {
  ScopedEnv claude("ANTHROPIC_API_KEY", "sk-claude-secret");
  ScopedEnv openai("OPENAI_API_KEY", "sk-openai-secret");
  fake.reply(FakeProvider::kMessages, 400, R"({"type":"error","error":{"message":"credit balance too low"}})");
  fake.openai_says("from openai");
  qov::log::Capture log;
  EXPECT_EQ(w::_ask_model(ctx, "the private prompt", 300), "from openai");
  const auto bodies = fake.bodies(FakeProvider::kOpenAI);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["model"], "gpt-5.4-mini");
  // OpenAI's token limit has a floor of 600: a request for 300 becomes 600, 900 stays 900, and 30
  // becomes 600.
  EXPECT_EQ(bodies[0]["max_completion_tokens"], 600);
  EXPECT_EQ(bodies[0]["messages"], (Json{{{"role", "user"}, {"content", "the private prompt"}}}));
  EXPECT_EQ(fake.requests(FakeProvider::kOpenAI)[0].headers.at("authorization"), "Bearer sk-openai-secret");
  // The warning for the Claude failure carries only the HTTP status.
  EXPECT_TRUE(log.contains("WARNING qov.watchers: watch model failed: HTTP 400"));

  // OpenAI failing too: an empty answer and a warning naming the model, never the prompt or a key.
  fake.reply(FakeProvider::kOpenAI, 503, "busy");
  EXPECT_EQ(w::_ask_model(ctx, "the private prompt", 900), "");
  EXPECT_EQ(fake.bodies(FakeProvider::kOpenAI).back()["max_completion_tokens"], 900);
  EXPECT_TRUE(log.contains("watch model (openai gpt-5.4-mini) failed: HTTP 503"));
  // No captured log line may contain the prompt text or either key.
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("private"), std::string::npos) << line;
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

// An empty choices list, a null content and a missing choices field each give an empty answer
// rather than an error.
TEST_F(WatchersModel, OpenAIAnswersOfOddShapes) {
  ScopedEnv openai("OPENAI_API_KEY", "sk-openai");
  const struct {
    const char* body;
    const char* text;
  } cases[] = {{R"({"choices":[]})", ""},
               {R"({"choices":[{"message":{"content":null}}]})", ""},
               {R"({})", ""},
               {R"({"choices":[{"message":{"role":"assistant","content":"ok"}}]})", "ok"}};
  for (const auto& c : cases) {
    fake.reply(FakeProvider::kOpenAI, 200, c.body);
    EXPECT_EQ(w::_ask_openai_small(ctx, "p", 30), c.text) << c.body;
  }
  EXPECT_EQ(fake.bodies(FakeProvider::kOpenAI).back()["max_completion_tokens"], 600);
}

TEST_F(WatchersModel, AClaudeTimeOutOrClosedPortFallsBack) {
  ScopedEnv claude("ANTHROPIC_API_KEY", "sk-claude");
  ScopedEnv openai("OPENAI_API_KEY", "sk-openai");
  // The Claude base URL points at a closed port, so the connection is refused; that refusal falls
  // back to OpenAI like an HTTP error does.
  ScopedEnv closed("ANTHROPIC_BASE_URL", ProviderEnv::closed_base().c_str());
  fake.openai_says("second opinion");
  qov::log::Capture log;
  EXPECT_EQ(w::_ask_model(ctx, "p", 300), "second opinion");
  EXPECT_TRUE(log.contains("watch model failed: refused"));
}

}  // namespace
