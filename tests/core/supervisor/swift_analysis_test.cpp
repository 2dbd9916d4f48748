// The Swift workspace analysis and the post-generation tool chain at its end (with fake tools).
#include <gtest/gtest.h>

#include "lib/log.h"
#include "sdk/module.h"
#include "tests/core/supervisor/swift_support.h"

namespace core::prompt_assembly {
// Declared here so the suite can register this module before any test runs.
sdk::Module module();
}

namespace {

using namespace swift_test;
namespace sv = core::supervisor::swift;
using qov::Json;

// Tools looked up in a registry of the test's own; a module it lacks is missing as an import would be.
struct FakeTools {
  // This registry holds only what add (or a direct registry.add) puts into it. Re-adding a
  // function is how later tests override one canned result.
  sdk::Registry registry;
  // Each entry records one call, in the order the chain makes them, so tests can check arguments
  // and ordering.
  std::vector<std::string> calls;  // "module.function <args as JSON>"

  // Each added function returns its fixed result and logs the call. substr(11) removes the eleven
  // characters of "core.tools.", so the entries read like "auto_cicd.generate_workflow [...]".
  // Keyword arguments are appended only when there are any.
  void add(const std::string& module, const std::string& fn, Json result) {
    // The lambda captures this, so the FakeTools must outlive every call made through the registry
    // or through lookup.
    registry.add(module, fn, [this, module, fn, result](const sdk::Args& a) {
      calls.push_back(module.substr(11) + "." + fn + " " + a.positional.dump() +
                      (a.keywords.empty() ? "" : " " + a.keywords.dump()));
      return result;
    });
  }
  // An unregistered module/function pair throws the same "No module named" text as no_tools. The
  // chain turns that into a debug skip, the same way it treats a missing module.
  sv::ToolLookup lookup() {
    return [this](const std::string& module, const std::string& fn) -> sdk::Function {
      const sdk::Function* f = registry.find(module, fn);
      if (f == nullptr) throw py::Exception("No module named '" + module + "'");
      return *f;
    };
  }
};

// Every lookup fails, so each post-generation step is skipped and only the analysis's own issues
// remain.
sv::ToolLookup no_tools() {
  return [](const std::string& module, const std::string&) -> sdk::Function {
    throw py::Exception("No module named '" + module + "'");
  };
}

class SwiftAnalysis : public ::testing::Test {
 protected:
  // Runs once for the whole suite. It registers the prompt-assembly module in the process-wide
  // registry with a home directory that does not exist.
  static void SetUpTestSuite() {
    sdk::Module m = core::prompt_assembly::module();
    sdk::register_module(sdk::Registry::instance(), m, sdk::standalone_context(m.name, "/nonexistent/qov-home"));
  }
  // A brief long enough and heavy enough never to count as trivial.
  static std::string standard_brief() { return "A photo app with login, sync and a backend database."; }

  // Keeps only the issues whose file_path equals the workspace-relative path exactly, in the order
  // the analysis produced them.
  static std::vector<sv::ReviewIssue> of_file(const std::vector<sv::ReviewIssue>& all, const std::string& rel) {
    std::vector<sv::ReviewIssue> out;
    for (const auto& i : all) {
      if (i.file_path == rel) out.push_back(i);
    }
    return out;
  }
  // Reduces issues to their descriptions, so table rows can compare just the messages and their
  // order.
  static std::vector<std::string> descriptions(const std::vector<sv::ReviewIssue>& issues) {
    std::vector<std::string> out;
    for (const auto& i : issues) out.push_back(i.description);
    return out;
  }
};

// Both early exits return a single critical missing_file issue. No log lines are written, which
// shows that the tool chain is never reached.
TEST_F(SwiftAnalysis, MissingWorkspaceOrNoSwiftFileStopsAtOnce) {
  Workspace w;
  qov::log::Capture logs;
  auto missing = sv::analyze_workspace(w.file("nope"), std::nullopt, "", no_tools());
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0], sv::ReviewIssue("critical", "missing_file", "", "Workspace directory does not exist"));
  w.write("README.md", "hello");
  // A README alone still counts as a workspace with no Swift files.
  auto empty = sv::analyze_workspace(w.ws(), std::nullopt, "", no_tools());
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0], sv::ReviewIssue("critical", "missing_file", "", "No Swift files found in workspace"));
  EXPECT_TRUE(logs.lines().empty());  // no tool chain
}

