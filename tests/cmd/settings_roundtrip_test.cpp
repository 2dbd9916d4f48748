// The settings, account, consent, feedback, gallery, cost, marketing and analytics commands against a real
// `qov-server serve`, with a recording `security` tool, an SMTP catcher, a fake inbox and a fake model provider.
#include <gtest/gtest.h>


#include "tests/cmd/qov_run.h"
#include "tests/support/fake_provider.h"
#include "tests/support/fake_tools.h"
#include "tests/support/real_host.h"
#include "tests/support/scripted_server.h"
#include "tests/support/smtp_catcher.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal.h"

namespace {

using qov::testing::QovRan;

struct Host {
  qov::testing::TempDir home{"qov-h7-rt"};
  qov::testing::FakeTools tools;
  qov::testing::FakeProvider fake;
  qov::testing::ProviderEnv env{home.path().string(), &fake};
  qov::testing::RealHost host{home.path().string()};

  Host() {
    tools.add("security", 0,
              "  1) 0123456789ABCDEF0123456789ABCDEF01234567 \"Apple Development: Jo Doe (AB12CD34EF)\"\n"
              "     1 valid identities found\n");
    qov::Status s = host.start({"PATH=" + tools.dir() + ":/usr/bin:/bin"});
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message());
  }
  QovRan qov(const std::vector<std::string>& args, const std::string& input = "",
             const std::vector<std::string>& extra = {}) {
    return qov::testing::qov_at(home.dir(), host.port(), args, input, extra);
  }
  // A server setting, written as the operator would (qov-server call on the same home).
  void setting(const std::string& key, const std::string& value) {
    qov::proc::Options o;
    o.argv = {QOV_BINARY_DIR "/bin/qov-server", "call", "core.config", "set_setting",
              qov::Json::array({key, value}).dump()};
    o.env = {"QOV_HOME=" + home.dir()};
    o.timeout = std::chrono::seconds(30);
    auto r = qov::proc::run(o);
    ASSERT_TRUE(r.ok() && r->success()) << (r.ok() ? r->out + r->err : r.error().message());
  }
};

TEST(SettingsRoundTrip, KeysSigningCostMarketingAndOutsideServices) {
  Host h;
  QovRan keys = h.qov({"config", "keys"});
  EXPECT_EQ(keys.code, 0) << keys.err;
  EXPECT_NE(keys.out.find("  Claude:  ✗ not set\n"), std::string::npos) << keys.out << keys.err;
  EXPECT_EQ(h.qov({"config", "keys", "set-claude", "sk-ant-roundtrip"}).out, "Claude API key saved.\n");
  keys = h.qov({"config", "keys"});
  EXPECT_NE(keys.out.find("  Claude:  ✓ configured\n"), std::string::npos) << keys.out;
  EXPECT_NE(keys.out.find("  OpenAI:  ✗ not set\n"), std::string::npos) << keys.out;
  EXPECT_EQ(keys.out.find("sk-ant-roundtrip"), std::string::npos);

  // Signing: the one identity of the fake tool is saved, and shown as saved afterwards.
  QovRan signing = h.qov({"config", "signing"});
  EXPECT_EQ(signing.code, 0) << signing.err;
  EXPECT_NE(signing.out.find("    1. Apple Development: Jo Doe (AB12CD34EF)  (Team: AB12CD34EF)\n"), std::string::npos)
      << signing.out;
  EXPECT_NE(signing.out.find("  Auto-saved Team ID: AB12CD34EF\n"), std::string::npos) << signing.out;
  EXPECT_NE(h.qov({"config", "signing"}).out.find("  Saved Team ID: AB12CD34EF\n"), std::string::npos);
  EXPECT_FALSE(h.tools.calls("security").empty());

  QovRan cost = h.qov({"cost", "-t", "full_app", "-m", "gpt-4o"});
  EXPECT_EQ(cost.code, 0) << cost.err;
  EXPECT_NE(cost.out.find("  Model:     gpt-4o\n  Task:      full_app\n  Agents:    7\n"), std::string::npos)
      << cost.out;

  h.fake.claude_says(R"({"posts": [{"platform": "twitter", "content": "Tide is out!"}]})");
  QovRan social = h.qov({"marketing", "social", "-p", "3", "-n", "Tide"});
  EXPECT_EQ(social.code, 0) << social.err;
  EXPECT_NE(social.out.find("\n  [1] twitter:\n  Tide is out!\n"), std::string::npos) << social.out;
  EXPECT_EQ(h.fake.requests(qov::testing::FakeProvider::kMessages).at(0).headers["x-api-key"], "sk-ant-roundtrip");

  EXPECT_EQ(h.qov({"config", "keys", "remove-claude"}).out, "Claude API key removed.\n");
  EXPECT_NE(h.qov({"config", "keys"}).out.find("  Claude:  ✗ not set\n"), std::string::npos);

  // The host's problem; its sentence naming the service shows with QOV_DEBUG=1.
  QovRan campaigns = h.qov({"campaigns", "list"}, "", {"QOV_DEBUG=1"});
  EXPECT_EQ(campaigns.code, 1);
  EXPECT_NE(campaigns.err.find("failed to fetch: This is not ready yet."), std::string::npos) << campaigns.err;
  EXPECT_NE(campaigns.err.find("campaign service"), std::string::npos) << campaigns.err;
  QovRan analytics = h.qov({"analytics", "summary", "-p", "3"}, "", {"QOV_DEBUG=1"});
  EXPECT_EQ(analytics.code, 1);
  EXPECT_NE(analytics.err.find("failed to fetch summary: "), std::string::npos) << analytics.err;
  EXPECT_NE(analytics.err.find("app analytics service"), std::string::npos) << analytics.err;

  EXPECT_EQ(h.qov({"workflow", "--mode", "supervised"}).code, 0);
  QovRan stored = h.qov({"runtime", "architect-config", "default_workflow_mode"});
  EXPECT_EQ(stored.out, "  default_workflow_mode: supervised\n") << stored.err;
}

