// Social posts from the configured model (a fake provider on 127.0.0.1), the cost estimate, and the routes of
// outside services that answer 501.
#include <gtest/gtest.h>

#include "core/marketing/marketing.h"
#include "lib/py/errors.h"
#include "tests/support/fake_provider.h"
#include "tests/support/host_harness.h"

namespace {

using qov::Json;
using qov::testing::json_of;

const Json kAsk = {{"project_id", 7}, {"project_name", "Tide"}, {"type", "launch"}, {"description", ""},
                   {"features", Json::array()}};

TEST(SocialPosts, TheConfiguredModelWritesThem) {
  qov::testing::HostHarness host;
  qov::testing::FakeProvider fake;
  qov::testing::ProviderEnv env(host.home().dir(), &fake);
  // Without a key nothing is sent.
  auto nokey = host.post("/marketing/social/generate", kAsk);
  EXPECT_EQ(nokey.status, 400) << nokey.body;
  EXPECT_TRUE(fake.requests(qov::testing::FakeProvider::kMessages).empty());

  ASSERT_EQ(host.post("/config/claude", {{"api_key", "sk-ant-test"}}).status, 200);
  fake.claude_says(
      "Here you go:\n{\"posts\": [{\"platform\": \"twitter\", \"content\": \"Tide is out!\"}, \"junk\", "
      "{\"platform\": \"linkedin\", \"content\": \"We launched Tide.\"}]}");
  auto r = host.post("/marketing/social/generate", kAsk);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json_of(r)["posts"], (Json{{{"platform", "twitter"}, {"content", "Tide is out!"}},
                                       {{"platform", "linkedin"}, {"content", "We launched Tide."}}}));
  auto sent = fake.requests(qov::testing::FakeProvider::kMessages);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].headers["x-api-key"], "sk-ant-test");
  Json body = fake.bodies(qov::testing::FakeProvider::kMessages)[0];
  EXPECT_EQ(body["model"], "claude-sonnet-4-6");
  EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("\"Tide\""), std::string::npos);

  // Another model from the settings goes to OpenAI.
  ASSERT_EQ(host.handle("PUT", "/config/setting/marketing_model", {}, Json{{"value", "gpt-4o"}}.dump()).status, 200);
  ASSERT_EQ(host.post("/config/openai", {{"api_key", "sk-openai-test"}}).status, 200);
  fake.openai_says("{\"posts\": [{\"platform\": \"instagram\", \"content\": \"Tide!\"}]}");
  r = host.post("/marketing/social/generate", kAsk);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json_of(r)["posts"][0]["platform"], "instagram");
  EXPECT_EQ(fake.bodies(qov::testing::FakeProvider::kOpenAI)[0]["model"], "gpt-4o");

  fake.openai_says("I cannot help with that.");
  EXPECT_EQ(host.post("/marketing/social/generate", kAsk).status, 502);
  EXPECT_EQ(host.post("/marketing/social/generate", {{"project_id", "7"}}).status, 422);
}

TEST(SocialPosts, RepliesWithoutPostsAreRefused) {
  for (const std::string& reply : std::vector<std::string>{"", "no json", "{\"posts\": []}",
                                                          "{\"posts\": [{\"platform\": 1}]}", std::string(100000, '{')}) {
    EXPECT_THROW(core::marketing::_posts_from_reply(reply), py::RuntimeError) << reply.substr(0, 40);
  }
}

TEST(CostEstimate, ByTaskKindAndModel) {
  qov::testing::HostHarness host;
  auto r = host.post("/tools/estimate-cost", {{"task_type", "feature"}, {"model", "claude-sonnet-4-6"}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json e = json_of(r);
  EXPECT_EQ(e["model"], "claude-sonnet-4-6");
  EXPECT_EQ(e["task_type"], "feature");
  EXPECT_EQ(e["is_free"], false);
  EXPECT_GT(e["cost_per_agent"].get<double>(), 0);
  EXPECT_DOUBLE_EQ(e["total_cost"].get<double>(),
                   e["cost_per_agent"].get<double>() * e["estimated_agents"].get<double>());
  // Bigger tasks cost more; a local model costs nothing.
  double last = 0;
  for (const char* kind : {"simple_fix", "feature", "full_page", "full_app"}) {
    double total = json_of(host.post("/tools/estimate-cost", {{"task_type", kind}, {"model", "gpt-4o"}}))["total_cost"];
    EXPECT_GT(total, last) << kind;
    last = total;
  }
  Json local = json_of(host.post("/tools/estimate-cost", {{"task_type", "full_app"}, {"model", "ollama/llama3"}}));
  EXPECT_EQ(local["is_free"], true);
  EXPECT_EQ(local["total_cost"], 0.0);
  EXPECT_EQ(host.post("/tools/estimate-cost", {{"task_type", "everything"}}).status, 422);
}

TEST(OutsideServices, CampaignsAndAppAnalyticsAreNotReady) {
  qov::testing::HostHarness host;
  for (const auto& [target, service] : std::vector<std::pair<std::string, std::string>>{
           {"/campaigns/apps", "campaign service"},
           {"/campaigns/stats", "campaign service"},
           {"/analytics-dashboard/7/summary", "app analytics service"},
           {"/analytics-dashboard/7/events?limit=20", "app analytics service"}}) {
    auto r = host.get(target);
    EXPECT_EQ(r.status, 501) << target;
    EXPECT_EQ(json_of(r)["problem"]["kind"], "not_ready_yet") << target;
    EXPECT_NE(r.body.find(service), std::string::npos) << r.body;
    EXPECT_EQ(host.handle("GET", target, {{"x-qov-client", ""}}).status, 403) << target;
  }
}

}  // namespace
