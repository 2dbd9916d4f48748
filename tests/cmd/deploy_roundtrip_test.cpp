// `qov deploy` against a real `qov-server serve`: credentials and channel settings set, shown and removed; a GitHub
// Pages trigger landing in a bare repository, a build note reaching an SMTP catcher, Vercel against its fake, and
// TestFlight's problem on a computer without Xcode.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "lib/json_fwd.h"
#include "lib/process.h"
#include "tests/cmd/qov_run.h"
#include "tests/support/fake_deploy_hosts.h"
#include "tests/support/real_host.h"
#include "tests/support/smtp_catcher.h"
#include "tests/support/temp_dir.h"

namespace {

using qov::testing::QovRan;

// Each test builds one DeployHost. `home` is the QOV_HOME that the host, the CLI and direct
// `qov-server call` runs all share. `site` is the project folder whose files get published, and
// `remotes` holds the bare Git repositories a push can reach.
struct DeployHost {
  qov::testing::TempDir home{"qov-deploy-rt"};
  qov::testing::TempDir site{"qov-deploy-proj"};
  qov::testing::TempDir remotes{"qov-deploy-remotes"};
  qov::testing::RealHost host{home.path().string()};

  DeployHost() {
    // No xcrun on the server's PATH: /usr/bin and /bin hold git but never Xcode.
    qov::Status s = host.start({"PATH=/usr/bin:/bin"});
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message());
  }
  QovRan qov(const std::vector<std::string>& args) { return qov::testing::qov_at(home.dir(), host.port(), args); }
  // Calls a server module function directly, without going through HTTP, passing the arguments as
  // one JSON text. A run that cannot start or exits non-zero is reported and gives back a default
  // Json, so any caller that indexes the result then fails on its own.
  qov::Json call(const std::string& module, const std::string& function, const qov::Json& args) {
    qov::proc::Options o;
    o.argv = {QOV_BINARY_DIR "/bin/qov-server", "call", module, function, args.dump()};
    o.env = {"QOV_HOME=" + home.dir()};
    o.timeout = std::chrono::seconds(30);
    auto r = qov::proc::run(o);
    EXPECT_TRUE(r.ok() && r->success()) << (r.ok() ? r->out + r->err : r.error().message());
    return r.ok() ? qov::Json::parse(r->out, nullptr, false) : qov::Json();
  }
  // Stores one server setting as a [key, value] pair. Below it points the GitHub base at the
  // remotes folder and the Vercel address at the fake.
  void setting(const std::string& key, const std::string& value) {
    call("core.config", "set_setting", qov::Json::array({key, value}));
  }
};

