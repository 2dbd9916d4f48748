// The deploy routes: credentials kept without ever answering them, channel settings per project, a GitHub Pages
// push into a bare repository, build notes through an SMTP server, Resend and SendGrid, Vercel against its fake,
// and TestFlight's 501 on a computer without xcrun.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/byok/byok.h"
#include "core/config/config.h"
#include "core/db/models/models.h"
#include "core/deploy/deploy.h"
#include "lib/fs.h"
#include "lib/process.h"
#include "sdk/module_context.h"
#include "tests/support/fake_deploy_hosts.h"
#include "tests/support/fake_tools.h"
#include "tests/support/host_harness.h"
#include "tests/support/smtp_catcher.h"
#include "tests/support/temp_dir.h"

namespace core::deploy {
namespace {

using qov::testing::json_of;

std::string git_out(const std::string& git_dir, const std::vector<std::string>& args) {
  qov::proc::Options o;
  o.argv = {"git", "--git-dir=" + git_dir};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.timeout = std::chrono::seconds(60);
  auto r = qov::proc::run(o);
  EXPECT_TRUE(r.ok() && r->success()) << (r.ok() ? r->err : r.error().message());
  return r.ok() ? r->out : std::string();
}

void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

class Deploy : public ::testing::Test {
 protected:
  qov::testing::HostHarness host;
  qov::testing::TempDir work{"qov-deploy-site"};
  sdk::ModuleContext ctx = sdk::standalone_context("core.deploy", host.home().path());