TEST(SettingsRoundTrip, AccountAndAResetThroughTheMailCatcher) {
  Host h;
  QovRan reg = h.qov({"auth", "register"}, "ada\nada@example.com\ncorrect horse\nAda King\n");
  EXPECT_EQ(reg.code, 0) << reg.err;
  EXPECT_NE(reg.out.find("  ✅ Welcome, ada! Account created.\n"), std::string::npos) << reg.out;
  QovRan st = h.qov({"auth", "status"});
  EXPECT_NE(st.out.find("  User:   ada\n"), std::string::npos) << st.out;
  EXPECT_NE(st.out.find("  Email:  ada@example.com\n"), std::string::npos) << st.out << st.err;
  EXPECT_EQ(h.qov({"auth", "logout"}).out, "  ✅ Signed out.\n");
  EXPECT_EQ(h.qov({"auth", "status"}).out, "  Not signed in. Run: qov auth login\n");
  QovRan wrong = h.qov({"auth", "login"}, "ada\nwrong horse\n");
  EXPECT_EQ(wrong.code, 1);
  EXPECT_NE(wrong.err.find("login failed: "), std::string::npos) << wrong.err;

  // No mail server yet: the host names the mail service it needs.
  QovRan no_mail = h.qov({"auth", "forgot-password", "-e", "ada@example.com"}, "", {"QOV_DEBUG=1"});
  EXPECT_EQ(no_mail.code, 1);
  EXPECT_NE(no_mail.err.find("failed: This is not ready yet."), std::string::npos) << no_mail.err;
  EXPECT_NE(no_mail.err.find("mail service"), std::string::npos) << no_mail.err;

  // With one: the code arrives by mail and is typed at a terminal; the new password is not echoed.
  qov::testing::SmtpCatcher smtp;
  h.setting("smtp_url", smtp.url());
  qov::testing::Terminal t({QOV_BINARY_DIR "/bin/qov", "--no-server", "--host", "127.0.0.1", "--port",
                            std::to_string(h.host.port()), "auth", "forgot-password", "--email", "ada@example.com"},
                           {"QOV_HOME=" + h.home.dir(), "QOV_NO_UPDATE_CHECK=1", "PATH=/usr/bin:/bin"});
  ASSERT_TRUE(t.waitFor("Enter 6-digit code: ")) << t.screen;
  auto mails = smtp.wait_for(1);
  ASSERT_EQ(mails.size(), 1u);
  const size_t at = mails[0].find("reset code is ");
  ASSERT_NE(at, std::string::npos) << mails[0];
  t.type(mails[0].substr(at + 14, 6) + "\n");
  ASSERT_TRUE(t.waitFor("New password: ")) << t.screen;
  const size_t typed_at = t.screen.size();
  t.type("brand new horse\n");
  ASSERT_TRUE(t.waitFor("Password reset successfully!")) << t.screen;
  EXPECT_EQ(t.screen.find("brand new horse", typed_at), std::string::npos) << "the password was echoed";
  EXPECT_EQ(t.exitCode(), 0);

  QovRan in = h.qov({"auth", "login"}, "ada@example.com\nbrand new horse\n");
  EXPECT_EQ(in.code, 0) << in.err;
  EXPECT_NE(in.out.find("  ✅ Welcome back, ada!\n"), std::string::npos) << in.out;
}

