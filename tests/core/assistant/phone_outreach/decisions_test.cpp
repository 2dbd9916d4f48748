// The user's answer on a follow-up over stored call rows, with a fake Claude: callback times in the person's zone
// (across a DST change), "need_time", reminders, declines that take back the lead's callback, drafts; moving and
// cancelling a callback; and pressing Send over a real submission server and the Resend and SendGrid fakes.
#include <string>
#include <vector>

#include "core/assistant/phone_outreach/followups.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "lib/py/errors.h"
#include "tests/core/assistant/phone_outreach/draft_fixture.h"
#include "tests/support/mail_reader.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_server.h"
#include "tests/support/smtp_sink.h"

namespace {

using qov::Json;
using namespace core::assistant::phone_outreach;
using qov::testing::ScopedEnv;
using qov::testing::ScriptedServer;
using qov::testing::SmtpSink;

// 2026-12-17 05:00:00 UTC, as `now` writes it.
constexpr const char* kNow = "2026-12-17T05:00:00+00:00";

// Holds `agent` and `lead` as members so a test can change them before calling store(); store()
// rewrites calls, leads and agents in full each time, so a second store() in one test starts from
// fresh rows and drops any earlier decision.
struct SalesDecide : qov::testing::DraftFixture {
  Json agent = Json{{"id", "ag1"}, {"company", "Acme Roofing"}, {"human", "Dana Lee from Acme Roofing"}};
  Json lead = Json{{"id", "ld1"}, {"agent", "ag1"}, {"name", "Ana"}, {"phone", "+13122345678"}, {"state", "IL"},
                   {"email", "ana@example.test"}};