  int64_t project(const std::string& name = "Tide Pools", const std::string& type = "web") {
    return core::db::models::create_project(*host.database(), name, "A page about tides", work.dir(), type).id;
  }
  void setting(const std::string& key, const std::string& value) { core::config::repository(ctx)->set(key, value); }
  qov::Json post(const std::string& path, const qov::Json& body, int status = 200) {
    auto r = host.post(path, body);
    EXPECT_EQ(r.status, status) << path << " " << r.body;
    return json_of(r);
  }
};

TEST_F(Deploy, CredentialsAreKeptAndNeverAnswered) {
  qov::testing::TempDir keys{"qov-p8"};
  keys.write("AuthKey_ABC123.p8", "-----BEGIN PRIVATE KEY-----\nMIGTAgEA\n-----END PRIVATE KEY-----\n");
  keys.write("notes.txt", "not a key");
  EXPECT_EQ(json_of(host.get("/config/deploy-credentials")),
            (qov::Json{{"has_apple", false}, {"has_github", false}, {"has_email", false}, {"has_vercel", false}}));

  auto r = host.post("/config/deploy-credentials",
                     {{"github_pat", "ghp_secret123"}, {"apple_key_id", "ABC123"}, {"apple_issuer_id", "iss-1"},
                      {"apple_p8_key_path", keys.file("AuthKey_ABC123.p8")}, {"email_provider", "SMTP"},
                      {"email_smtp_host", "mail.example.com"}, {"email_smtp_port", 2525},
                      {"email_smtp_password", "pw-secret"}, {"vercel_token", ""}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json_of(r), (qov::Json{{"has_apple", true}, {"has_github", true}, {"has_email", true}, {"has_vercel", false}}));
  for (const char* secret : {"ghp_secret123", "pw-secret", "BEGIN PRIVATE"}) {
    EXPECT_EQ(r.body.find(secret), std::string::npos);
    EXPECT_EQ(host.get("/config/deploy-credentials").body.find(secret), std::string::npos);
  }
  EXPECT_EQ(_credential(ctx, "email_smtp_port"), "2525");
  EXPECT_EQ(_credential(ctx, "email_provider"), "smtp");
  EXPECT_NE(_credential(ctx, "apple_p8_key_path").find("MIGTAgEA"), std::string::npos);
  const auto file = core::byok::key_file(ctx.runtime_home, "deploy_github_pat");
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Refusals store nothing of the request.
  const std::vector<qov::Json> bad = {
      {{"email_smtp_port", "25x"}, {"github_pat", "ghp_other"}},
      {{"email_smtp_port", 70000}},
      {{"github_token", "x"}},
      {{"github_pat", 5}},
      {{"email_provider", "carrier-pigeon"}},
      {{"apple_p8_key_path", keys.file("notes.txt")}},
      {{"apple_p8_key_path", keys.file("missing.p8")}},
  };
  for (const qov::Json& body : bad) {
    auto refused = host.post("/config/deploy-credentials", body);
    EXPECT_EQ(refused.status, 422) << body.dump() << " " << refused.body;
  }
  EXPECT_EQ(_credential(ctx, "github_pat"), "ghp_secret123");

  // An upsert keeps what it was not sent.
  post("/config/deploy-credentials", {{"vercel_token", "vt_1"}});
  EXPECT_EQ(_credential(ctx, "github_pat"), "ghp_secret123");
  r = host.handle("DELETE", "/config/deploy-credentials");
  EXPECT_EQ(json_of(r), (qov::Json{{"has_apple", false}, {"has_github", false}, {"has_email", false}, {"has_vercel", false}}));
  EXPECT_FALSE(qov::fs::exists(file));
}

TEST_F(Deploy, ChannelSettingsMakeAChannelConfiguredAndAreRemoved) {
  const int64_t id = project();
  const std::string base = "/projects/" + std::to_string(id) + "/deploy/";
  EXPECT_EQ(json_of(host.get(base + "status")),
            (qov::Json{{"github", false}, {"email", false}, {"testflight", false}, {"vercel", false}}));
  EXPECT_EQ(post(base + "github", {{"github_repo", "octo/site"}, {"github_branch", ""}})["github_branch"], "gh-pages");
  post(base + "email", {{"email_recipients", "a@example.com, b@example.com"}});
  post(base + "testflight", {{"testflight_bundle_id", "com.example.tide"}, {"testflight_beta_group", ""},
                             {"testflight_what_to_test", "Waves"}});
  // Settings alone configure nothing: the credentials are the other half.
  EXPECT_EQ(json_of(host.get(base + "status"))["github"], false);
  post("/config/deploy-credentials", {{"github_pat", "ghp_x"}, {"email_provider", "resend"}, {"email_api_key", "re_x"}});
  EXPECT_EQ(json_of(host.get(base + "status")),
            (qov::Json{{"github", true}, {"email", true}, {"testflight", false}, {"vercel", false}}));

  for (const auto& [path, body] : std::vector<std::pair<std::string, qov::Json>>{
           {"github", {{"github_repo", "../etc"}}},
           {"github", {{"github_repo", "octo/site"}, {"github_branch", "-delete"}}},
           {"github", {{"github_repo", "octo/site"}, {"github_branch", "a..b"}}},
           {"email", {{"email_recipients", " , "}}},
           {"email", {{"email_recipients", "not an address"}}},
           {"testflight", {{"testflight_bundle_id", "tide"}}}}) {
    post(base + path, body, 422);
  }
  EXPECT_EQ(post("/projects/999/deploy/email", {{"email_recipients", "a@example.com"}}, 404)["problem"]["kind"],
            "not_found");

  auto removed = host.handle("DELETE", base + "email");
  EXPECT_EQ(json_of(removed), (qov::Json{{"channel", "email"}, {"removed", true}}));
  EXPECT_EQ(json_of(host.handle("DELETE", base + "email"))["removed"], false);
  EXPECT_EQ(json_of(host.get(base + "status"))["email"], false);
  EXPECT_EQ(host.handle("DELETE", base + "vercel").status, 422);
  EXPECT_EQ(host.post(base + "trigger", {{"channel", "carrier"}}).status, 422);
}

TEST_F(Deploy, GitHubTriggerPushesTheBuildOnTopOfTheBranch) {
  qov::testing::TempDir remotes{"qov-remotes"};
  const std::string bare = remotes.dir() + "/octo/site.git";
  std::filesystem::create_directories(bare);
  git_out(bare, {"init", "-q", "--bare"});
  setting("deploy_github_base", remotes.dir());

  write(work.path() / "src" / "app.js", "source");
  write(work.path() / "dist" / "index.html", "<h1>Tides</h1>");
  write(work.path() / "dist" / ".env", "SECRET=1");
  write(work.path() / "dist" / "node_modules" / "x.js", "dep");
  const int64_t id = project();
  const std::string base = "/projects/" + std::to_string(id) + "/deploy/";

  // Not set up yet: a refusal the user can mend.
  qov::Json r = post(base + "trigger", {{"channel", "github"}});
  EXPECT_EQ(r["success"], false);
  post("/config/deploy-credentials", {{"github_pat", "ghp_never_in_argv"}});
  post(base + "github", {{"github_repo", "octo/site"}, {"github_branch", "pages"}});

  r = post(base + "trigger", {{"channel", "github"}});
  ASSERT_EQ(r["success"], true) << r.dump();
  EXPECT_EQ(r["message"], "Pushed to octo/site (pages)");
  EXPECT_FALSE(r.contains("url"));  // Pages addresses exist only on github.com
  EXPECT_EQ(git_out(bare, {"ls-tree", "-r", "--name-only", "pages"}), "index.html\n");

  // A second build lands on top of the first: the branch's history is kept.
  write(work.path() / "dist" / "index.html", "<h1>Tides 2</h1>");
  write(work.path() / "dist" / "about.html", "about");
  r = post(base + "trigger", {{"channel", "github"}});
  ASSERT_EQ(r["success"], true) << r.dump();
  EXPECT_EQ(git_out(bare, {"show", "pages:index.html"}), "<h1>Tides 2</h1>");
  EXPECT_EQ(git_out(bare, {"rev-list", "--count", "pages"}), "2\n");
  // Nothing new: no empty commit.
  r = post(base + "trigger", {{"channel", "github"}});
  EXPECT_EQ(r["success"], true);
  EXPECT_EQ(git_out(bare, {"rev-list", "--count", "pages"}), "2\n");
  EXPECT_EQ(git_out(bare, {"log", "-1", "--format=%s", "pages"}), "Deploy Tide Pools\n");

  // A repository that is not there is reported, not thrown.
  post(base + "github", {{"github_repo", "octo/missing"}});
  r = post(base + "trigger", {{"channel", "github"}});
  EXPECT_EQ(r["success"], false);
  EXPECT_NE(r["message"].get<std::string>().find("could not be reached"), std::string::npos) << r.dump();
  EXPECT_EQ(r.dump().find("ghp_never_in_argv"), std::string::npos);

  // A plain-http address of another machine never gets the token.
  setting("deploy_github_base", "http://example.com");
  EXPECT_EQ(host.post(base + "trigger", {{"channel", "github"}}).status, 422);
}

TEST_F(Deploy, EmailGoesThroughSmtpResendAndSendGrid) {
  const int64_t id = project();
  const std::string base = "/projects/" + std::to_string(id) + "/deploy/";
  post(base + "email", {{"email_recipients", "ada@example.com,bo@example.com"}});
  setting("mail_from", "builds@example.com");

  qov::testing::SmtpCatcher smtp;
  post("/config/deploy-credentials",
       {{"email_provider", "smtp"}, {"email_smtp_host", "127.0.0.1"}, {"email_smtp_port", smtp.port()}});
  qov::Json r = post(base + "trigger", {{"channel", "email"}});
  ASSERT_EQ(r["success"], true) << r.dump();
  EXPECT_EQ(r["message"], "Sent the build note to 2 recipients");
  auto mails = smtp.wait_for(2);
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_NE(mails[0].find("Subject: New build of Tide Pools"), std::string::npos) << mails[0];
  EXPECT_NE(mails[0].find("From: builds@example.com"), std::string::npos);

  qov::testing::FakeMailApi resend(qov::testing::FakeMailApi::Kind::Resend, "re_good");
  setting("resend_base_url", resend.base_url());
  post("/config/deploy-credentials", {{"email_provider", "resend"}, {"email_api_key", "re_good"}});
  r = post(base + "trigger", {{"channel", "email"}});
  ASSERT_EQ(r["success"], true) << r.dump();
  ASSERT_EQ(resend.mails().size(), 1u);
  EXPECT_EQ(resend.mails()[0]["to"], (qov::Json{"ada@example.com", "bo@example.com"}));
  EXPECT_EQ(resend.mails()[0]["from"], "builds@example.com");
  post("/config/deploy-credentials", {{"email_api_key", "re_bad"}});
  r = post(base + "trigger", {{"channel", "email"}});
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["message"], "Resend refused the mail (HTTP 401): API key is invalid");

  qov::testing::FakeMailApi sendgrid(qov::testing::FakeMailApi::Kind::SendGrid, "SG.good");
  setting("sendgrid_base_url", sendgrid.base_url());
  post("/config/deploy-credentials", {{"email_provider", "sendgrid"}, {"email_api_key", "SG.good"}});
  r = post(base + "trigger", {{"channel", "email"}});
  ASSERT_EQ(r["success"], true) << r.dump();
  ASSERT_EQ(sendgrid.mails().size(), 1u);
  EXPECT_EQ(sendgrid.mails()[0]["personalizations"][0]["to"][1]["email"], "bo@example.com");
  EXPECT_EQ(sendgrid.mails()[0]["content"][0]["type"], "text/plain");
}

TEST_F(Deploy, VercelDeploysListsAndKeepsItsDomain) {
  qov::testing::FakeVercel vercel("vt_good");
  setting("vercel_base_url", vercel.base_url());
  write(work.path() / "index.html", "<p>hi</p>");
  write(work.path() / "css" / "site.css", "p{}");
  write(work.path() / ".env.local", "KEY=1");
  const int64_t id = project("Tide Pools!");
  const std::string base = "/projects/" + std::to_string(id) + "/deploy/vercel";

  EXPECT_EQ(post(base, nullptr)["success"], false);  // no token yet
  EXPECT_EQ(json_of(host.get(base)), (qov::Json{{"configured", false}, {"recent_deployments", qov::Json::array()}}));
  post("/config/deploy-credentials", {{"vercel_token", "vt_good"}});

  qov::Json r = post(base, nullptr);
  ASSERT_EQ(r["success"], true) << r.dump();
  EXPECT_EQ(r["url"], "https://tide-pools-1abc.vercel.app");
  EXPECT_EQ(r["deployment_id"], "dpl_1");
  EXPECT_EQ(r["inspect_url"], "https://vercel.com/team/tide-pools/dpl_1");
  ASSERT_EQ(vercel.deployments().size(), 1u);
  const qov::Json sent = vercel.deployments()[0];
  EXPECT_EQ(sent["name"], "tide-pools");
  ASSERT_EQ(sent["files"].size(), 2u);  // .env.local stays home
  EXPECT_EQ(sent["files"][0]["file"], "css/site.css");
  EXPECT_EQ(sent["files"][1]["data"], qov::fs::base64_encode("<p>hi</p>"));

  post(base + "/domain", {{"domain", "Tides.Example.com"}});
  r = json_of(host.get(base));
  EXPECT_EQ(r["custom_domain"], "tides.example.com");
  ASSERT_EQ(r["recent_deployments"].size(), 1u);
  EXPECT_EQ(r["recent_deployments"][0]["state"], "BUILDING");
  EXPECT_EQ(r["recent_deployments"][0]["url"], "https://tide-pools-1abc.vercel.app");
  EXPECT_EQ(vercel.domains("tide-pools"), std::vector<std::string>{"tides.example.com"});

  r = post(base + "/domain", {{"domain", "tides.example.com"}});
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["message"], "The domain is already in use.");
  EXPECT_EQ(post(base + "/domain", {{"domain", "not a domain"}}, 422)["problem"]["kind"], "invalid_input");

