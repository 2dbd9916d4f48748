// The provider clients against a fake provider on 127.0.0.1: the request each one sends, the answer it reads, and
// its failures (no key, refused requests, a key that would travel in clear text, a cancelled call).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "core/architect/clients.h"
#include "core/architect/providers.h"
#include "core/config/config.h"
#include "lib/py/errors.h"
#include "tests/core/architect/architect_support.h"
#include "tests/support/fake_provider.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using qov::testing::error_of;
using qov::Json;
using qov::testing::FakeProvider;
using qov::testing::ProviderEnv;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;

struct Providers : ::testing::Test {
  Providers() { core::config::set_runtime_home({}); }
  TempDir home{"qov-arch-prov"};
  FakeProvider fake;
  ProviderEnv env{home.path().string(), &fake};
};

TEST_F(Providers, EachProviderSendsItsOwnRequestShape) {
  ScopedEnv a("ANTHROPIC_API_KEY", "sk-ant-test"), o("OPENAI_API_KEY", "sk-openai-test"),
      r("OPENROUTER_API_KEY", "sk-or-test"), g("GEMINI_API_KEY", "gm-test");
  fake.claude_says("from claude");
  fake.openai_says("from openai");
  fake.openrouter_streams({"from ", "open", "router"});
  fake.gemini_models({"gemini-3.1-pro-preview", "gemini-3.5-flash"});
  fake.gemini_says("from gemini");
  fake.ollama_says("<think>\nhmm\n</think>\n\n  from ollama \n");

  const Json msgs = Json::array({Json{{"role", "system"}, {"content", "SYS"}}, Json{{"role", "user"}, {"content", "USR"}}});
  struct Row {
    const char* provider;
    const char* model;
    const char* path;
    const char* reply;
    Json body;
  } rows[] = {
      {"claude", "", FakeProvider::kMessages, "from claude",
       Json{{"model", "claude-sonnet-5"},
            {"max_tokens", 4096},
            {"system", "SYS"},
            {"messages", Json::array({Json{{"role", "user"}, {"content", "USR"}}})}}},
      {"openai", "", FakeProvider::kOpenAI, "from openai",
       Json{{"model", "gpt-6.1-sol"}, {"max_completion_tokens", 4096}, {"messages", msgs}}},
      {"openai", "gpt-4o", FakeProvider::kOpenAI, "from openai",
       Json{{"model", "gpt-4o"}, {"max_tokens", 4096}, {"messages", msgs}}},
      {"openrouter", "meta/llama-4", FakeProvider::kOpenRouter, "from openrouter",
       Json{{"model", "meta/llama-4"}, {"messages", msgs}, {"max_tokens", 4096}, {"stream", true}}},
      {"gemini", "not-live", FakeProvider::kGemini, "from gemini",
       Json{{"model", "gemini-3.1-pro-preview"}, {"messages", msgs}, {"max_tokens", 4096}}},
      {"ollama", "", FakeProvider::kOllama, "from ollama",
       Json{{"model", "llama3.2:latest"},
            {"messages", msgs},
            {"stream", false},
            {"options", {{"num_predict", 2048}, {"num_ctx", 8192}}}}},
      {"ollama", "Qwen3:8B", FakeProvider::kOllama, "from ollama",
       Json{{"model", "Qwen3:8B"},
            {"messages", msgs},
            {"stream", false},
            {"options", {{"num_predict", 2048}, {"num_ctx", 8192}}},
            {"think", false}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.provider) + " " + row.model);
    size_t before = fake.bodies(row.path).size();
    EXPECT_EQ(core::architect::call_provider(row.provider, row.model, "SYS", "USR"), row.reply);
    auto bodies = fake.bodies(row.path);
    ASSERT_EQ(bodies.size(), before + 1);
    EXPECT_EQ(bodies.back().dump(), row.body.dump());
  }
  // The keys travel in each provider's own header.
  auto claude = fake.requests(FakeProvider::kMessages).at(0);
  EXPECT_EQ(claude.headers["x-api-key"], "sk-ant-test");
  EXPECT_EQ(claude.headers["anthropic-version"], "2023-06-01");
  EXPECT_EQ(claude.headers.count("authorization"), 0u);
  EXPECT_EQ(fake.requests(FakeProvider::kOpenAI).at(0).headers["authorization"], "Bearer sk-openai-test");
  EXPECT_EQ(fake.requests(FakeProvider::kOpenRouter).at(0).headers["authorization"], "Bearer sk-or-test");
  EXPECT_EQ(fake.requests(FakeProvider::kGemini).at(0).headers["authorization"], "Bearer gm-test");
  EXPECT_EQ(fake.requests(FakeProvider::kOllama).at(0).headers.count("authorization"), 0u);
}

