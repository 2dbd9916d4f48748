// The voice-service client against the fake service, and the key test against the fake service and provider.
#include "lib/py/errors.h"
#include "tests/core/assistant/phone_outreach/sales_fixture.h"

namespace {

using qov::Json;
using namespace core::assistant::phone_outreach;
using qov::testing::kElKey;
using qov::testing::kOwned;
using qov::testing::kSid;
using qov::testing::kToken;
using qov::testing::reply;
using SalesVoice = qov::testing::VoiceFixture;
using SalesNoService = qov::testing::SalesFixture;

TEST_F(SalesNoService, WithoutAKeyNothingIsSent) {
  qov::testing::ScriptedServer server;
  qov::testing::ScopedEnv base{"ELEVENLABS_BASE_URL", server.base_url().c_str()};
  try {
    _el(ctx, "GET", "/v1/user", nullptr, 60);
    FAIL() << "no error";
  } catch (const py::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Add your ElevenLabs API key in Settings first.");
  }
  EXPECT_TRUE(server.journal().empty());
}

TEST_F(SalesNoService, AKeyTravelsOnlyOverHttpsOrTheLoopback) {
  keys.set("ELEVENLABS_API_KEY", kElKey);
  qov::testing::ScopedEnv base{"ELEVENLABS_BASE_URL", "http://voice.example.com"};
  qov::testing::ScopedEnv twilio{"TWILIO_BASE_URL", "http://numbers.example.com"};
  EXPECT_THROW(_el(ctx, "GET", "/v1/user", nullptr, 60), py::ValueError);
  const Json r = test_keys(ctx, kElKey, kSid, kToken, kOwned);
  EXPECT_NE(r["errors"]["elevenlabs"].get<std::string>().find("refusing to send a key over plain HTTP"),
            std::string::npos);
  EXPECT_NE(r["errors"]["twilio"].get<std::string>().find("refusing to send a key over plain HTTP"),
            std::string::npos);
}

TEST_F(SalesVoice, RequestsCarryTheKeyAndEscapedJson) {
  auto& server = voice.server();
  server.on("POST", "/echo", reply(200, R"({"ok": true})"));
  EXPECT_EQ(_el(ctx, "POST", "/echo", {{"name", "Çiçek"}, {"n", 1}}, 60), Json({{"ok", true}}));
  auto sent = server.requests("POST", "/echo");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"name": "\u00c7i\u00e7ek", "n": 1})");
  EXPECT_EQ(sent[0].headers["xi-api-key"], kElKey);
  EXPECT_EQ(sent[0].headers["content-type"], "application/json");

  // No body: none is sent, the content type still is.
  server.on("DELETE", "/nobody", reply(204, ""));
  EXPECT_EQ(_el(ctx, "DELETE", "/nobody", nullptr, 60), Json::object());
  sent = server.requests("DELETE", "/nobody");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(sent[0].headers["content-type"], "application/json");

  server.on("GET", "/v1/convai/phone-numbers", reply(200, R"([{"phone_number_id": "pn_1"}])"));
  EXPECT_EQ(_el(ctx, "GET", "/v1/convai/phone-numbers", nullptr, 60), Json::array({{{"phone_number_id", "pn_1"}}}));
}

TEST_F(SalesVoice, FailuresByKind) {
  auto& server = voice.server();
  // 298 bytes of text, then a two-byte letter cut after its first byte at 300.
  const std::string body = std::string(299, 'x') + "\u00e9 and more";
  server.on("GET", "/long", reply(500, body));
  try {
    _el(ctx, "GET", "/long", nullptr, 60);
    FAIL() << "no error";
  } catch (const py::RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "ElevenLabs said 500: " + std::string(299, 'x') + "\ufffd");
  }
  server.on("GET", "/refused", reply(401, R"({"detail": "bad key"})"));
  try {
    _el(ctx, "GET", "/refused", nullptr, 60);
    FAIL() << "no error";
  } catch (const py::RuntimeError& e) {
    EXPECT_STREQ(e.what(), R"(ElevenLabs said 401: {"detail": "bad key"})");
  }
  server.on("GET", "/html", reply(200, "<html>"));
  EXPECT_THROW(_el(ctx, "GET", "/html", nullptr, 60), py::ValueError);

  // No service at all: a network error, not a service error.
  qov::testing::ScriptedServer gone;
  const std::string closed = gone.base_url();
  gone.stop();
  qov::testing::ScopedEnv base{"ELEVENLABS_BASE_URL", closed.c_str()};
  try {
    _el(ctx, "GET", "/v1/user", nullptr, 60);
    FAIL() << "no error";
  } catch (const py::RuntimeError&) {
    FAIL() << "a network failure came as a service error";
  } catch (const py::OSError&) {
  }
}

TEST_F(SalesVoice, KeyTestByCase) {
  struct Case {
    std::string el, sid, token, number;
    std::string want;
  };
  const std::vector<Case> cases = {
      {kElKey, kSid, kToken, "(555) 123-4567", R"({"ok":true,"errors":{}})"},
      {kElKey, kSid, kToken, "+1 555 999 0000", R"({"ok":false,"errors":{"number":"This number is not in that Twilio account."}})"},
      {kElKey, kSid, kToken, "12345",
       R"({"ok":false,"errors":{"number":"The phone number does not look right. Write it like +1 555 123 4567."}})"},
      {"wrong", kSid, "wrong", kOwned,
       R"({"ok":false,"errors":{"elevenlabs":"ElevenLabs did not accept the key (401).","twilio":"Twilio did not accept the SID and auth token (401)."}})"},
      {"", "", "", "",
       R"({"ok":false,"errors":{"elevenlabs":"ElevenLabs did not accept the key (401).","number":"The phone number does not look right. Write it like +1 555 123 4567.","twilio":"Twilio did not accept the SID and auth token (401)."}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(test_keys(ctx, c.el, c.sid, c.token, c.number).dump(), c.want) << c.number;

  // The account's request: sid and number percent-encoded, Basic credentials padded.
  voice.server().clear_journal();
  test_keys(ctx, kElKey, kSid, kToken, kOwned);
  const auto journal = voice.server().journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].path, "/v1/user");
  EXPECT_EQ(journal[0].headers.count("content-type"), 0u);
  EXPECT_EQ(journal[1].path, "/2010-04-01/Accounts/AC0123456789/IncomingPhoneNumbers.json");
  EXPECT_EQ(journal[1].query, "PhoneNumber=%2B15551234567");
  EXPECT_EQ(journal[1].headers.at("authorization"), "Basic QUMwMTIzNDU2Nzg5OnRvay9zZWNyZXQr");
}

TEST_F(SalesVoice, KeyTestWithTheVoiceServiceUnreachableStillTriesTheProvider) {
  qov::testing::ScriptedServer gone;
  const std::string closed = gone.base_url();
  gone.stop();
  qov::testing::ScopedEnv base{"ELEVENLABS_BASE_URL", closed.c_str()};
  const Json r = test_keys(ctx, kElKey, kSid, kToken, kOwned);
  EXPECT_EQ(r["ok"], false);
  const std::string words = r["errors"]["elevenlabs"].get<std::string>();
  EXPECT_TRUE(words.starts_with("ElevenLabs did not accept the key (refused")) << words;
  EXPECT_FALSE(r["errors"].contains("twilio"));
  EXPECT_FALSE(r["errors"].contains("number"));
}

}  // namespace
