// The mailbox watcher against a real dovecot on 127.0.0.1 (TLS and STARTTLS, a test authority), seeded with
// doveadm; the judge against the fake provider and the word test; header and text decoding against python3's email
// package.
#include <gtest/gtest.h>

#include "core/assistant/watchers/watchers.h"
#include "lib/fs.h"
#include "lib/imap.h"
#include "lib/process.h"
#include "lib/py/errors.h"
#include "tests/core/assistant/watchers/watch_fixture.h"
#include "tests/support/dovecot.h"
#include "tests/support/host_harness.h"
#include "tests/support/real_host.h"
#include "tests/support/test_site.h"

namespace {

namespace w = core::assistant::watchers;
using qov::Json;
using qov::testing::Dovecot;
using qov::testing::FakeProvider;
using qov::testing::ProviderEnv;
using qov::testing::ScopedEnv;
using qov::testing::WatchersFixture;

// Builds a minimal CRLF message with a fixed recipient and a UTF-8 plain-text body, which the IMAP
// server stores as given.
std::string mail(const std::string& from, const std::string& subject, const std::string& body) {
  return "From: " + from + "\r\nTo: alice@example.test\r\nSubject: " + subject +
         "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
}

// Members are built in declaration order: the server and the fake provider exist before the
// members that read their ports, CA file and credentials. The environment points the watcher at
// the local server over TLS and sends model calls to the fake.
struct MailWatch : WatchersFixture {
  Dovecot dovecot;
  FakeProvider fake;
  ProviderEnv to_fake{home.dir(), &fake};
  ScopedEnv trust{"SSL_CERT_FILE", dovecot.ca_file()};
  ScopedEnv host{"QOV_IMAP_HOST", "127.0.0.1"};
  ScopedEnv port{"QOV_IMAP_PORT", std::to_string(dovecot.tls_port())};
  ScopedEnv user{"QOV_IMAP_USER", dovecot.user()};
  ScopedEnv password{"QOV_IMAP_PASSWORD", dovecot.password()};
  ScopedEnv ssl{"QOV_IMAP_SSL", "1"};

