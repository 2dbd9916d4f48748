// Call results polled from the fake voice service: scenarios played a step per poll, what a finished call writes into
// its row, its lead and its agent, and the small readers of collected values and spoken addresses.
#include "core/assistant/phone_outreach/calls.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "tests/core/assistant/phone_outreach/calls_fixture.h"

namespace {

using qov::Json;
using namespace core::assistant::phone_outreach;
using SalesResults = qov::testing::CallsFixture;
using qov::testing::FakeVoice;

// Builds the shape the service returns under data_collection_results: one entry per key, keyed by
// that key, carrying its value and a fixed rationale, so tests can list plain key/value pairs.
Json collected(const Json& values) {
  Json dc = Json::object();
  for (const auto& [k, v] : values.items()) dc[k] = Json{{"data_collection_id", k}, {"value", v}, {"rationale", "heard"}};
  return dc;
}

// Wraps collected values into a call analysis. The disclosure criterion is a full object with a
// result, while tone is a bare string; the checks expected below show both shapes read as their
// result.
Json analysis(const Json& values, const std::string& disclosure = "success", const std::string& summary = "They want the plan.") {
  return Json{{"data_collection_results", collected(values)},
              {"evaluation_criteria_results", {{"disclosure", {{"criteria_id", "disclosure"}, {"result", disclosure}}},
                                               {"tone", "success"}}},
              {"transcript_summary", summary}};
}

// A started call of lead l1 (on the fake) playing `steps`.
struct Started : SalesResults {
  // Queues the scenario on the fake before placing, so the placed call is the one that plays it.
  // Fails the test if placing did not report ok, and returns the call record.
  Json start(const Json& steps, const std::string& lead_id = "l1") {
    voice.queue_call(Json{{"steps", steps}});
    const Json got = place(ctx, "a1", lead_id, "requested", nullptr);
    EXPECT_EQ(got["ok"], true) << got.dump();
    return got["call"];
  }
};
using SalesResultsPolled = Started;

TEST_F(SalesResultsPolled, AScenarioIsPlayedAStepPerPoll) {
  // The email on file differs from the heard one only in case and in being spelled out, which
  // decides the follow-up below.
  put_leads(Json::array({lead("l1", "+15125550123", {{"email", "Dana@Lumen.example"}})}));
  const Json transcript = Json::array({
      Json{{"role", "agent"}, {"message", "Hi, this is Orrin with Lumen."}, {"time_in_call_secs", 0}},
      Json{{"role", "user"}, {"message", "[laughs] Sure,   go on. "}, {"time_in_call_secs", 3.5}},
      Json{{"role", "user"}, {"message", "[clears throat]"}, {"time_in_call_secs", 6}},
      Json{{"role", "user"}, {"message", "   "}, {"time_in_call_secs", 7}},
      Json{{"role", "user"}, {"message", nullptr}, {"time_in_call_secs", 8}},
      Json{{"role", "agent"}, {"message", "[Excited] Great [sighs] news."}, {"time_in_call_secs", 9}},
  });
  // Three steps, so three polls are needed before the call finishes. The answered step carries an
  // empty value, a null value, and a transcript with bracketed tags and blank and null messages.
  const Json call = start(Json::array(
      {FakeVoice::ringing(), FakeVoice::in_progress(),
       FakeVoice::answered(analysis({{"interest_level", "hot"},
                                     {"next_step", "send_info"},
                                     {"email_for_followup", "d-a-n-a at lumen dot example"},
                                     {"is_decision_maker", true},
                                     {"objections", ""},
                                     {"callback_time", nullptr},
                                     {"do_not_contact", false}}),
                           transcript)}));

  // Ringing and in progress both leave the call unfinished and count as no update; after the first
  // poll the row already reads in_progress.
  EXPECT_EQ(sync_results(ctx, 30), Json({{"updated", 0}}));
  EXPECT_EQ(log()[0]["status"], "in_progress");
  EXPECT_EQ(sync_results(ctx, 30), Json({{"updated", 0}}));
  // The third poll plays the answered step and is the only one counted.
  EXPECT_EQ(sync_results(ctx, 30), Json({{"updated", 1}}));
  const Json row = log()[0];
  EXPECT_EQ(row["status"], "done");
  EXPECT_EQ(row["seconds"], 94);
  EXPECT_EQ(row["cost"], 612);
  EXPECT_EQ(row["summary"], "They want the plan.");
  // Found keeps only values that say something: the empty objections and null callback_time are
  // dropped, and booleans become yes or no, in the order given.
  EXPECT_EQ(row["found"].dump(),
            R"({"interest_level":"hot","next_step":"send_info","email_for_followup":"d-a-n-a at lumen dot example","is_decision_maker":"yes","do_not_contact":"no"})");
  EXPECT_EQ(row["checks"], Json({{"disclosure", "success"}, {"tone", "success"}}));
  // The user role becomes them. Bracketed tags are stripped from user text, which is then trimmed
  // with its inner spaces kept. A message that was only a tag stays as an empty entry, while blank
  // and null messages are dropped. In the agent line [sighs] goes but [Excited] stays.
  EXPECT_EQ(row["transcript"], Json::parse(R"([
    {"who": "agent", "text": "Hi, this is Orrin with Lumen.", "t": 0},
    {"who": "them", "text": "Sure,   go on.", "t": 3.5},
    {"who": "them", "text": "", "t": 6},
    {"who": "agent", "text": "[Excited] Great news.", "t": 9}])"));
  // The heard address rewritten equals the one on file: no check asked for.
  EXPECT_EQ(row["follow_up"], Json({{"step", "send_info"}, {"email", "dana@lumen.example"}, {"state", "waiting"}}));
  // The lead takes its status from interest_level, and a successful disclosure leaves the agent's
  // cold calls running.
  const Json l = stored_lead("l1");
  EXPECT_EQ(l["status"], "hot");
  EXPECT_EQ(l["last_summary"], "They want the plan.");
  EXPECT_EQ(get_agent(ctx, "a1")["cold_stopped"], nullptr);
  // Finished: never polled again.
  const size_t polls = voice.conversation_paths().size();
  // A done row is skipped, so the fake sees no new conversation request.
  EXPECT_EQ(sync_results(ctx, 30), Json({{"updated", 0}}));
  EXPECT_EQ(voice.conversation_paths().size(), polls);
  // The record returned at placement already carries the conversation id the polls use.
  EXPECT_EQ(call["conversation_id"], "conv_1");
}

TEST_F(SalesResultsPolled, NoAnswerVoicemailAndALostConversation) {
  put_leads(Json::array({lead("l1", "+15125550123"), lead("l2", "+15125550124"), lead("l3", "+15125550125")}));
  start(Json::array({FakeVoice::no_answer()}), "l1");
  start(Json::array({FakeVoice::voicemail()}), "l2");
  start(Json::array({FakeVoice::lost()}), "l3");
  // Only the two calls that reached an end count; the lost one, answered with a 404, does not.
  EXPECT_EQ(sync_results(ctx, 30), Json({{"updated", 2}}));
  const Json rows = log();
  // No answer ends as failed with an empty summary and transcript, yet the lead is still marked
  // talked.
  EXPECT_EQ(rows[0]["status"], "failed");
  EXPECT_EQ(rows[0]["summary"], "");
  EXPECT_EQ(rows[0]["transcript"], Json::array());
  EXPECT_EQ(stored_lead("l1")["status"], "talked");
  // Voicemail ends as done with only a no_action step found, so no follow-up is set.
  EXPECT_EQ(rows[1]["status"], "done");
  EXPECT_EQ(rows[1]["found"], Json({{"next_step", "no_action"}}));
  EXPECT_FALSE(rows[1].contains("follow_up"));
  EXPECT_EQ(stored_lead("l2")["status"], "talked");
  // 404: logged and left as it was, still polled by the next pass.
  EXPECT_EQ(rows[2]["status"], "started");
  EXPECT_EQ(stored_lead("l3")["status"], "called");
  const size_t polls = voice.conversation_paths().size();
  EXPECT_EQ(sync_results(ctx, 30), Json({{"updated", 0}}));
  // Only the lost call is polled again, one more request, while the two finished rows are skipped.
  EXPECT_EQ(voice.conversation_paths().size(), polls + 1);
}

TEST_F(SalesResultsPolled, DoNotContactFollowUpsAndTheDisclosure) {
  struct Case {
    std::string name;
    Json values;
    std::string disclosure;
    Json lead_extra;
    Json want_follow_up;  // null: none
    bool want_dnc;
  };
  // The warning every check_email carries, between the heard text and the address on file.
  const std::string ask = ". Speech recognition mixes up letters like B and D: check it before sending.";
  // The first three cases show do-not-contact beating any follow-up, read from the flag, from the
  // step or from the text true. The next ones show a heard address is flagged for checking only
  // when it differs from the lowercased one on file or none is on file.
  const std::vector<Case> cases = {
      {"asked not to be called, with a follow-up offered",
       {{"do_not_contact", true}, {"next_step", "send_info"}, {"interest_level", "warm"}}, "failure", Json::object(),
       nullptr, true},
      {"the step alone", {{"do_not_contact", false}, {"next_step", "do_not_contact"}}, "success", Json::object(),
       nullptr, true},
      {"true as text", {{"do_not_contact", "true"}}, "success", Json::object(), nullptr, true},
      {"a callback without an address", {{"next_step", "callback"}}, "success", Json::object(),
       Json{{"step", "callback"}, {"email", ""}, {"state", "waiting"}}, false},
      {"another address on file", {{"next_step", "send_info"}, {"email_for_followup", "b-o-b at x dot com"}},
       "failure", Json{{"email", "Dan@X.com"}},
       Json{{"step", "send_info"}, {"email", "bob@x.com"}, {"state", "waiting"},
            {"check_email", "Heard on the phone as \"b-o-b at x dot com\"" + ask + " On file: dan@x.com."}},
       false},
      {"nothing on file", {{"next_step", "send_proposal"}, {"email_for_followup", "sales-team@x.com"}}, "success",
       Json::object(),
       Json{{"step", "send_proposal"}, {"email", "sales-team@x.com"}, {"state", "waiting"},
            {"check_email", "Heard on the phone as \"sales-team@x.com\"" + ask}},
       false},
      {"no action", {{"next_step", "no_action"}, {"interest_level", "none"}}, "success", Json::object(), nullptr, false},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty call log, one fresh agent and one lead, so log()[0] is this
    // case's call and no earlier cold stop lingers.
    put_file("calls.json", "[]");
    put_file("agents.json", Json::array({agent_record()}).dump());
    put_leads(Json::array({lead("l1", "+15125550123", c.lead_extra)}));
    start(Json::array({FakeVoice::answered(analysis(c.values, c.disclosure), Json::array())}));
    EXPECT_EQ(sync_results(ctx, 30), Json({{"updated", 1}})) << c.name;
    const Json row = log()[0];
    EXPECT_EQ(row.value("follow_up", Json(nullptr)), c.want_follow_up) << c.name;
    const Json l = stored_lead("l1");
    if (c.want_dnc) {
      // A do-not-contact lead gets a fixed reason and no last summary.
      EXPECT_EQ(l["status"], "do_not_contact") << c.name;
      EXPECT_EQ(l["dnc_reason"], "asked not to be contacted") << c.name;
      EXPECT_EQ(l.contains("last_summary"), false) << c.name;
    } else {
      EXPECT_FALSE(l.contains("do_not_contact")) << c.name;
      // Otherwise the lead's status is the heard interest_level, or talked when none was
      // collected.
      EXPECT_EQ(l["status"], c.values.value("interest_level", Json("talked"))) << c.name;
    }
    // A failed disclosure stamps the agent's cold_stopped; a successful one leaves it null.
    EXPECT_EQ(get_agent(ctx, "a1")["cold_stopped"],
              c.disclosure == "failure" ? Json("2026-12-17T17:00:00+00:00") : Json(nullptr))
        << c.name;
  }
}

TEST_F(SalesResultsPolled, TheLastCallsFirstAndTheIdPercentEncoded) {
  Json rows = Json::array();
  // 45 started calls whose conversation ids hold a slash, a question mark, a space and a hash,
  // each of which must be escaped in a path.
  for (int i = 0; i < 45; ++i) {
    rows.push_back(Json{{"id", "c" + std::to_string(i)}, {"agent", "a1"}, {"lead", nullptr}, {"route", "test"},
                        {"to", "+15125550199"}, {"at", "2026-12-17T16:00:00+00:00"}, {"status", "started"},
                        {"conversation_id", "conv/" + std::to_string(i) + "?x #"}, {"call_sid", nullptr}});
  }
  // Neither is polled: one has no conversation id, the other has already failed.
  rows.push_back(Json{{"id", "d1"}, {"status", "started"}, {"conversation_id", nullptr}});
  rows.push_back(Json{{"id", "d2"}, {"status", "failed"}, {"conversation_id", "conv_x"}});
  put_file("calls.json", rows.dump());
  EXPECT_EQ(sync_results(ctx, 30), Json({{"updated", 0}}));  // none of them is known to the fake: 404 each
  const auto paths = voice.conversation_paths();
  // With a limit of 30, only the last 30 eligible rows are asked, c15 through c44, in file order,
  // each with its id percent-encoded.
  ASSERT_EQ(paths.size(), 30u);
  EXPECT_EQ(paths.front(), "/v1/convai/conversations/conv%2F15%3Fx%20%23");
  EXPECT_EQ(paths.back(), "/v1/convai/conversations/conv%2F44%3Fx%20%23");
  // Zero means no limit: all 45 eligible rows are asked, so 30 + 45 = 75 requests; a negative
  // limit is refused.
  EXPECT_EQ(sync_results(ctx, 0), Json({{"updated", 0}}));
  EXPECT_EQ(voice.conversation_paths().size(), 75u);
  EXPECT_THROW(sync_results(ctx, -1), py::ValueError);

  // Without a key nothing is asked and nothing written.
  keys.set("ELEVENLABS_API_KEY", "");
  const std::string before = file("calls.json");
  EXPECT_EQ(sync_results(ctx, 30), Json({{"updated", 0}}));
  EXPECT_EQ(voice.conversation_paths().size(), 75u);
  EXPECT_EQ(file("calls.json"), before);
}

TEST_F(SalesResultsPolled, ALongSummaryIsCutOnTheLeadOnly) {
  put_leads(Json::array({lead("l1", "+15125550123")}));
  const std::string summary(1000, 's');
  start(Json::array({FakeVoice::answered(analysis({{"interest_level", "warm"}}, "success", summary), Json::array())}));
  sync_results(ctx, 30);
  EXPECT_EQ(log()[0]["summary"], summary);
  // The call row keeps all 1000 characters, while the lead's last_summary keeps the first 600.
  EXPECT_EQ(stored_lead("l1")["last_summary"], summary.substr(0, 600));
}

TEST(SalesResultsPure, CollectedValuesAndSpokenAddresses) {
  // _value gives an object's value when it has one, null for an object without one or for an
  // absent key, and a bare value as it stands.
  const Json dc = Json::parse(R"({"a": {"value": true}, "b": {"value": ""}, "c": {"rationale": "x"}, "d": "warm", "e": 3})");
  EXPECT_EQ(_value(dc, "a"), true);
  EXPECT_EQ(_value(dc, "b"), "");
  EXPECT_EQ(_value(dc, "c"), nullptr);
  EXPECT_EQ(_value(dc, "d"), "warm");
  EXPECT_EQ(_value(dc, "e"), 3);
  EXPECT_EQ(_value(dc, "zz"), nullptr);
  EXPECT_EQ(_value(Json::object(), "a"), nullptr);

  // Spoken at and dot become @ and . only between parts, and the result is trimmed, lowercased and
  // stripped of spaces. q-x-77 loses its hyphens while qx-77 and sales-team keep theirs; a
  // trailing at stays as letters, and a trailing @ is dropped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"q-x-7 at example dot com", "qx7@example.com"},
      {"q-x-77@example.com", "qx77@example.com"},
      {"sales-team at my-shop dot com", "sales-team@my-shop.com"},
      {"qx-77 at example dot com", "qx-77@example.com"},
      {"  Dana AT Lumen DOT Example ", "dana@lumen.example"},
      {"", ""},
      {"d-a-n-a", "dana"},
      {"just words here", "justwordshere"},
      {"a-b at", "abat"},
      {"a-b @ ", "ab"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(spoken_email(in), want) << in;
}

}  // namespace
