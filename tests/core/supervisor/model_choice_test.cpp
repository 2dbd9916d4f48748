#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/byok/byok.h"
#include "core/supervisor/web.h"
#include "lib/log.h"
#include "sdk/module.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace core::supervisor {
sdk::Module module();

namespace {

// A key store of the providers that have a key, and the overrides by role; every key look-up is recorded.
struct FakeServer {
  std::set<std::string> keyed;
  std::map<std::string, Json> overrides;
  std::string failing_provider;
  bool override_throws = false;
  std::vector<std::string> asked;

  ModelChoiceCalls calls() {
    ModelChoiceCalls c;
    c.get_override = [this](const std::string& role) -> Json {
      if (override_throws) throw std::runtime_error("override store is down");
      auto it = overrides.find(role);
      return it == overrides.end() ? Json(nullptr) : it->second;
    };
    c.resolve_api_key = [this](const std::string& provider, const std::string& key_name) -> std::string {
      asked.push_back(provider + ":" + key_name);
      if (provider == failing_provider) throw py::RuntimeError("key store failed");
      return keyed.count(provider) ? "sk-test" : "";
    };
    return c;
  }
};

const ModelChoice kOllama{"ollama", ollama_coder_model()};

std::optional<ModelChoice> supervisor(FakeServer& s) {
  return resolve_model_with("supervisor", SUPERVISOR_MODEL_PREFERENCE(), s.calls());
}
std::optional<ModelChoice> senior(FakeServer& s) {
  return resolve_model_with("senior", SENIOR_MODEL_PREFERENCE(), s.calls());
}

TEST(ModelChoice, OutcomesByKeys) {
  struct Case {
    std::set<std::string> keys;
    ModelChoice reviewer;
    ModelChoice senior;
  };
  std::vector<Case> cases = {
      {{"openrouter"}, {"openrouter", "openai/gpt-5.2-codex"}, {"openrouter", "openai/gpt-5.5"}},
      {{"openrouter", "claude", "openai"}, {"openrouter", "openai/gpt-5.2-codex"}, {"claude", "claude-opus-4-8"}},
      {{"claude"}, {"claude", "claude-sonnet-4-6"}, {"claude", "claude-opus-4-8"}},
      {{"openai"}, {"openai", "gpt-5-mini"}, {"openai", "gpt-5-mini"}},
      {{}, kOllama, kOllama},
  };
  for (const auto& c : cases) {
    FakeServer s;
    s.keyed = c.keys;
    EXPECT_EQ(supervisor(s), c.reviewer) << c.keys.size();
    EXPECT_EQ(senior(s), c.senior) << c.keys.size();
  }
}

TEST(ModelChoice, OverridesBelongToTheirRoleAndAreReturnedAsGiven) {
  FakeServer s;
  s.overrides["senior"] = Json::array({"someone", "any-model"});
  qov::log::Capture cap;
  EXPECT_EQ(senior(s), ModelChoice("someone", "any-model"));
  EXPECT_TRUE(cap.contains("INFO qov.supervisor: [model-override] senior → someone/any-model"));
  EXPECT_TRUE(s.asked.empty());  // no key test for an override
  EXPECT_EQ(supervisor(s), kOllama);

  FakeServer empty;
  empty.overrides["supervisor"] = Json::array();
  empty.keyed = {"claude"};
  EXPECT_EQ(supervisor(empty), ModelChoice("claude", "claude-sonnet-4-6"));

  FakeServer broken;  // a failing override store or a value that is no pair falls through silently
  broken.override_throws = true;
  EXPECT_EQ(supervisor(broken), kOllama);
  FakeServer odd;
  odd.overrides["supervisor"] = Json("claude/claude-opus");
  EXPECT_EQ(supervisor(odd), kOllama);
}

TEST(ModelChoice, KeyResolverFailuresEndTheCall) {
  FakeServer s;
  s.keyed = {"claude"};
  s.failing_provider = "openrouter";
  EXPECT_THROW(supervisor(s), py::RuntimeError);
  EXPECT_EQ(s.asked, std::vector<std::string>{"openrouter:openrouter_api_key"});

  ModelChoiceCalls no_resolver;
  EXPECT_THROW(resolve_model_with("supervisor", SUPERVISOR_MODEL_PREFERENCE(), no_resolver), py::Exception);
}

TEST(ModelChoice, OllamaAndUnknownProvidersInTheList) {
  FakeServer s;
  s.keyed = {"claude", "mistral"};
  std::vector<ModelChoice> list = {{"ollama", "first-local"}, {"mistral", "m"}, {"claude", "c"}, {"ollama", "last"}};
  EXPECT_EQ(resolve_model_with("supervisor", list, s.calls()), ModelChoice("claude", "c"));
  EXPECT_EQ(s.asked, std::vector<std::string>{"claude:claude_api_key"});
  FakeServer none;
  EXPECT_EQ(resolve_model_with("supervisor", list, none.calls()), ModelChoice("ollama", "last"));
  EXPECT_EQ(resolve_model_with("supervisor", {{"mistral", "m"}}, none.calls()), std::nullopt);
}

// Without the outside key resolver, this server's key store answers: stored keys first, then the environment.
TEST(ModelChoice, ThroughTheModuleWithThisServersKeyStore) {
  qov::testing::TempDir home("qov-home");
  qov::testing::ScopedEnv anthropic("ANTHROPIC_API_KEY", nullptr);
  qov::testing::ScopedEnv openai("OPENAI_API_KEY", nullptr);
  qov::testing::ScopedEnv openrouter("OPENROUTER_API_KEY", nullptr);
  qov::testing::ModuleCalls call(module(), home.path());
  EXPECT_EQ(call("resolve_supervisor_model", Json::array()), Json::array({"ollama", ollama_coder_model()}));

  sdk::ModuleContext ctx = sdk::standalone_context("core.supervisor", home.path());
  core::byok::set_key(ctx, "claude_api_key", "sk-ant-test");
  EXPECT_EQ(call("resolve_supervisor_model", Json::array()), Json::array({"claude", "claude-sonnet-4-6"}));
  EXPECT_EQ(call("resolve_senior_model", Json::array()), Json::array({"claude", "claude-opus-4-8"}));

  qov::testing::ScopedEnv env_key("OPENROUTER_API_KEY", "sk-or-test");
  EXPECT_EQ(call("resolve_supervisor_model", Json::array()), Json::array({"openrouter", "openai/gpt-5.2-codex"}));
}

}  // namespace
}  // namespace core::supervisor
