// The call list newest first and the overview of the sales screen: filters, limits, counts, the calls that wait for
// the user, masked numbers and no key anywhere.
#include "core/assistant/phone_outreach/calls.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "sdk/module.h"
#include "tests/core/assistant/phone_outreach/sales_fixture.h"

namespace {

using qov::Json;
using namespace core::assistant::phone_outreach;
using SalesCallList = qov::testing::SalesFixture;

// Builds one dial-log row whose lead, route, destination and status are fixed, so each test varies
// only the id, agent, time and follow-up. A null follow_up leaves the key out entirely, and the
// waiting-calls checks rely on that.
Json dial(const std::string& id, const std::string& agent, const std::string& at, const Json& follow_up = nullptr) {
  Json r{{"id", id}, {"agent", agent}, {"lead", nullptr}, {"route", "test"}, {"to", "+15125550199"}, {"at", at},
         {"status", "done"}};
  if (!follow_up.is_null()) r["follow_up"] = follow_up;
  return r;
}

std::vector<std::string> call_ids(const Json& rows) {
  std::vector<std::string> out;
  for (const Json& r : rows) out.push_back(r["id"]);
  return out;
}

TEST_F(SalesCallList, NewestFirstFilteredAndCut) {
  // With no calls.json yet, the list comes back as an empty array rather than an error.
  EXPECT_EQ(calls(ctx, nullptr, 100), Json::array());
  put_file("calls.json", Json::array({dial("c1", "a1", "2026-12-16T10:00:00+00:00"),
                                      dial("c2", "a2", "2026-12-17T10:00:00+00:00"),
                                      dial("c3", "a1", "2026-12-16T10:00:00+00:00"),
                                      dial("c4", "a1", "2026-12-17T09:00:00.5+00:00")})
                             .dump());
  // c2 (17th, 10:00) comes before c4 (17th, 09:00.5), and c4 comes before c1 and c3. Those two
  // share a time and keep their file order, so ties are stable. The fractional second in c4 must
  // still parse.
  EXPECT_EQ(call_ids(calls(ctx, nullptr, 100)), (std::vector<std::string>{"c2", "c4", "c1", "c3"}));
  // An empty agent string means no filter, just as null does.
  EXPECT_EQ(call_ids(calls(ctx, "", 100)), (std::vector<std::string>{"c2", "c4", "c1", "c3"}));
  EXPECT_EQ(call_ids(calls(ctx, "a1", 100)), (std::vector<std::string>{"c4", "c1", "c3"}));
  // The limit is applied after filtering and sorting, so a1's three newest rows are cut to the
  // first two.
  EXPECT_EQ(call_ids(calls(ctx, "a1", 2)), (std::vector<std::string>{"c4", "c1"}));
  EXPECT_EQ(calls(ctx, "a1", 0), Json::array());
  EXPECT_EQ(calls(ctx, "a9", 100), Json::array());
  // A listed row equals the row as stored: listing adds no fields and drops none.
  EXPECT_EQ(calls(ctx, nullptr, 100)[0], dial("c2", "a2", "2026-12-17T10:00:00+00:00"));  // unchanged

  Json many = Json::array();
  for (int i = 0; i < 150; ++i) {
    char at[40];
    // Rows are one hour apart. For i=149 the day is 1+149/24=7 and the hour is 149%24=5, so m149
    // is the newest.
    std::snprintf(at, sizeof at, "2026-12-%02dT%02d:00:00+00:00", 1 + i / 24, i % 24);
    many.push_back(dial("m" + std::to_string(i), "a1", at));
  }
  put_file("calls.json", many.dump());
  const Json got = calls(ctx, nullptr, 100);
  // Asked for 100 of 150 rows, the list keeps m149 down to m50, since 150-100=50.
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got[0]["id"], "m149");
  EXPECT_EQ(got[99]["id"], "m50");
  qov::testing::ModuleCalls module_calls(module(), home.path());
  // Through the module surface, no arguments gives the same 100 rows, and limit 3 is honoured
  // together with the agent filter.
  EXPECT_EQ(module_calls("calls", Json::object()).size(), 100u);
  EXPECT_EQ(module_calls("calls", Json{{"agent", "a1"}, {"limit", 3}}).size(), 3u);
}

