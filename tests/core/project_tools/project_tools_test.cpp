// Project tools through the host: real test runners (pytest, node --test, go test, cargo test) on small fixture
// projects with their counts, metrics, the changelog, and the honest refusals.
#include <gtest/gtest.h>

#include "core/project_tools/project_tools.h"
#include "lib/process.h"
#include "tests/support/host_harness.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace core::project_tools {
namespace {

namespace fs = std::filesystem;
using qov::testing::json_of;

// The report parsers are checked on raw text, without the host. In the junit case tests=7 with
// errors=1, failures=2 and skipped=1 gives failed 3 (errors plus failures) and passed 7 - 3 - 1 =
// 3.
TEST(ProjectTools, CountsAreReadFromEachRunnersReport) {
  EXPECT_EQ(counts_from_pytest_junit(
                R"(<?xml version="1.0"?><testsuites><testsuite name="pytest" errors="1" failures="2" skipped="1" tests="7" time="0.1">)"
                R"(</testsuite></testsuites>)"),
            Json::parse(R"({"passed":3,"failed":3,"skipped":1})"));
  // Text with no report gives null, not zero counts.
  EXPECT_EQ(counts_from_pytest_junit("no report"), nullptr);
  // Only pass, fail and skip events that carry a Test name are counted. The run event, the
  // package-level fail and the line that is not JSON add nothing, so this gives 1, 1 and 1.
  EXPECT_EQ(counts_from_go_json("{\"Action\":\"run\",\"Test\":\"TestA\"}\n{\"Action\":\"pass\",\"Test\":\"TestA\"}\n"
                                "{\"Action\":\"fail\",\"Test\":\"TestB\"}\n{\"Action\":\"fail\",\"Package\":\"p\"}\n"
                                "not json\n{\"Action\":\"skip\",\"Test\":\"TestC\"}\n"),
            Json::parse(R"({"passed":1,"failed":1,"skipped":1})"));
  // Result lines are summed across runs: 2 + 1 passed and 0 + 3 failed, with ignored reported as
  // skipped.
  EXPECT_EQ(counts_from_cargo("test result: ok. 2 passed; 0 failed; 1 ignored; 0 measured\n"
                              "test result: FAILED. 1 passed; 3 failed; 0 ignored;\n"),
            Json::parse(R"({"passed":3,"failed":3,"skipped":1})"));
  struct Case {
    std::string output;
    Json counts;
  };
  // Each summary style maps to the same three counts. A style with no skipped figure reports 0,
  // and output with no summary gives null.
  for (const Case& c : std::vector<Case>{
           {"# tests 3\n# pass 2\n# fail 1\n# skipped 0\n", Json::parse(R"({"passed":2,"failed":1,"skipped":0})")},
           {"ℹ tests 2\nℹ pass 2\nℹ fail 0\n", Json::parse(R"({"passed":2,"failed":0,"skipped":0})")},
           {"Tests:       1 failed, 4 passed, 5 total\n", Json::parse(R"({"passed":4,"failed":1,"skipped":0})")},
           {" Tests  2 failed | 3 passed (5)\n", Json::parse(R"({"passed":3,"failed":2,"skipped":0})")},
           {"  5 passing (20ms)\n  1 failing\n  2 pending\n", Json::parse(R"({"passed":5,"failed":1,"skipped":2})")},
           {"all good\n", nullptr},
       }) {
    EXPECT_EQ(counts_from_node(c.output), c.counts) << c.output;
  }
}

// Each test gets its own host and its own temporary work directory.
struct ToolsFixture : ::testing::Test {
  qov::testing::HostHarness host;
  qov::testing::TempDir work{"qov-tools"};
  // Creates the directory under the work dir and registers it with the host, which must answer
  // 201. The returned path lets files be written before a tool runs there.
  fs::path project(const std::string& name) {
    const fs::path p = work.path() / name;
    fs::create_directories(p);
    EXPECT_EQ(host.post("/projects", Json{{"name", name}, {"location", p.string()}}).status, 201);
    return p;
  }
  // Posts the params to /tools/run/<name> and checks the status, which defaults to 200. The body
  // is parsed for error statuses too, so refusals can be inspected.
  Json tool(const std::string& name, Json params, int status = 200) {
    auto r = host.post("/tools/run/" + name, Json{{"params", std::move(params)}});
    EXPECT_EQ(r.status, status) << r.body;
    return json_of(r);
  }
};

TEST_F(ToolsFixture, PytestAndNodeRunsGiveTheirCounts) {
  const fs::path py = project("pyapp");
  work.write("pyapp/calc.py", "def add(a, b):\n    return a + b\n");
  // One passing and one failing test, so the expected counts are 1 and 1 and success is false.
  work.write("pyapp/test_calc.py",
             "from calc import add\n\ndef test_add():\n    assert add(1, 2) == 3\n\ndef test_wrong():\n"
             "    assert add(1, 1) == 3\n");
  Json r = tool("run_tests", {{"project_path", py.string()}});
  EXPECT_EQ(r["framework"], "pytest");
  EXPECT_EQ(r["passed"], 1) << r.dump();
  EXPECT_EQ(r["failed"], 1);
  EXPECT_EQ(r["success"], false);
  // The run must leave no .pytest_cache in the project.
  EXPECT_FALSE(fs::exists(py / ".pytest_cache"));

  const fs::path js = project("jsapp");
  work.write("jsapp/package.json", R"({"name":"jsapp","scripts":{"test":"node --test"}})");
  work.write("jsapp/test/sum.test.js",
             "const test = require('node:test');\nconst assert = require('node:assert');\n"
             "test('adds', () => assert.strictEqual(1 + 1, 2));\ntest('also', () => assert.ok(true));\n");
  Json n = tool("run_tests", {{"project_path", js.string()}});
  EXPECT_EQ(n["framework"], "node:test");
  EXPECT_EQ(n["passed"], 2) << n.dump();
  EXPECT_EQ(n["failed"], 0);
  EXPECT_EQ(n["success"], true);

  const fs::path none = project("plain");
  // A test script that is only the placeholder echo-and-exit-1 does not count as a runner. The
  // tool still answers 200, with an error field instead of counts.
  work.write("plain/package.json", R"({"scripts":{"test":"echo \"Error: no test specified\" && exit 1"}})");
  EXPECT_EQ(tool("run_tests", {{"project_path", none.string()}})["error"], "No test runner was found for this project.");
}

