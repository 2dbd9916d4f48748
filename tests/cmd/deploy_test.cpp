// `qov deploy` against a scripted server: what each command sends and prints, its own refusals before any request,
// and the server's refusals.
#include <gtest/gtest.h>

#include "tests/cmd/scripted_cases.h"

namespace {

using qov::testing::check_cases;
using qov::testing::ok_json;
using qov::testing::Reply;

// Each case gives the command words, the scripted replies by method and path, the expected
// standard output, the requests the server must record and, for a refusal, the expected error. An
// empty request list shows that the refusal came before any request. "007" becomes project 7 in
// the path. An extra word after `credentials status` is ignored. An answer without has_email and
// has_vercel shows those two as not configured.
TEST(DeployCommands, StatusAndCredentials) {
  // In `credentials set` the flags become body keys, recorded in byte order, and the port is sent
  // as the number 2525, not as text. An empty --github-pat counts as no flag, so a set with only
  // that flag gets the same refusal as a bare `set`. The port "25x" is refused before any request
  // goes out.
  check_cases({
      {{"deploy", "status", "007"},
       {{{"GET", "/projects/7/deploy/status"},
         ok_json(R"({"github":true,"email":true,"testflight":true,"vercel":true})")}},
       "Deploy Channels\n─────────────────────────────\n  GitHub Pages:  ✓ configured\n"
       "  Email:         ✓ configured\n  TestFlight:    ✓ configured\n  Vercel:        ✓ configured\n",
       {"GET /projects/7/deploy/status"}},
      {{"deploy", "status", "abc"}, {}, "", {}, "invalid project ID: abc"},
      {{"deploy", "status"}, {}, "", {}, "accepts 1 arg(s), received 0"},
      {{"deploy", "credentials", "status", "extra"},
       {{{"GET", "/config/deploy-credentials"}, ok_json(R"({"has_apple":false,"has_github":true})")}},
       "Deploy Credentials\n─────────────────────────────\n  Apple (TestFlight):  ✗ not configured\n"
       "  GitHub:              ✓ configured\n  Email:               ✗ not configured\n"
       "  Vercel:              ✗ not configured\n",
       {"GET /config/deploy-credentials"}},
      {{"deploy", "credentials", "set", "--smtp-host", "mail.example.com", "--smtp-port", "2525", "--github-pat",
        "ghp_1"},
       {{{"POST", "/config/deploy-credentials"}, ok_json("{}")}},
       "✓ Deploy credentials saved\n",
       {R"(POST /config/deploy-credentials {"email_smtp_host":"mail.example.com","email_smtp_port":2525,"github_pat":"ghp_1"})"}},
      {{"deploy", "credentials", "set"}, {}, "", {},
       "no credentials specified. Use flags: --apple-key-id, --github-pat, --email-provider, --vercel-token, etc."},
      {{"deploy", "credentials", "set", "--github-pat", ""}, {}, "", {},
       "no credentials specified. Use flags: --apple-key-id, --github-pat, --email-provider, --vercel-token, etc."},
      // A port that is not a number is refused rather than dropped.
      {{"deploy", "credentials", "set", "--smtp-host", "h", "--smtp-port", "25x"}, {}, "", {},
       "invalid --smtp-port \"25x\": a port is a whole number from 1 to 65535"},
      {{"deploy", "credentials", "delete"},
       {{{"DELETE", "/config/deploy-credentials"}, ok_json("{}")}},
       "✓ Deploy credentials removed\n",
       {"DELETE /config/deploy-credentials"}},
  });
}

// An empty --branch falls back to gh-pages, and --to is sent as the comma-separated text given.
// TestFlight fills in the beta group "App Store Connect Users" and an empty what_to_test. A
// trigger answer with success false prints ✗ and its message on standard output, and no error is
// expected, whatever channel name was sent.
TEST(DeployCommands, ChannelSettingsTriggerAndRemove) {
  // `remove` matches the channel against github, email and testflight exactly. "GitHub" is refused
  // for its capital letters, and "vercel" is refused because it is not in that list. Both refusals
  // come before any request.
  check_cases({
      {{"deploy", "github", "1", "--repo", "octo/site", "--branch", ""},
       {{{"POST", "/projects/1/deploy/github"}, ok_json("{}")}},
       "✓ GitHub Pages configured\n",
       {R"(POST /projects/1/deploy/github {"github_branch":"gh-pages","github_repo":"octo/site"})"}},
      {{"deploy", "github", "1"}, {}, "", {}, "--repo is required"},
      {{"deploy", "email", "1", "--to", "a@example.com,b@example.com"},
       {{{"POST", "/projects/1/deploy/email"}, ok_json("{}")}},
       "✓ Email recipients configured\n",
       {R"(POST /projects/1/deploy/email {"email_recipients":"a@example.com,b@example.com"})"}},
      {{"deploy", "testflight", "1", "--bundle-id", "com.example.app"},
       {{{"POST", "/projects/1/deploy/testflight"}, ok_json("{}")}},
       "✓ TestFlight configured\n",
       {R"(POST /projects/1/deploy/testflight {"testflight_beta_group":"App Store Connect Users",)"
        R"("testflight_bundle_id":"com.example.app","testflight_what_to_test":""})"}},
      {{"deploy", "testflight", "1"}, {}, "", {}, "--bundle-id is required"},
      {{"deploy", "trigger", "1", "github"},
       {{{"POST", "/projects/1/deploy/trigger"},
         ok_json(R"({"success":true,"message":"Pushed","url":"https://octo.github.io/site/"})")}},
       "✓ Pushed\n  URL: https://octo.github.io/site/\n",
       {R"(POST /projects/1/deploy/trigger {"channel":"github"})"}},
      {{"deploy", "trigger", "1", "pigeon"},
       {{{"POST", "/projects/1/deploy/trigger"}, ok_json(R"({"success":false,"message":"Unknown channel"})")}},
       "✗ Unknown channel\n",
       {R"(POST /projects/1/deploy/trigger {"channel":"pigeon"})"}},
      {{"deploy", "remove", "1", "email"},
       {{{"DELETE", "/projects/1/deploy/email"}, ok_json("{}")}},
       "✓ email configuration removed\n",
       {"DELETE /projects/1/deploy/email"}},
      {{"deploy", "remove", "1", "GitHub"}, {}, "", {},
       "failed to remove channel: channel \"GitHub\" cannot be removed (removable: github, email, testflight)"},
      {{"deploy", "remove", "1", "vercel"}, {}, "", {},
       "failed to remove channel: channel \"vercel\" cannot be removed (removable: github, email, testflight)"},
  });
}

// `deploy vercel` posts with a null body, and then posts the custom domain only when the deploy
// answer reports success. With success false the second request never goes out, and the ✗ message
// ends the output.
TEST(DeployCommands, Vercel) {
  // In vercel-status the marker comes from the state text exactly as sent. READY gives ●, BUILDING
  // gives ◔, and both QUEUED and lowercase "ready" give ○. The state is padded to eight columns
  // before the URL. An unconfigured answer with no domain and no deployments prints only the
  // Configured line. vercel-domain adds the DNS note only when verified is false, and the removal
  // carries the domain in the DELETE body.
  check_cases({
      {{"deploy", "vercel", "2", "--domain", "www.example.com"},
       {{{"POST", "/projects/2/deploy/vercel"},
         ok_json(R"({"success":true,"message":"Deployed","url":"https://a.vercel.app","inspect_url":"https://i"})")},
        {{"POST", "/projects/2/deploy/vercel/domain"},
         ok_json(R"({"success":true,"message":"Domain added","verified":false})")}},
       "Deploying to Vercel...\n✓ Deployed\n  URL:     https://a.vercel.app\n  Inspect: https://i\n\n"
       "Setting custom domain: www.example.com\n✓ Domain added\n",
       {"POST /projects/2/deploy/vercel null", R"(POST /projects/2/deploy/vercel/domain {"domain":"www.example.com"})"}},
      {{"deploy", "vercel", "2", "--domain", "www.example.com"},
       {{{"POST", "/projects/2/deploy/vercel"}, ok_json(R"({"success":false,"message":"No token"})")}},
       "Deploying to Vercel...\n✗ No token\n",
       {"POST /projects/2/deploy/vercel null"}},
      {{"deploy", "vercel-status", "2"},
       {{{"GET", "/projects/2/deploy/vercel"},
         ok_json(R"({"configured":true,"custom_domain":"x.com","recent_deployments":[)"
                 R"({"id":"1","url":"u1","state":"READY","created":"c"},{"id":"2","url":"u2","state":"QUEUED"},)"
                 R"({"id":"3","url":"u3","state":"ready"},{"id":"4","url":"u4","state":"BUILDING"}]})")}},
       "Vercel Status\n─────────────────────────────\n  Configured:    ✓ configured\n  Custom Domain: x.com\n\n"
       "  Recent Deployments:\n    ● READY    u1\n    ○ QUEUED   u2\n    ○ ready    u3\n    ◔ BUILDING u4\n",
       {"GET /projects/2/deploy/vercel"}},
      {{"deploy", "vercel-status", "2"},
       {{{"GET", "/projects/2/deploy/vercel"}, ok_json(R"({"configured":false,"recent_deployments":[]})")}},
       "Vercel Status\n─────────────────────────────\n  Configured:    ✗ not configured\n",
       {"GET /projects/2/deploy/vercel"}},
      {{"deploy", "vercel-domain", "2", "x.com"},
       {{{"POST", "/projects/2/deploy/vercel/domain"}, ok_json(R"({"success":true,"message":"Added","verified":false})")}},
       "✓ Added\n\n  Note: DNS verification may be required. Check the message above for DNS records.\n",
       {R"(POST /projects/2/deploy/vercel/domain {"domain":"x.com"})"}},
      {{"deploy", "vercel-domain", "2", "x.com"},
       {{{"POST", "/projects/2/deploy/vercel/domain"}, ok_json(R"({"success":true,"message":"Added","verified":true})")}},
       "✓ Added\n",
       {R"(POST /projects/2/deploy/vercel/domain {"domain":"x.com"})"}},
      {{"deploy", "vercel-domain-remove", "2", "x.com"},
       {{{"DELETE", "/projects/2/deploy/vercel/domain"}, ok_json("{}")}},
       "✓ Domain 'x.com' removed\n",
       {R"(DELETE /projects/2/deploy/vercel/domain {"domain":"x.com"})"}},
  });
}

}  // namespace
