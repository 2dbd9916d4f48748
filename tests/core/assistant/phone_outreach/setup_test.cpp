// The user's numbers and the setup checklist against the fake accounts, and the mail sender's name.
#include "core/assistant/phone_outreach/outreach.h"
#include "lib/py/errors.h"
#include "tests/core/assistant/phone_outreach/sales_fixture.h"

namespace {

using qov::Json;
using namespace core::assistant::phone_outreach;
using qov::testing::kElKey;
using qov::testing::kOwned;
using qov::testing::kSid;
using qov::testing::kToken;
using SalesSetup = qov::testing::VoiceFixture;
using SalesSetupOffline = qov::testing::SalesFixture;

// {id: [state, detail]} of the checklist's steps.
Json states(const Json& status) {
  Json out = Json::object();
  for (const Json& s : status["steps"]) out[s["id"].get<std::string>()] = Json::array({s["state"], s["detail"]});
  return out;
}

TEST_F(SalesSetupOffline, NoKeysNoRequests) {
  qov::testing::ScriptedServer server;
  qov::testing::ScopedEnv a{"ELEVENLABS_BASE_URL", server.base_url().c_str()};
  qov::testing::ScopedEnv b{"TWILIO_BASE_URL", server.base_url().c_str()};
  const Json status = setup_status(ctx);
  EXPECT_TRUE(server.journal().empty());
  EXPECT_EQ(states(status), Json({{"elevenlabs", {"todo", ""}},
                                  {"twilio", {"todo", ""}},
                                  {"number", {"todo", ""}},
                                  {"trust", {"todo", ""}},
                                  {"rules", {"ok", "Qov keeps the opening sentence and the calling rules on every call."}}}));
  EXPECT_EQ(status["missing"], Json({"ElevenLabs API key", "Twilio account SID", "Twilio auth token",
                                     "Twilio phone number"}));
  EXPECT_EQ(status["sender"], "");
  // Each step is its guide card with a state and a detail; the cards themselves are unchanged.
  ASSERT_EQ(status["steps"].size(), 5u);
  const Json guides = GUIDES();
  for (size_t i = 0; i < 5; ++i) {
    Json card = status["steps"][i];
    card.erase("state");
    card.erase("detail");
    EXPECT_EQ(card, guides[i]);
    EXPECT_EQ(guides[i]["steps"].size(), 3u);
  }
  EXPECT_EQ(guides[0]["link"], "https://elevenlabs.io/app/settings/api-keys");
  EXPECT_EQ(guides[2]["link"], "https://console.twilio.com/us1/develop/phone-numbers/manage/search");
  EXPECT_EQ(guides[4]["steps"][0],
            "Every call opens with: an AI assistant, and the call is recorded. Qov keeps this sentence; it cannot be "
            "removed.");
}

TEST_F(SalesSetup, EveryStepCheckedAgainstTheAccounts) {
  voice.add_owned(Json{{"phone_number", "+15559870000"}, {"friendly_name", ""}, {"capabilities", {{"voice", false}}}});
  voice.set_voice_numbers(Json::array(
      {{{"phone_number", "+1 555 123 4567"}, {"phone_number_id", "pn_1"}, {"assigned_agent", nullptr}},
       {{"phone_number", "+15551234567"},
        {"phone_number_id", "pn_2"},
        {"assigned_agent", {{"agent_id", "agent_9"}, {"agent_name", "Inbound Orrin"}}}}}));
  // Two agents on one number (typed two ways), one on the main number, one on a number not on the account.
  put_file("agents.json", R"([
    {"id": "a1", "name": "Orrin", "company": "Lumen", "number": "(555) 987-0000"},
    {"id": "a2", "name": "", "company": "Brightside", "number": "+15559870000"},
    {"id": "a3", "name": "Ada", "company": "Ada Co", "number": ""},
    {"id": "a4", "name": "Bo", "company": "Bo Co", "number": "not a number"}])");
  voice.set_profiles(Json::array({{{"sid", "BU1"}, {"status", "in-review"}}, {{"sid", "BU2"}, {"status", "draft"}}}));

