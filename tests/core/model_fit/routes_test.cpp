// The chat's model advice as the host serves it: GET /assistant/model-advice.
#include <gtest/gtest.h>

#include "tests/support/host_harness.h"

namespace {

using qov::testing::json_of;

class ModelAdviceRoute : public ::testing::Test {
 protected:
  qov::testing::HostHarness host_;
};

TEST_F(ModelAdviceRoute, AnswersTheAdviceRecord) {
  auto r = host_.get("/assistant/model-advice?module=GameDev&provider=claude&model=%20claude-haiku-4-5%20");
  ASSERT_EQ(r.status, 200) << r.body;
  qov::Json body = json_of(r);
  EXPECT_EQ(body["module"], "gamedev");
  EXPECT_EQ(body["model"], "claude-haiku-4-5");
  EXPECT_EQ(body["floor_tier"], "flagship");
  EXPECT_EQ(body["chosen_tier"], "trivial");
  EXPECT_EQ(body["below"], true);
  EXPECT_EQ(body["recommended"]["model"], "opus");
  EXPECT_EQ(body["label_tr"], "Oyunlar için önerilen");
  EXPECT_TRUE(body["note_en"].get<std::string>().starts_with("This is a smaller model. For games we recommend "));

  auto local = json_of(host_.get("/assistant/model-advice?module=app&provider=Ollama&model=qwen3-coder%3A30b"));
  EXPECT_EQ(local["chosen_tier"], "standard");
  EXPECT_EQ(local["local"], true);
  EXPECT_EQ(local["below"], true);
}

TEST_F(ModelAdviceRoute, MissingParametersCountAsEmpty) {
  auto r = host_.get("/assistant/model-advice");
  ASSERT_EQ(r.status, 200) << r.body;
  qov::Json body = json_of(r);
  EXPECT_EQ(body["floor_tier"], "trivial");
  EXPECT_EQ(body["chosen_tier"], nullptr);
  EXPECT_EQ(body["below"], false);
  EXPECT_EQ(body["label_en"], "Recommended for this kind of work");
}

TEST_F(ModelAdviceRoute, NeedsAClientKeyAndIsDocumented) {
  auto refused = host_.handle("GET", "/assistant/model-advice?module=web", {{"x-qov-client", ""}});
  EXPECT_EQ(refused.status, 403) << refused.body;
  qov::Json doc = json_of(host_.get("/openapi.json"));
  ASSERT_TRUE(doc["paths"].contains("/assistant/model-advice"));
  EXPECT_EQ(doc["paths"]["/assistant/model-advice"]["get"]["x-qov-permission"], "read");
}

}  // namespace

namespace {

// GET /hardware/model-role-check: the answer the agent commands read after they change a model.
TEST(ModelRoleCheckRoute, SaysWhetherTheModelReachesTheRolesTier) {
  qov::testing::HostHarness host;
  struct Case {
    const char* query;
    bool ok;
    const char* required;
    const char* upgrade_to;
  };
  const Case cases[] = {
      {"model=claude-opus-4-6&role=ios_developer", true, "heavy", ""},
      {"model=claude-haiku-4-5&role=ios_developer", false, "heavy", "claude-sonnet-5"},
      {"model=gpt-4o&role=ios_developer", false, "heavy", "gpt-4.1"},       // told to be OpenAI's from the id
      {"model=gpt-4o&role=ios_developer&provider=claude", false, "heavy", "claude-sonnet-5"},
      {"model=gpt-4o&role=writer", true, "standard", ""},
  };
  for (const auto& c : cases) {
    auto r = host.get(std::string("/hardware/model-role-check?") + c.query);
    ASSERT_EQ(r.status, 200) << r.body;
    const qov::Json body = json_of(r);
    EXPECT_EQ(body["tier_ok"], c.ok) << c.query;
    EXPECT_EQ(body["required_tier"], c.required) << c.query;
    EXPECT_EQ(body["tier_upgrade_to"], c.upgrade_to) << c.query;
    EXPECT_EQ(body["tier_message"].get<std::string>().empty(), c.ok) << c.query;
  }
  EXPECT_EQ(json_of(host.get("/hardware/model-role-check?model=claude-haiku-4-5&role=ios_developer"))["tier_message"],
            "`claude-haiku-4-5` is trivial-tier; `ios_developer` requires heavy-tier or higher.");
  EXPECT_EQ(host.handle("GET", "/hardware/model-role-check?model=x&role=y", {{"x-qov-client", ""}}).status, 403);
}

}  // namespace