TEST_F(SwiftAnalysis, PerFileChecks) {
  std::string padding;
  // hello has six lines. With thirteen padding lines the file has 19 lines, which is still flagged
  // as a Hello World placeholder, and the next row's extra line (20 lines) clears the check.
  for (int i = 0; i < 13; ++i) padding += "// line\n";
  const std::string hello = "import SwiftUI\nstruct ContentView: View {\n    var body: some View {\n"
                            "        Text(\"Hello, world!\")\n    }\n}\n";
  // These four extra lines keep the other rows long enough that the short-file check does not add
  // an issue of its own.
  const std::string long_code = "    let a = 1\n    let b = 2\n    let c = 3\n    let d = 4\n";
  struct Row {
    const char* name;
    std::string file;
    std::string text;
    std::vector<std::string> descriptions;
  };
  // Three unclosed braces are reported as truncation, while two are tolerated. The scaffold marker
  // gives its own critical-looking message and also counts as one marker. A blank body and an
  // EmptyView body both count as placeholders, but a body longer than fifty characters does not.
  // The tiny file's six physical lines are reported as 4 lines of code, and the name
  // __init__.swift is exempt from the short check.
  const std::vector<Row> rows = {
      {"hello world of 19 lines", "ContentView.swift", hello + padding,
       {"ContentView appears to be a placeholder (Hello World template)"}},
      {"hello world of 20 lines", "ContentView.swift", hello + padding + "// line\n", {}},
      {"three unclosed braces", "Broken.swift", "struct A {\n    func f() {\n        if x {\n" + long_code,
       {"File appears truncated: 3 opening vs 0 closing braces"}},
      {"two unclosed braces", "Broken.swift", "struct A {\n    func f() {\n" + long_code, {}},
      {"scaffold placeholder", "Scaffold.swift",
       "struct S {\n    // PLACEHOLDER Agents will replace this with the real app UI\n" + long_code + "}\n",
       {"App/Scaffold.swift is still Qov's scaffold placeholder: the app opens on an empty page",
        "File contains 1 TODO/placeholder marker(s)"}},
      {"markers and fatalError", "Marks.swift",
       "struct M {\n    // TODO: a\n    //FIXME b\n    func f() { fatalError(\"x\") }\n    func g() { fatalError() }\n"
       "    // later, todo\n" + long_code + "}\n",
       {"File contains 4 TODO/placeholder marker(s)"}},
      {"blank body", "Blank.swift", "struct B: View {\n    var body: some View {\n        \n    }\n" + long_code + "}\n",
       {"View has empty or placeholder body"}},
      {"EmptyView body", "Blank.swift", "struct B: View {\n    var body: some View { EmptyView() }\n" + long_code + "}\n",
       {"View has empty or placeholder body"}},
      {"body longer than 50 characters", "Long.swift",
       "struct B: View {\n    var body: some View { Text(\"a long enough text to pass fifty characters\") }\n" +
           long_code + "}\n",
       {}},
      {"four-line struct file", "Tiny.swift", "import Foundation\n\nstruct T {\n    let a = 1\n    let b = 2\n}\n",
       {"File is suspiciously short (4 lines of code)"}},
      {"__init__.swift is never short", "__init__.swift", "struct T {\n    let a = 1\n}\n", {}},
  };
  // Each row gets a fresh workspace with the file under App/. Project-level issues carry other
  // paths, so of_file leaves only the per-file ones.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Workspace w;
    w.write("App/" + r.file, r.text);
    qov::log::Capture quiet;
    // The standard brief keeps the chain out of lean mode, and no_tools makes every step skip, so
    // no tool issue can land on the row's file.
    auto issues = sv::analyze_workspace(w.ws(), "Demo", standard_brief(), no_tools());
    EXPECT_EQ(descriptions(of_file(issues, "App/" + r.file)), r.descriptions);
  }
}