TEST_F(Providers, MissingKeysFailBeforeAnyRequest) {
  struct Row {
    const char* provider;
    const char* model;
    const char* error;
  } rows[] = {
      {"claude", "", "No Claude API key"},
      {"anthropic", "", "No Claude API key"},
      {"openai", "", "No OpenAI API key"},
      {"openrouter", "", "No OpenRouter API key"},
      {"gemini", "", "No Gemini API key"},
      {"mistral", "", "unknown model provider: 'mistral'"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(error_of([&] { core::architect::call_provider(row.provider, row.model, "s", "u"); }), row.error)
        << row.provider;
  }
  ScopedEnv r("OPENROUTER_API_KEY", "sk-or-test");
  EXPECT_EQ(error_of([] { core::architect::call_provider("openrouter", "", "s", "u"); }),
            "OpenRouter needs an explicit model slug");
  EXPECT_TRUE(fake.paths().empty());
}

TEST_F(Providers, PlatformKeysOnlyWhenTheServerAllowsThem) {
  ScopedEnv d("QOV_DEFAULT_CLAUDE_KEY", "sk-platform");
  core::config::load_default_keys_from_env();
  fake.claude_says("ok");
  EXPECT_EQ(error_of([] { core::architect::call_provider("claude", "", "s", "u"); }), "No Claude API key");
  ScopedEnv allow("QOV_PLATFORM_KEYS", "1");
  EXPECT_EQ(core::architect::call_provider("claude", "", "s", "u"), "ok");
  EXPECT_EQ(fake.requests(FakeProvider::kMessages).at(0).headers["x-api-key"], "sk-platform");
  ScopedEnv g("QOV_DEFAULT_OPENROUTER_KEY", "x");
  // Gemini never takes a platform key.
  EXPECT_EQ(error_of([] { core::architect::call_provider("gemini", "", "s", "u"); }), "No Gemini API key");
  ScopedEnv clear("QOV_DEFAULT_CLAUDE_KEY", nullptr);
  core::config::load_default_keys_from_env();
}

TEST_F(Providers, KeyStoreKeyWinsOverTheEnvironment) {
  std::filesystem::create_directories(home.path() / "keys");
  {
    std::ofstream(home.path() / "keys" / "openai_api_key.key") << "sk-from-store\n";
  }
  ScopedEnv o("OPENAI_API_KEY", "sk-from-env");
  fake.openai_says("ok");
  EXPECT_EQ(core::architect::call_provider("openai", "", "s", "u"), "ok");
  EXPECT_EQ(fake.requests(FakeProvider::kOpenAI).at(0).headers["authorization"], "Bearer sk-from-store");
}

TEST_F(Providers, RefusalsAndOddAnswers) {
  ScopedEnv a("ANTHROPIC_API_KEY", "k"), o("OPENAI_API_KEY", "k");
  fake.reply(FakeProvider::kOpenAI, 401, R"({"error":{"message":"bad key"}})");
  EXPECT_EQ(error_of([] { core::architect::call_provider("openai", "", "s", "u"); }),
            R"(HTTP 401 from OpenAI: {"error":{"message":"bad key"}})");
  fake.reply(FakeProvider::kOllama, 500, "boom");
  EXPECT_EQ(error_of([] { core::architect::call_provider("ollama", "", "s", "u"); }), "HTTP 500 from Ollama: boom");
  fake.reply(FakeProvider::kOpenAI, 200, R"({"object":"chat.completion"})");
  EXPECT_EQ(error_of([] { core::architect::call_provider("openai", "", "s", "u"); }), "'choices'");
  fake.reply(FakeProvider::kMessages, 200, R"({"content":[]})");
  EXPECT_EQ(error_of([] { core::architect::call_provider("claude", "", "s", "u"); }), "list index out of range");
  fake.openai_says(std::nullopt);
  EXPECT_EQ(core::architect::call_provider("openai", "", "s", "u"), "");
  // A local model that answers nothing (or only thinks) has not answered.
  fake.ollama_says("<think>only thinking</think>\n\n");
  EXPECT_EQ(error_of([] { core::architect::call_provider("ollama", "", "s", "u"); }), "Ollama gave an empty reply");
  fake.reply(FakeProvider::kOllama, 200, R"({"done":true})");
  EXPECT_EQ(error_of([] { core::architect::call_provider("ollama", "", "s", "u"); }), "Ollama gave an empty reply");
}

TEST(ProviderAddresses, KeysNeverTravelInClearTextToAnotherMachine) {
  TempDir home("qov-arch-addr");
  ProviderEnv env(home.path().string());
  ScopedEnv a("ANTHROPIC_API_KEY", "k"), base("ANTHROPIC_BASE_URL", "http://api.example.com");
  EXPECT_EQ(error_of([] { core::architect::call_provider("claude", "", "s", "u"); }),
            "Claude: refusing to send a key over plain HTTP to api.example.com");
  ScopedEnv host("OLLAMA_HOST", "192.168.1.5:11434");
  EXPECT_EQ(error_of([] { core::architect::call_provider("ollama", "", "s", "u"); }),
            "Ollama is reached on this computer only; OLLAMA_HOST names 192.168.1.5");
  struct Row {
    const char* setting;
    const char* base;
  } rows[] = {{"127.0.0.1", "http://127.0.0.1:11434"},
              {"0.0.0.0:1234", "http://127.0.0.1:1234"},
              {"http://localhost:9/", "http://localhost:9"},
              {"", "http://127.0.0.1:11434"}};
  for (const auto& row : rows) {
    ScopedEnv h("OLLAMA_HOST", row.setting);
    EXPECT_EQ(core::architect::clients::ollama_base_url(), row.base) << row.setting;
  }
}

TEST(ProviderText, ThinkingIsTurnedOffAndStrippedByName) {
  for (const char* m : {"qwen3:8b", "QWEN3-coder", "deepseek-r1", "QwQ"}) EXPECT_TRUE(core::architect::clients::wants_think_off(m)) << m;
  for (const char* m : {"", "llama3.2:latest", "qwen2.5"}) EXPECT_FALSE(core::architect::clients::wants_think_off(m)) << m;
  EXPECT_EQ(core::architect::clients::strip_think("<think>a\nb</think>\n\nanswer <think>x</think>tail\n"), "answer tail");
}

TEST_F(Providers, AStopTokenAbortsTheTransfer) {
  ScopedEnv a("ANTHROPIC_API_KEY", "k");
  fake.hang(FakeProvider::kMessages, R"({"content":[{"type":"text","text":"late"}]})", std::chrono::seconds(20));
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(core::architect::call_provider("claude", "", "s", "u", stop.get_token()), core::architect::CallCancelled);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  fake.release();
  // A token stopped before the call sends nothing.
  size_t sent = fake.requests(FakeProvider::kMessages).size();
  EXPECT_THROW(core::architect::call_provider("claude", "", "s", "u", stop.get_token()), core::architect::CallCancelled);
  EXPECT_EQ(fake.requests(FakeProvider::kMessages).size(), sent);
}

}  // namespace
