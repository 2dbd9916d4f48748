// The project tool chain on small projects: the type from marker files, the files each tool writes (only inside the
// project, never through a link, never twice), and the security audit's findings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/tools/auto_assets/auto_assets.h"
#include "core/tools/project_files.h"
#include "lib/py/errors.h"
#include "sdk/module.h"
#include "tests/support/module_calls.h"
#include "tests/support/temp_dir.h"

namespace core::tools {
namespace auto_security_audit { sdk::Module module(); }
namespace auto_cicd { sdk::Module module(); }
namespace auto_privacy_terms { sdk::Module module(); }
namespace auto_store_metadata { sdk::Module module(); }
namespace auto_localization { sdk::Module module(); }
}  // namespace core::tools

namespace auto_tools_test {

using qov::Json;
using qov::testing::ModuleCalls;
using qov::testing::TempDir;
namespace tools = core::tools;

TEST(AutoTools, TheTypeComesFromMarkerFiles) {
  struct Row {
    std::string file, text, type;
  };
  const Row rows[] = {
      {"app/src/main/AndroidManifest.xml", "<manifest/>", "android"},
      {"build.gradle", "apply plugin: 'com.android.application'", "android"},
      {"project.yml", "targets:\n  A:\n    platform: iOS\n", "ios"},
      {"project.yml", "targets:\n  A:\n    platform: macOS\n", "macos"},
      {"A.xcodeproj/project.pbxproj", "SDKROOT = iphoneos;", "ios"},
      {"A.xcodeproj/project.pbxproj", "SDKROOT = macosx;", "macos"},
      {"Package.swift", "// swift-tools-version:5.9", "swiftui"},
      {"Sources/main.swift", "print(1)", "swiftui"},
      {"project.godot", "[application]", "godot"},
      {"pubspec.yaml", "name: a", "flutter"},
      {"package.json", "{}", "web"},
      {"site/index.html", "<html></html>", "web"},
      {"notes.txt", "x", "unknown"},
      {"node_modules/x/AndroidManifest.xml", "<manifest/>", "unknown"},  // dependencies are not the project
  };
  // A fresh directory per row keeps one row's marker from affecting the next.
  for (const auto& r : rows) {
    TempDir dir("qov-type");
    dir.write(r.file, r.text);
    EXPECT_EQ(tools::auto_assets::detect_project_type(dir.path()), r.type) << r.file << ": " << r.text;
  }
  // A missing project directory raises FileNotFoundError instead of answering unknown.
  EXPECT_THROW(tools::auto_assets::detect_project_type("/nonexistent/qov-project"), py::FileNotFoundError);
}

TEST(AutoTools, WritesStayInsideTheProjectAndNeverGoThroughALink) {
  TempDir dir("qov-inside");
  TempDir outside("qov-outside");
  // dir/legal links to the outside directory, and dir/f.txt links to a file not yet created
  // outside. Writing through either would land outside the project.
  ASSERT_EQ(::symlink(outside.dir().c_str(), dir.file("legal").c_str()), 0);
  ASSERT_EQ(::symlink(outside.file("f.txt").c_str(), dir.file("f.txt").c_str()), 0);
  // The bad paths cover parent escapes, an absolute path, both links, .git and .qov folders at any
  // depth, and the project root itself. Both writers must refuse each one.
  for (const std::string bad : {"../escape.txt", "a/../../escape.txt", "/tmp/escape.txt", "legal/x.md", "f.txt",
                                ".git/config", "sub/.qov/x", "."}) {
    EXPECT_THROW(tools::create_inside(dir.path(), bad, "x"), py::ValueError) << bad;
    EXPECT_THROW(tools::rewrite_inside(dir.path(), bad, "x"), py::ValueError) << bad;
  }
  // Nothing reached the outside directory through either link.
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
  // create_inside makes the missing parent folders and returns true only when it writes a new
  // file.
  EXPECT_TRUE(tools::create_inside(dir.path(), "a/b/c.txt", "one"));
  EXPECT_FALSE(tools::create_inside(dir.path(), "a/b/c.txt", "two"));  // kept as it was
  EXPECT_EQ(dir.read("a/b/c.txt"), "one");
  // rewrite_inside returns false when the content is already the same and true when it changes the
  // file.
  EXPECT_FALSE(tools::rewrite_inside(dir.path(), "a/b/c.txt", "one"));
  EXPECT_TRUE(tools::rewrite_inside(dir.path(), "a/b/c.txt", "two"));

  // A tool whose folder is a link out refuses rather than write there.
  dir.write("build.gradle", "com.android.application");
  ModuleCalls legal(tools::auto_privacy_terms::module());
  // Positional arguments here: the workspace and the app name.
  EXPECT_THROW(legal("generate_legal_pages", Json::array({dir.dir(), "Demo"})), py::ValueError);
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
}

TEST(AutoTools, TheAuditFindsSecretsWithoutRepeatingThemAndKeepsEnvFilesOutOfGit) {
  TempDir dir("qov-audit");
  // The secrets are put together here so that this file holds none.
  const std::string aws = std::string("AKIA") + "ABCDEFGHIJKLMNOP";
  const std::string openai = std::string("sk-") + "proj-abcdefghijklmnopqrstuvwxyz";
  dir.write("App/Config.swift", "let key = \"" + aws + "\"\nlet ai = \"" + openai + "\"\n");
  dir.write("web/api.js", "const password = \"hunter2hunter2\";\nfetch('http://api.example.com/x')\n");
  dir.write("App/Info.plist", "<dict><key>NSAllowsArbitraryLoads</key>\n<true/></dict>\n");
  dir.write("web/local.js", "fetch('http://localhost:3000')\n");
  // .env holds a secret and is not listed in .gitignore; adding it there is the one automatic fix
  // counted below.
  dir.write(".env", "SECRET=" + aws + "\n");
  dir.write(".gitignore", "node_modules/");
  ModuleCalls audit(tools::auto_security_audit::module());
  Json r = audit("run_security_audit", Json::array({dir.dir()}));
  EXPECT_EQ(r["critical_count"], 2);
  EXPECT_EQ(r["high_count"], 2);  // the password, and transport security off over two lines of the plist
  EXPECT_EQ(r["medium_count"], 1);
  EXPECT_EQ(r["auto_fixed"], 1);
  // The score is 100 minus 50, 20 and 2, matching the two critical, two high and one medium
  // findings.
  EXPECT_EQ(r["score"], 100 - 50 - 20 - 2);
  // The whole result, dumped, must contain neither the key nor the password text.
  EXPECT_EQ(r.dump().find(aws), std::string::npos);
  EXPECT_EQ(r.dump().find("hunter2"), std::string::npos);
  EXPECT_EQ(r["issues"][0]["file_path"], "App/Config.swift");
  EXPECT_EQ(r["issues"][0]["line"], 1);
  // The newline missing at the end of the existing line is added before .env is appended.
  EXPECT_EQ(dir.read(".gitignore"), "node_modules/\n.env\n");
  // A second audit finds the same and fixes nothing more.
  Json again = audit("run_security_audit", Json::array({dir.dir()}));
  // .env is already in .gitignore, so nothing more is fixed and the score stays the same.
  EXPECT_EQ(again["auto_fixed"], 0);
  EXPECT_EQ(again["score"], r["score"]);
  EXPECT_EQ(dir.read(".gitignore"), "node_modules/\n.env\n");
}

TEST(AutoTools, TheWorkflowFitsTheProject) {
  ModuleCalls cicd(tools::auto_cicd::module());
  {
    TempDir dir("qov-ci");
    // No type argument is passed, so the type comes from detection.
    dir.write("project.yml", "name: Photo Lab\ntargets:\n  A:\n    platform: iOS\n");
    Json r = cicd("generate_workflow", Json::array({dir.dir()}));
    EXPECT_EQ(r, (Json{{"success", true},
                       {"workflow_path", dir.file(".github/workflows/qov-ci.yml")},
                       {"workflow_type", "ios"}}));
    const std::string y = dir.read(".github/workflows/qov-ci.yml");
    EXPECT_NE(y.find("xcodegen generate"), std::string::npos);
    // The name from project.yml, space included, appears quoted in the -project and -scheme
    // arguments.
    EXPECT_NE(y.find("-project \"Photo Lab.xcodeproj\" -scheme \"Photo Lab\""), std::string::npos);
  }
  {
    TempDir dir("qov-ci");
    dir.write("package.json", "{}");
    dir.write("package-lock.json", "{}");
    // Here the type is given explicitly; with a lock file present the web workflow is expected to
    // run npm ci.
    EXPECT_EQ(cicd("generate_workflow", Json::array({dir.dir(), "web"}))["workflow_type"], "web");
    EXPECT_NE(dir.read(".github/workflows/qov-ci.yml").find("npm ci"), std::string::npos);
  }
  {
    TempDir dir("qov-ci");
    // The name holds a shell command substitution.
    dir.write("project.yml", "name: $(rm -rf ~)\ntargets:\n  A:\n    platform: iOS\n");  // no project name to trust
    // An unsafe name makes the iOS workflow fail rather than be written.
    EXPECT_EQ(cicd("generate_workflow", Json::array({dir.dir(), "ios"}))["success"], false);
    // The unknown type answers with an empty path and the type none.
    EXPECT_EQ(cicd("generate_workflow", Json::array({dir.dir(), "unknown"})),
              (Json{{"success", false}, {"workflow_path", ""}, {"workflow_type", "none"}}));
    // Neither failure creates the .github folder.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".github"));
  }
}

TEST(AutoTools, LegalPagesAndStoreMetadataGoWhereTheProjectKeepsThem) {
  ModuleCalls legal(tools::auto_privacy_terms::module());
  ModuleCalls store(tools::auto_store_metadata::module());
  {
    TempDir dir("qov-legal");
    dir.write("package.json", "{}");
    // The public folder of this web project is where the pages are expected to land.
    dir.write("public/robots.txt", "");
    // Named arguments here; the app name holds markup and an ampersand.
    Json r = legal("generate_legal_pages", Json{{"workspace", dir.dir()}, {"app_name", "A <b>&</b>"}});
    EXPECT_EQ(r["privacy_path"], dir.file("public/privacy.html"));
    EXPECT_EQ(r["terms_path"], dir.file("public/terms.html"));
    // The title carries the name with every markup character escaped as an HTML entity.
    EXPECT_NE(dir.read("public/privacy.html").find("<title>A &lt;b&gt;&amp;&lt;/b&gt; Privacy Policy</title>"),
              std::string::npos);
    // Store metadata is refused for this web project.
    EXPECT_EQ(store("generate_store_metadata", Json::array({dir.dir(), "A"}))["success"], false);
  }
  {
    TempDir dir("qov-legal");
    dir.write("project.yml", "targets:\n  A:\n    platform: iOS\n");
    // The heading, badge and blank lines are skipped. The first prose paragraph, joined across its
    // line break, becomes the description.
    dir.write("README.md", "# Tally\n\n![badge](x)\n\nTally counts what matters,\nquickly.\n\nMore text.\n");
    dir.write("legal/privacy-policy.md", "Our own policy.\n");
    // The third argument is the name the terms use for the party that is not liable.
    Json r = legal("generate_legal_pages", Json::array({dir.dir(), "Tally", "Ada"}));
    EXPECT_EQ(r["success"], true);
    EXPECT_EQ(dir.read("legal/privacy-policy.md"), "Our own policy.\n");  // the developer's own page stays
    EXPECT_NE(dir.read("legal/terms-of-service.md").find("Ada is not liable"), std::string::npos);
    Json m = store("generate_store_metadata", Json::array({dir.dir(), "Tally"}));
    // Only en-US is produced, written as store_metadata/en-US.json.
    EXPECT_EQ(m["localizations"], (Json{"en-US"}));
    Json en = Json::parse(dir.read("store_metadata/en-US.json"));
    EXPECT_EQ(en["name"], "Tally");
    EXPECT_EQ(en["description"], "Tally counts what matters, quickly.");
  }
}

TEST(AutoTools, ToolsThatNeedXcodeOrAModelAnswerZeroAndTouchNothing) {
  TempDir dir("qov-zero");
  dir.write("project.yml", "targets:\n  A:\n    platform: iOS\n");
  ModuleCalls loc(tools::auto_localization::module());
  // There are no strings to wrap, so every count is zero and no xcstrings path is given.
  EXPECT_EQ(loc("wrap_strings_with_localization", Json::array({dir.dir()})),
            (Json{{"strings_found", 0}, {"strings_wrapped", 0}, {"files_modified", 0}, {"xcstrings_path", ""}}));
  // Translating an xcstrings file that does not exist answers 0 rather than throwing.
  EXPECT_EQ(loc("batch_translate_xcstrings", Json::array({dir.file("L.xcstrings")})), 0);
  // A missing workspace, unlike a missing xcstrings file, throws.
  EXPECT_THROW(loc("wrap_strings_with_localization", Json::array({dir.file("missing")})), py::FileNotFoundError);
  // Only project.yml remains, so none of these calls wrote anything.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace auto_tools_test