TEST_F(SwiftAnalysis, IssueFieldsOfOneBrokenFile) {
  Workspace w;
  w.write("App/List.swift", "struct L {\n    func f() {\n        if x {\n            // TODO finish\n");
  qov::log::Capture quiet;
  auto issues = of_file(sv::analyze_workspace(w.ws(), "Demo", standard_brief(), no_tools()), "App/List.swift");
  ASSERT_EQ(issues.size(), 3u);
  // Each fix_instruction embeds the relative path, so the agent is told which file to rewrite.
  EXPECT_EQ(issues[0], sv::ReviewIssue("critical", "truncated_file", "App/List.swift",
                                       "File appears truncated: 3 opening vs 0 closing braces",
                                       "The file App/List.swift is truncated (unbalanced braces). Rewrite the "
                                       "COMPLETE file with all functions and closing braces."));
  EXPECT_EQ(issues[1], sv::ReviewIssue("warning", "incomplete_impl", "App/List.swift",
                                       "File contains 1 TODO/placeholder marker(s)",
                                       "Replace all TODO, FIXME, PLACEHOLDER markers and fatalError() calls in "
                                       "App/List.swift with actual implementations."));
  EXPECT_EQ(issues[2], sv::ReviewIssue("warning", "incomplete_impl", "App/List.swift",
                                       "File is suspiciously short (4 lines of code)",
                                       "The file App/List.swift seems incomplete with only 4 lines of code. Ensure "
                                       "it has a full implementation."));
}

TEST_F(SwiftAnalysis, ProjectLevelIssues) {
  Workspace w;
  // One view model under ViewModels/ and an .xcodeproj named Shop, with no project name passed in.
  w.write("App/ViewModels/Home.swift", "struct HomeModel {\n    let a = 1\n    let b = 2\n    let c = 3\n    let d = 4\n}\n");
  w.write("Shop.xcodeproj/project.pbxproj", "{}");
  qov::log::Capture quiet;
  // With no project name given, the entry-point fix suggests ShopApp.swift, a name taken from the
  // .xcodeproj folder.
  auto issues = sv::analyze_workspace(w.ws(), std::nullopt, standard_brief(), no_tools());
  ASSERT_EQ(issues.size(), 4u);
  EXPECT_EQ(issues[0], sv::ReviewIssue("critical", "missing_file", "", "No @main app entry point found",
                                       "Create the @main App entry point file (e.g., ShopApp.swift) with a "
                                       "WindowGroup containing ContentView."));
  EXPECT_EQ(issues[1], sv::ReviewIssue("critical", "missing_file", "", "No ContentView.swift found",
                                       "Create ContentView.swift with the main app navigation structure."));
  // ViewModels holds Models too; Views and Data are missing, in that order.
  EXPECT_EQ(issues[2], sv::ReviewIssue("info", "missing_file", "", "Expected directory 'Views/' not found or empty"));
  EXPECT_EQ(issues[3].description, "Expected directory 'Data/' not found or empty");

  // A given project name; @main in a comment; a ContentView-named view model; lower-case folders; a workspace
  // path holding "data".
  TempDir meta("qov-metadataapp");
  // Only ViewModels is still reported, so each feature in the comment above suppresses its check.
  // The @main in a comment satisfies the entry point, and ContentViewModel.swift satisfies
  // ContentView. Folder names match regardless of case. The temporary directory's name, which
  // contains "data", satisfies the Data folder.
  meta.write("app/views/components/Main.swift", "// @main lives here\nstruct MainScreen {\n  let a = 1\n  let b = 2\n"
                                                "  let c = 3\n  let d = 4\n}\n");
  meta.write("app/models/ContentViewModel.swift", "struct CVM {\n  let a = 1\n  let b = 2\n  let c = 3\n  let d = 4\n}\n");
  auto quiet_issues = sv::analyze_workspace(meta.dir(), "Given", standard_brief(), no_tools());
  EXPECT_EQ(descriptions(quiet_issues), std::vector<std::string>{"Expected directory 'ViewModels/' not found or empty"});
}