  // One stored call of `lead` with the person's words and a waiting follow-up of `step`, plus another row.
  void store(const std::string& step, const Json& words = "Monday at 1", const std::string& at = "2025-03-11T19:05:00+00:00") {
    // The follow-up row goes second, which is why stored_call() reads index 1;
    // `found.callback_time` carries the person's own words about when, and `at` is the moment of
    // the call, which later shows up in consent_text and in the prompt.
    Json row = Json{{"id", "c1"}, {"agent", "ag1"}, {"lead", "ld1"}, {"to", "+13122345678"}, {"at", at},
                    {"status", "done"}, {"summary", "Ana wants the roof price."},
                    {"found", {{"callback_time", words}}}, {"follow_up", {{"step", step}, {"state", "waiting"}}}};
    // A row with no follow-up and no phone, put first, checks that decide leaves other rows of the
    // same lead alone and refuses a row it cannot decide on.
    Json other = Json{{"id", "c0"}, {"agent", "ag1"}, {"lead", "ld1"}, {"at", "2025-03-01T15:00:00+00:00"}};
    put_file("calls.json", Json::array({other, row}).dump());
    put_file("leads.json", Json::array({lead}).dump());
    put_file("agents.json", Json::array({agent}).dump());
  }
  // Index 1 matches the order store() writes: `other` first, then the follow-up row.
  Json stored_call() const { return Json::parse(file("calls.json"))[1]; }
  Json stored_lead() const { return Json::parse(file("leads.json"))[0]; }
};

// An Illinois lead is placed in Chicago's zone; the model answers in local wall-clock time and
// decide adds the offset.
TEST_F(SalesDecide, YesToACallbackInThePersonsZone) {
  store("callback");
  // "2025-03-17 13:00" in Chicago falls after the clocks went forward on 2025-03-09, so the stored
  // time carries -05:00 and not -06:00.
  model.claude_says("2025-03-17 13:00");
  const Json row = decide(ctx, "c1", true, nullptr);
  EXPECT_EQ(row, stored_call());
  EXPECT_EQ(row["follow_up"], Json({{"step", "callback"}, {"state", "scheduled"}, {"decided", kNow},
                                    {"at", "2025-03-17T13:00:00-05:00"}}));
  const Json l = stored_lead();
  EXPECT_EQ(l["callback_at"], "2025-03-17T13:00:00-05:00");
  EXPECT_EQ(l["consent"], true);
  // The date in consent_text is the call's own date from `at` (2025-03-11), not the fixture's
  // today.
  EXPECT_EQ(l["consent_text"], "Asked on the call of 2025-03-11 to be called back then.");
  EXPECT_EQ(Json::parse(file("calls.json"))[0]["id"], "c0") << "the other row stays";

  // New York, dialled in winter time, called back after the clocks went forward; "demo" goes the same way.
  lead = Json{{"id", "ld1"}, {"agent", "ag1"}, {"state", "NY"}};
  // The call at 2025-03-07T15:00Z is 10:00 in New York on winter time (-05:00), and the prompt
  // shows it that way; the answer 2025-03-10 10:00 comes after the change, so it gets -04:00.
  store("demo", "Monday morning", "2025-03-07T15:00:00+00:00");
  model.claude_says("2025-03-10 10:00");
  // A truthy 1 counts as yes, the same as `true`.
  EXPECT_EQ(decide(ctx, "c1", 1, nullptr)["follow_up"]["at"], "2025-03-10T10:00:00-04:00");
  EXPECT_EQ(stored_lead()["callback_at"], "2025-03-10T10:00:00-04:00");
  EXPECT_NE(prompts().back().find("Friday 2025-03-07 10:00"), std::string::npos);
}

// Three ways to end at need_time: the model says NONE; the person said nothing ("") even though
// the model returns a time; and the model returns 2025-03-11 14:05, which is the call's own moment
// in Chicago (19:05 UTC minus 5 hours).
TEST_F(SalesDecide, NoTimeToldIsNeedTimeAndTheLeadStays) {
  for (const auto& [words, answer] : std::vector<std::pair<Json, std::string>>{
           {"Monday at 1", "NONE"}, {"", "2025-03-17 13:00"}, {"Monday", "2025-03-11 14:05"}}) {
    store("callback", words);
    const std::string before = file("leads.json");
    model.claude_says(answer);
    const Json fu = decide(ctx, "c1", true, nullptr)["follow_up"];
    EXPECT_EQ(fu["state"], "need_time") << answer;
    EXPECT_EQ(fu["note"], "Qov could not tell when. Pick the time.");
    EXPECT_FALSE(fu.contains("at"));
    // The leads file stays byte-for-byte the same, so need_time sets neither consent nor a
    // callback time.
    EXPECT_EQ(file("leads.json"), before);
  }
}

// With callback_by "person" the time is kept on the follow-up as a reminder, and the lead gets
// consent and its text but no callback_at for dispatch to act on.
TEST_F(SalesDecide, AReminderSetsNoCallbackOnTheLead) {
  agent["callback_by"] = "person";
  store("callback");
  model.claude_says("2025-03-17 13:00");
  const Json fu = decide(ctx, "c1", true, nullptr)["follow_up"];
  EXPECT_EQ(fu["state"], "reminder");
  EXPECT_EQ(fu["at"], "2025-03-17T13:00:00-05:00");
  const Json l = stored_lead();
  EXPECT_FALSE(l.contains("callback_at"));
  EXPECT_EQ(l["consent"], true);
  EXPECT_EQ(l["consent_text"], "Asked on the call of 2025-03-11 to be called back then.");
}

// Saying no after a yes removes the callback_at that this follow-up put on the lead, while the
// consent it also recorded stays.
TEST_F(SalesDecide, NoTakesBackThisFollowUpsCallbackOnly) {
  store("callback");
  model.claude_says("2025-03-17 13:00");
  decide(ctx, "c1", true, nullptr);
  const Json fu = decide(ctx, "c1", false, nullptr)["follow_up"];
  EXPECT_EQ(fu["state"], "declined");
  EXPECT_EQ(fu["at"], "2025-03-17T13:00:00-05:00") << "the time stays on the follow-up";
  EXPECT_FALSE(stored_lead().contains("callback_at"));
  EXPECT_EQ(stored_lead()["consent"], true);

  // A callback time of another follow-up stays on the lead.
  lead["callback_at"] = "2025-04-01T10:00:00-05:00";
  store("callback");
  model.claude_says("2025-03-17 13:00");
  Json rows = Json::parse(file("calls.json"));
  // The follow-up's `at` (03-20) differs from the lead's callback_at (04-01), so declining leaves
  // the lead's time alone because it belongs to something else.
  rows[1]["follow_up"]["at"] = "2025-03-20T10:00:00-05:00";
  put_file("calls.json", rows.dump());
  // An empty string counts as no.
  decide(ctx, "c1", "", nullptr);
  EXPECT_EQ(stored_lead()["callback_at"], "2025-04-01T10:00:00-05:00");
  EXPECT_EQ(stored_call()["follow_up"]["state"], "declined");
  // The single prompt comes from the first yes; neither no reached the model.
  EXPECT_TRUE(prompts().size() == 1u) << "a no asks no model";
}

// The model's reply is split at the SUBJECT: and BODY: markers, and the body is signed from the
// agent's `human` by splitting "Dana Lee from Acme Roofing" into a name line and a company line.
TEST_F(SalesDecide, YesToAnEmailStepDraftsIt) {
  model.claude_says("SUBJECT: Your roof price\nBODY: Hi Ana,\n\nHere it is.");
  struct Case {
    Json email;
    std::string want;
  };
  // A typed address is trimmed and lower-cased; a blank or null one falls back to the lead's
  // stored email.
  for (const Case& c : std::vector<Case>{{"  Ana.Lee@Example.TEST ", "ana.lee@example.test"},
                                         {"   ", "ana@example.test"},
                                         {nullptr, "ana@example.test"}}) {
    store("send_proposal");
    const Json fu = decide(ctx, "c1", true, c.email)["follow_up"];
    EXPECT_EQ(fu, Json({{"step", "send_proposal"}, {"state", "draft"}, {"decided", kNow}, {"email", c.want},
                        {"subject", "Your roof price"}, {"body", "Hi Ana,\n\nHere it is.\n\nDana Lee\nAcme Roofing"}}))
        << c.email;
  }
  // An address typed on a callback step is kept too; a lead without an address leaves it empty.
  store("callback");
  model.claude_says("2025-03-17 13:00");
  // An address typed on a callback step is normalised the same way as on an email step.
  EXPECT_EQ(decide(ctx, "c1", true, " X@Y.TEST")["follow_up"]["email"], "x@y.test");
  lead.erase("email");
  store("send_info");
  // This reply has no markers and the lead has no email; the test checks only that the address is
  // left empty.
  model.claude_says("no markers");
  EXPECT_EQ(decide(ctx, "c1", true, nullptr)["follow_up"]["email"], "");
}

// Each refused call below throws before anything is written, which the two file comparisons at the
// end check.
TEST_F(SalesDecide, RefusalsWriteNothing) {
  store("callback");
  Json rows = Json::parse(file("calls.json"));
  rows[0]["follow_up"] = nullptr;
  put_file("calls.json", rows.dump());
  const std::string calls = file("calls.json"), leads = file("leads.json");
  EXPECT_THROW(decide(ctx, "nope", true, nullptr), py::KeyError);
  // Row c0 has a null follow-up here, so it is refused like an unknown id.
  EXPECT_THROW(decide(ctx, "c0", true, nullptr), py::KeyError);  // a row without a follow-up
  // The email argument must be text or null; a number is a TypeError.
  EXPECT_THROW(decide(ctx, "c1", true, 5), py::TypeError);
  // A time without an offset is refused because there is no zone to call it in.
  EXPECT_THROW(set_callback(ctx, "c1", "2025-03-17T13:00:00"), py::ValueError);  // no offset
  EXPECT_THROW(set_callback(ctx, "c1", "tomorrow"), py::ValueError);
  EXPECT_THROW(set_callback(ctx, "c1", 5), py::TypeError);
  EXPECT_EQ(file("calls.json"), calls);
  EXPECT_EQ(file("leads.json"), leads);
}

// After a need_time answer, set_callback picks the time by hand and moves the follow-up to
// "scheduled", even for an agent whose callbacks are by "person".
TEST_F(SalesDecide, SetCallbackMovesNowAndCancels) {
  agent["callback_by"] = "person";
  store("callback");
  model.claude_says("NONE");
  decide(ctx, "c1", true, nullptr);
  Json fu = set_callback(ctx, "c1", "now")["follow_up"];
  EXPECT_EQ(fu["state"], "scheduled");
  // "now" resolves to the fixture clock, written as kNow.
  EXPECT_EQ(fu["at"], kNow);
  EXPECT_EQ(fu["note"], "Qov could not tell when. Pick the time.") << "earlier fields stay";
  EXPECT_EQ(fu["decided"], kNow);
  EXPECT_EQ(stored_lead()["callback_at"], kNow);
  EXPECT_EQ(stored_lead()["consent"], true);
  // A time set by hand records consent on the lead but writes no consent_text.
  EXPECT_FALSE(stored_lead().contains("consent_text"));

  fu = set_callback(ctx, "c1", "2025-03-17T13:00-05:00")["follow_up"];
  // A time given without seconds is stored with ":00" seconds added.
  EXPECT_EQ(fu["at"], "2025-03-17T13:00:00-05:00");
  EXPECT_EQ(stored_lead()["callback_at"], "2025-03-17T13:00:00-05:00");

  // Null cancels the callback: the follow-up becomes declined and the lead loses callback_at;
  // doing it a second time does not throw.
  fu = set_callback(ctx, "c1", nullptr)["follow_up"];
  EXPECT_EQ(fu["state"], "declined");
  EXPECT_FALSE(stored_lead().contains("callback_at"));
  EXPECT_EQ(set_callback(ctx, "c1", nullptr)["follow_up"]["state"], "declined") << "no callback to remove is fine";

  // A call without a lead: only the row is written.
  Json rows = Json::parse(file("calls.json"));
  // With `lead` removed from the row there is no lead to update, so only calls.json changes.
  rows[1].erase("lead");
  put_file("calls.json", rows.dump());
  const std::string leads = file("leads.json");
  EXPECT_EQ(set_callback(ctx, "c1", "now")["follow_up"]["at"], kNow);
  EXPECT_EQ(file("leads.json"), leads);
}

// One scripted server stands in for both Resend and SendGrid, because both base-URL variables
// point at it for the fixture's lifetime.
struct SalesSend : SalesDecide {
  ScriptedServer api;
  ScopedEnv resend{"RESEND_BASE_URL", api.base_url().c_str()};
  ScopedEnv sendgrid{"SENDGRID_BASE_URL", api.base_url().c_str()};
  // Writes a ready draft with a sender and reply-to on the agent; `extra` is merged over the
  // follow-up, for example to add check_email.
  void draft(const Json& extra = Json::object()) {
    agent["email_from"] = "Sales@Acme-Roofing.test";
    agent["reply_to"] = "dana@acme-roofing.test";
    store("send_info");
    Json rows = Json::parse(file("calls.json"));
    rows[1]["follow_up"] = Json{{"step", "send_info"}, {"state", "draft"}, {"email", "ana@example.test"},
                                {"subject", "Your roof price"}, {"body", "Hi Ana,\n\nIt is $90.\n\nDana"}};
    rows[1]["follow_up"].update(extra);
    put_file("calls.json", rows.dump());
  }
};

TEST_F(SalesSend, SmtpSendReadsBack) {
  SmtpSink sink;
  // The sink's CA is set through SSL_CERT_FILE so the SMTP connection to the local sink can verify
  // it.
  ScopedEnv ca("SSL_CERT_FILE", sink.ca_file().c_str());
  keys.set("QOV_EMAIL_PROVIDER", "smtp");
  keys.set("QOV_EMAIL_SMTP_HOST", "127.0.0.1");
  keys.set("QOV_EMAIL_SMTP_PORT", std::to_string(sink.port()));
  keys.set("QOV_EMAIL_SMTP_USER", sink.user());
  keys.set("QOV_EMAIL_SMTP_PASSWORD", sink.password());
  draft();
  // The subject "" keeps the draft's, the new body replaces the draft's, and the typed address is
  // trimmed and lower-cased before sending.
  const Json row = send_followup(ctx, "c1", "", "Hi Ana,\n\nIt is $90 <an hour>.\n\nDana", " Ana@Example.TEST ");
  EXPECT_EQ(row, stored_call());
  const Json fu = row["follow_up"];
  EXPECT_EQ(fu["state"], "sent");
  // SMTP returns no id of its own, so the message_id stored is the literal "smtp".
  EXPECT_EQ(fu["message_id"], "smtp");
  EXPECT_EQ(fu["sent"], kNow);
  EXPECT_TRUE(fu["error"].is_null());
  EXPECT_EQ(fu["email"], "ana@example.test");
  EXPECT_EQ(fu["subject"], "Your roof price") << "an empty subject keeps the draft's";
  EXPECT_EQ(fu["body"], "Hi Ana,\n\nIt is $90 <an hour>.\n\nDana");
  const auto messages = sink.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["mail_from"], "Sales@Acme-Roofing.test");
  EXPECT_EQ(messages[0]["rcpt_tos"], Json::array({"ana@example.test"}));
  const Json m = qov::testing::read_mail(messages[0]["data"].get<std::string>());
  // The display name of the sender is the agent's company, and the address is the agent's
  // email_from with its case kept.
  EXPECT_EQ(m["from_name"], "Acme Roofing");
  EXPECT_EQ(m["from_addr"], "Sales@Acme-Roofing.test");
  EXPECT_EQ(m["headers"]["To"], "ana@example.test");
  EXPECT_EQ(m["headers"]["Reply-To"], "dana@acme-roofing.test");
  EXPECT_EQ(m["headers"]["Subject"], "Your roof price");
  ASSERT_EQ(m["parts"].size(), 2u);
  EXPECT_EQ(m["parts"][0]["text"], "Hi Ana,\n\nIt is $90 <an hour>.\n\nDana");
  // The HTML part escapes the angle brackets in the body, so "<an hour>" becomes "&lt;an hour&gt;"
  // in it.
  EXPECT_EQ(m["parts"][1]["text"], _html_of("Hi Ana,\n\nIt is $90 <an hour>.\n\nDana"));
  EXPECT_NE(m["parts"][1]["text"].get<std::string>().find("&lt;an hour&gt;"), std::string::npos);
}