  const Json status = setup_status(ctx);
  EXPECT_EQ(states(status),
            Json({{"elevenlabs", {"ok", "Plan: creator"}},
                  {"twilio", {"ok", "Account: My first Twilio account"}},
                  {"number", {"ok", "2 numbers on Twilio, 2 given to an agent"}},
                  {"trust", {"warn", "Profile: in review, draft"}},
                  {"rules", {"ok", "Qov keeps the opening sentence and the calling rules on every call."}}}));
  EXPECT_EQ(status["missing"], Json::array());
  const Json rows = status["steps"][2]["numbers"];
  EXPECT_EQ(rows, my_numbers(ctx));
  EXPECT_EQ(rows, Json::parse(R"([
    {"number": "+15551234567", "pretty": "(555) 123-4567", "voice": true, "main": true, "agents": ["Ada"],
     "on_elevenlabs": true, "answered_by": "Inbound Orrin"},
    {"number": "+15559870000", "pretty": "555-987-0000", "voice": false, "main": false,
     "agents": ["Orrin", "Brightside"], "on_elevenlabs": false, "answered_by": null}])"));

  // The plan: free warns, a missing tier is written None.
  voice.set_tier("free");
  EXPECT_EQ(states(setup_status(ctx))["elevenlabs"], Json({"warn", "Plan: free. Phone calls need a paid plan."}));
  voice.set_tier(nullptr);
  EXPECT_EQ(states(setup_status(ctx))["elevenlabs"], Json({"warn", "Plan: None. Phone calls need a paid plan."}));

  // A trial account warns, and the numbers and the trust hub are still checked; an approved profile is done.
  voice.set_account("Trial", "Trial");
  voice.set_profiles(Json::array({{{"status", "draft"}}, {{"status", "twilio-approved"}}}));
  Json s = states(setup_status(ctx));
  EXPECT_EQ(s["twilio"], Json({"warn", "Trial account: it can only call numbers you verify."}));
  EXPECT_EQ(s["number"][0], "ok");
  EXPECT_EQ(s["trust"], Json({"ok", "Approved"}));
  voice.set_profiles(Json::array());
  EXPECT_EQ(states(setup_status(ctx))["trust"], Json({"todo", "No profile yet"}));
}

TEST_F(SalesSetup, RefusalsBecomeWarningsOfTheirStepOnly) {
  // The voice service refuses: its step warns with the first 160 characters, and the list of numbers is only empty.
  voice.fail_path("GET", "/v1/user/subscription", 500, std::string(300, 'e'));
  voice.fail_path("GET", "/v1/convai/phone-numbers", 503, "busy", 2);
  // The trust hub refuses: its step stays to do, with the first 120 characters.
  voice.fail_path("GET", "/v1/CustomerProfiles", 403, std::string(300, 't'));
  Json status = setup_status(ctx);
  Json s = states(status);
  EXPECT_EQ(s["elevenlabs"], Json({"warn", ("ElevenLabs said 500: " + std::string(300, 'e')).substr(0, 160)}));
  EXPECT_EQ(s["twilio"][0], "ok");
  EXPECT_EQ(s["number"], Json({"ok", "1 number on Twilio"}));
  EXPECT_EQ(status["steps"][2]["numbers"][0]["on_elevenlabs"], false);
  EXPECT_EQ(s["trust"], Json({"todo", ("Twilio said 403: " + std::string(300, 't')).substr(0, 120)}));
  EXPECT_EQ(my_numbers(ctx)[0]["answered_by"], nullptr);

  // The account refused: "twilio" warns, the later steps are not run.
  voice.fail_path("GET", "/2010-04-01/Accounts/*", 401, R"({"code": 20003, "message": "Authenticate"})");
  s = states(setup_status(ctx));
  EXPECT_EQ(s["twilio"], Json({"warn", R"(Twilio said 401: {"code": 20003, "message": "Authenticate"})"}));
  EXPECT_EQ(s["number"], Json({"todo", ""}));
  EXPECT_EQ(s["trust"], Json({"todo", ""}));

  // The numbers refused after the account passed: the same.
  voice.fail_path("GET", "/2010-04-01/Accounts/" + std::string(kSid) + "/IncomingPhoneNumbers.json", 500, "no");
  s = states(setup_status(ctx));
  EXPECT_EQ(s["twilio"], Json({"warn", "Twilio said 500: no"}));
  EXPECT_EQ(s["number"], Json({"todo", ""}));

  // my_numbers lets the provider's refusal through; a wrong token is the provider's 401.
  keys.set("TWILIO_AUTH_TOKEN", "not-the-token");
  EXPECT_THROW(my_numbers(ctx), py::RuntimeError);
  EXPECT_EQ(states(setup_status(ctx))["twilio"][1].get<std::string>().substr(0, 20), "Twilio said 401: {\"c");

  // A service that cannot be reached is no warning: no checklist at all.
  std::string gone;
  {
    qov::testing::ScriptedServer closed;
    gone = closed.base_url();
  }
  qov::testing::ScopedEnv away{"TWILIO_BASE_URL", gone.c_str()};
  EXPECT_THROW(setup_status(ctx), py::OSError);
}

