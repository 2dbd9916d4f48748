// Placing one call through the fake voice service: the gates' refusal writes nothing, the dial row is logged before
// the request and holds no lock while it waits, failures land in the row, and a started call updates the lead.
#include <future>
#include <thread>

#include "core/assistant/phone_outreach/calls.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "tests/core/assistant/phone_outreach/calls_fixture.h"
#include "tests/support/scoped_env.h"

namespace {

using qov::Json;
using namespace core::assistant::phone_outreach;
using SalesPlace = qov::testing::CallsFixture;
using qov::testing::FakeVoice;
using qov::testing::kElKey;

// Gate refusals return ok false with a reason before anything is stored. No calls.json appears,
// leads.json stays byte for byte the same, and the fake voice service gets no request.
TEST_F(SalesPlace, RefusalWritesNothingAndRingsNobody) {
  put_leads(Json::array({lead("l1", "+15125550123", {{"consent", false}})}));
  const std::string leads_before = file("leads.json");
  EXPECT_EQ(place(ctx, "a1", "l1", "requested", nullptr),
            Json({{"ok", false}, {"why", "This person has not asked to be called."}}));
  // Not a saved test number.
  EXPECT_EQ(place(ctx, "a1", nullptr, "test", "+15125550199")["why"],
            "A test call only rings a number saved as your own test number.");
  EXPECT_FALSE(std::filesystem::exists(dir() / "calls.json"));
  EXPECT_EQ(file("leads.json"), leads_before);
  EXPECT_TRUE(voice.calls().empty());
  // An unknown agent id is not a refusal. It raises KeyError, whose text is the id in quotes.
  try {
    place(ctx, "nobody", nullptr, "requested", nullptr);
    ADD_FAILURE();
  } catch (const py::KeyError& e) {
    EXPECT_EQ(std::string(e.what()), "'nobody'");
  }
}

// hold_calls makes the fake keep each call request unanswered until release_calls. That lets the
// test look at the stored state while place is still waiting on the request.
TEST_F(SalesPlace, TheDialRowIsLoggedBeforeTheRequestAndNoLockIsHeldWhileItWaits) {
  put_leads(Json::array({lead("l1", "+15125550123", {{"callback_at", "2026-12-17T10:30:00-06:00"}})}));
  voice.hold_calls();
  // place runs on its own thread. wait_held_calls(1) returns once that thread's request has
  // reached the fake.
  auto placing = std::async(std::launch::async, [&] { return place(ctx, "a1", "l1", "callback", nullptr); });
  ASSERT_TRUE(voice.wait_held_calls(1));
  const Json rows = log();
  ASSERT_EQ(rows.size(), 1u);
  const Json& row = rows[0];
  EXPECT_EQ(row["status"], "dialing");
  EXPECT_EQ(row["agent"], "a1");
  EXPECT_EQ(row["lead"], "l1");
  EXPECT_EQ(row["route"], "callback");
  EXPECT_EQ(row["to"], "+15125550123");
  // "at" is the clock's time in UTC, not the callback time. 10:30-06:00 would be 16:30 UTC, while
  // the row says 17:00.
  EXPECT_EQ(row["at"], "2026-12-17T17:00:00+00:00");
  EXPECT_EQ(row.size(), 7u) << row.dump();
  // The store is free while the call waits: another writer marks the person do-not-contact meanwhile.
  stop_contact(ctx, "l1", "asked by mail");
  voice.release_calls();
  // After the release, the same first row is rewritten, and it equals the returned call with
  // status started and the fake's ids.
  const Json got = placing.get();
  EXPECT_EQ(got["ok"], true);
  EXPECT_EQ(got["why"], nullptr);
  EXPECT_EQ(got["call"]["status"], "started");
  EXPECT_EQ(got["call"]["conversation_id"], "conv_1");
  EXPECT_EQ(got["call"]["call_sid"], "CA1");
  EXPECT_EQ(log()[0], got["call"]);

  // The lead update only adds the call fields: callback_done copies callback_at, and last_call is
  // the row's "at". The do_not_contact mark and its reason, written during the wait, are kept.
  const Json l = stored_lead("l1");
  EXPECT_EQ(l["callback_done"], "2026-12-17T10:30:00-06:00");
  EXPECT_EQ(l["last_call"], "2026-12-17T17:00:00+00:00");
  // The mark made meanwhile stays.
  EXPECT_EQ(l["status"], "do_not_contact");
  EXPECT_EQ(l["dnc_reason"], "asked by mail");

  // The request body takes the agent id from the agent record, the phone id from the settings and
  // turns recording on. Its dynamic variables carry the lead id and the opening line for the
  // callback route.
  ASSERT_EQ(voice.calls().size(), 1u);
  const Json body = voice.calls()[0];
  EXPECT_EQ(body["agent_id"], "agent_7");
  EXPECT_EQ(body["agent_phone_number_id"], "phnum_main");
  EXPECT_EQ(body["to_number"], "+15125550123");
  EXPECT_EQ(body["call_recording_enabled"], true);
  const Json vars = body["conversation_initiation_client_data"]["dynamic_variables"];
  EXPECT_EQ(vars["lead_id"], "l1");
  EXPECT_EQ(vars["opening_line"], "You asked us to call you back about dental care plans at this time. Is now still good?");
}

// A start the service refuses leaves the lead exactly as it was, so the callback is still due. The
// retry sets status called and fills callback_done and last_call. Each attempt appends its own
// row, giving two.
TEST_F(SalesPlace, AStartedCallMarksTheLeadAndACallbackThatFailsStaysDue) {
  const Json due = lead("l1", "+15125550123", {{"callback_at", "2026-12-17T10:30:00-06:00"}});
  put_leads(Json::array({due}));
  voice.queue_call(Json{{"start", {{"success", false}, {"message", "busy"}}}});
  const Json failed = place(ctx, "a1", "l1", "callback", nullptr);
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["why"], "busy");
  EXPECT_EQ(stored_lead("l1"), due);