  auto removed = host.handle("DELETE", base + "/domain", {}, R"({"domain":"tides.example.com"})");
  EXPECT_EQ(removed.status, 200) << removed.body;
  EXPECT_TRUE(vercel.domains("tide-pools").empty());
  EXPECT_FALSE(json_of(host.get(base)).contains("custom_domain"));

  // A wrong token is Vercel's refusal, shown as it said it.
  post("/config/deploy-credentials", {{"vercel_token", "vt_bad"}});
  r = post("/projects/" + std::to_string(id) + "/deploy/trigger", {{"channel", "vercel"}});
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["message"], "Not authorized");
  for (const auto& req : vercel.requests()) {
    EXPECT_EQ(req.path.find("vt_"), std::string::npos);
  }
}

TEST_F(Deploy, TestFlightNeedsXcrunAndUploadsTheNewestIpaWithIt) {
  qov::testing::FakeTools tools;  // PATH holds only its folder: no xcrun
  const int64_t id = project("Tide App", "ios");
  const std::string base = "/projects/" + std::to_string(id) + "/deploy/";
  auto r = host.post(base + "trigger", {{"channel", "testflight"}});
  ASSERT_EQ(r.status, 501) << r.body;
  EXPECT_EQ(json_of(r)["problem"]["kind"], "not_ready_yet");
  EXPECT_NE(json_of(r)["detail"].get<std::string>().find("xcrun"), std::string::npos);

  tools.add_script("xcrun", "/bin/ls \"$API_PRIVATE_KEYS_DIR\" >> '" + tools.dir() + "/keys.log'");
  qov::testing::TempDir keys{"qov-p8"};
  keys.write("k.p8", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  post("/config/deploy-credentials",
       {{"apple_key_id", "KEY123"}, {"apple_issuer_id", "iss-9"}, {"apple_p8_key_path", keys.file("k.p8")}});
  post(base + "testflight", {{"testflight_bundle_id", "com.example.tide"}});
  qov::Json out = post(base + "trigger", {{"channel", "testflight"}});
  EXPECT_EQ(out["success"], false);  // nothing archived yet
  write(work.path() / "build" / "Tide.ipa", "ipa");
  out = post(base + "trigger", {{"channel", "testflight"}});
  ASSERT_EQ(out["success"], true) << out.dump();
  const auto calls = tools.calls("xcrun");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "altool --upload-app --type ios --file " + (work.path() / "build" / "Tide.ipa").string() +
                          " --apiKey KEY123 --apiIssuer iss-9");
  EXPECT_EQ(tools.calls("keys"), std::vector<std::string>{"AuthKey_KEY123.p8"});
}

}  // namespace
}  // namespace core::deploy