TEST_F(ToolsFixture, GoAndCargoRunsOffline) {
  const fs::path go = project("goapp");
  work.write("goapp/go.mod", "module example.com/goapp\n\ngo 1.19\n");
  work.write("goapp/calc.go", "package calc\n\nfunc Add(a, b int) int { return a + b }\n");
  work.write("goapp/calc_test.go",
             "package calc\n\nimport \"testing\"\n\nfunc TestAdd(t *testing.T) { if Add(1, 2) != 3 { t.Fatal(\"add\") } }\n"
             "func TestBroken(t *testing.T) { t.Fatal(\"broken\") }\n");
  // with_coverage adds a coverage figure; only its type is checked.
  Json g = tool("run_tests", {{"project_path", go.string()}, {"with_coverage", true}});
  EXPECT_EQ(g["framework"], "go test");
  EXPECT_EQ(g["passed"], 1) << g.dump();
  EXPECT_EQ(g["failed"], 1);
  EXPECT_TRUE(g["coverage"].is_number()) << g.dump();

  // The cargo half is skipped when no cargo is on the PATH; the Go half above runs regardless.
  if (!qov::proc::find_executable("cargo")) GTEST_SKIP() << "cargo is not installed (scripts/dev deps)";
  const fs::path rs = project("rsapp");
  work.write("rsapp/Cargo.toml", "[package]\nname = \"rsapp\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
  // One normal test and one #[ignore] test give passed 1 and skipped 1. Success stays true because
  // an ignored test is not a failure.
  work.write("rsapp/src/lib.rs",
             "pub fn add(a: i32, b: i32) -> i32 { a + b }\n#[cfg(test)]\nmod tests {\n    #[test]\n"
             "    fn adds() { assert_eq!(super::add(1, 2), 3); }\n    #[test]\n    #[ignore]\n    fn later() {}\n}\n");
  Json c = tool("run_tests", {{"project_path", rs.string()}});
  EXPECT_EQ(c["framework"], "cargo test");
  EXPECT_EQ(c["passed"], 1) << c.dump();
  EXPECT_EQ(c["skipped"], 1);
  EXPECT_EQ(c["success"], true);
}

TEST_F(ToolsFixture, MetricsChangelogAndRefusals) {
  const fs::path app = project("app");
  work.write("app/main.py", "import os\n\n\ndef main():\n    pass\n");
  work.write("app/web/index.html", "<h1>x</h1>\n");
  // Files under node_modules are left out. The count covers main.py (5 lines, 2 of them blank) and
  // index.html (1 line): 2 files, 6 lines, 2 blank.
  work.write("app/node_modules/dep/index.js", "skipped();\n");
  Json m = tool("collect_metrics", {{"project_path", app.string()}});
  EXPECT_EQ(m["files"], 2);
  EXPECT_EQ(m["lines"], 6);
  EXPECT_EQ(m["blank_lines"], 2);
  EXPECT_EQ(m["languages"]["Python"], Json::parse(R"({"files":1,"lines":5})"));
  // Paths in largest_files are relative to the project root.
  EXPECT_EQ(m["largest_files"][0]["path"], "main.py");

  // The author and committer identity is set so the commit below does not depend on the machine's
  // git configuration.
  qov::testing::ScopedEnv n1("GIT_AUTHOR_NAME", "Tess"), n2("GIT_AUTHOR_EMAIL", "t@example.invalid"),
      n3("GIT_COMMITTER_NAME", "Tess"), n4("GIT_COMMITTER_EMAIL", "t@example.invalid");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"init", "-q"}, {"add", "-A"}, {"commit", "-q", "-m", "Add the main page"}}) {
    qov::proc::Options o;
    o.argv = {"git", "-C", app.string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    // ASSERT stops the test if any git step fails, since the changelog needs the commit.
    ASSERT_EQ(qov::proc::run(o)->exit_code, 0);
  }
  Json log = tool("generate_changelog", {{"project_path", app.string()}});
  EXPECT_EQ(log["commits"], 1);
  const std::string md = log["markdown"];
  // rfind at position 0 is a starts-with check: the markdown opens with the title and then a
  // level-two section heading.
  EXPECT_EQ(md.rfind("# Changelog\n\n## ", 0), 0u) << md;
  // Each commit becomes a bullet with its subject followed by a parenthesised part.
  EXPECT_NE(md.find("- Add the main page ("), std::string::npos) << md;

  // Tools that are known but not built answer 501 with kind not_ready_yet; an unknown tool name
  // answers 404.
  EXPECT_EQ(tool("run_ui_tests", {{"project_path", app.string()}, {"framework", "xcuitest"}}, 501)["problem"]["kind"],
            "not_ready_yet");
  EXPECT_EQ(tool("scan_dependencies", {{"project_path", app.string()}}, 501)["problem"]["kind"], "not_ready_yet");
  tool("format_disk", {{"project_path", app.string()}}, 404);
  // The work dir itself is not a registered project, so every tool answers 403 not_allowed. This
  // shows the path check comes before the not-ready answer of the two unbuilt tools.
  for (const char* name : {"run_tests", "collect_metrics", "generate_changelog", "run_ui_tests", "scan_dependencies"}) {
    EXPECT_EQ(tool(name, {{"project_path", work.path().string()}}, 403)["problem"]["kind"], "not_allowed") << name;
  }
  // The ASO audit endpoint keeps the same order: 403 for an unregistered path, 501 for a
  // registered one.
  EXPECT_EQ(host.post("/aso-audit/run", Json{{"project_path", work.path().string()}}).status, 403);
  EXPECT_EQ(host.post("/aso-audit/run", Json{{"project_path", app.string()}}).status, 501);
}

}  // namespace
}  // namespace core::project_tools