  const Json started = place(ctx, "a1", "l1", "callback", nullptr);
  EXPECT_EQ(started["ok"], true);
  const Json l = stored_lead("l1");
  EXPECT_EQ(l["status"], "called");
  EXPECT_EQ(l["callback_done"], l["callback_at"]);
  EXPECT_EQ(l["last_call"], started["call"]["at"]);
  EXPECT_EQ(log().size(), 2u);
}

// Each case starts again from one fresh lead and an empty call log, and queues one answer for the
// fake's start request.
TEST_F(SalesPlace, FailuresLandInTheRow) {
  struct Case {
    std::string name;
    Json scenario;
    Json want_error;  // null: started
  };
  const std::string long_body(500, 'x');
  const std::vector<Case> cases = {
      {"refused without a message", Json{{"start", {{"success", false}}}}, "the call did not start"},
      {"refused with an empty message", Json{{"start", {{"success", false}, {"message", ""}}}}, "the call did not start"},
      {"refused with the service's words", Json{{"start", {{"success", false}, {"message", "Number is not verified"}}}},
       "Number is not verified"},
      {"an error status", Json{{"start", long_body}, {"start_status", 500}},
       ("ElevenLabs said 500: \"" + long_body).substr(0, 300)},
      {"an answer without success or ids", Json{{"start", Json::object()}}, nullptr},
  };
  for (const Case& c : cases) {
    put_leads(Json::array({lead("l1", "+15125550123")}));
    put_file("calls.json", "[]");
    voice.queue_call(c.scenario);
    const Json got = place(ctx, "a1", "l1", "requested", nullptr);
    const Json row = log().at(0);
    EXPECT_EQ(got["call"], row) << c.name;
    if (c.want_error.is_null()) {
      EXPECT_EQ(got["ok"], true) << c.name;
      EXPECT_EQ(row["status"], "started") << c.name;
      EXPECT_EQ(row["conversation_id"], nullptr) << c.name;
      EXPECT_EQ(row["call_sid"], nullptr) << c.name;
      // The id keys must be present with null values: a started row always carries both keys, even
      // when the answer had no ids.
      EXPECT_TRUE(row.contains("conversation_id") && row.contains("call_sid")) << c.name;
      EXPECT_FALSE(row.contains("error")) << c.name;
    } else {
      EXPECT_EQ(got["ok"], false) << c.name;
      EXPECT_EQ(got["why"], c.want_error) << c.name;
      EXPECT_EQ(row["status"], "failed") << c.name;
      EXPECT_EQ(row["error"], c.want_error) << c.name;
      // A failed row holds the error and no ids, and the lead keeps its "requested" status.
      EXPECT_FALSE(row.contains("conversation_id")) << c.name;
      EXPECT_EQ(stored_lead("l1")["status"], "requested") << c.name;
    }
  }
}

// Unlike a gate refusal, an empty API key still writes a dial row, marked failed, with a hint to
// open Settings.
TEST_F(SalesPlace, MissingKeyAndNoConnectionFailTheRow) {
  put_leads(Json::array({lead("l1", "+15125550123")}));
  keys.set("ELEVENLABS_API_KEY", "");
  Json got = place(ctx, "a1", "l1", "requested", nullptr);
  EXPECT_EQ(got["why"], "Add your ElevenLabs API key in Settings first.");
  EXPECT_EQ(log().at(0)["status"], "failed");

  keys.set("ELEVENLABS_API_KEY", kElKey);
  put_file("calls.json", "[]");
  // For this scope the environment points the base URL at a local port, so the connection itself
  // fails. The row is failed with a non-empty error, and the lead is unchanged.
  qov::testing::ScopedEnv nowhere{"ELEVENLABS_BASE_URL", "http://127.0.0.1:9"};
  got = place(ctx, "a1", "l1", "requested", nullptr);
  EXPECT_EQ(got["ok"], false);
  EXPECT_EQ(log().at(0)["status"], "failed");
  EXPECT_FALSE(log().at(0)["error"].get<std::string>().empty());
  EXPECT_EQ(stored_lead("l1")["status"], "requested");
}