TEST_F(SalesSetup, NoNumbersAndMoreThanAPage) {
  keys.set("ELEVENLABS_API_KEY", "");
  qov::testing::FakeVoice empty{kElKey, kSid, kToken, {}};
  {
    qov::testing::ScopedEnv a{"TWILIO_BASE_URL", empty.base_url().c_str()};
    qov::testing::ScopedEnv b{"TWILIO_TRUSTHUB_BASE_URL", empty.base_url().c_str()};
    const Json status = setup_status(ctx);
    EXPECT_EQ(states(status)["number"], Json({"todo", "0 numbers on Twilio"}));
    EXPECT_EQ(status["steps"][2]["numbers"], Json::array());
    EXPECT_EQ(states(status)["elevenlabs"], Json({"todo", ""}));
    EXPECT_EQ(status["missing"], Json({"ElevenLabs API key"}));
  }
  for (int i = 0; i < 60; ++i) voice.add_owned(Json{{"phone_number", "+1555700" + std::to_string(1000 + i)}});
  const Json rows = my_numbers(ctx);
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(rows[0]["number"], kOwned);
  EXPECT_EQ(rows[49]["number"], "+15557001048");
  // Without a main number, an agent without a number of its own is listed nowhere.
  keys.set("TWILIO_PHONE_NUMBER", "");
  put_file("agents.json", R"([{"id": "a3", "name": "Ada", "company": "Ada Co"}])");
  EXPECT_EQ(my_numbers(ctx)[0]["agents"], Json::array());
  EXPECT_EQ(my_numbers(ctx)[0]["main"], false);
}

TEST_F(SalesSetupOffline, SenderSettingsAndName) {
  EXPECT_EQ(_sender_name(ctx), "");
  keys.set("RESEND_API_KEY", "re_dev");
  EXPECT_EQ(_sender_name(ctx), "resend (studio)");
  keys.set("QOV_EMAIL_PROVIDER", "SMTP");
  EXPECT_EQ(_sender_name(ctx), "smtp");
  keys.set("QOV_EMAIL_SMTP_HOST", "mail.example.com");
  const Json s = _sender(ctx);
  EXPECT_EQ(s["provider"], "smtp");
  EXPECT_EQ(s["host"], "mail.example.com");
  EXPECT_EQ(s["port"], "587");
  EXPECT_EQ(s["resend_dev"], "re_dev");
  EXPECT_TRUE(s["password"].is_null());
  EXPECT_EQ(setup_status(ctx)["sender"], "smtp");
}

}  // namespace