TEST(SettingsRoundTrip, ConsentFeedbackAndGallery) {
  Host h;
  QovRan tr = h.qov({"consent", "agree"}, "kabul ediyorum\n", {"QOV_LANG=tr"});
  EXPECT_EQ(tr.code, 0) << tr.err;
  EXPECT_NE(tr.out.find("Type 'Kabul Ediyorum' to agree, or 'Hayır, Teşekkürler' to decline: "), std::string::npos)
      << tr.out;
  EXPECT_NE(tr.out.find("✅ Thank you! Data collection enabled."), std::string::npos) << tr.out << tr.err;
  QovRan en = h.qov({"consent", "status"});
  EXPECT_NE(en.out.find("✅ Data collection: ENABLED\n   Consent version: 1.0\n"), std::string::npos) << en.out;
  QovRan english = h.qov({"consent", "agree"}, "no\n");
  EXPECT_NE(english.out.find("Type 'I Agree' to agree"), std::string::npos) << english.out;
  QovRan exported = h.qov({"consent", "export"});
  EXPECT_NE(exported.out.find("\"opted_in\": true"), std::string::npos) << exported.out;
  EXPECT_EQ(h.qov({"consent", "revoke"}, "y\n").out.find("✅ Consent revoked and all data deleted."),
            std::string("⚠️  This will revoke consent and DELETE all collected data. Continue? (y/N): ").size());
  EXPECT_NE(h.qov({"consent", "status"}).out.find("❌ Data collection: DISABLED"), std::string::npos);

  QovRan kept = h.qov({"feedback", "submit", "The build stops after the design step."});
  EXPECT_EQ(kept.out, "  Saved on this computer (this Qov has no feedback inbox). Write to support@qov.app if it "
                      "matters.\n")
      << kept.err;
  qov::testing::ScriptedServer inbox;
  inbox.on("POST", "/inbox", qov::testing::reply(200, "{}"));
  h.setting("feedback_inbox_url", inbox.base_url() + "/inbox");
  EXPECT_EQ(h.qov({"feedback", "submit", "-c", "feature", "More themes please"}).out,
            "  Sent to the Qov team. Thank you.\n");
  ASSERT_EQ(inbox.requests("POST", "/inbox").size(), 1u);
  EXPECT_NE(inbox.requests("POST", "/inbox")[0].body.find("More themes please"), std::string::npos);
  QovRan stats = h.qov({"feedback", "stats"});
  EXPECT_NE(stats.out.find("  open         2\n"), std::string::npos) << stats.out;

  QovRan sub = h.qov({"gallery", "submit"}, "Tide\nTide tables\n\nutility\nios\n");
  EXPECT_EQ(sub.code, 0) << sub.err;
  EXPECT_NE(sub.out.find("  Submitted! Your app is pending approval.\n  ID: "), std::string::npos) << sub.out;
  EXPECT_EQ(h.qov({"gallery", "list"}).out, "\n  No gallery items found.\n\n");
  EXPECT_EQ(h.qov({"gallery", "stats"}).out, "\n  Total Apps:  0\n  Total Likes: 0\n\n");
}

}  // namespace
