// The routes of numbers, the checklist, leads and calls through the host's pipeline.
#include "lib/fs.h"
#include "lib/py/json.h"
#include "tests/core/assistant/phone_outreach/sales_fixture.h"
#include "tests/support/host_harness.h"

namespace {

using qov::Json;
using namespace qov::testing;

// Each test gets a temporary HOME, a host harness and one FakeVoice server behind the ElevenLabs,
// Twilio, pricing and TrustHub base URLs. That server starts with one owned number.
class SalesNumberRoutes : public ::testing::Test {
 protected:
  TempDir user_;
  // Declared before host_, so HOME already points at the temporary directory when the harness is
  // built.
  ScopedEnv home_{"HOME", user_.dir()};
  HostHarness host_;
  KeyStandIn keys_;
  FakeVoice voice_{kElKey, kSid, kToken, {kOwned}};
  ScopedEnv eleven_{"ELEVENLABS_BASE_URL", voice_.base_url().c_str()};
  ScopedEnv twilio_{"TWILIO_BASE_URL", voice_.base_url().c_str()};
  ScopedEnv pricing_{"TWILIO_PRICING_BASE_URL", voice_.base_url().c_str()};
  ScopedEnv trusthub_{"TWILIO_TRUSTHUB_BASE_URL", voice_.base_url().c_str()};

  // Keys use the same constants FakeVoice was built with, so its credential checks pass.
  SalesNumberRoutes() {
    keys_.set("ELEVENLABS_API_KEY", kElKey);
    keys_.set("TWILIO_ACCOUNT_SID", kSid);
    keys_.set("TWILIO_AUTH_TOKEN", kToken);
    keys_.set("TWILIO_PHONE_NUMBER", kOwned);
  }
  static Json body_of(const host::http::Response& r) { return py::json::loads(r.body); }
};

TEST_F(SalesNumberRoutes, SearchBuyNumbersAndSetup) {
  voice_.set_available(Json::array({{{"phone_number", "+17375550101"}, {"friendly_name", "(737) 555-0101"},
                                     {"locality", "Austin"}, {"region", "TX"}}}));
  auto found = host_.get("/assistant/sales/numbers/search?area_code=737&limit=5");
  ASSERT_EQ(found.status, 200) << found.body;
  EXPECT_EQ(body_of(found)["numbers"][0]["number"], "+17375550101");
  // A non-integer limit is rejected as 422.
  EXPECT_EQ(host_.get("/assistant/sales/numbers/search?limit=many").status, 422);

  auto refused = host_.post("/assistant/sales/numbers/buy", Json{{"number", "+17375550101"}});
  // Without confirm the purchase is refused with 400, and the owned count stays at one.
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("Buying a number costs money every month: confirm it first."), std::string::npos);
  EXPECT_EQ(voice_.owned().size(), 1u);
  auto bought = host_.post("/assistant/sales/numbers/buy", Json{{"number", "+17375550101"}, {"confirm", true}});
  ASSERT_EQ(bought.status, 200) << bought.body;
  EXPECT_EQ(body_of(bought)["number"], "+17375550101");
  EXPECT_EQ(voice_.owned().size(), 2u);

  auto numbers = host_.get("/assistant/sales/numbers");
  ASSERT_EQ(numbers.status, 200) << numbers.body;
  EXPECT_EQ(body_of(numbers).size(), 2u);
  // The second listed number reports itself as present on ElevenLabs.
  EXPECT_EQ(body_of(numbers)[1]["on_elevenlabs"], true);

  auto setup = host_.get("/assistant/sales/setup");
  ASSERT_EQ(setup.status, 200) << setup.body;
  // The third checklist step counts the numbers on Twilio.
  EXPECT_EQ(body_of(setup)["steps"][2]["detail"], "2 numbers on Twilio");
  EXPECT_EQ(setup.body.find(kToken), std::string::npos);
  EXPECT_EQ(setup.body.find(kElKey), std::string::npos);

  // The provider's refusal is the user's sentence, never the token.
  keys_.set("TWILIO_AUTH_TOKEN", "wrong");
  auto mine = host_.get("/assistant/sales/numbers");
  // A wrong token becomes a 400 carrying Twilio's status in a sentence.
  EXPECT_EQ(mine.status, 400);
  EXPECT_NE(mine.body.find("Twilio said 401"), std::string::npos);
}