// The test route needs the number, after e164 normalisation, to be in test_numbers. For example
// "(512) 555-0199" becomes "+15125550199".
TEST_F(SalesPlace, TestCallsRingTheSavedNumber) {
  put_file("settings.json", R"({"phone_ids": {"+15551234567": "phnum_main"}, "test_numbers": ["+15125550199"]})");
  put_leads(Json::array({lead("l1", "+15125550199", {{"callback_at", "2026-12-18T10:30:00-06:00"}})}));
  // Without a lead: the e164 form of the number, lead null, no lead changed.
  const std::string leads_before = file("leads.json");
  Json got = place(ctx, "a1", nullptr, "test", "(512) 555-0199");
  EXPECT_EQ(got["ok"], true);
  EXPECT_EQ(got["call"]["to"], "+15125550199");
  EXPECT_EQ(got["call"]["lead"], nullptr);
  EXPECT_EQ(file("leads.json"), leads_before);
  // With no lead, call_context comes from the agent alone.
  EXPECT_EQ(voice.calls()[0]["conversation_initiation_client_data"]["dynamic_variables"]["call_context"],
            "A person who wants to hear about dental care plans.");
  // A test call for a lead with a callback time (even one not yet due) marks that callback done.
  got = place(ctx, "a1", "l1", "test", "+15125550199");
  EXPECT_EQ(got["ok"], true);
  EXPECT_EQ(stored_lead("l1")["callback_done"], "2026-12-18T10:30:00-06:00");
}

// The cold gate refuses both leads here, yet the line type is looked up first and kept. l1 gets
// the fake's "landline". l2 has no type set in the fake, so it stores "unknown".
TEST_F(SalesPlace, ColdCallsLookTheLineTypeUpOnce) {
  put_leads(Json::array({lead("l1", "+15125550123", {{"status", "new"}}), lead("l2", "+15125550124", {{"status", "new"}})}));
  voice.set_line_type("+15125550123", Json{{"type", "landline"}, {"carrier_name", "AT&T"}});
  // Cold calls are switched off: refused, but the looked-up type stays.
  EXPECT_EQ(place(ctx, "a1", "l1", "cold", nullptr)["why"], "Cold calls are switched off.");
  EXPECT_EQ(stored_lead("l1")["line_type"], "landline");
  // A lookup that gives nothing stores "unknown", and the next cold call asks no more.
  EXPECT_EQ(place(ctx, "a1", "l2", "cold", nullptr)["ok"], false);
  EXPECT_EQ(stored_lead("l2")["line_type"], "unknown");
  // The journal counts the requests the fake server received. Its size is the same after a second
  // cold call for l2, so a stored "unknown" is not looked up again.
  const size_t lookups = voice.server().journal().size();
  place(ctx, "a1", "l2", "cold", nullptr);
  EXPECT_EQ(voice.server().journal().size(), lookups);
  EXPECT_FALSE(std::filesystem::exists(dir() / "calls.json"));
}

// An agent record without el_agent_id is first created on the voice service. The returned id,
// agent_1, is used for the call and saved into the agent record.
TEST_F(SalesPlace, AnAgentNotOnTheVoiceServiceIsCreatedFirst) {
  Json a = agent_record();
  a.erase("el_agent_id");
  put_file("agents.json", Json::array({a}).dump());
  put_leads(Json::array({lead("l1", "+15125550123")}));
  const Json got = place(ctx, "a1", "l1", "requested", nullptr);
  EXPECT_EQ(got["ok"], true);
  EXPECT_EQ(voice.calls().at(0)["agent_id"], "agent_1");
  EXPECT_EQ(get_agent(ctx, "a1")["el_agent_id"], "agent_1");
  // The creation refused: the error passes and no dial row is written.
  a["id"] = "a2";
  put_file("agents.json", Json::array({a}).dump());
  // When the creation request fails with 500, place raises RuntimeError instead of returning ok
  // false. The log keeps only the one row from the earlier call.
  voice.fail("POST", 500, R"({"detail": "down"})");
  put_leads(Json::array({lead("l2", "+15125550124", {{"agent", "a2"}})}));
  EXPECT_THROW(place(ctx, "a2", "l2", "requested", nullptr), py::RuntimeError);
  EXPECT_EQ(log().size(), 1u);
}

}  // namespace
