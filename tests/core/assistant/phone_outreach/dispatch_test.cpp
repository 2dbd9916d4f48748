// Dispatch for one agent over the fake voice service: who is rung (requested people, due callbacks, test numbers),
// who waits (gates, callbacks not due, people already dialled since they asked), the daily cap over one pass, and
// the whole scheduled pass: outcomes, calls finished once, and no store lock held while a call waits.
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

// Turns each placed entry into "lead:route", so a test can compare who was rung, by which route,
// and in what order.
std::vector<std::string> rung(const Json& placed) {
  std::vector<std::string> out;
  for (const Json& p : placed) out.push_back(p["call"]["lead"].get<std::string>() + ":" + p["call"]["route"].get<std::string>());
  return out;
}

// A failed earlier dial of `lead` at time `at`; its only use in these tests is to mark a lead as
// already dialled at that moment.
Json dial_row(const std::string& id, const std::string& lead, const std::string& at) {
  return Json{{"id", id}, {"agent", "a1"}, {"lead", lead}, {"route", "requested"}, {"to", "+15125550100"},
              {"at", at}, {"status", "failed"}, {"error", "busy"}};
}

// At noon Eastern (16:00 in Chicago) the rung are l1 (asked, never dialled), l5 (dialled before it
// asked at 16:00Z) and l9, whose callback at 10:00 Chicago is due whatever its status; l4 was
// dialled at 16:30Z after asking, l6 has no request time, l11's callback is marked done, and l2,
// l3, l7, l8 and l12 fail a gate.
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
  // callback_done is set to the callback_at the call answered, so the same callback is not made
  // twice.
  EXPECT_EQ(stored_lead("l9")["callback_done"], "2026-12-17T10:00:00-06:00");
  // A second pass rings nobody: each was dialled, the callback made.
  EXPECT_EQ(dispatch(ctx, agent_record()), Json::array());
  // Six rows: the three seeded dials plus the three placed.
  EXPECT_EQ(log().size(), 6u);
}

TEST_F(SalesDispatch, ADueCallbackOutsideTheirHoursWaitsForTheWindow) {
  put_leads(Json::array({lead("l1", "+15125550101", {{"status", "warm"}, {"callback_at", "2026-12-16T20:00:00-06:00"}})}));
  // The callback from the evening before is due, but 22:00 in Austin is outside calling hours, so
  // nothing is placed.
  now = kNoonEast - 13 * 3600;  // 22:00 in Austin
  EXPECT_EQ(dispatch(ctx, agent_record()), Json::array());
  EXPECT_TRUE(voice.calls().empty());
  now = kNoonEast;
  EXPECT_EQ(rung(dispatch(ctx, agent_record())), (std::vector<std::string>{"l1:callback"}));
}

TEST_F(SalesDispatch, ACallbackThatDidNotStartStaysDue) {
  put_leads(Json::array({lead("l1", "+15125550101", {{"status", "warm"}, {"callback_at", "2026-12-17T09:00:00-06:00"}})}));
  // The queued call fails to start; the entry reports ok false, the service's message as `why`,
  // and the logged row.
  voice.queue_call(Json{{"start", {{"success", false}, {"message", "busy"}}}});
  const Json first = dispatch(ctx, agent_record());
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], Json({{"ok", false}, {"why", "busy"}, {"call", log()[0]}}));
  // The failed callback stays due, so the next pass rings it again and the one after rings nobody.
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
    // The format gives +15125550200 to +15125550220: 15 characters plus the terminating NUL fit in
    // 16.
    std::snprintf(phone, sizeof phone, "+151255502%02d", i);
    list.push_back(lead("l" + std::to_string(i), phone));
  }
  put_leads(list);
  // One earlier requested call today counts too.
  put_file("calls.json", Json::array({dial_row("d0", "other", "2026-12-17T01:00:00+00:00")}).dump());
  const Json placed = dispatch(ctx, agent_record());
  // One earlier requested dial today plus 19 new ones makes 20, so the log holds 20 rows and l19
  // stays "requested".
  EXPECT_EQ(placed.size(), 19u);
  EXPECT_EQ(log().size(), 20u);
  EXPECT_EQ(stored_lead("l19")["status"], "requested");
  // The next UTC day the rest are rung.
  now += 24 * 3600;
  EXPECT_EQ(rung(dispatch(ctx, agent_record())), (std::vector<std::string>{"l19:requested", "l20:requested"}));
}

TEST_F(SalesDispatch, ArgumentsAndErrors) {
  // The agent must be an object; a lead without a phone raises KeyError and ends the pass.
  EXPECT_THROW(dispatch(ctx, Json::array()), py::TypeError);
  put_leads(Json::array({Json{{"id", "l1"}, {"agent", "a1"}, {"status", "requested"}}}));
  EXPECT_THROW(dispatch(ctx, agent_record()), py::KeyError);  // a lead without a phone ends the pass
}

}  // namespace