TEST_F(SwiftAnalysis, MissingP1NamesTheGivenProject) {
  Workspace w;
  // The project is named Other, but the name passed to analyze_workspace wins in the fix
  // instruction.
  w.write("Views/ContentView.swift", "struct ContentView {\n  let a = 1\n  let b = 2\n  let c = 3\n  let d = 4\n}\n");
  w.write("Other.xcodeproj/x", "");
  qov::log::Capture quiet;
  auto issues = sv::analyze_workspace(w.ws(), "Given", standard_brief(), no_tools());
  ASSERT_FALSE(issues.empty());
  EXPECT_EQ(issues[0].fix_instruction,
            "Create the @main App entry point file (e.g., GivenApp.swift) with a WindowGroup containing ContentView.");
}

TEST_F(SwiftAnalysis, ViewsUsedButDefinedNowhere) {
  Workspace w;
  const std::string body = "  let a = 1\n  let b = 2\n  let c = 3\n  let d = 4\n";
  // DetailView is used twice here and once in Two.swift, and PlanView only in Two.swift.
  // ScrollView is not reported, and neither is KnownView, whose "class KnownView" text appears
  // only in a comment.
  w.write("App/Views/One.swift", "struct One {\n" + body + "  var v = DetailView()\n  var w = DetailView()\n"
                                 "  var s = ScrollView()\n  var k = KnownView()\n}\n");
  w.write("App/Views/Two.swift", "struct Two {\n" + body + "  var v = DetailView()\n  var p = PlanView()\n}\n"
                                 "// class KnownView lives in a comment\n");
  qov::log::Capture quiet;
  auto issues = sv::analyze_workspace(w.ws(), "Demo", standard_brief(), no_tools());
  // Undefined-view issues are told apart from the others by the text "is referenced in".
  std::vector<sv::ReviewIssue> p4;
  for (const auto& i : issues) {
    if (i.description.find("is referenced in") != std::string::npos) p4.push_back(i);
  }
  ASSERT_EQ(p4.size(), 2u);
  // The order of the two issues is not fixed, so each one is picked by the name its description
  // starts with.
  const auto& detail = p4[0].description.rfind("'DetailView'", 0) == 0 ? p4[0] : p4[1];
  EXPECT_EQ(detail.category, "missing_file");
  // The referencing files may be listed in either order. One.swift uses DetailView twice but is
  // listed once.
  EXPECT_TRUE(detail.description == "'DetailView' is referenced in [App/Views/One.swift, App/Views/Two.swift] but no "
                                    "struct/class 'DetailView' is defined anywhere" ||
              detail.description == "'DetailView' is referenced in [App/Views/Two.swift, App/Views/One.swift] but no "
                                    "struct/class 'DetailView' is defined anywhere")
      << detail.description;
  EXPECT_NE(detail.fix_instruction.find("Create a complete implementation of 'DetailView' as a SwiftUI View. It is "
                                        "referenced by ["),
            std::string::npos);
  const auto& plan = p4[0].description.rfind("'PlanView'", 0) == 0 ? p4[0] : p4[1];
  // PlanView's issue is attached to its only referencing file.
  EXPECT_EQ(plan.file_path, "App/Views/Two.swift");
}