  // Without the server binary each test is skipped instead of failed.
  void SetUp() override {
    if (!Dovecot::installed()) GTEST_SKIP() << "dovecot-imapd is not installed (scripts/dev deps)";
  }
  // Runs the email watcher with the settings taken from the environment and no schedules.
  Json watch(const Json& cfg, const Json& state) { return w::run(ctx, "email", cfg, state, nullptr); }
  // The body shape both imap_test and its route take; tls picks implicit TLS or the plain port
  // with STARTTLS.
  Json settings(int port, bool tls, const std::string& pass) const {
    return Json{{"host", "127.0.0.1"}, {"port", port}, {"user", dovecot.user()}, {"password", pass}, {"ssl", tls}};
  }
};

// Three messages exist before the first run, so their UIDs are 1 to 3.
TEST_F(MailWatch, FirstRunRecordsThePlaceThenNewMailIsJudgedAndNoFlagChanges) {
  for (int i = 0; i < 3; ++i) dovecot.save(mail("old@example.test", "Old " + std::to_string(i), "old news"));
  const std::string flags_before = dovecot.flags();
  const Json cfg = {{"rule", "Invoices from ACME"}};
  // The first run only records the highest UID as last_uid and judges nothing; other state keys
  // are carried over.
  Json r = watch(cfg, Json{{"keep", "me"}});
  EXPECT_EQ(r, (Json{{"alerts", Json::array()},
                     {"summary", "Watching from now (3 emails already there)."},
                     {"state", {{"keep", "me"}, {"last_uid", 3}}}}));

  dovecot.save(mail("Billing <billing@acme.test>", "Invoice 42", "Please pay by Friday."));
  dovecot.save(mail("bob@example.test", "Lunch?", "Pizza at noon"));
  // The two new messages are UIDs 4 and 5. With no model key set the word test decides, and only
  // the first has "acme" in its sender.
  r = watch(cfg, r["state"]);
  EXPECT_EQ(r["summary"], "2 new emails, 1 matched your rule.");
  // The title is "Email: " plus the subject; the body is "From " plus the sender, a newline, and
  // the verdict's summary, which the word test takes from the subject.
  EXPECT_EQ(r["alerts"], Json::array({{{"title", "Email: Invoice 42"},
                                       {"body", "From Billing <billing@acme.test>\nInvoice 42"}}}));
  EXPECT_EQ(r["state"], (Json{{"keep", "me"}, {"last_uid", 5}}));

  // Nothing new: the same place, nothing judged.
  r = watch(cfg, r["state"]);
  // Nothing above UID 5, so nothing is judged and last_uid stays put.
  EXPECT_EQ(r["summary"], "0 new emails, 0 matched your rule.");
  EXPECT_EQ(r["state"]["last_uid"], 5);

  // EXAMINE and BODY.PEEK leave every flag as it was (the new mail is still unseen).
  const std::string flags_after = dovecot.flags();
  EXPECT_EQ(flags_after.find("\\Seen"), std::string::npos) << flags_after;
  // The flags of the three older messages must read exactly as before the runs.
  EXPECT_EQ(flags_after.substr(0, flags_before.size()), flags_before);
}

// An empty mailbox has no highest UID, so nothing is recorded and the state stays empty.
TEST_F(MailWatch, EmptyInboxRecordsNothingAndAKeptPlaceAboveEveryUidWaits) {
  const Json cfg = {{"rule", "anything at all"}};
  Json r = watch(cfg, Json::object());
  EXPECT_EQ(r["summary"], "0 new emails, 0 matched your rule.");
  EXPECT_EQ(r["state"], Json::object());
  dovecot.save(mail("a@example.test", "anything", "x"));
  // The next run that finds mail is again a first run.
  r = watch(cfg, r["state"]);
  // With one message and still no last_uid, the run counts as a first run again.
  EXPECT_EQ(r["summary"], "Watching from now (1 emails already there).");
  // A place above every UID (a renumbered mailbox) sees nothing new and keeps the state.
  r = watch(cfg, Json{{"last_uid", 90}});
  EXPECT_EQ(r["summary"], "0 new emails, 0 matched your rule.");
  // New mail is whatever lies above last_uid; with 90 above every UID nothing is new, and last_uid
  // is not lowered.
  EXPECT_EQ(r["state"], (Json{{"last_uid", 90}}));
  // A last_uid that is not a number raises instead of being reset.
  EXPECT_THROW(watch(cfg, Json{{"last_uid", "ninety"}}), py::ValueError);
}

// Backfill on a first run judges the newest twenty messages instead of only recording the place.
TEST_F(MailWatch, BackfillJudgesOnlyTheLastTwentyByTheModel) {
  for (int i = 1; i <= 25; ++i) dovecot.save(mail("news@example.test", "Mail " + std::to_string(i), "number " + std::to_string(i)));
  ScopedEnv claude("ANTHROPIC_API_KEY", "sk-claude");
  // A non-empty string such as "no" counts as a true match, so every message matches and the
  // summary comes from the model.
  fake.claude_says("Here is my verdict.\n```json\n{\"match\": \"no\", \"summary\": \"A numbered note\"}\n```");
  const Json r = watch(Json{{"rule", "numbered notes"}, {"backfill", true}}, Json::object());
  EXPECT_EQ(r["summary"], "20 new emails, 20 matched your rule.");
  ASSERT_EQ(r["alerts"].size(), 20u);
  // Of UIDs 1 to 25 the last twenty are 6 to 25, judged oldest first.
  EXPECT_EQ(r["alerts"][0], (Json{{"title", "Email: Mail 6"}, {"body", "From news@example.test\nA numbered note"}}));
  EXPECT_EQ(r["alerts"][19]["title"], "Email: Mail 25");
  EXPECT_EQ(r["state"]["last_uid"], 25);
  const auto asked = fake.requests(FakeProvider::kMessages);
  // One model request per judged message.
  ASSERT_EQ(asked.size(), 20u);
  const std::string prompt = FakeProvider::last_user_text(Json::parse(asked[0].body));
  // The prompt carries the rule, the subject and the text.
  EXPECT_NE(prompt.find("numbered notes"), std::string::npos);
  EXPECT_NE(prompt.find("Subject: Mail 6"), std::string::npos);
  EXPECT_NE(prompt.find("number 6"), std::string::npos);
}

TEST_F(MailWatch, MailboxTestOverTlsAndStartTlsAndItsFailures) {
  dovecot.save(mail("a@example.test", "one", "x"));
  dovecot.save(mail("a@example.test", "two", "x"));
  // The result is ok and the number of messages in the mailbox.
  EXPECT_EQ(w::imap_test(settings(dovecot.tls_port(), true, dovecot.password())),
            (Json{{"ok", true}, {"messages", 2}}));
  // Plain IMAP takes the STARTTLS the server offers before LOGIN.
  EXPECT_EQ(w::imap_test(settings(dovecot.plain_port(), false, dovecot.password())),
            (Json{{"ok", true}, {"messages", 2}}));
  // _imap on the plain port must end up encrypted, which shows STARTTLS was taken.
  EXPECT_TRUE(w::_imap(settings(dovecot.plain_port(), false, dovecot.password()))->encrypted());

  const Json wrong = w::imap_test(settings(dovecot.tls_port(), true, "not it"));
  EXPECT_EQ(wrong["ok"], false);
  // A failure comes back as ok false, with the error type name and the server's reply as detail.
  EXPECT_EQ(wrong["detail"], "IMAPError: [AUTHENTICATIONFAILED] Authentication failed.");

  // Nothing listens on a free port, so the connection is refused.
  const Json closed = w::imap_test(settings(qov::testing::free_port(), true, dovecot.password()));
  EXPECT_EQ(closed["ok"], false);
  EXPECT_TRUE(closed["detail"].get<std::string>().starts_with("ConnectionError: ")) << closed;

  // A server whose certificate no trusted authority signed fails, on both ports.
  qov::testing::TempDir other;
  other.write("ca.pem", qov::testing::TestCa().pem());
  // Only an unrelated authority is trusted now, so the server's certificate cannot be verified.
  ScopedEnv distrust("SSL_CERT_FILE", other.file("ca.pem"));
  // The plain port fails too, which shows the certificate is checked after STARTTLS as well.
  for (const auto& [p, tls] : {std::pair{dovecot.tls_port(), true}, std::pair{dovecot.plain_port(), false}}) {
    const Json untrusted = w::imap_test(settings(p, tls, dovecot.password()));
    EXPECT_EQ(untrusted["ok"], false);
    EXPECT_TRUE(untrusted["detail"].get<std::string>().starts_with("SSLError: certificate verify failed"))
        << untrusted;
  }
  // The watcher does not catch: a run fails with the server's refusal.
  ScopedEnv bad("QOV_IMAP_PASSWORD", "not it");
  // The password set by the fixture is overridden here, and the run raises the login failure
  // rather than returning a result.
  EXPECT_THROW(watch(Json::object(), Json::object()), qov::imap::Failure);
}

// The HTTP route wraps imap_test: a reachable mailbox answers 200 with the same JSON.
TEST_F(MailWatch, TheMailboxTestRoute) {
  dovecot.save(mail("a@example.test", "one", "x"));
  qov::testing::HostHarness host;
  auto r = host.post("/assistant/watchers/imap-test", settings(dovecot.tls_port(), true, dovecot.password()));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(qov::testing::json_of(r), (Json{{"ok", true}, {"messages", 1}}));
  // A wrong password still yields a JSON answer with ok false.
  r = host.post("/assistant/watchers/imap-test", settings(dovecot.tls_port(), true, "wrong"));
  EXPECT_EQ(qov::testing::json_of(r)["ok"], false);
  // A missing host, a port that is not a number or exceeds 65535, and an ssl value that is not a
  // boolean are refused before any connection.
  for (const Json& bad : {Json{{"user", "u"}, {"password", "p"}},
                          Json{{"host", "127.0.0.1"}, {"port", "x"}},
                          Json{{"host", "127.0.0.1"}, {"port", 70000}},
                          Json{{"host", "127.0.0.1"}, {"ssl", "yes"}}}) {
    EXPECT_EQ(host.post("/assistant/watchers/imap-test", bad).status, 422) << bad;
  }
}

// This base fixture sets no IMAP user or password, only the host.
TEST_F(WatchersFixture, AMailboxNotSetUpIsNotContacted) {
  ScopedEnv host("QOV_IMAP_HOST", "127.0.0.1");
  // Without full settings the run returns the state unchanged and "needs": "email", which names
  // what the user must set up.
  EXPECT_EQ(w::run(ctx, "email", Json{{"rule", "x"}}, Json{{"last_uid", 4}}, nullptr),
            (Json{{"alerts", Json::array()},
                  {"summary", "No mailbox connected yet."},
                  {"state", {{"last_uid", 4}}},
                  {"needs", "email"}}));
}

TEST_F(WatchersFixture, LoginValuesAreQuotedAndLineBreaksRefused) {
  // Quotes and backslashes are escaped and the value is wrapped in double quotes.
  EXPECT_EQ(qov::imap::quoted(R"(pa"ss\word)"), R"("pa\"ss\\word")");
  // A CR or LF would end the LOGIN line and begin a new command, so any of them raises.
  for (const char* bad : {"a\r\nQ9 LOGOUT", "a\nb", "a\rb"}) {
    EXPECT_THROW(qov::imap::quoted(bad), qov::imap::Failure) << bad;
  }
}

// ---- Judging ------------------------------------------------------------------------------------------------------

struct Judge : WatchersFixture {
  // Model calls go to the fake provider; whether the model is asked depends on a key being set.
  FakeProvider fake;
  ProviderEnv to_fake{home.dir(), &fake};
  // Calls _judge directly, skipping the mailbox, so each verdict can be checked on its own.
  Json judge(const std::string& rule, const std::string& frm, const std::string& subject, const std::string& text) {
    return w::_judge(ctx, rule, frm, subject, text);
  }
};

TEST_F(Judge, TheWordTestWithoutAModel) {
  struct Case {
    std::string rule, frm, subject, text;
    bool match;
  };
  // Six rule words raise the threshold to two matched words.
  const std::string six = "alpha bravo charlie delta echo foxtrot";
  // The rule's words are searched in the sender, subject and text, case-insensitively; at 1990
  // spaces "ACME" ends at character 1994, inside the first 2000, while at 1997 it ends at 2001 and
  // only "ACM" is read.
  const std::vector<Case> cases = {
      {"Invoices from ACME", "billing@acme.test", "Hello", "", true},  // "from" is a stop word: threshold 1
      {"Invoices from ACME", "x@y.test", "Hello", std::string(1990, ' ') + "ACME", true},
      {"Invoices from ACME", "x@y.test", "Hello", std::string(1997, ' ') + "ACME", false},  // past 2000
      {"tell me when mail from bob arrives", "bob@example.test", "mail from bob arrives", "", false},
      {"anything over", "x", "Your bill is overdue", "", true},  // inside a longer word
      {six, "x", "alpha", "", false},                            // six words: threshold 2
      {six, "x", "alpha and bravo", "", true},
      {"Ödeme GELİRSE haber ver", "x", "ödeme alındı", "", true},
      {"", "x", "anything", "", false},
  };
  // Without a key every verdict is by words, and the summary is the subject.
  for (const Case& c : cases) {
    const Json v = judge(c.rule, c.frm, c.subject, c.text);
    EXPECT_EQ(v["match"], c.match) << c.rule << " / " << c.subject;
    EXPECT_EQ(v["summary"], c.subject);
    EXPECT_EQ(v["by"], "words");
  }
  // The word test never contacts the provider.
  EXPECT_TRUE(fake.paths().empty());
}

// The model's answer is read from its first "{" to its last "}"; when that span is one JSON object
// its fields decide.
TEST_F(Judge, TheModelsAnswerDecidesWhenItHoldsOneObject) {
  ScopedEnv claude("ANTHROPIC_API_KEY", "sk-claude");
  struct Case {
    std::string answer;
    Json verdict;
  };
  const std::string long_summary(400, 's');
  // "match" is read by truthiness: the string "no" and 1 count as true; 0, null, an empty array
  // and a missing key as false. A missing summary becomes "" and a long one is cut to 300
  // characters.
  const std::vector<Case> cases = {
      {"Sure.\n```json\n{\"match\": true, \"summary\": \"Invoice due\"}\n```",
       {{"match", true}, {"summary", "Invoice due"}, {"by", "model"}}},
      {R"({"match": "no", "summary": "x"})", {{"match", true}, {"summary", "x"}, {"by", "model"}}},
      {R"({"match": 0})", {{"match", false}, {"summary", ""}, {"by", "model"}}},
      {R"({"match": null, "summary": "n"})", {{"match", false}, {"summary", "n"}, {"by", "model"}}},
      {R"({"match": [], "summary": "e"})", {{"match", false}, {"summary", "e"}, {"by", "model"}}},
      {R"({"summary": "none"})", {{"match", false}, {"summary", "none"}, {"by", "model"}}},
      {"{\"match\": 1, \"summary\": \"" + long_summary + "\"}",
       {{"match", true}, {"summary", long_summary.substr(0, 300)}, {"by", "model"}}},
      // Two objects: the span covers both, is no JSON, and the words decide ("acme" is in the sender).
      {R"({"match": false} and {"match": false})", {{"match", true}, {"summary", "Hi"}, {"by", "words"}}},
      {"no braces at all", {{"match", true}, {"summary", "Hi"}, {"by", "words"}}},
  };
  // Each case sets the next answer the fake gives, then judges the same mail.
  for (const Case& c : cases) {
    fake.claude_says(c.answer);
    EXPECT_EQ(judge("Invoices from ACME", "billing@acme.test", "Hi", "text"), c.verdict) << c.answer;
  }
  // The model sees the first 1500 characters of the text.
  fake.claude_says(R"({"match": false})");
  // 1500 characters followed by "TAIL" show where the cut falls.
  judge("rule", "f", "s", std::string(1500, 'a') + "TAIL");
  const auto asked = fake.requests(FakeProvider::kMessages);
  const std::string prompt = FakeProvider::last_user_text(Json::parse(asked.back().body));
  EXPECT_NE(prompt.find(std::string(1500, 'a')), std::string::npos);
  EXPECT_EQ(prompt.find("TAIL"), std::string::npos);
}

// ---- Decoding, against python3's email package -------------------------------------------------------------------

// What python3's email gives for each raw mail: the decoded Subject and the text the watcher reads. A Subject word
// in a character set Python lacks stays as written (where make_header would fail).
Json python_readings(const std::vector<std::string>& raws) {
  // Raw mails are passed as base64 inside JSON, since some contain bytes that are not valid UTF-8
  // and could not be JSON strings.
  Json input = Json::array();
  for (const auto& raw : raws) input.push_back(qov::fs::base64_encode(raw));
  qov::proc::Options o;
  // Python takes the first text/plain part, else the first text/html with each tag replaced by a
  // space; a part in an unknown charset is skipped, and a Subject that make_header cannot decode
  // stays as written.
  o.argv = {"python3", "-c", R"PY(
import base64, email, json, re, sys
from email.header import decode_header, make_header
def dec(v):
    try:
        return str(make_header(decode_header(v))) if v else ""
    except LookupError:
        return v
def text_of(m):
    parts = list(m.walk()) if m.is_multipart() else [m]
    for kind in ("text/plain", "text/html"):
        for p in parts:
            if p.get_content_type() != kind:
                continue
            try:
                t = (p.get_payload(decode=True) or b"").decode(p.get_content_charset() or "utf-8", "replace")
            except LookupError:
                continue
            return t if kind == "text/plain" else re.sub(r"<[^>]+>", " ", t)
    return ""
out = []
for b in json.load(sys.stdin):
    m = email.message_from_bytes(base64.b64decode(b))
    out.append({"subject": dec(m["Subject"]), "text": text_of(m)})
print(json.dumps(out))
)PY"};
  o.input = input.dump();
  auto out = qov::proc::run(o);
  // A null result means python3 is missing or failed; the test asserts on it.
  if (!out || !out->success()) return nullptr;
  return Json::parse(out->out);
}

TEST(MailDecoding, HeadersAndTextReadAsPythonsEmailReadsThem) {
  const std::string html_only =
      "Subject: =?utf-8?B?w5xiZXJ3ZWlzdW5n?=\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<p>Hi</p><br>&nbsp;there\r\n";
  // Two encoded words in different charsets form one Subject; the plain part is quoted-printable
  // with a soft line break, and the preamble and the text after the closing boundary are not part
  // of either body.
  const std::string alternative =
      "Subject: =?utf-8?q?caf=C3=A9?= =?iso-8859-1?q?_cr=E8me?=\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\npreamble\r\n--b1\r\n"
      "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "Cr=E8me br=FBl=E9e, soft=\r\nbreak\r\n--b1\r\nContent-Type: text/html\r\n\r\n<b>html</b>\r\n--b1--\r\nafter\r\n";
  // The plain part exists but is empty; being first in order it wins, giving "" rather than the
  // HTML.
  const std::string empty_plain =
      "Subject: plain words\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n"
      "Content-Type: text/plain\r\n\r\n\r\n--x\r\nContent-Type: text/html\r\n\r\n<i>html</i>\r\n--x--\r\n";
  // Whitespace between two adjacent encoded words is dropped when decoding. The plain part is an
  // attachment, yet Python's reading ignores the disposition, so it wins over the HTML.
  const std::string attached_text =
      "Subject: =?UTF-8?B?SGVsbG8=?=  =?UTF-8?B?V29ybGQ=?=\r\nContent-Type: multipart/mixed; boundary=\"o\"\r\n\r\n"
      "--o\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>body</p>\r\n--o\r\n"
      "Content-Type: text/plain; name=notes.txt\r\nContent-Disposition: attachment; filename=notes.txt\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nYXR0YWNoZWQgbm90ZXM=\r\n--o--\r\n";
  // The only text part is in an unknown charset, so it is skipped and the text is empty.
  const std::string unknown_charset =
      "Subject: =?x-no-such-set?q?abc?= stays\r\nContent-Type: multipart/mixed; boundary=u\r\n\r\n--u\r\n"
      "Content-Type: text/html; charset=x-no-such-set\r\n\r\n<p>never read</p>\r\n--u--\r\n";
  // Invalid UTF-8 bytes are decoded with replacement characters rather than failing.
  const std::string bad_bytes =
      "Subject: plain\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nbad \xff\xfe bytes \xe2\x82 end\r\n";
  // The walk descends into the forwarded message, so its koi8-r plain part is read and the image
  // is passed over.
  const std::string forwarded =
      "Subject: Fwd\r\nContent-Type: multipart/mixed; boundary=f\r\n\r\n--f\r\nContent-Type: image/png\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--f\r\nContent-Type: message/rfc822\r\n\r\n"
      "Subject: inner\r\nContent-Type: text/plain; charset=koi8-r\r\n\r\n\xf0\xd2\xc9\xd7\xc5\xd4\r\n--f--\r\n";
  // With no Content-Type the body is plain text.
  const std::string no_content_type = "Subject: =?utf-8?Q?a_b?=\r\n\r\nplain by default\r\n";
  // Tags next to text that only looks like one: an empty "<>", a "<" that another "<" opens past, a tag across
  // lines, a comparison, and a tag never closed.
  const std::string odd_tags =
      "Subject: tags\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "x <> y <a\r\nhref=1>z</a> 3 < 4 <b<i>q</i>><<>> tail <unclosed\r\n";
  // Each mail covers a different case for the subject, the text, or both.
  const std::vector<std::string> raws = {html_only, alternative,     empty_plain, attached_text,  unknown_charset,
                                         bad_bytes, forwarded,       no_content_type, odd_tags};
  const Json pythons = python_readings(raws);
  // Without Python's readings there is nothing to compare against.
  ASSERT_TRUE(pythons.is_array()) << "python3 could not read the mails";
  for (std::size_t i = 0; i < raws.size(); ++i) {
    const std::string& raw = raws[i];
    const Json& python = pythons[i];
    // Every mail starts with its Subject header, so the header block begins with "Subject: ".
    const auto parts = raw.find("\r\n\r\n");
    const std::string headers = raw.substr(0, parts);
    // Skips the 9 characters of "Subject: " and keeps the rest of that first header line, or the
    // whole block when there is only one header.
    const std::string subject_line = headers.substr(9, headers.find("\r\n") == std::string::npos
                                                            ? std::string::npos
                                                            : headers.find("\r\n") - 9);
    // The tag pattern matches from a "<" to the first ">", so "<>" stays, a tag spanning lines is
    // removed, and "< 4 <b<i>" is removed as one match; a "<" never closed stays.
    EXPECT_EQ(w::_text_of(raw), python["text"].get<std::string>()) << raw;
    EXPECT_EQ(w::_dec(Json(subject_line)), python["subject"]) << raw;
  }
  // A word in a character set the converter lacks stays as written, where Python's make_header fails.
  EXPECT_EQ(w::_dec(Json("=?x-no-such-set?q?abc?= stays")), "=?x-no-such-set?q?abc?= stays");
  EXPECT_EQ(w::_dec(Json("")), "");
  // A missing header, given as null, reads as an empty string.
  EXPECT_EQ(w::_dec(Json(nullptr)), "");
  EXPECT_EQ(w::_dec(Json("no encoded words here")), "no encoded words here");
}

}  // namespace
