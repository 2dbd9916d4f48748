// Mail sending: whether a sender is ready and its name, one e-mail through fakes of Resend and SendGrid (bodies,
// headers, ids, refusals) and through a real submission server (aiosmtpd requiring STARTTLS and a login), read back
// with Python's email package.
#include <map>
#include <string>
#include <vector>

#include "core/assistant/phone_outreach/followups.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "lib/py/errors.h"
#include "tests/core/assistant/phone_outreach/sales_fixture.h"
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

// Both HTTP providers' base URLs point at one scripted server, so requests are told apart by path.
// The agent's sender address carries spaces and quotes that send_email must strip.
struct SalesMail : qov::testing::SalesFixture {
  ScriptedServer api;
  ScopedEnv resend{"RESEND_BASE_URL", api.base_url().c_str()};
  ScopedEnv sendgrid{"SENDGRID_BASE_URL", api.base_url().c_str()};
  const Json agent = Json{{"company", "Acme Roofing"},
                          {"email_from", " 'Acme Sales <Sales@Acme-Roofing.test>' "},
                          {"reply_to", "dana@acme-roofing.test"}};

  // Settings go into the fixture's key store under their setting names.
  void settings_are(const std::map<std::string, std::string>& values) {
    for (const auto& [env, value] : values) keys.set(env, value);
  }
  // The message of the error `f` raises as E, or "" when it raises none.
  template <class E, class F>
  std::string error_of(F&& f) {
    try {
      f();
    } catch (const E& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(SalesMail, ReadyAndNameByProvider) {
  struct Case {
    std::map<std::string, std::string> settings;
    bool ready;
    std::string name;
  };
  // SMTP is ready only with host, user and password, and provider names ignore case. SendGrid
  // needs QOV_EMAIL_API_KEY, and the Resend deployment key does not count. Resend with a user key
  // also needs RESEND_FROM. With no provider, the deployment key plus RESEND_FROM is ready as
  // "resend (studio)". An unknown provider name is reported as given, while readiness follows the
  // deployment key.
  const std::vector<Case> cases = {
      {{}, false, ""},
      {{{"QOV_EMAIL_PROVIDER", "smtp"}, {"QOV_EMAIL_SMTP_HOST", "mail.test"}, {"QOV_EMAIL_SMTP_USER", "u"}},
       false, "smtp"},
      {{{"QOV_EMAIL_PROVIDER", "SMTP"}, {"QOV_EMAIL_SMTP_HOST", "mail.test"}, {"QOV_EMAIL_SMTP_USER", "u"},
        {"QOV_EMAIL_SMTP_PASSWORD", "p"}},
       true, "smtp"},
      {{{"QOV_EMAIL_PROVIDER", "sendgrid"}, {"QOV_EMAIL_API_KEY", "SG.key"}}, true, "sendgrid"},
      // The deployment's Resend key cannot send through SendGrid.
      {{{"QOV_EMAIL_PROVIDER", "sendgrid"}, {"RESEND_API_KEY", "re_dev"}}, false, "sendgrid"},
      {{{"QOV_EMAIL_PROVIDER", "resend"}, {"QOV_EMAIL_API_KEY", "re_user"}}, false, "resend"},
      {{{"QOV_EMAIL_PROVIDER", "Resend"}, {"QOV_EMAIL_API_KEY", "re_user"}, {"RESEND_FROM", "hi@studio.test"}},
       true, "resend"},
      {{{"RESEND_API_KEY", "re_dev"}}, false, "resend (studio)"},
      {{{"RESEND_API_KEY", "re_dev"}, {"RESEND_FROM", "hi@studio.test"}}, true, "resend (studio)"},
      {{{"QOV_EMAIL_PROVIDER", "mailgun"}, {"RESEND_API_KEY", "re_dev"}, {"RESEND_FROM", "hi@studio.test"}},
       true, "mailgun"},
  };
  for (const Case& c : cases) {
    // Cleared per case so no setting leaks into the next one.
    keys.clear();
    settings_are(c.settings);
    EXPECT_EQ(mail_ready(ctx), c.ready) << Json(c.settings).dump();
    EXPECT_EQ(_sender_name(ctx), c.name) << Json(c.settings).dump();
  }
}

TEST_F(SalesMail, ResendGetsItsBodyAndGivesItsId) {
  // Both keys are set. The Authorization header below shows that the user key wins when the
  // provider is named.
  settings_are({{"QOV_EMAIL_PROVIDER", "resend"}, {"QOV_EMAIL_API_KEY", "re_user"}, {"RESEND_API_KEY", "re_dev"}});
  api.on("POST", "/emails", qov::testing::json_reply(Json{{"id", "49a3999c-0ce1"}}));
  const std::string body = "Hi Ana,\n\nThe <b> price & \"terms\":\nsee below.";
  EXPECT_EQ(send_email(ctx, "ana@example.test", "Caf\u00e9 follow-up", body, agent), "49a3999c-0ce1");
  const auto sent = api.requests("POST", "/emails");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer re_user");
  EXPECT_EQ(sent[0].headers.at("user-agent"), "qov-sales/1.0");
  EXPECT_EQ(sent[0].headers.at("content-type"), "application/json");
  // Paragraphs split on blank lines, single newlines become <br>, and <, >, & and " are escaped,
  // all inside one styled div.
  const std::string html =
      "<div style='font-family:-apple-system,Segoe UI,sans-serif;font-size:15px;line-height:1.5'><p>Hi Ana,</p>"
      "<p>The &lt;b&gt; price &amp; &quot;terms&quot;:<br>see below.</p></div>";
  // The display name is the agent's company and replaces the one written in email_from. The
  // address keeps its case but loses the surrounding spaces and quotes. Comparing dumps also
  // checks key order.
  EXPECT_EQ(Json::parse(sent[0].body).dump(), Json({{"from", "Acme Roofing <Sales@Acme-Roofing.test>"},
                                                     {"to", {"ana@example.test"}},
                                                     {"subject", "Caf\u00e9 follow-up"},
                                                     {"html", html},
                                                     {"text", body},
                                                     {"reply_to", "dana@acme-roofing.test"}})
                                                   .dump());
  EXPECT_NE(sent[0].body.find("Caf\\u00e9"), std::string::npos) << "letters beyond ASCII travel escaped";

  // No provider: the deployment's account, its sender address, no Reply-To; a company with a comma is quoted.
  keys.clear();
  settings_are({{"RESEND_API_KEY", "re_dev"}, {"RESEND_FROM", "hello@studio.test"}});
  // An empty id in the answer makes send_email return "sent".
  api.on("POST", "/emails", qov::testing::json_reply(Json{{"id", ""}}));
  EXPECT_EQ(send_email(ctx, "ana@example.test", "Hi", "Hello", Json{{"company", "Acme, Inc."}}), "sent");
  const Json second = Json::parse(api.requests("POST", "/emails").at(1).body);
  // A company containing a comma is quoted in the display name.
  EXPECT_EQ(second["from"], "\"Acme, Inc.\" <hello@studio.test>");
  EXPECT_FALSE(second.contains("reply_to"));
  EXPECT_EQ(api.requests("POST", "/emails").at(1).headers.at("authorization"), "Bearer re_dev");
}

TEST_F(SalesMail, SendGridGetsItsBodyAndAnEmptyAnswerIsSent) {
  settings_are({{"QOV_EMAIL_PROVIDER", "sendgrid"}, {"QOV_EMAIL_API_KEY", "SG.user"}});
  // A 202 with an empty body counts as delivered.
  api.on("POST", "/v3/mail/send", qov::testing::reply(202, ""));
  EXPECT_EQ(send_email(ctx, "ana@example.test", "Hi", "One\n\nTwo", agent), "sent");
  const auto sent = api.requests("POST", "/v3/mail/send");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer SG.user");
  // SendGrid's from holds only the address, without the company. Plain text precedes HTML in
  // content.
  EXPECT_EQ(Json::parse(sent[0].body).dump(),
            Json({{"personalizations", {{{"to", {{{"email", "ana@example.test"}}}}}}},
                  {"from", {{"email", "Sales@Acme-Roofing.test"}}},
                  {"subject", "Hi"},
                  {"content",
                   {{{"type", "text/plain"}, {"value", "One\n\nTwo"}},
                    {{"type", "text/html"}, {"value", _html_of("One\n\nTwo")}}}},
                  {"reply_to", {{"email", "dana@acme-roofing.test"}}}})
                .dump());
  EXPECT_EQ(_html_of("One\n\nTwo"),
            "<div style='font-family:-apple-system,Segoe UI,sans-serif;font-size:15px;line-height:1.5'><p>One</p>"
            "<p>Two</p></div>");
}

TEST_F(SalesMail, RefusalsInTheirOrder) {
  // The answer is 191 ASCII bytes plus eight two-byte letters. The first 200 bytes hold four whole
  // letters (199 bytes) and half of the fifth, which decodes to U+FFFD.
  const std::string long_answer = std::string(191, 'x') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9";
  api.on("POST", "/emails", qov::testing::reply(422, long_answer));
  struct Case {
    std::map<std::string, std::string> settings;
    Json agent;
    std::string error;
  };
  const std::vector<Case> cases = {
      // No sender anywhere is told before the missing key.
      {{}, Json{{"company", "Acme"}}, "Write the address emails go out from (Setup, After the call)."},
      {{}, Json{{"email_from", "sales at acme"}}, "The address emails go out from does not look right: sales at acme"},
      {{}, Json{{"email_from", "sales@acme.test"}}, "Connect a mail sender in Settings (Resend, SendGrid or SMTP)."},
      // SMTP without a host goes the HTTP way, and there is no Resend key.
      {{{"QOV_EMAIL_PROVIDER", "smtp"}, {"QOV_EMAIL_SMTP_USER", "me@acme.test"}}, Json::object(),
       "Connect a mail sender in Settings (Resend, SendGrid or SMTP)."},
      {{{"QOV_EMAIL_PROVIDER", "sendgrid"}, {"RESEND_API_KEY", "re_dev"}}, Json{{"email_from", "s@acme.test"}},
       "Connect a mail sender in Settings (Resend, SendGrid or SMTP)."},
      // The API's refusal, cut to its first 200 bytes (a letter cut in half becomes U+FFFD).
      {{{"RESEND_API_KEY", "re_dev"}, {"RESEND_FROM", "hello@studio.test"}}, Json::object(),
       "The mail sender said 422: " + std::string(191, 'x') + "\u00e9\u00e9\u00e9\u00e9\ufffd"},
  };
  // Every case uses the same 422 route. Only a case that passes all checks reaches it.
  for (const Case& c : cases) {
    keys.clear();
    settings_are(c.settings);
    EXPECT_EQ(error_of<py::RuntimeError>([&] { send_email(ctx, "ana@example.test", "Hi", "Hello", c.agent); }),
              c.error)
        << Json(c.settings).dump() << " " << c.agent.dump();
  }
  EXPECT_EQ(api.requests("POST", "/emails").size(), 1u) << "only the last case reached the API";
}

TEST_F(SalesMail, SmtpSendReadsBackAsWritten) {
  SmtpSink sink;
  // The sink's own authority is trusted, so its STARTTLS certificate verifies.
  ScopedEnv ca("SSL_CERT_FILE", sink.ca_file().c_str());
  settings_are({{"QOV_EMAIL_PROVIDER", "smtp"},
                {"QOV_EMAIL_SMTP_HOST", "127.0.0.1"},
                {"QOV_EMAIL_SMTP_PORT", std::to_string(sink.port())},
                {"QOV_EMAIL_SMTP_USER", sink.user()},
                {"QOV_EMAIL_SMTP_PASSWORD", sink.password()}});
  // Non-ASCII letters and quotes in the company test that the display name is encoded and reads
  // back intact.
  const Json a = Json{{"company", "Caf\u00e9 \u00dcnal \"Roofs\""}, {"reply_to", "dana@acme-roofing.test"}};
  // The final line is a lone ".", which SMTP treats as end of data unless the client dot-stuffs
  // it. It reading back equal to the body shows it was escaped.
  const std::string body = "Hi Ana,\n\nThe <b> price & terms:\nsee below.\n.";
  // An SMTP send returns "smtp" as its id.
  EXPECT_EQ(send_email(ctx, "ana@example.test", "Te\u015fekk\u00fcrler, Ana", body, a), "smtp");
  const auto messages = sink.messages();
  ASSERT_EQ(messages.size(), 1u);
  // Without an agent address the SMTP login is the sender.
  EXPECT_EQ(messages[0]["mail_from"], sink.user());
  EXPECT_EQ(messages[0]["rcpt_tos"], Json::array({"ana@example.test"}));
  const Json m = qov::testing::read_mail(messages[0]["data"].get<std::string>());
  // No parser defects means the headers and MIME structure are well formed.
  EXPECT_EQ(m["defects"], Json::array());
  EXPECT_EQ(m["from_name"], "Caf\u00e9 \u00dcnal \"Roofs\"");
  EXPECT_EQ(m["from_addr"], sink.user());
  EXPECT_EQ(m["headers"]["To"], "ana@example.test");
  EXPECT_EQ(m["headers"]["Reply-To"], "dana@acme-roofing.test");
  EXPECT_EQ(m["headers"]["Subject"], "Te\u015fekk\u00fcrler, Ana");
  // The Date header comes from the fixture's clock.
  EXPECT_EQ(m["headers"]["Date"], "Thu, 17 Dec 2026 05:00:00 +0000");
  EXPECT_EQ(m["content_type"], "multipart/alternative");
  ASSERT_EQ(m["parts"].size(), 2u);
  EXPECT_EQ(m["parts"][0]["text"], body);
  EXPECT_EQ(m["parts"][1]["type"], "text/html");
  EXPECT_EQ(m["parts"][1]["text"], _html_of(body));
  // The client ended its session with QUIT.
  EXPECT_NE(sink.wait_for_event("quit").size(), 0u);
}

TEST_F(SalesMail, SmtpFailuresRaiseAndKeepThePassword) {
  SmtpSink sink;
  settings_are({{"QOV_EMAIL_PROVIDER", "smtp"},
                {"QOV_EMAIL_SMTP_HOST", "127.0.0.1"},
                {"QOV_EMAIL_SMTP_PORT", std::to_string(sink.port())},
                {"QOV_EMAIL_SMTP_USER", sink.user()},
                {"QOV_EMAIL_SMTP_PASSWORD", "not the password"}});
  // The subject is copied because the returned closure outlives this call. Everything else is
  // captured by reference.
  const auto send = [&](const std::string& subject) {
    return [&, subject] { send_email(ctx, "ana@example.test", subject, "Hello", agent); };
  };
  {
    // The system's roots do not trust the test authority: no login is tried.
    ScopedEnv ca("SSL_CERT_FILE", nullptr);
    EXPECT_NE(error_of<py::OSError>(send("Hi")).find("could not be reached safely"), std::string::npos);
  }
  ScopedEnv ca("SSL_CERT_FILE", sink.ca_file().c_str());
  // The server rejects the wrong password, and the error text does not echo it.
  const std::string refused = error_of<py::OSError>(send("Hi"));
  EXPECT_NE(refused.find("refused the login"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("not the password"), std::string::npos);
  // A line break in a header is refused before the server is reached. The two sessions so far end on the server's
  // side after the client has its answer: their last steps are counted in first.
  const size_t before = sink.wait_for_event("closed", 2).size();
  // A CR LF in the subject raises ValueError naming the line break.
  EXPECT_NE(error_of<py::ValueError>(send("Hi\r\nBcc: eve@evil.test")).find("line break"), std::string::npos);
  // A non-numeric port also fails before any connection.
  keys.set("QOV_EMAIL_SMTP_PORT", "twenty-five");
  EXPECT_NE(error_of<py::ValueError>(send("Hi")), "");
  // No new server events: neither failure opened a session.
  EXPECT_EQ(sink.events().size(), before);
  const auto events = sink.events();
  // No session ever logged in and no message arrived, including the two earlier attempts.
  EXPECT_EQ(std::count(events.begin(), events.end(), "auth-ok"), 0);
  EXPECT_TRUE(sink.messages().empty());
}

}  // namespace