TEST_F(SalesSend, ApiIdsRefusalsAndPressingTwice) {
  keys.set("QOV_EMAIL_PROVIDER", "resend");
  keys.set("QOV_EMAIL_API_KEY", "re_user");
  keys.set("RESEND_FROM", "hello@studio.test");
  draft();
  // A 422 reply leaves the follow-up as a draft and stores the provider's status and body as the
  // error text.
  api.on("POST", "/emails", qov::testing::reply(422, R"({"message": "The from domain is not verified."})"));
  Json fu = send_followup(ctx, "c1", "New subject", nullptr, nullptr)["follow_up"];
  EXPECT_EQ(fu["state"], "draft");
  EXPECT_EQ(fu["error"], R"(The mail sender said 422: {"message": "The from domain is not verified."})");
  EXPECT_FALSE(fu.contains("message_id"));
  // The subject the failed attempt used is saved, so the next press sends it without retyping.
  EXPECT_EQ(stored_call()["follow_up"]["subject"], "New subject") << "what was tried is stored";

  api.on("POST", "/emails", qov::testing::json_reply(Json{{"id", "re_1"}}));
  fu = send_followup(ctx, "c1", nullptr, nullptr, nullptr)["follow_up"];
  EXPECT_EQ(fu["state"], "sent");
  EXPECT_EQ(fu["message_id"], "re_1");
  EXPECT_TRUE(fu["error"].is_null());
  const Json body = Json::parse(api.requests("POST", "/emails").back().body);
  EXPECT_EQ(body["subject"], "New subject");
  EXPECT_EQ(body["to"], Json::array({"ana@example.test"}));

  // Pressing Send on a row already sent sends again, with a new id and a new sent time: kNow plus
  // 60 s gives 05:01:00.
  now += 60;
  api.on("POST", "/emails", qov::testing::json_reply(Json{{"id", "re_2"}}));
  fu = send_followup(ctx, "c1", nullptr, nullptr, nullptr)["follow_up"];
  EXPECT_EQ(fu["message_id"], "re_2");
  EXPECT_EQ(fu["sent"], "2026-12-17T05:01:00+00:00");
  // Three requests: the refused one and the two sends.
  EXPECT_EQ(api.requests("POST", "/emails").size(), 3u);

  keys.clear();
  keys.set("QOV_EMAIL_PROVIDER", "sendgrid");
  keys.set("QOV_EMAIL_API_KEY", "SG.user");
  api.on("POST", "/v3/mail/send", qov::testing::reply(202, ""));
  // SendGrid answers 202 with an empty body, so the stored message_id is the literal "sent".
  EXPECT_EQ(send_followup(ctx, "c1", nullptr, nullptr, nullptr)["follow_up"]["message_id"], "sent");
}