TEST_F(SwiftAnalysis, MismatchesBecomeOneIssuePerFile) {
  Workspace w;
  w.write("App/Models/Model.swift", "struct Model {\n    var name = \"\"\n}\n");
  std::string view = "struct V {\n    let model: Model\n    func f() {\n";
  // The view reads seven properties, f0 through f6, that Model does not have. Model defines only
  // name.
  for (int i = 0; i < 7; ++i) view += "        print(model.f" + std::to_string(i) + ")\n";
  view += "    }\n}\n";
  w.write("App/Views/V.swift", view);
  qov::log::Capture quiet;
  auto issues = sv::analyze_workspace(w.ws(), "Demo", standard_brief(), no_tools());
  std::vector<sv::ReviewIssue> p5;
  for (const auto& i : issues) {
    if (i.category == "api_mismatch") p5.push_back(i);
  }
  // All seven mismatches in one file become a single critical issue. The header counts 7, but only
  // the first five are listed, both in the description and in the fix instruction.
  ASSERT_EQ(p5.size(), 1u);
  std::string list;
  for (int i = 0; i < 5; ++i) {
    // Builds the five detail lines with the "  - " prefix that mismatch_detail_lines adds, joined
    // by newlines.
    if (i) list += "\n";
    list += "  - 'model.f" + std::to_string(i) + "' referenced but 'Model' has no property/method 'f" +
            std::to_string(i) + "'. Available: ['name']";
  }
  EXPECT_EQ(p5[0], sv::ReviewIssue("critical", "api_mismatch", "App/Views/V.swift",
                                   "Cross-file API mismatches (7 issue(s)):\n" + list,
                                   "The file App/Views/V.swift references properties/methods that don't exist on the "
                                   "target types. Either add the missing properties to the Model/ViewModel, or update "
                                   "the View/Extension to use the correct property names. Mismatches:\n" +
                                       list +
                                       "\n\nIMPORTANT: Check the actual Model/ViewModel file first to see what "
                                       "properties ARE defined, then update ALL referencing files to use those exact "
                                       "names consistently."));
}

TEST_F(SwiftAnalysis, ThirdPartyAndGeneratedSourcesAreNotTheAgentsWork) {
  Workspace w;
  const std::string body = "  let a = 1\n  let b = 2\n  let c = 3\n  let d = 4\n";
  // A @main ContentView under Views/ satisfies both the entry-point and the ContentView checks.
  w.write("App/Views/ContentView.swift", "@main\nstruct ContentView {\n" + body + "}\n");
  for (const char* rel : {"Pods/Lib/Lib.swift", ".build/checkouts/P/P.swift", "DerivedData/G.swift",
                          "Carthage/Checkouts/C.swift"}) {
    w.write(rel, "struct Vendored {\n  // TODO upstream\n  var v = MissingView()\n  func f() {\n");
  }
  w.write("Pods/Pods.xcodeproj/project.pbxproj", "{}");
  qov::log::Capture quiet;
  auto issues = sv::analyze_workspace(w.ws(), std::nullopt, standard_brief(), no_tools());
  for (const auto& i : issues) {
    EXPECT_TRUE(i.file_path.empty()) << i.file_path;
    EXPECT_EQ(i.description.find("MissingView"), std::string::npos);
  }
  EXPECT_EQ(issues.size(), 3u);  // Models, ViewModels and Data folders
}

TEST_F(SwiftAnalysis, HelpersOfTheFolderTestAndDetailLines) {
  // "ViewModels" satisfies Models and "VIEWS" satisfies Views, so a path directory matches when
  // its name contains the wanted name in any case. A file called Views.swift does not count as the
  // folder, and an empty file list means the folder is absent.
  EXPECT_TRUE(sv::folder_present("Models", {"/w/App/ViewModels/A.swift"}));
  EXPECT_TRUE(sv::folder_present("Views", {"/w/App/VIEWS/sub/A.swift"}));
  EXPECT_FALSE(sv::folder_present("Views", {"/w/App/A.swift", "/w/App/Views.swift"}));
  EXPECT_FALSE(sv::folder_present("Data", {}));
  // Each mismatch becomes one line with a two-space "- " prefix, and its text is kept as it is.
  EXPECT_EQ(sv::mismatch_detail_lines({"a: b", "c"}), (std::vector<std::string>{"  - a: b", "  - c"}));
}

// ---- the tool chain ----------------------------------------------------------------------------------------------

std::vector<std::string> debug_lines(const qov::log::Capture& logs) {
  std::vector<std::string> out;
  for (const auto& l : logs.lines()) {
    // Keeps the supervisor's DEBUG lines with their 22-character prefix removed, which is the
    // level the chain uses for skipped steps.
    if (l.rfind("DEBUG qov.supervisor: ", 0) == 0) out.push_back(l.substr(22));
  }
  return out;
}