namespace {

using SalesTick = qov::testing::CallsFixture;

// Builds a call analysis in the shape the voice service reports: each collected value wrapped as
// {"value": v}, plus a result for the "disclosure" criterion.
Json analysis_of(const Json& values, const std::string& disclosure) {
  Json dc = Json::object();
  for (const auto& [k, v] : values.items()) dc[k] = Json{{"value", v}};
  return Json{{"transcript_summary", "Spoke."},
              {"data_collection_results", dc},
              {"evaluation_criteria_results", {{"disclosure", {{"result", disclosure}}}}}};
}

// 21 leads for a1, so one tick places and finishes 20 calls; the first three outcomes set
// do_not_contact, a waiting callback follow-up with an empty email, and the agent's cold_stopped
// at the pass time (kNoonEast, 17:00Z).
TEST_F(SalesTick, MoreRequestsThanTheCapPlaceExactlyTheCapAndFinishOnce) {
  Json list = Json::array();
  for (int i = 0; i < 21; ++i) {
    char phone[16];
    std::snprintf(phone, sizeof phone, "+151255502%02d", i);
    list.push_back(lead("l" + std::to_string(i), phone));
  }
  put_leads(list);
  // The first three calls end in the outcomes that matter; the rest are plain answered calls.
  voice.queue_call(Json{{"steps", Json::array({qov::testing::FakeVoice::answered(
                                       analysis_of({{"do_not_contact", true}}, "success"), Json::array())})}});
  voice.queue_call(Json{{"steps", Json::array({qov::testing::FakeVoice::answered(
                                       analysis_of({{"next_step", "callback"}, {"interest_level", "warm"}}, "success"),
                                       Json::array())})}});
  voice.queue_call(Json{{"steps", Json::array({qov::testing::FakeVoice::answered(
                                       analysis_of({{"interest_level", "cold"}}, "failure"), Json::array())})}});
  // An agent not on the voice service is skipped, its own requested lead left alone.
  Json unsynced = agent_record();
  unsynced["id"] = "a2";
  unsynced.erase("el_agent_id");
  put_file("agents.json", Json::array({agent_record(), unsynced}).dump());
  list.push_back(lead("x1", "+15125550300", {{"agent", "a2"}}));
  put_leads(list);

  const Json first = tick(ctx);
  EXPECT_EQ(first["taken"], 0);
  ASSERT_EQ(first["placed"].size(), 20u);
  for (const Json& p : first["placed"]) EXPECT_EQ(p["ok"], true);
  ASSERT_EQ(first["finished"].size(), 20u);
  EXPECT_EQ(first["finished"][0]["lead"], "l0");
  EXPECT_EQ(stored_lead("l0")["status"], "do_not_contact");
  EXPECT_EQ(first["finished"][1]["follow_up"], Json({{"step", "callback"}, {"email", ""}, {"state", "waiting"}}));
  EXPECT_EQ(stored_lead("l1")["status"], "warm");
  EXPECT_EQ(get_agent(ctx, "a1")["cold_stopped"], "2026-12-17T17:00:00+00:00");
  EXPECT_EQ(stored_lead("l20")["status"], "requested");
  EXPECT_EQ(stored_lead("x1")["status"], "requested");
  EXPECT_EQ(voice.calls().size(), 20u);

  // A second tick finds nothing left to place or finish.
  const Json second = tick(ctx);
  EXPECT_EQ(second, Json({{"taken", 0}, {"placed", Json::array()}, {"finished", Json::array()}}));
}

TEST_F(SalesTick, ResultsAreFetchedEvenWithoutAgents) {
  put_file("agents.json", "[]");
  put_leads(Json::array({lead("l1", "+15125550101"), lead("l2", "+15125550102")}));
  voice.queue_call(Json{{"steps", Json::array({qov::testing::FakeVoice::in_progress(), Json{{"status", "done"}}})}});
  voice.queue_call(Json{{"steps", Json::array({Json{{"status", "done"}}})}});
  put_file("agents.json", Json::array({agent_record()}).dump());
  EXPECT_EQ(place(ctx, "a1", "l1", "requested", nullptr)["ok"], true);
  EXPECT_EQ(place(ctx, "a1", "l2", "requested", nullptr)["ok"], true);
  // sync_results updates only l2's call, whose first step was already done; l1's call is still in
  // progress.
  EXPECT_EQ(sync_results(ctx, 30), Json({{"updated", 1}}));  // l2's call finished before the pass
  put_file("agents.json", "[]");
  // With no agents nothing is placed, but the pass still fetches l1's result and finishes that
  // call.
  const Json got = tick(ctx);
  EXPECT_EQ(got["taken"], 0);
  EXPECT_EQ(got["placed"], Json::array());
  ASSERT_EQ(got["finished"].size(), 1u);
  EXPECT_EQ(got["finished"][0]["lead"], "l1");
}

TEST_F(SalesTick, RunsOnAWorkerThreadWithoutHoldingTheStore) {
  put_leads(Json::array({lead("l1", "+15125550101")}));
  // The held call keeps the pass waiting on the voice service, so the writes below show the store
  // is not locked during the wait.
  voice.hold_calls();
  auto pass = std::async(std::launch::async, [&] { return tick(ctx); });
  ASSERT_TRUE(voice.wait_held_calls(1));
  // Request threads write the store while the pass waits for the voice service.
  EXPECT_EQ(add_leads(ctx, Json::array({Json{{"phone", "+15125550102"}}}), "a1")["added"], 1);
  save_settings(ctx, Json{{"daily_cap", 3}});
  // While it waits, the call is already logged with status "dialing".
  EXPECT_EQ(log().at(0)["status"], "dialing");
  voice.release_calls();
  const Json got = pass.get();
  ASSERT_EQ(got["placed"].size(), 1u);
  EXPECT_EQ(got["finished"].size(), 1u);
  EXPECT_EQ(leads(ctx, "a1").size(), 2u);
  // phone_ids survives both the save_settings made mid-pass and the pass itself.
  EXPECT_EQ(settings(ctx)["phone_ids"], Json({{"+15551234567", "phnum_main"}}));
}

}  // namespace
