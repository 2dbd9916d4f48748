// `qov deploy`: a project's distribution channels (GitHub Pages, e-mail, TestFlight, Vercel). The user's credentials
// are set once and shared by every project; each project sets its own channel settings. Nothing is kept here: every
// value goes to the local server, and no secret is ever printed back.
#include <charconv>
#include <chrono>
#include <string>

#include "cmd/command.h"
#include "cmd/groups.h"
#include "cmd/thin.h"
#include "internal/api/deploy.h"
#include "internal/models/models.h"
#include "lib/go/fmt.h"

namespace qov::cmd {

namespace {

// Deploys and triggers wait for the server's push, upload or deploy, which may take minutes.
constexpr std::chrono::milliseconds kDeployTimeout = std::chrono::minutes(10);

constexpr const char* kDeployRule = "─────────────────────────────";

constexpr const char* kDeployLong =
    "Publish a project through its distribution channels:\n"
    "\n"
    "  GitHub Pages   push the project's web build to a repository branch\n"
    "  Email          send the recipients a note when a new build is out\n"
    "  TestFlight     upload the iOS build to App Store Connect for beta testers\n"
    "  Vercel         deploy a web project to Vercel\n"
    "\n"
    "Configuration has two levels:\n"
    "  1. User credentials, set once for every project:   qov deploy credentials set\n"
    "  2. Project settings, set per project:              qov deploy github/email/testflight/vercel\n"
    "\n"
    "Once both levels are configured, a deployment can be triggered manually, or happens automatically when QA\n"
    "approves a build.\n"
    "\n"
    "Subcommands:\n"
    "  status, credentials, github, email, testflight, trigger, remove,\n"
    "  vercel, vercel-status, vercel-domain, vercel-domain-remove\n"
    "\n"
    "Quick start:\n"
    "  1. Set credentials once:\n"
    "       qov deploy credentials set --github-pat ghp_xxxxxxxx\n"
    "  2. Configure the project's channels:\n"
    "       qov deploy github 1 --repo octocat/my-site\n"
    "  3. Trigger deployments:\n"
    "       qov deploy trigger 1 github";

constexpr const char* kCredentialsLong =
    "User-level deploy credentials: secrets shared across all projects, set once.\n"
    "\n"
    "Subcommands: status, set, delete\n"
    "\n"
    "Flags of each credential type:\n"
    "  Apple:   --apple-key-id, --apple-issuer-id, --apple-p8-key, --apple-team-id\n"
    "  GitHub:  --github-pat\n"
    "  Email:   --email-provider (resend, sendgrid, smtp), --email-api-key, --email-recipients\n"
    "  SMTP:    --smtp-host, --smtp-port, --smtp-user, --smtp-password\n"
    "  Vercel:  --vercel-token\n"
    "\n"
    "Examples:\n"
    "  qov deploy credentials set --github-pat ghp_xxxxxxxx\n"
    "  qov deploy credentials set --email-provider resend --email-api-key re_xxxxxxxx\n"
    "  qov deploy credentials status";

std::string deployMark(bool on) { return on ? "✓ configured" : "✗ not configured"; }

std::string stateIcon(const std::string& state) {
  if (state == "READY") return "●";
  if (state == "ERROR") return "✗";
  if (state == "BUILDING") return "◔";
  return "○";
}

// The project number of a project command: a whole decimal number, else "invalid project ID: <arg>".
Result<int64_t> deployProjectId(thin::Input& in) { return in.whole_id(0, "invalid project ID: %s"); }

void printResult(thin::Input&, const models::DeployResult& r) {
  if (!r.success) {
    go::Printf("✗ %s\n", r.message);
    return;
  }
  go::Printf("✓ %s\n", r.message);
  if (!r.url.empty()) go::Printf("  URL: %s\n", r.url);
}

void printDomain(const models::VercelDomainResponse& r, bool dns_note) {
  if (!r.success) {
    go::Printf("✗ %s\n", r.message);
    return;
  }
  go::Printf("✓ %s\n", r.message);
  if (dns_note && !r.verified) {
    go::Printf("\n  Note: DNS verification may be required. Check the message above for DNS records.\n");
  }
}

void printVercelStatus(thin::Input&, const models::VercelStatusResponse& s) {
  go::Printf("Vercel Status\n%s\n", kDeployRule);
  go::Printf("  Configured:    %s\n", deployMark(s.configured));
  if (!s.custom_domain.empty()) go::Printf("  Custom Domain: %s\n", s.custom_domain);
  if (s.recent_deployments.empty()) return;
  go::Printf("\n  Recent Deployments:\n");
  for (const auto& d : s.recent_deployments) go::Printf("    %s %-8s %s\n", stateIcon(d.state), d.state, d.url);
}

// `qov deploy vercel <id> [--domain d]`: the deploy, then the domain when one is given.
Status runVercel(thin::Input& in) {
  auto id = deployProjectId(in);
  if (!id) return id.error();
  auto c = in.client();
  if (!c) return c.error();
  go::Printf("Deploying to Vercel...\n");
  auto r = api::DeployVercel(*c, *id);
  if (!r) return in.failed(r.error());
  if (!r->success) {
    go::Printf("✗ %s\n", r->message);
    return {};
  }
  go::Printf("✓ %s\n", r->message);
  if (!r->url.empty()) go::Printf("  URL:     %s\n", r->url);
  if (!r->inspect_url.empty()) go::Printf("  Inspect: %s\n", r->inspect_url);
  const std::string domain = in.text("domain");
  if (domain.empty()) return {};
  go::Printf("\nSetting custom domain: %s\n", domain);
  auto d = api::SetVercelDomain(*c, *id, domain);
  if (!d) return Error::wrap("failed to set domain: %w", d.error());
  printDomain(*d, false);
  return {};
}

// The body of `credentials set`: the flags given a value, in the table's order; the port as a number.
Result<Json> credentialFields(thin::Input& in) {
  Json body = in.nonempty_fields({{"apple-key-id", "apple_key_id"},
                                  {"apple-issuer-id", "apple_issuer_id"},
                                  {"apple-p8-key", "apple_p8_key_path"},
                                  {"apple-team-id", "apple_team_id"},
                                  {"github-pat", "github_pat"},
                                  {"email-provider", "email_provider"},
                                  {"email-api-key", "email_api_key"},
                                  {"email-recipients", "email_recipients"},
                                  {"smtp-host", "email_smtp_host"}});
  const std::string port = in.text("smtp-port");
  if (!port.empty()) {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    if (ec != std::errc() || end != port.data() + port.size() || n < 1 || n > 65535) {
      return Error(go::Sprintf("invalid --smtp-port %q: a port is a whole number from 1 to 65535", port));
    }
    body["email_smtp_port"] = n;
  }
  Json rest = in.nonempty_fields({{"smtp-user", "email_smtp_user"},
                                  {"smtp-password", "email_smtp_password"},
                                  {"vercel-token", "vercel_token"}});
  for (auto& [k, v] : rest.items()) body[k] = v;
  if (body.empty()) {
    return Error("no credentials specified. Use flags: --apple-key-id, --github-pat, --email-provider, "
                 "--vercel-token, etc.");
  }
  return body;
}

}  // namespace

void addDeployCommands(Command& root) {
  Command& deploy = root.add({
      .use = "deploy",
      .short_help = "Manage project distribution channels (GitHub Pages, Email, TestFlight, Vercel)",
      .long_help = kDeployLong,
  });
  thin::add(deploy, {
      thin::Row<models::DeployStatus>{
          .use = "status <project-id>",
          .short_help = "Show configured deploy channels for a project",
          .long_help = "A channel shows \"configured\" when both the user credentials and the project settings are "
                       "set.\n\nExample:\n  qov deploy status 1",
          .args = ExactArgs(1),
          .call =
              [](thin::Input& in) -> Result<models::DeployStatus> {
                auto id = deployProjectId(in);
                if (!id) return id.error();
                return in.call(api::GetDeployStatus, *id);
              },
          .fails = "failed to get deploy status: %w",
          .print =
              [](thin::Input&, const models::DeployStatus& s) {
                go::Printf("Deploy Channels\n%s\n", kDeployRule);
                go::Printf("  GitHub Pages:  %s\n", deployMark(s.github));
                go::Printf("  Email:         %s\n", deployMark(s.email));
                go::Printf("  TestFlight:    %s\n", deployMark(s.testflight));
                go::Printf("  Vercel:        %s\n", deployMark(s.vercel));
              },
      },
  });
  Command& creds = deploy.add({
      .use = "credentials",
      .short_help = "Manage user-level deploy credentials (shared across projects)",
      .long_help = kCredentialsLong,
  });
  thin::add(creds, {
      thin::Row<models::DeployCredentialsStatus>{
          .use = "status",
          .short_help = "Show deploy credential status",
          .long_help = "Shows which credentials are configured or not configured; it never reveals the secret "
                       "values.",
          .args = ArbitraryArgs,
          .call = [](thin::Input& in) { return in.call(api::GetDeployCredentials); },
          .fails = "failed to get credentials: %w",
          .print =
              [](thin::Input&, const models::DeployCredentialsStatus& s) {
                go::Printf("Deploy Credentials\n%s\n", kDeployRule);
                go::Printf("  Apple (TestFlight):  %s\n", deployMark(s.has_apple));
                go::Printf("  GitHub:              %s\n", deployMark(s.has_github));
                go::Printf("  Email:               %s\n", deployMark(s.has_email));
                go::Printf("  Vercel:              %s\n", deployMark(s.has_vercel));
              },
      },
      thin::Row<void>{
          .use = "set",
          .short_help = "Set deploy credentials",
          .long_help = "Set several credentials at once, or one at a time: each is added or updated (upserted), "
                       "the others stay.\n\nExamples:\n"
                       "  qov deploy credentials set --github-pat ghp_xxxxxxxx\n"
                       "  qov deploy credentials set --apple-key-id ABC123 --apple-issuer-id 1a2b-3c4d "
                       "--apple-p8-key ~/AuthKey_ABC123.p8\n"
                       "  qov deploy credentials set --email-provider smtp --smtp-host mail.example.com "
                       "--smtp-port 587 --smtp-user me --smtp-password secret",
          .args = ArbitraryArgs,
          .flags = {flags::String("apple-key-id", "Apple API Key ID"),
                    flags::String("apple-issuer-id", "Apple Issuer ID"),
                    flags::String("apple-p8-key", "Path to .p8 private key"),
                    flags::String("apple-team-id", "Apple Team ID"),
                    flags::String("github-pat", "GitHub Personal Access Token"),
                    flags::String("email-provider", "Email provider (resend, sendgrid, smtp)"),
                    flags::String("email-api-key", "Email API key"),
                    flags::String("email-recipients", "Default email recipients (comma-separated)"),
                    flags::String("smtp-host", "SMTP host (for smtp provider)"),
                    flags::String("smtp-port", "SMTP port (default: 587)"),
                    flags::String("smtp-user", "SMTP username"),
                    flags::String("smtp-password", "SMTP password"),
                    flags::String("vercel-token", "Vercel API token (from https://vercel.com/account/tokens)")},
          .call =
              [](thin::Input& in) -> Status {
                auto c = in.client();
                if (!c) return c.error();
                auto body = credentialFields(in);
                if (!body) return body.error();
                if (Status s = api::SetDeployCredentials(*c, *body); !s) return in.failed(s.error());
                return {};
              },
          .fails = "failed to set credentials: %w",
          .print = [](thin::Input&) { go::Printf("✓ Deploy credentials saved\n"); },
      },
      thin::Row<void>{
          .use = "delete",
          .short_help = "Remove all deploy credentials",
          .long_help = "Removes the stored Apple, GitHub, Email and Vercel credentials; they must be entered again "
                       "to use the channels.",
          .args = ArbitraryArgs,
          .call = [](thin::Input& in) { return in.call(api::DeleteDeployCredentials); },
          .fails = "failed to delete credentials: %w",
          .print = [](thin::Input&) { go::Printf("✓ Deploy credentials removed\n"); },
      },
  });
  thin::add(deploy, {
      thin::Row<void>{
          .use = "github <project-id>",
          .short_help = "Configure GitHub Pages deployment (project-level: repo, branch)",
          .long_help = "Sets the project's GitHub Pages settings. Also needs the GitHub token "
                       "(qov deploy credentials set --github-pat). --repo is required; the branch defaults to "
                       "gh-pages.\n\nExample:\n  qov deploy github 1 --repo octocat/my-site --branch gh-pages",
          .args = ExactArgs(1),
          .flags = {flags::String("repo", "GitHub repository (owner/repo)"),
                    flags::String("branch", "Target branch", "gh-pages")},
          .call =
              [](thin::Input& in) -> Status {
                auto id = deployProjectId(in);
                if (!id) return id.error();
                if (in.text("repo").empty()) return in.refuse("--repo is required");
                const std::string branch = in.text("branch").empty() ? "gh-pages" : in.text("branch");
                return in.call(api::SetDeployGitHub, *id, in.text("repo"), branch);
              },
          .fails = "failed to configure GitHub: %w",
          .print = [](thin::Input&) { go::Printf("✓ GitHub Pages configured\n"); },
      },
      thin::Row<void>{
          .use = "email <project-id>",
          .short_help = "Configure email notifications (project-level: recipients)",
          .long_help = "Sets who gets a note of each new build. Also needs the mail provider "
                       "(qov deploy credentials set --email-provider). --to is required.\n\nExample:\n"
                       "  qov deploy email 1 --to alice@example.com,bob@example.com",
          .args = ExactArgs(1),
          .flags = {flags::String("to", "Recipient emails (comma-separated)")},
          .call =
              [](thin::Input& in) -> Status {
                auto id = deployProjectId(in);
                if (!id) return id.error();
                if (in.text("to").empty()) return in.refuse("--to is required");
                return in.call(api::SetDeployEmail, *id, in.text("to"));
              },
          .fails = "failed to configure email: %w",
          .print = [](thin::Input&) { go::Printf("✓ Email recipients configured\n"); },
      },
      thin::Row<void>{
          .use = "testflight <project-id>",
          .short_help = "Configure TestFlight upload (project-level: bundle ID, beta group)",
          .long_help = "Sets the project's TestFlight settings. Also needs the Apple API key "
                       "(qov deploy credentials set --apple-key-id ...). --bundle-id is required; the beta group "
                       "defaults to \"App Store Connect Users\".\n\nExample:\n"
                       "  qov deploy testflight 1 --bundle-id com.example.myapp --what-to-test \"New onboarding\"",
          .args = ExactArgs(1),
          .flags = {flags::String("bundle-id", "App Bundle ID (com.example.myapp)"),
                    flags::String("beta-group", "Internal beta group name", "App Store Connect Users"),
                    flags::String("what-to-test", "Notes for testers")},
          .call =
              [](thin::Input& in) -> Status {
                auto id = deployProjectId(in);
                if (!id) return id.error();
                if (in.text("bundle-id").empty()) return in.refuse("--bundle-id is required");
                return in.call(api::SetDeployTestFlight, *id, in.text("bundle-id"), in.text("beta-group"),
                               in.text("what-to-test"));
              },
          .fails = "failed to configure TestFlight: %w",
          .print = [](thin::Input&) { go::Printf("✓ TestFlight configured\n"); },
      },
      thin::Row<void>{
          .use = "vercel <project-id>",
          .short_help = "Deploy a web project to Vercel",
          .long_help = "Deploys the project's web files to Vercel. The project must be a web project (React, "
                       "Next.js, Vue, Svelte, Angular or HTML), and a Vercel token is needed "
                       "(qov deploy credentials set --vercel-token).\n\nExamples:\n  qov deploy vercel 1\n"
                       "  qov deploy vercel 1 --domain www.example.com",
          .args = ExactArgs(1),
          .flags = {flags::String("domain", "Custom domain to set after deploy")},
          .timeout = kDeployTimeout,
          .call = runVercel,
          .fails = "vercel deploy failed: %w",
      },
      thin::Row<models::VercelStatusResponse>{
          .use = "vercel-status <project-id>",
          .short_help = "Show Vercel deployment status and history",
          .long_help = "Shows whether Vercel is configured, the custom domain and the recent deployments.\n\n"
                       "Example:\n  qov deploy vercel-status 1",
          .args = ExactArgs(1),
          .call =
              [](thin::Input& in) -> Result<models::VercelStatusResponse> {
                auto id = deployProjectId(in);
                if (!id) return id.error();
                return in.call(api::GetVercelStatus, *id);
              },
          .fails = "failed to get vercel status: %w",
          .print = printVercelStatus,
      },
      thin::Row<models::VercelDomainResponse>{
          .use = "vercel-domain <project-id> <domain>",
          .short_help = "Set a custom domain for a Vercel project",
          .long_help = "Adds a custom domain; DNS records may have to be configured as instructed.\n\nExample:\n"
                       "  qov deploy vercel-domain 1 www.example.com",
          .args = ExactArgs(2),
          .call =
              [](thin::Input& in) -> Result<models::VercelDomainResponse> {
                auto id = deployProjectId(in);
                if (!id) return id.error();
                return in.call(api::SetVercelDomain, *id, in.arg(1));
              },
          .fails = "failed to set domain: %w",
          .print = [](thin::Input&, const models::VercelDomainResponse& r) { printDomain(r, true); },
      },
      thin::Row<void>{
          .use = "vercel-domain-remove <project-id> <domain>",
          .short_help = "Remove a custom domain from a Vercel project",
          .long_help = "Removes the custom domain from the project's Vercel project.\n\nExample:\n"
                       "  qov deploy vercel-domain-remove 1 www.example.com",
          .args = ExactArgs(2),
          .call =
              [](thin::Input& in) -> Status {
                auto id = deployProjectId(in);
                if (!id) return id.error();
                return in.call(api::RemoveVercelDomain, *id, in.arg(1));
              },
          .fails = "failed to remove domain: %w",
          .print = [](thin::Input& in) { go::Printf("✓ Domain '%s' removed\n", in.arg(1)); },
      },
      thin::Row<models::DeployResult>{
          .use = "trigger <project-id> <channel>",
          .short_help = "Trigger a deployment (github, email, testflight, or vercel)",
          .long_help = "Deploys the project now through one channel; both the user credentials and the project "
                       "settings must be in place.\n\nValid channels: github, email, testflight, vercel\n\n"
                       "Examples:\n  qov deploy trigger 1 github\n  qov deploy trigger 1 email",
          .args = ExactArgs(2),
          .timeout = kDeployTimeout,
          .call =
              [](thin::Input& in) -> Result<models::DeployResult> {
                auto id = deployProjectId(in);
                if (!id) return id.error();
                return in.call(api::TriggerDeploy, *id, in.arg(1));
              },
          .fails = "deploy failed: %w",
          .print = printResult,
      },
      thin::Row<void>{
          .use = "remove <project-id> <channel>",
          .short_help = "Remove a deploy channel configuration",
          .long_help = "Forgets the project's settings of a channel; the user credentials stay.\n\nValid channels: "
                       "github, email, testflight (Vercel keeps no project settings; remove its domain with "
                       "qov deploy vercel-domain-remove).\n\nExample:\n  qov deploy remove 1 email",
          .args = ExactArgs(2),
          .call =
              [](thin::Input& in) -> Status {
                auto id = deployProjectId(in);
                if (!id) return id.error();
                return in.call(api::DeleteDeployChannel, *id, in.arg(1));
              },
          .fails = "failed to remove channel: %w",
          .print = [](thin::Input& in) { go::Printf("✓ %s configuration removed\n", in.arg(1)); },
      },
  });
}

}  // namespace qov::cmd