TEST_F(SwiftAnalysis, LeanModeFollowsTheBrief) {
  Workspace w;
  w.write("App/A.swift", "struct A {\n  let a = 1\n  let b = 2\n  let c = 3\n  let d = 4\n}\n");
  {
    qov::log::Capture logs;
    // An empty brief is trivial, which puts the chain in lean mode. Four steps (localization,
    // Android, iPad and analytics) then log a skip with an empty reason, and the other seven still
    // fail their lookups, giving 11 lines.
    sv::analyze_workspace(w.ws(), std::nullopt, "", no_tools());  // an empty brief is trivial
    auto lines = debug_lines(logs);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[1], "Localization check skipped: ");
    EXPECT_EQ(lines[2], "Android fixes skipped: ");
    EXPECT_EQ(lines[3], "iPad layout check skipped: ");
    EXPECT_EQ(lines[5], "Analytics injection skipped: ");
  }
  {
    qov::log::Capture logs;
    // With a heavy brief, every step looks up its module, and each skip names the one that is
    // missing, in chain order. The push step names auto_assets, whose detect_project_type supplies
    // the project type passed to inject_push_notification.
    sv::analyze_workspace(w.ws(), std::nullopt, standard_brief(), no_tools());
    EXPECT_EQ(debug_lines(logs), (std::vector<std::string>{
                                     "Asset check skipped: No module named 'core.tools.auto_assets'",
                                     "Localization check skipped: No module named 'core.tools.auto_localization'",
                                     "Android fixes skipped: No module named 'core.tools.auto_android_fixes'",
                                     "iPad layout check skipped: No module named 'core.tools.auto_ipad_layout'",
                                     "Security audit skipped: No module named 'core.tools.auto_security_audit'",
                                     "Analytics injection skipped: No module named 'core.tools.auto_analytics'",
                                     "Accessibility check skipped: No module named 'core.tools.auto_accessibility'",
                                     "Store metadata skipped: No module named 'core.tools.auto_store_metadata'",
                                     "Push notification skipped: No module named 'core.tools.auto_assets'",
                                     "CI/CD workflow skipped: No module named 'core.tools.auto_cicd'",
                                     "Legal pages skipped: No module named 'core.tools.auto_privacy_terms'"}));
  }
}

// Registers every function the chain calls, each with a canned result. type is what
// detect_project_type reports, and it decides which platform-specific steps act.
void add_all_tools(FakeTools& t, const std::string& type) {
  const std::string p = "core.tools.";
  t.add(p + "auto_assets", "detect_project_type", type);
  // AppIcon was generated but LaunchImage was not, so only LaunchImage becomes a missing-asset
  // warning.
  t.add(p + "auto_assets", "generate_missing_assets",
        Json{{"generated", {"AppIcon"}}, {"missing", {"AppIcon", "LaunchImage"}}});
  t.add(p + "auto_localization", "wrap_strings_with_localization",
        Json{{"strings_wrapped", 0}, {"files_modified", 0}, {"strings_found", 4}, {"xcstrings_path", ""}});
  t.add(p + "auto_localization", "generate_language_manager", nullptr);
  t.add(p + "auto_localization", "batch_translate_xcstrings", 0);
  t.add(p + "auto_android_fixes", "auto_fix_kotlin_patterns", Json{{"fixes_applied", 2}, {"issues", {"use remember"}}});
  // Each returned finding becomes a critical android_workspace issue aimed at the Android role.
  // The auto-fix issue list becomes warnings.
  t.add(p + "auto_android_fixes", "analyze_android_workspace",
        Json::array({Json{{"severity", "critical"}, {"description", "no manifest"}}}));
  t.add(p + "auto_android_fixes", "generate_android_strings", nullptr);
  t.add(p + "auto_android_fixes", "fix_android_tablet_layout", nullptr);
  t.add(p + "auto_ipad_layout", "fix_ipad_layout", Json{{"fixes_applied", 0}});
  // Only the critical finding becomes an issue, prefixed "SECURITY:" and carrying its file and
  // recommendation. The high and low findings add no issue here.
  t.add(p + "auto_security_audit", "run_security_audit",
        Json{{"score", 70},
             {"critical_count", 1},
             {"high_count", 0},
             {"issues", Json::array({Json{{"severity", "critical"}, {"file_path", "App/Keys.swift"},
                                          {"description", "API key in source"}, {"recommendation", "Use the keychain"}},
                                     Json{{"severity", "high"}, {"file_path", "App/Net.swift"},
                                          {"description", "plain http"}, {"recommendation", "Use https"}},
                                     Json{{"severity", "low"}, {"file_path", "x"}, {"description", "y"},
                                          {"recommendation", "z"}}})}});
  t.add(p + "auto_analytics", "inject_analytics_calls", Json{{"events_injected", 0}, {"events", Json::array()}});
  // Each accessibility warning becomes one issue with a fixed instruction about tap-target size.
  t.add(p + "auto_accessibility", "fix_accessibility",
        Json{{"labels_added", 0}, {"files_modified", 0}, {"warnings", {"Button too small in A.swift"}}});
  // A metadata result with success false adds no issue.
  t.add(p + "auto_store_metadata", "generate_store_metadata", Json{{"success", false}, {"localizations", Json::array()}});
  t.add(p + "auto_push_notification", "inject_push_notification", Json{{"files_created", {"Push.swift"}}});
  t.add(p + "auto_cicd", "generate_workflow", Json{{"success", true}, {"workflow_path", ".github/workflows/ios.yml"}});
  t.add(p + "auto_privacy_terms", "generate_legal_pages",
        Json{{"success", true}, {"privacy_path", "privacy.html"}, {"terms_path", "terms.html"}});
}

