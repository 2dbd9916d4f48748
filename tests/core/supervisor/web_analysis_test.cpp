/*
 * Checks analyze_web_workspace, which scans a web project folder and returns ReviewIssue records
 * carrying a category, file path, description, fix instruction, severity and target role. The
 * Project helper makes a fresh folder named web inside a temporary folder, writes files into it
 * and runs the analysis, optionally with a framework name. A missing folder, a missing or invalid
 * package.json, or a lack of source files each comes back as the only issue. For projects past
 * those checks, the tests pin the workspace-level dependency and config issues, then the per-file
 * checks with their thresholds and order. They also show that a link leading outside the workspace
 * is not analyzed.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/supervisor/web.h"
#include "tests/support/temp_dir.h"

namespace core::supervisor {
namespace {

namespace stdfs = std::filesystem;
using Strings = std::vector<std::string>;

class Project {
 public:
  // The constructor body runs after tmp is initialised, so ws() can already use it; the web folder
  // then exists before any file is written.
  Project() { stdfs::create_directories(ws()); }
  stdfs::path ws() const { return tmp.path() / "web"; }
  void write(const std::string& rel, const std::string& text) const { tmp.write("web/" + rel, text); }
  // With no framework the analysis decides on its own; the entry-page cases show that "react"
  // turns off the Next.js entry check.
  std::vector<ReviewIssue> analyze(std::optional<std::string> framework = std::nullopt) const {
    return analyze_web_workspace(ws(), framework);
  }
  qov::testing::TempDir tmp{"qov-webscan"};
};

// "category file_path" of each issue, in order.
Strings kinds(const std::vector<ReviewIssue>& issues) {
  Strings out;
  // Joins category, file path and description with single spaces, so whole issues can be compared
  // or printed at once.
  for (const auto& i : issues) out.push_back(i.category + " " + i.file_path + " " + i.description);
  return out;
}

// Declares next, react, typescript and tailwindcss, so no dependency issue fires and only per-file
// findings remain.
const char* kFullPackage =
    R"({"dependencies": {"next": "14", "react": "18"}, "devDependencies": {"typescript": "5", "tailwindcss": "3"}})";

// Together with kFullPackage, these files silence the Tailwind, PostCSS and TypeScript config
// issues.
void write_configs(const Project& p) {
  p.write("tailwind.config.ts", "export default {}\n");
  p.write("postcss.config.js", "module.exports = {}\n");
  p.write("tsconfig.json", "{}\n");
}

TEST(WebWorkspace, StoppingIssuesStandAlone) {
  Project p;
  // A folder that does not exist yields one issue, with an empty fix instruction.
  auto missing = analyze_web_workspace(p.ws() / "nope");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].description, "Workspace directory does not exist");
  EXPECT_EQ(missing[0].fix_instruction, "");
  EXPECT_EQ(missing[0].target_role, "react_developer");

  p.write("app/page.tsx", "// TODO\n");
  auto no_pkg = p.analyze();
  ASSERT_EQ(no_pkg.size(), 1u);
  EXPECT_EQ(no_pkg[0].description, "No package.json found — required for web projects");

  // None of these texts is a usable JSON object: an array, a string, null, an object behind extra
  // leading bytes, an object with a trailing comma, and a byte that is not UTF-8. Each gives the
  // same single invalid_file issue.
  for (const std::string bad : {"[1]", "\"x\"", "null", "\xEF\xBB\xBF{}", "{\"a\": 1,}", "\xff"}) {
    Project q;
    q.write("package.json", bad);
    q.write("app/page.tsx", "x");
    auto issues = q.analyze();
    ASSERT_EQ(issues.size(), 1u) << bad;
    EXPECT_EQ(issues[0].category, "invalid_file");
    EXPECT_EQ(issues[0].file_path, "package.json");
    EXPECT_EQ(issues[0].description, "package.json is invalid JSON");
  }
  Project folder;
  // A directory named package.json is reported the same way as invalid JSON.
  stdfs::create_directories(folder.ws() / "package.json");
  EXPECT_EQ(folder.analyze()[0].description, "package.json is invalid JSON");

  // The manifest is valid, but each file sits where it is not counted as source: dist,
  // node_modules, .next, src/buildInfo.ts, or a .md file.
  Project empty;
  empty.write("package.json", "{}");
  empty.write("dist/main.js", "x");
  empty.write("node_modules/x/index.js", "x");
  empty.write(".next/server/page.js", "x");
  empty.write("src/buildInfo.ts", "x");
  empty.write("README.md", "x");
  auto none = empty.analyze();
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].description, "No source files found (no .tsx/.ts/.jsx/.js/.css files)");
}

// The workspace's own path holds builds and dist, yet its file is still counted as source, so
// those words exclude files only below the workspace.
TEST(WebWorkspace, SkipWordsAreTestedBelowTheWorkspace) {
  qov::testing::TempDir tmp("qov-webscan");
  tmp.write("builds/dist-site/package.json", R"({"devDependencies": {"typescript": "5"}})");
  tmp.write("builds/dist-site/tsconfig.json", "{}");
  tmp.write("builds/dist-site/src/BuildInfo.ts", "export const a = 1\n");
  auto issues = analyze_web_workspace(tmp.path() / "builds" / "dist-site");
  // The message is built only when the check fails, and then front() has an element.
  EXPECT_EQ(issues.size(), 0u) << kinds(issues).front();
}

TEST(WebWorkspace, EntryPageAndDependencies) {
  struct Case {
    std::string name;
    std::string package;
    Strings files;
    std::optional<std::string> framework;
    Strings want;  // descriptions of the workspace issues, in order
  };
  const std::string entry = "No Next.js entry point found (app/page.tsx or pages/index.tsx)";
  const std::string tw_dep = "Tailwind CSS is used in source files but not in package.json dependencies";
  const std::string ts_dep = "TypeScript files found but typescript is not in package.json dependencies";
  const std::string tw_cfg = "Tailwind CSS dependency found but no tailwind.config.ts/js exists";
  const std::string pc_cfg = "Tailwind CSS found but no postcss.config.js exists";
  const std::string ts_cfg = "TypeScript files found but no tsconfig.json exists";
  // The react framework turns off the Next.js entry check. A page under src/app is not an entry,
  // while pages/index.js is. className in a .jsx file implies Tailwind, a .d.ts file counts as
  // TypeScript, and a dependencies section that is an array declares no package.
  std::vector<Case> cases = {
      {"next without entry page", R"({"dependencies": {"next": "14"}})", {"src/app/page.jsx"}, std::nullopt, {entry}},
      {"same with framework react", R"({"dependencies": {"next": "14"}})", {"src/app/page.jsx"}, "react", {}},
      {"entry under pages", R"({"dependencies": {"next": "14"}})", {"pages/index.js"}, std::nullopt, {}},
      {"className without tailwind", R"({})", {"app/page.jsx"}, std::nullopt, {tw_dep, tw_cfg, pc_cfg}},
      {"declaration file alone", R"({})", {"next-env.d.ts"}, std::nullopt, {ts_dep, ts_cfg}},
      {"tailwind dependency, no configs", R"({"devDependencies": {"tailwindcss": "3"}})", {"a.css"}, std::nullopt,
       {tw_cfg, pc_cfg}},
      {"a section that is no object names nothing", R"({"dependencies": ["typescript"]})", {"x.ts"}, std::nullopt,
       {ts_dep, ts_cfg}},
  };
  for (const auto& c : cases) {
    Project p;
    p.write("package.json", c.package);
    for (const auto& f : c.files) {
      // Only app/page.jsx carries a className; every other file gets balanced five-line text.
      p.write(f, f == "app/page.jsx" ? "export default () => <div className=\"p-4\">hi there</div>\n"
                                     : "export const value = { a: 1 }\nexport const more = 2\n"
                                       "export const third = 3\nexport const fourth = 4\nexport const fifth = 5\n");
    }
    Strings got;
    for (const auto& i : p.analyze(c.framework)) {
      // Keeps workspace-level issues, which have no file path, and manifest issues; per-file
      // findings are dropped.
      if (i.file_path.empty() || i.file_path == "package.json") got.push_back(i.description);
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(WebWorkspace, PerFileChecksInOrder) {
  Project p;
  p.write("package.json", kFullPackage);
  write_configs(p);
  // One file with all six findings, in their order.
  p.write("app/page.tsx",
          "{{{{{{ (((( // TODO: implement\n{/* TODO */}\nreturn null\n  const x = (");
  auto issues = p.analyze();
  // On failure, the message shows every issue as category, path and description.
  ASSERT_EQ(issues.size(), 6u) << ::testing::PrintToString(kinds(issues));
  // Findings for one file come in a fixed order: braces, parentheses, cut-off line, markers, empty
  // content, short page.
  EXPECT_EQ(issues[0].description, "File appears truncated: 7 opening vs 1 closing braces");
  EXPECT_EQ(issues[0].fix_instruction,
            "The file app/page.tsx is truncated (unbalanced braces). Rewrite the COMPLETE file from start to finish. "
            "Do NOT abbreviate or skip any sections. Include ALL components, functions, and closing braces/tags.");
  EXPECT_EQ(issues[1].description, "File appears truncated: 5 opening vs 0 closing parentheses");
  EXPECT_EQ(issues[2].description, "File appears cut off — last line ends with: 'const x = ('");
  EXPECT_EQ(issues[3].description, "File contains 3 TODO/placeholder marker(s)");
  EXPECT_EQ(issues[3].severity, "warning");
  EXPECT_EQ(issues[4].description, "Component returns empty/null content (1 instance(s))");
  EXPECT_EQ(issues[5].description, "Page file is suspiciously short (4 lines of code)");
  for (const auto& i : issues) {
    EXPECT_EQ(i.file_path, "app/page.tsx");
    EXPECT_EQ(i.target_role, "react_developer");
  }
}

