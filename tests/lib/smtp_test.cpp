// Sending through a real submission server (aiosmtpd requiring STARTTLS and a login): the message and its envelope
// arrive whole, the login only after TLS, QUIT on every way out once the server has greeted; an untrusted
// certificate and a server without STARTTLS fail before any login; unsafe addresses never reach the server. The
// MIME writer's messages read back through Python's own email package.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/mime_writer.h"
#include "lib/smtp.h"
#include "tests/support/mail_reader.h"
#include "tests/support/scoped_env.h"
#include "tests/support/smtp_sink.h"

namespace {

using qov::Json;
using qov::testing::ScopedEnv;
using qov::testing::SmtpSink;

// Starts a local submission server for each test through SmtpSink, trusts its certificate
// authority through SSL_CERT_FILE where needed, and sends with qov::smtp::send. It then checks the
// messages the server stored and the ordered event log the server wrote. Before checking order or
// counts, the tests read that log through wait_for_event with the event they need, such as closed
// or quit. The MIME tests build headers and multipart messages and parse them back with read_mail.
// kWait is the time-out given to every send.
constexpr std::chrono::seconds kWait{30};

size_t count_of(const std::vector<std::string>& events, const std::string& e) {
  return static_cast<size_t>(std::count(events.begin(), events.end(), e));
}

// Returns the position of the first e, or events.size() when e is absent. A missing event
// therefore sorts after every present one in the order checks.
size_t index_of(const std::vector<std::string>& events, const std::string& e) {
  return static_cast<size_t>(std::find(events.begin(), events.end(), e) - events.begin());
}

qov::Status send_to(const SmtpSink& sink, const std::string& password, const std::string& to,
                    const std::string& message) {
  return qov::smtp::send({"127.0.0.1", sink.port()}, {sink.user(), password}, {"sales@acme.test", {to}}, message,
                         kWait);
}

TEST(Smtp, SendsAfterStartTlsAndLoginAndSaysQuit) {
  SmtpSink sink;
  ScopedEnv ca("SSL_CERT_FILE", sink.ca_file().c_str());
  // The body ends lines with bare LF and has lines starting with one and two dots, which must
  // arrive unchanged after SMTP dot-stuffing.
  const std::string message =
      "From: sales@acme.test\nTo: ana@example.test\nSubject: Hi\n\nFirst line\n.hidden dot line\n..two dots\nend";
  const auto sent = send_to(sink, sink.password(), "ana@example.test", message);
  ASSERT_TRUE(sent) << sent.error().message();

  const auto messages = sink.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["mail_from"], "sales@acme.test");
  EXPECT_EQ(messages[0]["rcpt_tos"], Json::array({"ana@example.test"}));
  // Line ends became CRLF and the dots at line starts arrive as written.
  EXPECT_EQ(messages[0]["data"],
            "From: sales@acme.test\r\nTo: ana@example.test\r\nSubject: Hi\r\n\r\nFirst line\r\n.hidden dot line\r\n"
            "..two dots\r\nend\r\n");

  const auto events = sink.wait_for_event("closed");
  // The login must follow STARTTLS, and QUIT must follow DATA and be sent only once.
  EXPECT_LT(index_of(events, "starttls"), index_of(events, "auth-ok"));
  EXPECT_LT(index_of(events, "data"), index_of(events, "quit"));
  EXPECT_EQ(count_of(events, "quit"), 1u);
}

