// Start-up: whether the server's architect is enabled, and the one architect it keeps.
#include <gtest/gtest.h>

#include "core/architect/architect.h"
#include "core/config/config.h"
#include "lib/log.h"
#include "tests/core/architect/architect_support.h"
#include "tests/support/fake_provider.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using core::architect::init_architect;
using qov::testing::FakeProvider;
using qov::testing::ProviderEnv;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;

// Members are built before the constructor body runs, so the runtime home is cleared only after
// the temp home, the fake and the ProviderEnv already exist.
struct StartUp : ::testing::Test {
  StartUp() { core::config::set_runtime_home({}); }
  TempDir home{"qov-arch-start"};
  FakeProvider fake;
  ProviderEnv env{home.path().string(), &fake};
  // Counts the requests the fake recorded on kOllamaTags, that is, how many local-server lookups
  // start-up made.
  size_t probes() const { return fake.requests(FakeProvider::kOllamaTags).size(); }
};

TEST_F(StartUp, ForcedOnOrOffSkipsTheLookups) {
  qov::log::Capture logs;
  // A forced flag, false or true, decides the outcome without any tags request, so probes() stays
  // 0.
  auto off = init_architect(nullptr, nullptr, false);
  EXPECT_FALSE(off->enabled());
  EXPECT_TRUE(logs.contains("INFO qov.architect: The Architect: disabled (no cloud API key available)"));
  auto on = init_architect(nullptr, nullptr, true);
  EXPECT_TRUE(on->enabled());
  EXPECT_TRUE(logs.contains("INFO qov.architect: The Architect initialized (provider=ollama, model=llama3.2:latest)"));
  EXPECT_EQ(probes(), 0u);
  // get_architect returns the result of the latest init_architect call.
  EXPECT_EQ(core::architect::get_architect(), on);
  auto status = core::architect::architect_status();
  EXPECT_EQ(status.dump(),
            R"({"initialized":true,"enabled":true,"provider":"ollama","model":"","calls":0,"custom_prompts":[]})");
}

TEST_F(StartUp, EnabledByAKeyOrALocalServer) {
  {
    ScopedEnv a("ANTHROPIC_API_KEY", "k");
    auto a1 = init_architect();
    EXPECT_TRUE(a1->enabled());
    EXPECT_EQ(a1->stats()["provider"], "claude");
    EXPECT_EQ(probes(), 0u);
  }
  {
    // A platform default key counts only where the server allows it.
    ScopedEnv d("QOV_DEFAULT_OPENAI_KEY", "platform");
    // The tags endpoint answers 404, so only the platform key could enable it; without
    // QOV_PLATFORM_KEYS it does not.
    fake.ollama_tags_status(404);
    EXPECT_FALSE(init_architect()->enabled());
    ScopedEnv allow("QOV_PLATFORM_KEYS", "yes");
    size_t before = probes();
    auto a2 = init_architect();
    EXPECT_TRUE(a2->enabled());
    EXPECT_EQ(a2->stats()["provider"], "openai");
    // An allowed key makes no further tags request.
    EXPECT_EQ(probes(), before);
  }
  // With no key, the tags status decides: 200 enables, 500 disables, and so does a host nobody
  // listens on.
  fake.ollama_tags_status(200);
  EXPECT_TRUE(init_architect()->enabled());
  fake.ollama_tags_status(500);
  EXPECT_FALSE(init_architect()->enabled());
  {
    ScopedEnv nobody("OLLAMA_HOST", ProviderEnv::closed_base());
    EXPECT_FALSE(init_architect()->enabled());
  }
  // Reads the default keys from the environment again, now that the scoped variables are restored.
  core::config::load_default_keys_from_env();
}

TEST_F(StartUp, ANewArchitectStartsFromNothing) {
  ScopedEnv a("ANTHROPIC_API_KEY", "k");
  fake.claude_says("hi");
  auto first = init_architect(nullptr, nullptr, true);
  first->_call_llm("s", "u");
  EXPECT_EQ(first->stats()["calls"], 1);
  // A new init_architect starts at 0 calls, even though the previous instance made one.
  auto second = init_architect(nullptr, nullptr, true);
  EXPECT_EQ(second->stats()["calls"], 0);
  EXPECT_EQ(core::architect::get_architect(), second);
}

}  // namespace