TEST_F(SalesCallList, OverviewOfAFreshInstall) {
  const Json o = overview(ctx);
  std::vector<std::string> members;
  for (const auto& [k, v] : o.items()) members.push_back(k);
  // Key order is part of the contract, so the members are compared as an ordered list.
  EXPECT_EQ(members, (std::vector<std::string>{"missing", "number", "cold_enabled", "daily_cap", "test_numbers",
                                               "agents", "rules", "waiting", "sender"}));
  // With no keys set, all four credentials are reported as missing, each by its readable name.
  EXPECT_EQ(o["missing"], Json({"ElevenLabs API key", "Twilio account SID", "Twilio auth token", "Twilio phone number"}));
  EXPECT_EQ(o["number"], "");
  EXPECT_EQ(o["cold_enabled"], false);
  EXPECT_EQ(o["daily_cap"], 5);
  EXPECT_EQ(o["test_numbers"], Json::array());
  EXPECT_EQ(o["agents"], Json::array());
  EXPECT_EQ(o["rules"], rules(ctx));
  EXPECT_EQ(o["waiting"], Json::array());
  EXPECT_EQ(o["sender"], "");
}

TEST_F(SalesCallList, OverviewCountsMasksAndWaitingCalls) {
  // Setting every key should empty "missing", and these values are then searched for in the
  // output.
  keys.set("ELEVENLABS_API_KEY", "el-secret-key");
  keys.set("TWILIO_ACCOUNT_SID", "AC-secret-sid");
  keys.set("TWILIO_AUTH_TOKEN", "tw-secret-token");
  keys.set("TWILIO_PHONE_NUMBER", "5125550123");
  keys.set("QOV_EMAIL_PROVIDER", "resend");
  put_file("settings.json", R"({"cold_enabled": true, "daily_cap": 9, "test_numbers": ["+15125550199", "+447911123456"]})");
  put_file("agents.json", R"([{"id": "a1", "persona": "Orrin", "company": "Lumen", "el_agent_id": "agent_7"},
                              {"id": "a2", "persona": "Ana", "company": "Co"}])");
  put_file("leads.json", R"([{"id": "l1", "agent": "a1", "phone": "+15125550123"}, {"id": "l2", "agent": "a1", "phone": "+15125550124"}])");
  const std::vector<std::string> states = {"waiting", "draft", "need_time", "scheduled", "reminder", "declined", "sent"};
  Json log = Json::array();
  for (size_t i = 0; i < states.size(); ++i) {
    Json fu{{"step", "send_info"}, {"email", ""}, {"state", states[i]}};
    if (states[i] == "draft") fu["error"] = "The mail sender said 500: down";
    log.push_back(dial("w" + std::to_string(i), "a1", "2026-12-17T10:00:00+00:00", fu));
  }
  log.push_back(dial("x1", "a1", "2026-12-17T11:00:00+00:00"));
  put_file("calls.json", log.dump());

  const Json o = overview(ctx);
  EXPECT_EQ(o["missing"], Json::array());
  // The phone number shows only a leading mark and its last four digits, and the test numbers are
  // masked the same way.
  EXPECT_EQ(o["number"], "\u20260123");
  EXPECT_EQ(o["cold_enabled"], true);
  EXPECT_EQ(o["daily_cap"], 9);
  EXPECT_EQ(o["test_numbers"], Json({"\u20260199", "\u20263456"}));
  ASSERT_EQ(o["agents"].size(), 2u);
  EXPECT_EQ(o["agents"][0]["el_agent_id"], "agent_7");
  EXPECT_EQ(o["agents"][0]["leads"], 2);
  // There are eight calls: seven rows with follow-ups plus x1, all for a1. Agent a2 has no leads
  // and no calls.
  EXPECT_EQ(o["agents"][0]["calls"], 8);
  EXPECT_EQ(o["agents"][0]["disclosure"], "Hi, this is Orrin with Lumen. I'm an AI assistant, and this call is recorded.");
  EXPECT_EQ(o["agents"][1]["leads"], 0);
  EXPECT_EQ(o["agents"][1]["calls"], 0);
  // Only the waiting, draft and need_time states count as waiting for the user. Scheduled,
  // reminder, declined and sent do not, and neither does a row with no follow-up.
  EXPECT_EQ(call_ids(o["waiting"]), (std::vector<std::string>{"w0", "w1", "w2"}));
  // Waiting rows are returned whole, including the draft's error text.
  EXPECT_EQ(o["waiting"][1], log[1]);
  EXPECT_EQ(o["sender"], "resend");
  const std::string text = o.dump();
  // The whole serialized overview is searched so that no key or raw number appears anywhere in it.
  for (const char* secret : {"el-secret-key", "AC-secret-sid", "tw-secret-token", "5125550123"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  // An agent without the fields of its disclosure ends the overview with the error.
  put_file("agents.json", R"([{"id": "a3", "company": "Co"}])");
  // An agent without a persona makes the overview throw KeyError rather than skip that agent.
  EXPECT_THROW(overview(ctx), py::KeyError);
}

}  // namespace