TEST(DeployRoundTrip, CredentialsChannelsAndEveryTrigger) {
  DeployHost h;
  h.site.write("index.html", "<h1>Reef</h1>");
  const qov::Json p = h.call("core.db.models", "create_project",
                             {{"name", "Reef"}, {"location", h.site.dir()}, {"project_type", "web"}});
  const std::string id = std::to_string(p["id"].get<int64_t>());

  QovRan r = h.qov({"deploy", "credentials", "status"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("  GitHub:              ✗ not configured\n"), std::string::npos) << r.out;

  qov::testing::SmtpCatcher smtp;
  // The SMTP host and port are the catcher's, so the email trigger below delivers into it.
  r = h.qov({"deploy", "credentials", "set", "--github-pat", "ghp_roundtrip", "--email-provider", "smtp",
             "--smtp-host", "127.0.0.1", "--smtp-port", std::to_string(smtp.port()), "--vercel-token", "vt_rt"});
  EXPECT_EQ(r.out, "✓ Deploy credentials saved\n") << r.err;
  r = h.qov({"deploy", "credentials", "status"});
  EXPECT_NE(r.out.find("  GitHub:              ✓ configured\n  Email:               ✓ configured\n"
                       "  Vercel:              ✓ configured\n"),
            std::string::npos)
      << r.out;
  // The stored PAT is only ever reported as configured; its text never appears in the output.
  EXPECT_EQ(r.out.find("ghp_roundtrip"), std::string::npos);

  // GitHub Pages into a bare repository.
  const std::string bare = h.remotes.dir() + "/reef/site.git";
  std::filesystem::create_directories(bare);
  ASSERT_TRUE(qov::proc::run({.argv = {"git", "init", "-q", "--bare", bare}})->success());
  // With deploy_github_base set to the remotes folder, the repository name "reef/site" is expected
  // to resolve to the bare repository made above at remotes/reef/site.git.
  h.setting("deploy_github_base", h.remotes.dir());
  EXPECT_EQ(h.qov({"deploy", "github", id, "--repo", "reef/site"}).out, "✓ GitHub Pages configured\n");
  EXPECT_EQ(h.qov({"deploy", "email", id, "--to", "crew@example.com"}).out, "✓ Email recipients configured\n");
  r = h.qov({"deploy", "status", id});
  EXPECT_NE(r.out.find("  GitHub Pages:  ✓ configured\n  Email:         ✓ configured\n"
                       "  TestFlight:    ✗ not configured\n"),
            std::string::npos)
      << r.out;
  r = h.qov({"deploy", "trigger", id, "github"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "✓ Pushed to reef/site (gh-pages)\n");
  // Reads index.html straight from the gh-pages branch of the bare repository, so the push must
  // have carried the site's file unchanged.
  auto shown = qov::proc::run({.argv = {"git", "--git-dir=" + bare, "show", "gh-pages:index.html"}});
  EXPECT_EQ(shown->out, "<h1>Reef</h1>");

  r = h.qov({"deploy", "trigger", id, "email"});
  EXPECT_EQ(r.out, "✓ Sent the build note to 1 recipient\n") << r.err;
  // Waits until the catcher holds one message. The recipient given to `deploy email` must appear
  // as its To header.
  auto mails = smtp.wait_for(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("To: crew@example.com"), std::string::npos) << mails[0];

  // Vercel.
  qov::testing::FakeVercel vercel("vt_rt");
  // From here the host's Vercel requests go to the fake, which accepts the vt_rt token stored by
  // `credentials set`. The URLs, the BUILDING state and the TXT record in the expected output are
  // the fake's answers.
  h.setting("vercel_base_url", vercel.base_url());
  r = h.qov({"deploy", "vercel", id, "--domain", "reef.example.com"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Deploying to Vercel...\n✓ Deployed reef to Vercel\n  URL:     https://reef-1abc.vercel.app\n"
                   "  Inspect: https://vercel.com/team/reef/dpl_1\n\nSetting custom domain: reef.example.com\n"
                   "✓ Domain reef.example.com added; add the DNS record TXT _vercel.reef.example.com "
                   "vc-domain-verify=reef.example.com,abc123\n");
  r = h.qov({"deploy", "vercel-status", id});
  EXPECT_NE(r.out.find("  Custom Domain: reef.example.com\n\n  Recent Deployments:\n"
                       "    ◔ BUILDING https://reef-1abc.vercel.app\n"),
            std::string::npos)
      << r.out;
  // Removing the domain must also empty the fake's domain list for the reef project.
  EXPECT_EQ(h.qov({"deploy", "vercel-domain-remove", id, "reef.example.com"}).out,
            "✓ Domain 'reef.example.com' removed\n");
  EXPECT_TRUE(vercel.domains("reef").empty());

  // TestFlight: the host's problem, on standard error.
  EXPECT_EQ(h.qov({"deploy", "testflight", id, "--bundle-id", "com.example.reef"}).code, 0);
  // Configuring TestFlight succeeds; only the trigger fails. It exits 1 with the host's message on
  // standard error rather than standard output.
  r = h.qov({"deploy", "trigger", id, "testflight"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("deploy failed: This is not ready yet."), std::string::npos) << r.err;

  EXPECT_EQ(h.qov({"deploy", "remove", id, "github"}).out, "✓ github configuration removed\n");
  EXPECT_NE(h.qov({"deploy", "status", id}).out.find("  GitHub Pages:  ✗ not configured\n"), std::string::npos);
  // Deleting credentials clears them all, so Vercel, stored together with GitHub and email, reads
  // as not configured again.
  EXPECT_EQ(h.qov({"deploy", "credentials", "delete"}).out, "✓ Deploy credentials removed\n");
  EXPECT_NE(h.qov({"deploy", "credentials", "status"}).out.find("  Vercel:              ✗ not configured\n"),
            std::string::npos);
}

}  // namespace
