// The sales routes through the host's pipeline: settings, the key test and agents, with refusals as 400 and 404.
#include "lib/py/json.h"
#include "tests/core/assistant/phone_outreach/sales_fixture.h"
#include "tests/support/host_harness.h"

namespace {

using qov::Json;
using namespace qov::testing;

class SalesRoutes : public ::testing::Test {
 protected:
  TempDir user_;
  ScopedEnv home_{"HOME", user_.dir()};
  HostHarness host_;
  KeyStandIn keys_;  // after the host, whose modules it stands in front of
  FakeVoice voice_{kElKey, kSid, kToken, {kOwned}};
  // Both base URLs point at the one fake, so no real service is reached.
  ScopedEnv eleven_{"ELEVENLABS_BASE_URL", voice_.base_url().c_str()};
  ScopedEnv twilio_{"TWILIO_BASE_URL", voice_.base_url().c_str()};

  Json body_of(const host::http::Response& r) { return py::json::loads(r.body); }
};

TEST_F(SalesRoutes, SettingsAndTheKeyTest) {
  auto got = host_.get("/assistant/sales/settings");
  ASSERT_EQ(got.status, 200) << got.body;
  // With no keys set, the defaults show a daily cap of 5 and four missing settings.
  EXPECT_EQ(body_of(got)["settings"]["daily_cap"], 5);
  EXPECT_EQ(body_of(got)["missing"].size(), 4u);
  // daily_cap sent as the text 80 comes back as 50, and the test number is rewritten with + and a
  // country code.
  auto saved = host_.handle("PUT", "/assistant/sales/settings", {}, R"({"daily_cap": "80", "test_numbers": ["555 123 4567"]})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(body_of(saved)["daily_cap"], 50);
  EXPECT_EQ(body_of(saved)["test_numbers"], Json({"+15551234567"}));
  // test_numbers must be a list; a lone string is refused with 400.
  auto bad = host_.handle("PUT", "/assistant/sales/settings", {}, R"({"test_numbers": "+15551234567"})");
  EXPECT_EQ(bad.status, 400);

  auto tried = host_.post("/assistant/sales/test_keys",
                          Json{{"el", kElKey}, {"sid", kSid}, {"token", kToken}, {"number", "+1 555 999 0000"}});
  ASSERT_EQ(tried.status, 200) << tried.body;
  // A rejected key test still answers 200, with ok false and an error for each failing field.
  EXPECT_EQ(body_of(tried).dump(), R"({"ok":false,"errors":{"number":"This number is not in that Twilio account."}})");
  // Neither secret is echoed in the answer.
  EXPECT_EQ(tried.body.find(kToken), std::string::npos);
  EXPECT_EQ(tried.body.find(kElKey), std::string::npos);
}

TEST_F(SalesRoutes, AgentsSavedReadSyncedAndDeleted) {
  auto refused = host_.post("/assistant/sales/agents", Json{{"company", "Lumen"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("The agent needs a persona."), std::string::npos);

  // Without a voice-service key the save stands and the sync is refused with the sentence.
  auto unsynced = host_.post("/assistant/sales/agents", Json{{"persona", "Orrin"}, {"company", "Lumen"}});
  EXPECT_EQ(unsynced.status, 400);
  EXPECT_NE(unsynced.body.find("Add your ElevenLabs API key in Settings first."), std::string::npos);
  auto listed = host_.get("/assistant/sales/agents");
  ASSERT_EQ(listed.status, 200);
  // The refused sync still left the agent stored, so its id is read from the list.
  const std::string aid = body_of(listed)[0]["id"];

  keys_.set("ELEVENLABS_API_KEY", kElKey);
  auto synced = host_.post("/assistant/sales/agents/" + aid + "/sync", Json::object());
  ASSERT_EQ(synced.status, 200) << synced.body;
  EXPECT_EQ(body_of(synced)["el_agent_id"], "agent_1");
  // With sync=false the change is saved without a second request to the voice service.
  auto saved = host_.handle("POST", "/assistant/sales/agents?sync=false", {},
                            Json{{"id", aid}, {"persona", "Orrin"}, {"company", "Lumen"}, {"product", "care"}}.dump());
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(body_of(host_.get("/assistant/sales/agents/" + aid))["product"], "care");
  EXPECT_EQ(voice_.agent_requests().size(), 1u);

  EXPECT_EQ(host_.post("/assistant/sales/agents/" + aid + "/resume_cold", Json::object()).status, 200);
  // Deleting also removes the agent from the fake; after that every route on that id answers 404.
  EXPECT_EQ(host_.handle("DELETE", "/assistant/sales/agents/" + aid).status, 200);
  EXPECT_TRUE(voice_.agents().empty());
  EXPECT_EQ(host_.get("/assistant/sales/agents/" + aid).status, 404);
  EXPECT_EQ(host_.handle("DELETE", "/assistant/sales/agents/" + aid).status, 404);
  EXPECT_EQ(host_.post("/assistant/sales/agents/" + aid + "/sync", Json::object()).status, 404);
}

}  // namespace