TEST_F(SwiftAnalysis, ToolChainTurnsFindingsIntoIssues) {
  Workspace w;
  // The word Push in a comment is enough to trigger notification injection for this non-web
  // project.
  w.write("App/Notify.swift", "// Push the user a reminder\n");
  FakeTools tools;
  add_all_tools(tools, "android");
  std::vector<sv::ReviewIssue> issues;
  qov::log::Capture logs;
  // An empty project name and no lean mode. Issues are appended to the caller's vector, in chain
  // order.
  sv::run_post_gen_tools(w.path(), "", false, issues, tools.lookup());
  const std::string app = w.path().filename().string();
  // The expected order is assets, localization, Android pattern, Android workspace, security and
  // accessibility. The Android issues target android_developer, and the rest keep the default
  // role.
  EXPECT_EQ(issues, (std::vector<sv::ReviewIssue>{
                        {"warning", "missing_asset", "",
                         "Missing branding asset: LaunchImage. Auto-generation failed \u2014 create manually.",
                         "Generate LaunchImage for the project."},
                        {"warning", "localization", "",
                         "Found 4 hardcoded UI strings that could not be auto-wrapped.",
                         "Wrap hardcoded strings with LanguageManager.shared.localized() and add translations to "
                         "Localizable.xcstrings."},
                        {"warning", "android_pattern", "", "use remember", "Fix the Kotlin/Compose pattern issue.",
                         "android_developer"},
                        {"critical", "android_workspace", "", "no manifest", "", "android_developer"},
                        {"critical", "security", "App/Keys.swift", "SECURITY: API key in source", "Use the keychain"},
                        {"warning", "accessibility", "", "Button too small in A.swift",
                         "Ensure tap targets are at least 44x44pt for accessibility compliance."},
                    }));
  // The store metadata gets the empty project name; the others the folder's name.
  EXPECT_NE(std::find(tools.calls.begin(), tools.calls.end(),
                      "auto_store_metadata.generate_store_metadata [\"" + w.ws() + "\",\"\"]"),
            tools.calls.end());
  // Push injection receives the workspace folder's name and the detected type.
  EXPECT_NE(std::find(tools.calls.begin(), tools.calls.end(),
                      "auto_push_notification.inject_push_notification [\"" + w.ws() + "\",\"" + app + "\",\"android\"]"),
            tools.calls.end());
  // The legal pages come last and are called with app_name and a fixed developer_name as keyword
  // arguments.
  EXPECT_EQ(tools.calls.back(), "auto_privacy_terms.generate_legal_pages [\"" + w.ws() + "\"] {\"app_name\":\"" + app +
                                    "\",\"developer_name\":\"the developer\"}");
  EXPECT_TRUE(logs.contains("INFO qov.supervisor: Android auto-fix: 2 fixes"));
  EXPECT_TRUE(logs.contains("INFO qov.supervisor: Security audit: score=70, critical=1, high=0"));
  EXPECT_TRUE(logs.contains("INFO qov.supervisor: Push notification: created 1 files"));
  EXPECT_TRUE(logs.contains("INFO qov.supervisor: Legal pages generated: privacy=privacy.html, terms=terms.html"));
  // No step was skipped, because every function was registered.
  EXPECT_TRUE(debug_lines(logs).empty());
}

