// The user's stored keys as the keys watcher sees them: a test request each, fingerprints instead of values, days
// to a date, and keys written into project code, each finding new once.
#include <gtest/gtest.h>

#include "core/byok/byok.h"
#include "core/key_inventory/key_inventory.h"
#include "lib/fs.h"
#include "lib/process.h"
#include "tests/core/assistant/watchers/watch_fixture.h"
#include "tests/support/fake_provider.h"

namespace {

namespace ki = core::key_inventory;
using qov::Json;
using qov::testing::FakeProvider;
using qov::testing::ProviderEnv;
using qov::testing::StandIn;
using qov::testing::TempDir;
using qov::testing::WatchersFixture;

struct KeyInventory : WatchersFixture {
  FakeProvider fake;
  ProviderEnv to_fake{home.dir(), &fake};
};

TEST_F(KeyInventory, EachProviderKeyIsTestedAndOnlyItsFingerprintShown) {
  core::byok::set_key(ctx, "claude_api_key", "sk-ant-refused-value");
  core::byok::set_key(ctx, "openai_api_key", "sk-openai-good-value");
  core::byok::set_key(ctx, "stripe_key", "sk_test_unchecked");
  fake.reply("/v1/models", 401, R"({"type":"error","error":{"type":"authentication_error"}})");
  EXPECT_EQ(ki::inventory(ctx)["summary"], (Json{{"ok", 0}, {"failing", 0}, {"expiring", 0}, {"in_code", 0}}));
  EXPECT_EQ(ki::check(ctx), (Json{{"checked", 2}}));
  // The fake answers Claude's and OpenAI's model lists at the same path.
  fake.reply("/v1/models", 200, R"({"data":[]})");
  Json inv = ki::inventory(ctx);
  ASSERT_EQ(inv["keys"].size(), 3u);
  EXPECT_EQ(inv["keys"][0]["name"], "Claude");
  EXPECT_EQ(inv["keys"][0]["status"], "rejected");
  EXPECT_EQ(inv["keys"][0]["detail"], "Claude refused this key (HTTP 401)");
  EXPECT_EQ(inv["keys"][0]["renew"], "https://console.anthropic.com/settings/keys");
  EXPECT_EQ(inv["keys"][0]["fingerprint"], ki::fingerprint("sk-ant-refused-value"));
  EXPECT_EQ(inv["keys"][1]["status"], "rejected");
  EXPECT_EQ(inv["keys"][2]["name"], "stripe_key");
  EXPECT_EQ(inv["keys"][2]["status"], "unchecked");
  const auto asked = fake.requests("/v1/models");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].headers.at("x-api-key"), "sk-ant-refused-value");
  EXPECT_EQ(asked[1].headers.at("authorization"), "Bearer sk-openai-good-value");
  // A replaced key is unchecked until the next test.
  core::byok::set_key(ctx, "claude_api_key", "sk-ant-new-value");
  EXPECT_EQ(ki::inventory(ctx)["keys"][0]["status"], "unchecked");
  ki::check(ctx);
  EXPECT_EQ(ki::inventory(ctx)["summary"], (Json{{"ok", 2}, {"failing", 0}, {"expiring", 0}, {"in_code", 0}}));
  const std::string text = inv.dump() + qov::fs::read_file(home / "data/key_inventory.json").value();
  for (const char* value : {"refused-value", "good-value", "sk_test_unchecked", "new-value"}) {
    EXPECT_EQ(text.find(value), std::string::npos) << value;
  }
}

TEST_F(KeyInventory, DaysToADate) {
  const struct {
    Json expires;
    Json days;
  } cases[] = {{"2026-05-20", 14}, {"2026-05-06T23:59:00", 0}, {"2026-05-03", -3}, {"soon", nullptr}, {5, nullptr}};
  for (const auto& c : cases) EXPECT_EQ(sdk::to_result(ki::_days(ctx, c.expires)), c.days) << c.expires;
}

TEST_F(KeyInventory, KeysWrittenInCodeAreNewOnce) {
  TempDir projects{"qov-projects"};
  const std::string claude = "sk-ant-api03-" + std::string(30, 'a');
  projects.write("bakery/src/app.js", "const a = 1;\nconst key = \"" + claude + "\";\n");
  projects.write("bakery/.env.example", "MAPS=AIza" + std::string(35, 'b') + "\n");
  projects.write("bakery/node_modules/x/index.js", claude);
  projects.write("cafe/readme.md", "no keys here, sk-short\n");
  StandIn root{"core.assistant.service", "workspaces_root", [&](const sdk::Args&) -> Json { return projects.dir(); }};
  qov::proc::Options git;
  git.argv = {"sh", "-c", "git init -q && git add src/app.js"};
  git.cwd = projects / "bakery";
  ASSERT_TRUE(qov::proc::run(git).ok());

  Json first = ki::scan(ctx);
  EXPECT_EQ(first["new_findings"],
            (Json{{{"risk", "low"}, {"provider", "google_api"}, {"project", "bakery"}, {"file", ".env.example"},
                   {"line", 1}, {"in_git", false}},
                  {{"risk", "high"}, {"provider", "anthropic"}, {"project", "bakery"}, {"file", "src/app.js"},
                   {"line", 2}, {"in_git", true}}}));
  EXPECT_EQ(first.dump().find(claude), std::string::npos);
  EXPECT_EQ(ki::scan(ctx)["new_findings"], Json::array());
  EXPECT_EQ(ki::inventory(ctx)["summary"]["in_code"], 2);
  projects.write("cafe/server.py", "KEY='" + claude + "'\n");
  EXPECT_EQ(ki::scan(ctx)["new_findings"].size(), 1u);
}

}  // namespace