TEST_F(SalesSend, AddressChecksStoreNothing) {
  keys.set("RESEND_API_KEY", "re_dev");
  keys.set("RESEND_FROM", "hello@studio.test");
  // check_email marks an address heard on the phone; a blank To is then refused with its own
  // message.
  draft(Json{{"check_email", "ana@exemple.test"}});
  const std::string before = file("calls.json");
  EXPECT_THROW(
      {
        try {
          send_followup(ctx, "c1", "Edited", nullptr, "  ");
        } catch (const py::ValueError& e) {
          EXPECT_STREQ(e.what(), "The address was heard on the phone. Check it and write it in To before sending.");
          throw;
        }
      },
      py::ValueError);
  // Addresses with no dot in the domain, a space, a doubled @ or a digit in the last label are
  // each refused.
  for (const std::string bad : {"ana@example", "ana example@x.test", "ana@@x.test", "ana@x.t3st"}) {
    EXPECT_THROW(
        {
          try {
            send_followup(ctx, "c1", nullptr, nullptr, bad);
          } catch (const py::ValueError& e) {
            EXPECT_STREQ(e.what(), "Write the address it goes to.");
            throw;
          }
        },
        py::ValueError)
        << bad;
  }
  EXPECT_THROW(send_followup(ctx, "c1", 5, nullptr, nullptr), py::TypeError);
  EXPECT_EQ(file("calls.json"), before);
  // None of the refused sends reached the server.
  EXPECT_TRUE(api.journal().empty());
}

}  // namespace