TEST(Smtp, EveryRefusalAfterTheGreetingEndsWithQuit) {
  SmtpSink sink;
  ScopedEnv ca("SSL_CERT_FILE", sink.ca_file().c_str());
  struct Case {
    std::string password, to, error_has;
  };
  // Two refusals after the greeting: a wrong password at login, and a recipient the sink refuses.
  const std::vector<Case> cases = {
      {"wrong password", "ana@example.test", "refused the login: 535"},
      {sink.password(), "refuse@example.test", "refused the recipient refuse@example.test: 550"},
  };
  size_t quits = 0;
  for (const Case& c : cases) {
    const auto sent = send_to(sink, c.password, c.to, "Subject: x\n\nbody");
    ASSERT_FALSE(sent) << c.to;
    EXPECT_NE(sent.error().message().find(c.error_has), std::string::npos) << sent.error().message();
    // The error text must never echo the password that was used.
    EXPECT_EQ(sent.error().message().find("wrong password"), std::string::npos) << "the password leaked";
    // quits is the number of QUITs expected so far. Waiting for the quits-th quit and counting
    // them checks that each failed send added exactly one.
    EXPECT_EQ(count_of(sink.wait_for_event("quit", ++quits), "quit"), quits) << c.to;
  }
  EXPECT_TRUE(sink.messages().empty());
}

TEST(Smtp, NoLoginWithoutTrustedTls) {
  {
    // A certificate of an authority the client does not trust: the TLS set-up fails before any login.
    SmtpSink sink;
    // With SSL_CERT_FILE unset, the sink's own authority is not trusted.
    ScopedEnv ca("SSL_CERT_FILE", nullptr);
    const auto sent = send_to(sink, sink.password(), "ana@example.test", "Subject: x\n\nbody");
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().message().find("could not be reached safely"), std::string::npos) << sent.error().message();
    const auto events = sink.wait_for_event("closed");
    EXPECT_EQ(count_of(events, "auth-ok") + count_of(events, "auth-fail"), 0u);
    EXPECT_TRUE(sink.messages().empty());
  }
  {
    // A server that offers no STARTTLS: left at once with QUIT, the password never sent.
    SmtpSink sink(SmtpSink::Options{.starttls = false});
    const auto sent = send_to(sink, sink.password(), "ana@example.test", "Subject: x\n\nbody");
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().message().find("does not offer STARTTLS"), std::string::npos) << sent.error().message();
    const auto events = sink.wait_for_event("quit");
    EXPECT_EQ(count_of(events, "quit"), 1u);
    // Neither a login nor a MAIL command may have happened.
    EXPECT_EQ(count_of(events, "auth-ok") + count_of(events, "auth-fail") + count_of(events, "mail"), 0u);
  }
}

TEST(Smtp, UnsafeAddressesNeverReachTheServer) {
  SmtpSink sink;
  ScopedEnv ca("SSL_CERT_FILE", sink.ca_file().c_str());
  // A CR LF that would add a second RCPT command, a space, angle brackets already around the
  // address, and an empty address must all be refused.
  for (const std::string to : {"ana@example.test>\r\nRCPT TO:<eve@evil.test", "ana @example.test", "<ana@x.test>", ""}) {
    EXPECT_FALSE(send_to(sink, sink.password(), to, "Subject: x\n\nbody")) << to;
  }
  EXPECT_FALSE(qov::smtp::send({"127.0.0.1", sink.port()}, {sink.user(), sink.password()},
                               {"sales@acme.test\r\nDATA", {"ana@example.test"}}, "x", kWait));
  // The sink logged nothing, so every refusal came before any exchange with the server.
  EXPECT_TRUE(sink.events().empty());
}

