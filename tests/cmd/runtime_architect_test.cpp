// `qov runtime architect*` against a real qov-server, whose architect talks to a fake provider.
#include <gtest/gtest.h>

#include "lib/process.h"
#include "tests/support/fake_provider.h"
#include "tests/support/real_host.h"
#include "tests/support/temp_dir.h"

namespace {

using qov::testing::FakeProvider;
using qov::testing::ProviderEnv;
using qov::testing::RealHost;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;

struct Runtime {
  TempDir home{"qov-rt-arch"};
  FakeProvider fake;
  ProviderEnv env{home.path().string(), &fake};
  RealHost host{home.path().string()};

  qov::proc::Outcome qov(std::vector<std::string> args) {
    qov::proc::Options o;
    o.argv = {QOV_BINARY_DIR "/bin/qov", "--no-server", "--host", "127.0.0.1", "--port", std::to_string(host.port())};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {"QOV_HOME=" + home.path().string(), "QOV_NO_UPDATE_CHECK=1"};
    o.timeout = std::chrono::seconds(30);
    auto r = qov::proc::run(o);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : qov::proc::Outcome{};
  }
};

TEST(RuntimeArchitect, StatusSettingsAndSuggestionsFromTheRunningHost) {
  Runtime rt;
  ScopedEnv key("ANTHROPIC_API_KEY", "sk-ant-test");
  ASSERT_TRUE(rt.host.start().ok());

  auto status = rt.qov({"runtime", "architect"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(status.out, "  THE ARCHITECT\n\n  Status:   Active\n  Provider: claude\n  Model:    \n  Calls:    0\n");

  auto set = rt.qov({"runtime", "architect-config", "architect_prompt_review", "Be", "very", "strict."});
  EXPECT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(set.out, "  architect_prompt_review = Be very strict.\n");
  auto one = rt.qov({"runtime", "architect-config", "architect_prompt_review"});
  EXPECT_EQ(one.out, "  architect_prompt_review: Be very strict.\n");
  auto all = rt.qov({"runtime", "architect-config"});
  EXPECT_EQ(all.exit_code, 0);
  EXPECT_NE(all.out.find("  architect_provider             (default)\n"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("  architect_prompt_review        Be very strict.\n"), std::string::npos) << all.out;

  // Provider keys are not settings.
  auto refused = rt.qov({"runtime", "architect-config", "claude_api_key", "sk-leak"});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find("failed to set claude_api_key: "), std::string::npos) << refused.err;

  auto none = rt.qov({"runtime", "architect-suggest", "--project", "3"});
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "  Analyzing project 3 for improvements...\n\n  No suggestions — the system looks good!\n");
}

TEST(RuntimeArchitect, DisabledWithoutAnyKeyOrLocalModel) {
  Runtime rt;
  rt.fake.ollama_tags_status(404);
  ASSERT_TRUE(rt.host.start().ok());
  auto status = rt.qov({"runtime", "architect"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_NE(status.out.find("  Status:   Disabled\n"), std::string::npos) << status.out;
  EXPECT_EQ(rt.fake.requests(FakeProvider::kOllamaTags).size(), 1u);  // the one probe at start
}

}  // namespace
