// The secret scan: keys found by kind, file and line (never the key itself), the folders it leaves out, and what
// its summary says.
#include <gtest/gtest.h>

#include "core/assistant/site_safety/site_safety.h"
#include "tests/support/temp_dir.h"

namespace core::assistant::site_safety {
namespace {

using qov::Json;
using qov::testing::TempDir;

TEST(SiteSafety, FindsKeysByKindAndNeverShowsThem) {
  TempDir site{"qov-site"};
  const std::string stripe = "sk_live_" + std::string(24, 'a');
  const std::string aws = "AKIA" + std::string(16, 'B');
  site.write("index.html", "<p>hello</p>");
  site.write("js/app.js", "const a = 1;\nconst key = '" + stripe + "';\n");
  site.write("config/aws.txt", "id=" + aws);
  site.write("keys/id", "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n");
  site.write("node_modules/x/index.js", "'" + stripe + "'");  // dependencies are not the site's own
  site.write(".git/config", aws);
  site.write("img/logo.png", std::string("\x89PNG\0", 5) + stripe);  // binary files are skipped
  site.write("docs/readme.md", "Stripe keys look like sk_live_... and must stay on the server.");
  const Json scan = core::assistant::site_safety::scan(site.path());
  EXPECT_EQ(scan["ok"], false);
  EXPECT_EQ(scan["findings"], Json::parse(R"([
      {"file": "config/aws.txt", "line": 1, "kind": "AWS access key"},
      {"file": "js/app.js", "line": 2, "kind": "Stripe secret key"},
      {"file": "keys/id", "line": 1, "kind": "private key"}])"));
  const std::string told = summary(scan);
  EXPECT_EQ(told, "a secret key is in the site's files: AWS access key in config/aws.txt (line 1); Stripe secret key in "
                  "js/app.js (line 2); private key in keys/id (line 1). Move it to a server-side setting and revoke it.");
  EXPECT_EQ(scan.dump().find(stripe), std::string::npos);
  EXPECT_EQ(app_summary(Json{{"ok", false}, {"findings", {{{"kind", "GitHub token"}, {"file", "a.ts"}, {"line", 3}}}}}),
            "a secret key is in the source: GitHub token in a.ts (line 3). Move it to a server-side setting and revoke "
            "it.");
}

TEST(SiteSafety, TheAppScanLeavesBuildOutputAndDependenciesOut) {
  TempDir app{"qov-app"};
  const std::string openai = "sk-proj-" + std::string(30, 'x');
  app.write("ios/Pods/Lib/a.m", openai);
  app.write("android/build/out.txt", openai);
  app.write("src/App.tsx", "export const App = () => null;\n");
  EXPECT_EQ(scan_app(app.path())["ok"], true);
  EXPECT_EQ(summary(scan_app(app.path())), "");
  app.write("src/api.ts", "const k = \"" + openai + "\";");
  const Json found = scan_app(app.path());
  EXPECT_EQ(found["findings"][0]["kind"], "OpenAI key");
  EXPECT_EQ(found["findings"][0]["file"], "src/api.ts");
}

}  // namespace
}  // namespace core::assistant::site_safety
