// Dispatch for one agent over the fake voice service: who is rung (requested people, due callbacks, test numbers),
// who waits (gates, callbacks not due, people already dialled since they asked), and the daily cap over one pass.
#include <future>

#include "core/assistant/phone_outreach/calls.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "tests/core/assistant/phone_outreach/calls_fixture.h"

namespace {

using qov::Json;
using namespace core::assistant::phone_outreach;
using SalesDispatch = qov::testing::CallsFixture;
using qov::testing::kNoonEast;

std::vector<std::string> rung(const Json& placed) {
  std::vector<std::string> out;
  for (const Json& p : placed) out.push_back(p["call"]["lead"].get<std::string>() + ":" + p["call"]["route"].get<std::string>());
  return out;
}

Json dial_row(const std::string& id, const std::string& lead, const std::string& at) {
  return Json{{"id", id}, {"agent", "a1"}, {"lead", lead}, {"route", "requested"}, {"to", "+15125550100"},
              {"at", at}, {"status", "failed"}, {"error", "busy"}};
}

TEST_F(SalesDispatch, WhoIsRungAndWhoWaits) {
  put_leads(Json::array({
      lead("l1", "+15125550101"),
      lead("l2", "+15125550102", {{"do_not_contact", "2026-12-17T09:00:00+00:00"}}),
      lead("l3", "+15125550103", {{"status", "new"}}),
      lead("l4", "+15125550104"),                                    // dialled after asking: waits for ever
      lead("l5", "+15125550105"),                                    // dialled long before asking again: rung
      lead("l6", "+15125550106", {{"requested_at", nullptr}}),        // dialled once, no request time: waits
      lead("l7", "+15125550107", {{"consent", false}}),               // refused by the gates, silently
      lead("l8", "+15125550108", {{"agent", "a2"}}),                  // another agent's
      lead("l9", "+15125550109", {{"status", "called"}, {"callback_at", "2026-12-17T10:00:00-06:00"}}),
      lead("l10", "+15125550110", {{"callback_at", "2026-12-18T10:00:00-06:00"}}),  // tomorrow: not even the request
      lead("l11", "+15125550111", {{"status", "warm"}, {"callback_at", "2026-12-17T09:00:00-06:00"},
                                   {"callback_done", "2026-12-17T09:00:00-06:00"}}),
      lead("l12", "+15125550112", {{"do_not_contact", "x"}, {"callback_at", "2026-12-17T09:00:00-06:00"}}),
  }));
  put_file("calls.json", Json::array({dial_row("d4", "l4", "2026-12-17T16:30:00+00:00"),
                                      dial_row("d5", "l5", "2026-12-15T10:00:00+00:00"),
                                      dial_row("d6", "l6", "2026-12-10T10:00:00+00:00")})
                             .dump());
  const Json placed = dispatch(ctx, agent_record());
  EXPECT_EQ(rung(placed), (std::vector<std::string>{"l1:requested", "l5:requested", "l9:callback"}));
  for (const Json& p : placed) EXPECT_EQ(p["ok"], true);
  EXPECT_EQ(stored_lead("l9")["callback_done"], "2026-12-17T10:00:00-06:00");
  // A second pass rings nobody: each was dialled, the callback made.
  EXPECT_EQ(dispatch(ctx, agent_record()), Json::array());
  EXPECT_EQ(log().size(), 6u);
}

TEST_F(SalesDispatch, ADueCallbackOutsideTheirHoursWaitsForTheWindow) {
  put_leads(Json::array({lead("l1", "+15125550101", {{"status", "warm"}, {"callback_at", "2026-12-16T20:00:00-06:00"}})}));
  now = kNoonEast - 13 * 3600;  // 22:00 in Austin
  EXPECT_EQ(dispatch(ctx, agent_record()), Json::array());
  EXPECT_TRUE(voice.calls().empty());
  now = kNoonEast;
  EXPECT_EQ(rung(dispatch(ctx, agent_record())), (std::vector<std::string>{"l1:callback"}));
}

TEST_F(SalesDispatch, ACallbackThatDidNotStartStaysDue) {
  put_leads(Json::array({lead("l1", "+15125550101", {{"status", "warm"}, {"callback_at", "2026-12-17T09:00:00-06:00"}})}));
  voice.queue_call(Json{{"start", {{"success", false}, {"message", "busy"}}}});
  const Json first = dispatch(ctx, agent_record());
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], Json({{"ok", false}, {"why", "busy"}, {"call", log()[0]}}));
  EXPECT_EQ(rung(dispatch(ctx, agent_record())), (std::vector<std::string>{"l1:callback"}));
  EXPECT_EQ(dispatch(ctx, agent_record()), Json::array());
}

TEST_F(SalesDispatch, TestNumbersAreRungWhateverTheHourAndTheCap) {
  put_file("settings.json",
           R"({"phone_ids": {"+15551234567": "phnum_main"}, "test_numbers": ["+15125550199"], "requested_daily_cap": 0})");
  put_leads(Json::array({lead("l1", "+15125550199"), lead("l2", "+15125550101")}));
  now = kNoonEast - 13 * 3600;
  const Json placed = dispatch(ctx, agent_record());
  EXPECT_EQ(rung(placed), (std::vector<std::string>{"l1:test"}));
  EXPECT_EQ(placed[0]["call"]["to"], "+15125550199");
  EXPECT_EQ(voice.calls()[0]["conversation_initiation_client_data"]["dynamic_variables"]["call_context"],
            "They asked us to call them on our website form (Lumen Dental).");
}

TEST_F(SalesDispatch, OnePassPlacesExactlyTheDailyCap) {
  Json list = Json::array();
  for (int i = 0; i < 21; ++i) {
    char phone[16];
    std::snprintf(phone, sizeof phone, "+151255502%02d", i);
    list.push_back(lead("l" + std::to_string(i), phone));
  }
  put_leads(list);
  // One earlier requested call today counts too.
  put_file("calls.json", Json::array({dial_row("d0", "other", "2026-12-17T01:00:00+00:00")}).dump());
  const Json placed = dispatch(ctx, agent_record());
  EXPECT_EQ(placed.size(), 19u);
  EXPECT_EQ(log().size(), 20u);
  EXPECT_EQ(stored_lead("l19")["status"], "requested");
  // The next UTC day the rest are rung.
  now += 24 * 3600;
  EXPECT_EQ(rung(dispatch(ctx, agent_record())), (std::vector<std::string>{"l19:requested", "l20:requested"}));
}

TEST_F(SalesDispatch, ArgumentsAndErrors) {
  EXPECT_THROW(dispatch(ctx, Json::array()), py::TypeError);
  put_leads(Json::array({Json{{"id", "l1"}, {"agent", "a1"}, {"status", "requested"}}}));
  EXPECT_THROW(dispatch(ctx, agent_record()), py::KeyError);  // a lead without a phone ends the pass
}

}  // namespace