TEST_F(SwiftAnalysis, ToolChainInLeanModeAndOtherPlatforms) {
  Workspace w;
  w.write("App/A.swift", "struct A {}\n");  // nothing about notifications
  FakeTools tools;
  add_all_tools(tools, "android");
  std::vector<sv::ReviewIssue> issues;
  qov::log::Capture logs;
  // In lean mode the four lean steps log a skip with an empty reason even though their tools
  // exist. That is why no Android issue appears.
  sv::run_post_gen_tools(w.path(), "Demo", true, issues, tools.lookup());
  for (const auto& i : issues) EXPECT_NE(i.target_role, "android_developer");
  EXPECT_EQ(debug_lines(logs), (std::vector<std::string>{"Localization check skipped: ", "Android fixes skipped: ",
                                                         "iPad layout check skipped: ", "Analytics injection skipped: "}));
  // Without any notification words in the sources, push injection is never called.
  for (const auto& c : tools.calls) EXPECT_EQ(c.find("inject_push_notification"), std::string::npos);

  // A web project with push words gets no injection; wrapped strings suppress the localization issue.
  FakeTools web;
  add_all_tools(web, "web");
  // Re-adding the function replaces the earlier result. With 3 strings wrapped, the localization
  // warning is suppressed even though 9 were found.
  web.add("core.tools.auto_localization", "wrap_strings_with_localization",
          Json{{"strings_wrapped", 3}, {"files_modified", 1}, {"strings_found", 9}, {"xcstrings_path", "L.xcstrings"}});
  web.add("core.tools.auto_localization", "batch_translate_xcstrings", 5);
  // A file that plainly registers for notifications, yet the web project type prevents injection.
  w.write("App/Push.swift", "registerForRemoteNotifications()\n");
  std::vector<sv::ReviewIssue> web_issues;
  qov::log::Capture web_logs;
  sv::run_post_gen_tools(w.path(), "Demo", false, web_issues, web.lookup());
  for (const auto& i : web_issues) EXPECT_NE(i.category, "localization");
  for (const auto& c : web.calls) EXPECT_EQ(c.find("inject_push_notification"), std::string::npos);
  EXPECT_TRUE(web_logs.contains("Auto-localized 3 strings in 1 files"));
  EXPECT_TRUE(web_logs.contains("LLM translated 5 strings in xcstrings"));
}

TEST_F(SwiftAnalysis, AFailingToolStopsOnlyItsOwnStep) {
  Workspace w;
  w.write("App/A.swift", "struct A {}\n");
  FakeTools tools;
  add_all_tools(tools, "ios");
  // An audit result without critical_count makes that step skip, and the quoted key name becomes
  // its reason.
  tools.add("core.tools.auto_security_audit", "run_security_audit", Json{{"score", 1}});  // fields missing
  // An exception from a tool becomes a debug skip carrying the exception's message.
  tools.registry.add("core.tools.auto_cicd", "generate_workflow",
                     [](const sdk::Args&) -> Json { throw py::RuntimeError("git not found"); });
  std::vector<sv::ReviewIssue> issues;
  qov::log::Capture logs;
  sv::run_post_gen_tools(w.path(), "Demo", false, issues, tools.lookup());
  EXPECT_EQ(debug_lines(logs), (std::vector<std::string>{"Security audit skipped: 'critical_count'",
                                                         "CI/CD workflow skipped: git not found"}));
  // The legal pages step comes after CI/CD and still runs, so one failure does not stop later
  // steps.
  EXPECT_TRUE(logs.contains("Legal pages generated"));
}

}  // namespace