TEST(WebWorkspace, PerFileThresholdsTable) {
  struct Case {
    std::string rel;
    std::string text;
    Strings want;  // descriptions
  };
  // The 80-character run makes the line longer than both the 30 characters the description quotes
  // and the 60 the fix instruction quotes.
  const std::string long_line = "const value = " + std::string(80, 'a') + " +";
  // Braces are flagged at a surplus of 3 (b.ts, 6 against 3) but not at 2 (a.ts). Parentheses pass
  // at a surplus of 3 (c.ts) and are flagged at 5 (d.ts). Surplus closing signs never count. A
  // last line ending in an open parenthesis or a bare // is cut off, but a comment line ending in
  // a comma is not. The .css file gets only the marker check, and only one of the two lines in
  // l.ts counts as a marker.
  std::vector<Case> cases = {
      {"a.ts", "{{{{{}}}", {}},
      {"b.ts", "{{{{{{}}}", {"File appears truncated: 6 opening vs 3 closing braces"}},
      {"c.ts", "(((()", {}},
      {"d.ts", "(((((()", {"File appears truncated: 6 opening vs 1 closing parentheses"}},
      {"e.ts", "}}}}}})))))))", {}},
      {"f.ts", "const a = 1\n}", {}},
      {"g.ts", "function f() {\n  return (", {"File appears cut off — last line ends with: 'return ('"}},
      {"h.ts", "let a = 1 //", {"File appears cut off — last line ends with: 'let a = 1 //'"}},
      {"i.ts", "// a comment,", {}},
      {"j.ts", long_line, {"File appears cut off — last line ends with: '" + long_line.substr(long_line.size() - 30) + "'"}},
      {"k.css", "/* TODO later */\n.a { color: red; {{{{{", {"File contains 1 TODO/placeholder marker(s)"}},
      {"l.ts", "// todo lower\nComing SOON\n", {"File contains 1 TODO/placeholder marker(s)"}},
      {"m.ts", "const x = () => null\n", {}},
      {"n.jsx", "const x = () => <></>\nfunction y() { return <div> </div> }\n",
       {"Component returns empty/null content (2 instance(s))"}},
      {"HomePage.jsx", "a\nb\nc\nd\n", {"Page file is suspiciously short (4 lines of code)"}},
      {"OtherPage.jsx", "a\nb\nc\nd\ne\n", {}},
      {"page.ts", "a\n", {}},
      {"empty_page.tsx", "", {"Page file is suspiciously short (0 lines of code)"}},
      {"dq_page.tsx", "'use client'\nimport A from 'a'\n\"use client\"\n", {"Page file is suspiciously short (1 lines of code)"}},
  };
  // For pages, a .jsx page with four code lines is short and one with five is not. A .ts page is
  // not checked, an empty .tsx page counts zero lines, and only one of the three lines in
  // dq_page.tsx counts as code.
  for (const auto& c : cases) {
    Project p;
    p.write("package.json", kFullPackage);
    write_configs(p);
    // A five-line entry page keeps the Next.js entry and short-page checks quiet, so only the file
    // under lib can be reported.
    p.write("app/page.tsx", "x\ny\nz\nw\nv\n");
    p.write("lib/" + c.rel, c.text);
    Strings got;
    for (const auto& i : p.analyze()) {
      if (i.file_path == "lib/" + c.rel) got.push_back(i.description);
    }
    EXPECT_EQ(got, c.want) << c.rel;
  }
  // The cut-off instruction quotes the last 60 characters.
  Project p;
  p.write("package.json", kFullPackage);
  write_configs(p);
  p.write("app/page.tsx", "x\ny\nz\nw\nv\n");
  // Placed at the top level, this file is the only source of issues, as the size check confirms.
  p.write("j.ts", long_line);
  auto issues = p.analyze();
  ASSERT_EQ(issues.size(), 1u);
  // The fix instruction quotes twice as much of the last line as the description does.
  EXPECT_NE(issues[0].fix_instruction.find("The last line is: '" + long_line.substr(long_line.size() - 60) + "'."),
            std::string::npos);
}

TEST(WebWorkspace, UndecodableBytesTakePartAndLinksOutAreLeftOut) {
  Project p;
  p.write("package.json", kFullPackage);
  write_configs(p);
  p.write("app/page.tsx", "x\ny\nz\nw\nv\n");
  // The bad byte does not stop the file from being checked: it counts as part of the line and
  // appears replaced in the quoted text.
  p.write("lib/a.ts", "\xff{{{{");
  p.tmp.write("secret/s.ts", "// TODO leak\n");
  stdfs::create_symlink(p.tmp.path() / "secret" / "s.ts", p.ws() / "lib" / "s.ts");
  Strings got = kinds(p.analyze());
  Strings want = {"truncated_file lib/a.ts File appears truncated: 4 opening vs 0 closing braces",
                  "truncated_file lib/a.ts File appears cut off — last line ends with: '\xEF\xBF\xBD{{{{'"};
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace core::supervisor