TEST(MimeWriter, HeaderValuesAndMailboxes) {
  EXPECT_EQ(qov::mime::header_value("Following up").value(), "Following up");
  // A CR or LF would start a new header line, so values and display names containing either are
  // refused.
  for (const std::string bad : {"Hi\r\nBcc: eve@evil.test", "Hi\nthere", "Hi\r"}) {
    EXPECT_FALSE(qov::mime::header_value(bad)) << bad;
    EXPECT_FALSE(qov::mime::mailbox(bad, "a@b.test")) << bad;
  }
  // A name with quotes and a comma is put in quotes, with each inner quote escaped by a backslash.
  EXPECT_EQ(qov::mime::mailbox("Acme \"Roofing\", Inc.", "sales@acme.test").value(),
            "\"Acme \\\"Roofing\\\", Inc.\" <sales@acme.test>");
  // An empty display name gives the bare address.
  EXPECT_EQ(qov::mime::mailbox("", "sales@acme.test").value(), "sales@acme.test");
  for (const std::string bad : {"a b@acme.test", "a<b@acme.test", "a@acme.test,eve@evil.test", "a\"@acme.test"}) {
    EXPECT_FALSE(qov::mime::mailbox("Acme", bad)) << bad;
  }
  // 1797483600 is 20805 days plus 5 hours past the epoch, which is 05:00 UTC on that Thursday, and
  // the offset is written as +0000.
  EXPECT_EQ(qov::mime::date(1797483600), "Thu, 17 Dec 2026 05:00:00 +0000");
}

TEST(MimeWriter, AlternativeMessagesReadBackAsWritten) {
  // Names and subjects beyond ASCII, a long subject, one that looks like an encoded word, quotes in a name.
  struct Case {
    std::string name, subject;
  };
  // The cases: a name beyond ASCII with quotes and a comma, a subject beyond ASCII long enough to
  // need folding, a subject that already looks like an encoded word and must read back literally,
  // and a long ASCII subject.
  const std::vector<Case> cases = {
      {"Acme Roofing", "Following up from Acme"},
      {"Café Ünal, \"Bäckerei\"", "Teşekkürler — görüşmemiz hakkında 😀 " + std::string(120, 'x')},
      {"Dana \"D\" Lee", "=?utf-8?b?Zm9v?= is not a word here"},
      {"Acme", std::string(200, 'a') + " " + std::string(100, 'b')},
  };
  const std::string text = "Hi Ana,\n\nThanks — here it is.\n.line with a dot";
  const std::string html = "<div><p>Hi Ana,</p><p>Thanks — here it is.</p></div>";
  for (const Case& c : cases) {
    const std::string raw = qov::mime::alternative({{"From", qov::mime::mailbox(c.name, "sales@acme.test").value()},
                                                    {"To", "ana@example.test"},
                                                    {"Reply-To", "dana@acme.test"},
                                                    {"Subject", qov::mime::header_value(c.subject).value()}},
                                                   text, html);
    // Seven-bit clean with CRLF line ends, no line longer than the standard's limit.
    for (unsigned char ch : raw) ASSERT_LT(ch, 0x80) << c.subject;
    size_t start = 0;
    // start moves to just past each CRLF, so eol - start is each line's length without its CRLF.
    // 998 is the RFC 5322 line limit.
    for (size_t eol = raw.find("\r\n"); eol != std::string::npos; eol = raw.find("\r\n", start = eol + 2)) {
      ASSERT_LE(eol - start, 998u);
    }
    const Json m = qov::testing::read_mail(raw);
    // read_mail reports Python's parse defects, and an empty list means none were found.
    EXPECT_EQ(m["defects"], Json::array()) << c.subject;
    EXPECT_EQ(m["content_type"], "multipart/alternative");
    EXPECT_EQ(m["from_name"], c.name);
    EXPECT_EQ(m["from_addr"], "sales@acme.test");
    EXPECT_EQ(m["headers"]["Subject"], c.subject);
    EXPECT_EQ(m["headers"]["Reply-To"], "dana@acme.test");
    ASSERT_EQ(m["parts"].size(), 2u);
    EXPECT_EQ(m["parts"][0]["type"], "text/plain");
    EXPECT_EQ(m["parts"][0]["charset"], "utf-8");
    // The plain part reads back byte for byte, including the line that starts with a dot.
    EXPECT_EQ(m["parts"][0]["text"], text);
    EXPECT_EQ(m["parts"][1]["type"], "text/html");
    EXPECT_EQ(m["parts"][1]["text"], html);
  }
}

}  // namespace
