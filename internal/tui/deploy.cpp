/*
 * Drives the deploy commands of the terminal UI: showing channel and credential status, triggering
 * a deploy, and running the multi-step prompts that collect project settings and credentials. A
 * cmd method that starts a dialog sets pendingCmd to the dialog's first step name and returns a
 * prompt. Each later answer reaches handleDeployPending with that step name. It stores the answer
 * in deployValues, names the next step, and at the last step sends everything in one API call.
 * Credential calls take no project id, while settings calls also take the selected project's id.
 */
#include "internal/api/deploy.h"
#include "internal/tui/app.h"
#include "internal/tui/styles.h"
#include "lib/go/fmt.h"
#include "lib/go/text.h"

namespace qov::tui {

namespace {

// Builds the status screen: a heading, one line per channel marked configured or not from the four
// flags, then a hint line for each related command.
Lines formatDeployStatus(const models::DeployStatus& st) {
  auto state = [](bool on) { return on ? Colored("#00FF88", "configured") : Colored("#FF4444", "not configured"); };
  return {"",
          S().section.Render("DEPLOY CHANNELS"),
          "",
          go::Sprintf("  GitHub Pages   %s", state(st.github)),
          go::Sprintf("  Email          %s", state(st.email)),
          go::Sprintf("  TestFlight     %s", state(st.testflight)),
          go::Sprintf("  Vercel         %s", state(st.vercel)),
          "",
          S().dim.Render("  /deploy <channel>             Deploy now"),
          S().dim.Render("  /deploy-settings <channel>    Configure project settings"),
          S().dim.Render("  /deploy-credentials           Manage user credentials")};
}

}  // namespace

// Fetches the channel status first even when a channel is given, so a failed status call also
// stops the deploy. With no argument the status screen is the whole result; otherwise the first
// argument, lowercased, names the channel and any further arguments are ignored.
Lines Model::cmdDeploy(const std::vector<std::string>& args) {
  const auto* p = selected();
  if (!p) return {S().error.Render(kNoProject)};
  auto st = api::GetDeployStatus(client, p->id);
  if (!st) return {ErrorLine("Error: ", st.error())};
  if (args.empty()) return formatDeployStatus(*st);
  auto r = api::TriggerDeploy(client, p->id, Lower(args[0]));
  // A failed request and a deploy the server rejects are reported separately: the first through
  // ErrorLine, the second with the server's own message.
  if (!r) return {ErrorLine("Deploy error: ", r.error())};
  if (!r->success) return {S().error.Render("✗ " + r->message)};
  Lines o{S().success.Render("✓ " + r->message)};
  // The URL line appears only when the server returned a non-empty URL.
  if (!r->url.empty()) o.push_back(S().dim.Render("  URL: " + r->url));
  return o;
}

// Only opens a dialog and sends nothing. Each channel sets pendingCmd to its first step and
// handleDeployPending walks the rest: GitHub asks for repo then branch, TestFlight for bundle ID,
// beta group and notes, and email for recipients alone.
Lines Model::cmdDeploySettings(const std::vector<std::string>& args) {
  if (!selected()) return {S().error.Render(kNoProject)};
  if (args.empty()) return {S().error.Render("Usage: /deploy-settings <github|email|testflight>")};
  const std::string ch = Lower(args[0]);
  if (ch == "github") {
    pendingCmd = "deploy_github_repo";
    return {S().section.Render("GITHUB PAGES PROJECT SETTINGS"), S().dim.Render("  (GitHub PAT is set via /deploy-credentials)"),
            S().prompt.Render("Enter repo (owner/repo): ")};
  }
  if (ch == "testflight") {
    pendingCmd = "deploy_tf_bundleid";
    return {S().section.Render("TESTFLIGHT PROJECT SETTINGS"),
            S().dim.Render("  (Apple credentials are set via /deploy-credentials)"),
            S().prompt.Render("Enter Bundle ID (com.example.myapp): ")};
  }
  if (ch == "email") {
    pendingCmd = "deploy_email_recipients";
    return {S().section.Render("EMAIL PROJECT SETTINGS"),
            S().dim.Render("  (Email provider & API key are set via /deploy-credentials)"),
            S().prompt.Render("Enter recipients (comma-separated): ")};
  }
  return {S().error.Render("Unknown channel: " + ch + ". Use github, email, testflight, or vercel.")};
}

// With no argument, shows which credential kinds the server reports as present. With a target,
// lowercased, it either starts the matching credential dialog through pendingCmd or, for delete,
// removes every credential in one call with no confirmation step.
Lines Model::cmdDeployCredentials(const std::vector<std::string>& args) {
  if (args.empty()) {
    auto r = api::GetDeployCredentials(client);
    if (!r) return {ErrorLine("Error: ", r.error())};
    auto mark = [](bool on) { return std::string(on ? "✓ configured" : "✗ not configured"); };
    return {S().section.Render("DEPLOY CREDENTIALS"),
            S().dim.Render(go::Sprintf("  Apple (TestFlight):  %s", mark(r->has_apple))),
            S().dim.Render(go::Sprintf("  GitHub:              %s", mark(r->has_github))),
            S().dim.Render(go::Sprintf("  Email:               %s", mark(r->has_email))),
            S().dim.Render(go::Sprintf("  Vercel:              %s", mark(r->has_vercel))),
            "",
            S().dim.Render("  Use: /deploy-credentials <apple|github|email|vercel> to configure"),
            S().dim.Render("  Use: /deploy-credentials delete to remove all")};
  }
  const std::string t = Lower(args[0]);
  if (t == "apple") {
    pendingCmd = "cred_apple_keyid";
    return {S().section.Render("APPLE CREDENTIALS SETUP"), S().prompt.Render("Enter Apple API Key ID: ")};
  }
  if (t == "github") {
    pendingCmd = "cred_github_pat";
    return {S().section.Render("GITHUB CREDENTIALS SETUP"), S().prompt.Render("Enter GitHub PAT: ")};
  }
  if (t == "email") {
    pendingCmd = "cred_email_provider";
    return {S().section.Render("EMAIL CREDENTIALS SETUP"), S().dim.Render("  Providers: resend, sendgrid, smtp"),
            S().prompt.Render("Enter provider: ")};
  }
  if (t == "vercel") {
    pendingCmd = "cred_vercel_token";
    return {S().section.Render("VERCEL CREDENTIALS SETUP"),
            S().dim.Render("  Get your token from https://vercel.com/account/tokens"),
            S().prompt.Render("Enter Vercel API token: ")};
  }
  if (t == "delete") {
    if (Status s = api::DeleteDeployCredentials(client); !s.ok()) return {ErrorLine("Error: ", s.error())};
    return {S().success.Render("✓ All deploy credentials removed")};
  }
  return {S().error.Render("Unknown target: " + t + ". Use apple, github, email, vercel, or delete.")};
}

// Handles one answer in a deploy dialog, chosen by the step name held in pendingCmd. The answer is
// trimmed first, so an all-space answer counts as empty. Required steps refuse an empty answer
// without touching pendingCmd or deployValues; optional steps turn an empty answer into a default
// or an omitted field. An unknown step yields no lines.
Lines Model::handleDeployPending(const std::string& step, const std::string& raw) {
  const std::string v = go::TrimSpace(raw);
  auto refuse = [](const char* msg) { return Lines{S().error.Render(msg)}; };
  // Moves the dialog on by naming the next step before returning its prompt lines.
  auto ask = [&](const std::string& next, Lines lines) {
    pendingCmd = next;
    return lines;
  };
  // A save or a project call: its one line, and the dialog's values forgotten.
  auto finish = [&](const Status& s, const char* ok) {
    deployValues.clear();
    if (!s.ok()) return Lines{ErrorLine("Error: ", s.error())};
    return Lines{S().success.Render(ok)};
  };
  // The selection is read at the final step, not when the dialog began, so project settings go to
  // whichever project is selected at that moment.
  auto project = [&]() -> const models::Project* { return selected(); };

  if (step == "cred_apple_keyid") {
    if (v.empty()) return refuse("API Key ID is required.");
    deployValues["apple_key_id"] = v;
    return ask("cred_apple_issuer", {S().prompt.Render("Enter Issuer ID: ")});
  }
  if (step == "cred_apple_issuer") {
    if (v.empty()) return refuse("Issuer ID is required.");
    deployValues["apple_issuer_id"] = v;
    return ask("cred_apple_p8key", {S().prompt.Render("Enter .p8 key path: ")});
  }
  // The key path is stored as given, empty or not; no file is read here.
  if (step == "cred_apple_p8key") {
    deployValues["apple_p8_key_path"] = v;
    return ask("cred_apple_teamid", {S().prompt.Render("Enter Team ID (enter to skip): ")});
  }
  // Final Apple step. The three earlier answers come from deployValues, and the team ID is added
  // only when one was typed, so an empty answer leaves that field out of the request.
  if (step == "cred_apple_teamid") {
    Json body = {{"apple_key_id", deployValues["apple_key_id"]},
                 {"apple_issuer_id", deployValues["apple_issuer_id"]},
                 {"apple_p8_key_path", deployValues["apple_p8_key_path"]}};
    if (!v.empty()) body["apple_team_id"] = v;
    return finish(api::SetDeployCredentials(client, body), "✓ Apple credentials saved");
  }
  if (step == "cred_github_pat") {
    if (v.empty()) return refuse("PAT is required.");
    return finish(api::SetDeployCredentials(client, Json{{"github_pat", v}}), "✓ GitHub PAT saved");
  }
  if (step == "cred_email_provider") {
    // An empty answer picks resend, so pressing enter and then giving an API key saves provider
    // resend with that key.
    deployValues["email_provider"] = v.empty() ? "resend" : v;
    return ask("cred_email_apikey", {S().prompt.Render("Enter API key: ")});
  }
  if (step == "cred_email_apikey") {
    if (v.empty()) return refuse("API key is required.");
    Json body = {{"email_provider", deployValues["email_provider"]}, {"email_api_key", v}};
    return finish(api::SetDeployCredentials(client, body), "✓ Email credentials saved");
  }
  if (step == "cred_vercel_token") {
    if (v.empty()) return refuse("Token is required.");
    return finish(api::SetDeployCredentials(client, Json{{"vercel_token", v}}), "✓ Vercel token saved");
  }
  if (step == "deploy_github_repo") {
    if (v.empty()) return refuse("Repo is required.");
    deployValues["repo"] = v;
    return ask("deploy_github_branch", {S().dim.Render("  Default: gh-pages"), S().prompt.Render("Enter branch (enter to skip): ")});
  }
  if (step == "deploy_github_branch") {
    const auto* p = project();
    // Sends the missing-project case through finish so the collected values are dropped as on any
    // other ending; the success text is never shown on this path.
    if (!p) return finish(Error(kNoProject), "");
    // An empty branch becomes gh-pages, e.g. repo owner/site with no branch given saves branch
    // gh-pages.
    return finish(api::SetDeployGitHub(client, p->id, deployValues["repo"], v.empty() ? "gh-pages" : v),
                  "✓ GitHub Pages project settings configured");
  }
  if (step == "deploy_tf_bundleid") {
    if (v.empty()) return refuse("Bundle ID is required.");
    deployValues["bundle_id"] = v;
    return ask("deploy_tf_betagroup", {S().dim.Render("  Default: App Store Connect Users"),
                                       S().prompt.Render("Enter beta group name (enter for default): ")});
  }
  if (step == "deploy_tf_betagroup") {
    deployValues["beta_group"] = v.empty() ? "App Store Connect Users" : v;
    return ask("deploy_tf_whattotest", {S().prompt.Render("Enter what-to-test notes (enter to skip): ")});
  }
  // The notes answer may be empty and is passed through as it is, unlike the beta group, which
  // fell back to its default at the step before.
  if (step == "deploy_tf_whattotest") {
    const auto* p = project();
    if (!p) return finish(Error(kNoProject), "");
    return finish(api::SetDeployTestFlight(client, p->id, deployValues["bundle_id"], deployValues["beta_group"], v),
                  "✓ TestFlight project settings configured");
  }
  // Email settings take a single step: the recipients string goes to the server unsplit, commas
  // included.
  if (step == "deploy_email_recipients") {
    if (v.empty()) return refuse("Recipients are required.");
    const auto* p = project();
    if (!p) return finish(Error(kNoProject), "");
    return finish(api::SetDeployEmail(client, p->id, v), "✓ Email recipients configured");
  }
  return {};
}

}  // namespace qov::tui