TEST_F(SalesNumberRoutes, LeadsAddedListedAndStopped) {
  auto added = host_.post("/assistant/sales/leads",
                          Json{{"agent", "a1"}, {"rows", Json::parse(R"([{"Phone": "512 555 0123", "Name": "Lumen"},
                                                                         {"phone": "12"}])")}});
  ASSERT_EQ(added.status, 200) << added.body;
  // "12" is too short and is skipped, reported as "?" since it has no name.
  EXPECT_EQ(body_of(added), Json({{"added", 1}, {"skipped", {"?"}}}));
  // Rows that are not an array are rejected as 422.
  EXPECT_EQ(host_.post("/assistant/sales/leads", Json{{"rows", "x"}}).status, 422);

  auto listed = host_.get("/assistant/sales/leads?agent=a1");
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(body_of(listed).size(), 1u);
  const std::string lid = body_of(listed)[0]["id"];
  EXPECT_EQ(body_of(host_.get("/assistant/sales/leads?agent=a2")).size(), 0u);

  // An empty body stops the lead with the default reason.
  auto stopped = host_.post("/assistant/sales/leads/" + lid + "/stop", Json::object());
  ASSERT_EQ(stopped.status, 200) << stopped.body;
  EXPECT_EQ(body_of(stopped)["status"], "do_not_contact");
  EXPECT_EQ(body_of(stopped)["dnc_reason"], "asked not to be contacted");
  // An unknown lead id gives 404.
  EXPECT_EQ(host_.post("/assistant/sales/leads/0000000000/stop", Json::object()).status, 404);
}

TEST_F(SalesNumberRoutes, CallsPlacedFetchedListedAndSeenInTheOverview) {
  const auto dir = host_.home().path() / "data" / "sales";
  std::filesystem::create_directories(dir);
  // Written with mode 0600 before any call. The file maps the main number to a phone id and lists
  // the saved test numbers.
  ASSERT_TRUE(qov::fs::write_file(dir / "settings.json",
                                  R"({"phone_ids": {"+15551234567": "phnum_main"}, "test_numbers": ["+15125550199"]})", 0600));
  ASSERT_TRUE(qov::fs::write_file(dir / "agents.json",
                                  R"([{"id": "a1", "persona": "Orrin", "company": "Lumen", "el_agent_id": "agent_7"}])", 0600));
  // The queued call answers, with a summary and a next_step result.
  voice_.queue_call(Json{{"steps", Json::array({FakeVoice::answered(
                                        Json{{"transcript_summary", "Fine."},
                                             {"data_collection_results", {{"next_step", "callback"}}}},
                                        Json::array())})}});
  auto refused = host_.post("/assistant/sales/place", Json{{"agent_id", "a1"}, {"route", "test"}, {"to", "+15125550100"}});
  ASSERT_EQ(refused.status, 200) << refused.body;
  // A refused test call still answers 200, with ok false and a reason.
  EXPECT_EQ(json_of(refused), Json({{"ok", false}, {"why", "A test call only rings a number saved as your own test number."}}));
  // "512-555-0199" normalises to the saved test number +15125550199.
  auto placed = host_.post("/assistant/sales/place", Json{{"agent_id", "a1"}, {"route", "test"}, {"to", "512-555-0199"}});
  ASSERT_EQ(placed.status, 200) << placed.body;
  EXPECT_EQ(json_of(placed)["ok"], true);
  EXPECT_EQ(host_.post("/assistant/sales/place", Json{{"agent_id", "nobody"}}).status, 404);
  // An unknown agent gives 404, and a non-string "to" gives 422.
  EXPECT_EQ(host_.post("/assistant/sales/place", Json{{"agent_id", "a1"}, {"to", 5}}).status, 422);

  auto synced = host_.post("/assistant/sales/sync_results", Json::object());
  ASSERT_EQ(synced.status, 200) << synced.body;
  // Syncing pulls the result of the one placed call.
  EXPECT_EQ(json_of(synced), Json({{"updated", 1}}));

  auto listed = host_.get("/assistant/sales/calls?agent=a1&limit=5");
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(json_of(listed).size(), 1u);
  // The collected next_step surfaces as follow_up.step.
  EXPECT_EQ(json_of(listed)[0]["follow_up"]["step"], "callback");
  EXPECT_EQ(host_.get("/assistant/sales/calls?limit=x").status, 422);

  auto seen = host_.get("/assistant/sales/overview");
  ASSERT_EQ(seen.status, 200) << seen.body;
  EXPECT_EQ(json_of(seen)["waiting"].size(), 1u);
  EXPECT_EQ(json_of(seen)["agents"][0]["calls"], 1);
  // The number is cut to an ellipsis and its last four digits.
  EXPECT_EQ(json_of(seen)["number"], "\u20264567");
  // The overview must not contain the key, SID or token.
  for (const char* secret : {kElKey, kSid, kToken}) EXPECT_EQ(seen.body.find(secret), std::string::npos) << secret;
}

}  // namespace
