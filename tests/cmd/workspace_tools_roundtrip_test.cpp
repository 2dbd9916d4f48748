// Todos, Kanban, git, previews, Safe Edit, tests and the runtime's records from the shell against a real
// `qov-server serve` with a fixture project registered.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "lib/json_fwd.h"
#include "lib/process.h"
#include "tests/support/real_host.h"
#include "tests/support/temp_dir.h"

namespace {

using qov::Json;
using qov::testing::RealHost;
using qov::testing::TempDir;

// The fixture holds two scratch folders and a real host. `home` holds the client's and server's
// state, and `work` holds the project files. `home` is declared before `host` because members are
// built in declaration order, and the host is given `home`'s path.
struct ToolsShell {
  TempDir home{"qov-wt-trip"};
  TempDir work{"qov-wt-work"};
  RealHost host{home.path().string()};

  // Runs any program with the shared environment. The git author and committer variables let
  // commits succeed without any git configuration. A failed launch records a failed expectation
  // and returns an empty Outcome, so the later checks fail instead of crashing.
  qov::proc::Outcome run(const std::string& program, std::vector<std::string> args) {
    qov::proc::Options o;
    o.argv = {program};
    // Only the client whose path ends in "/qov" gets the flags that point at this host's port.
    // `qov-server`, git and curl take none, and "qov-server" does not end in "/qov".
    if (program.ends_with("/qov")) {
      o.argv.insert(o.argv.end(), {"--no-server", "--host", "127.0.0.1", "--port", std::to_string(host.port())});
    }
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {"QOV_HOME=" + home.path().string(), "QOV_NO_UPDATE_CHECK=1", "GIT_AUTHOR_NAME=Tess",
             "GIT_AUTHOR_EMAIL=tess@example.invalid", "GIT_COMMITTER_NAME=Tess",
             "GIT_COMMITTER_EMAIL=tess@example.invalid"};
    // The wait is long because these commands run pytest, git and a preview server.
    o.timeout = std::chrono::seconds(120);
    auto r = qov::proc::run(o);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : qov::proc::Outcome{};
  }
  qov::proc::Outcome qov(std::vector<std::string> args) { return run(QOV_BINARY_DIR "/bin/qov", std::move(args)); }
  // `-C` runs git inside work/shop whatever the current directory is, so git and the registered
  // project see the same folder.
  qov::proc::Outcome git(std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", (work.path() / "shop").string()});
    return run("git", std::move(args));
  }
};

TEST(WorkspaceToolsRoundTrip, TodosGitSafeEditTestsAndRefusals) {
  ToolsShell sh;
  // The server gets the same git identity because it makes the commit itself on `git commit`.
  ASSERT_TRUE(sh.host.start({"GIT_AUTHOR_NAME=Tess", "GIT_AUTHOR_EMAIL=tess@example.invalid", "GIT_COMMITTER_NAME=Tess",
                             "GIT_COMMITTER_EMAIL=tess@example.invalid"})
                  .ok());
  const std::string shop = (sh.work.path() / "shop").string();
  // The fixture is a module and a pytest test that passes. The project made next is the first one
  // on this fresh home, so later commands address it as 1.
  sh.work.write("shop/calc.py", "def add(a, b):\n    return a + b\n");
  sh.work.write("shop/test_calc.py", "from calc import add\n\ndef test_add():\n    assert add(2, 2) == 4\n");
  auto made = sh.qov({"projects", "create", "Shop", "-l", shop});
  ASSERT_EQ(made.exit_code, 0) << made.err;

  // Todos by prefix.
  auto added = sh.qov({"todos", "add", "Write", "the", "copy", "-p", "shop", "-P", "high"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  ASSERT_EQ(added.out.rfind("✓ Added ", 0), 0u) << added.out;
  const std::string prefix = added.out.substr(std::string("✓ Added ").size(), 8);
  EXPECT_EQ(added.out, "✓ Added " + prefix + " [shop] Write the copy\n");
  auto listed = sh.qov({"todos", "-p", "shop"});
  EXPECT_NE(listed.out.find("📁 SHOP (1)\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(prefix + "  📋 backlog      HIGH  Write the copy\n"), std::string::npos) << listed.out;
  auto done = sh.qov({"todos", "done", prefix});
  EXPECT_EQ(done.out, "✓ " + prefix + " → done\n") << done.err;
  auto bad = sh.qov({"todos", "status", prefix, "someday"});
  EXPECT_EQ(bad.exit_code, 1);
  // Position 0 means the usage sentence starts stderr.
  EXPECT_EQ(bad.err.find("status must be backlog | in_progress | done"), 0u) << bad.err;
  auto gone = sh.qov({"todos", "rm", prefix});
  EXPECT_EQ(gone.out, "✓ Deleted " + prefix + "\n") << gone.err;
  EXPECT_EQ(sh.qov({"todos"}).out, "No todos. Add one with: qov todos add \"<title>\" -p <project>\n");

  // git status, commit, log.
  ASSERT_EQ(sh.git({"init", "-q", "-b", "main"}).exit_code, 0);
  auto status = sh.qov({"git", "status", shop});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_NE(status.out.find("\"branch\": \"main\""), std::string::npos) << status.out;
  auto commit = sh.qov({"git", "commit", shop, "-m", "First version"});
  EXPECT_EQ(commit.exit_code, 0) << commit.err;
  EXPECT_NE(commit.out.find("First version"), std::string::npos) << commit.out;
  auto log = sh.qov({"git", "log", shop});
  EXPECT_NE(log.out.find("  First version\n"), std::string::npos) << log.out;
  // A second commit with nothing changed fails. The server's complaint reaches stderr with the
  // "server: " prefix.
  auto nothing = sh.qov({"git", "commit", shop, "-m", "Again"});
  EXPECT_EQ(nothing.exit_code, 1);
  EXPECT_EQ(nothing.err.rfind("server: ", 0), 0u) << nothing.err;

  // Safe Edit: the mode, a checkpoint, a restore and the verifier.
  EXPECT_EQ(sh.qov({"safe-edit", "off", "1"}).out, "Safe Edit Mode disabled for project 1.\n");
  EXPECT_EQ(sh.qov({"safe-edit", "on", "1"}).out, "Safe Edit Mode enabled for project 1.\n");
  EXPECT_EQ(sh.qov({"safe-edit", "checkpoints", "1"}).out, "No checkpoints yet.\n");
  // The file is changed before the checkpoint, so the checkpoint holds the "+ 0" version that the
  // restore below must bring back.
  sh.work.write("shop/calc.py", "def add(a, b):\n    return a + b + 0\n");
  // The checkpoint is made by calling the `core.checkpoint` module through `qov-server call` with
  // JSON arguments. It prints JSON carrying `checkpoint_id`.
  auto cp = sh.run(QOV_BINARY_DIR "/bin/qov-server",
                   {"call", "core.checkpoint", "create_checkpoint",
                    Json{{"project_id", 1}, {"task_id", "t1"}, {"project_path", shop}, {"note", "nightly"}}.dump()});
  ASSERT_EQ(cp.exit_code, 0) << cp.out << cp.err;
  const std::string cp_id = Json::parse(cp.out)["checkpoint_id"];
  auto cps = sh.qov({"safe-edit", "checkpoints", "1"});
  EXPECT_EQ(cps.out.rfind(cp_id + "  ", 0), 0u) << cps.out;
  EXPECT_NE(cps.out.find(" — nightly\n"), std::string::npos) << cps.out;
  auto st = sh.qov({"safe-edit", "status", "1"});
  // `status` shows only the first 8 characters of the checkpoint id.
  EXPECT_EQ(st.out.rfind("Project 1 — recent checkpoints (1):\n  • " + cp_id.substr(0, 8), 0), 0u) << st.out;
  // The file is broken on purpose, so the check after `restore` proves the file came from the
  // checkpoint.
  sh.work.write("shop/calc.py", "broken(\n");
  auto restored = sh.qov({"safe-edit", "restore", "1", cp_id});
  EXPECT_EQ(restored.out, "Restored.\n") << restored.err;
  std::ifstream in(sh.work.path() / "shop" / "calc.py");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "def add(a, b):\n    return a + b + 0\n");
  auto verify = sh.qov({"safe-edit", "verify", "1"});
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  EXPECT_EQ(verify.out.rfind("✅ PASS  type=python", 0), 0u) << verify.out;

  // Tests: passing, then failing.
  auto passing = sh.qov({"test", "run", shop});
  EXPECT_EQ(passing.out, "✅ pytest — 1 passed, 0 failed\n") << passing.err;
  sh.work.write("shop/test_more.py", "def test_wrong():\n    assert 1 == 2\n");
  auto failing = sh.qov({"test", "run", shop});
  // Failing tests still exit 0; the outcome is in the printed counts.
  EXPECT_EQ(failing.exit_code, 0);
  EXPECT_EQ(failing.out, "❌ pytest — 1 passed, 1 failed\n") << failing.err;

  // Folders outside every project.
  const std::string outside = sh.work.path().string();
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"git", "status", outside}, {"test", "run", outside}, {"preview", "start", outside, "1"}}) {
    auto r = sh.qov(words);
    EXPECT_EQ(r.exit_code, 1) << words[0];
    EXPECT_NE(r.err.find("not allowed"), std::string::npos) << words[0] << ": " << r.err;
  }
  // Here the project is a real one, yet `submit-check` exits 1 and prints only to stderr.
  auto submit = sh.qov({"submit-check", shop});
  EXPECT_EQ(submit.exit_code, 1);
  EXPECT_EQ(submit.out, "");
  EXPECT_FALSE(submit.err.empty());
}

TEST(WorkspaceToolsRoundTrip, PreviewKanbanAndTheRuntimeGates) {
  ToolsShell sh;
  ASSERT_TRUE(sh.host.start().ok());
  const std::string site = (sh.work.path() / "site").string();
  sh.work.write("site/index.html", "<h1>Hello from the preview</h1>");
  ASSERT_EQ(sh.qov({"projects", "create", "Site", "-l", site}).exit_code, 0);

  // The preview serves the site folder for project 1. The URL's port is not known ahead, so it is
  // cut from the output.
  auto started = sh.qov({"preview", "start", site, "1"});
  ASSERT_EQ(started.exit_code, 0) << started.err;
  ASSERT_EQ(started.out.rfind("🌐 Preview running: http://127.0.0.1:", 0), 0u) << started.out;
  // The URL is the text after the prefix, less the trailing newline.
  const std::string url = started.out.substr(std::string("🌐 Preview running: ").size(),
                                             started.out.size() - std::string("🌐 Preview running: ").size() - 1);
  // curl fetches the served file, which proves the URL points at a live server for this folder.
  auto page = sh.run("curl", {"-s", "--max-time", "20", url + "/index.html"});
  EXPECT_EQ(page.out, "<h1>Hello from the preview</h1>");
  EXPECT_EQ(sh.qov({"preview", "status", "1"}).out, "🌐 Running: " + url + "\n");
  EXPECT_EQ(sh.qov({"preview", "stop", "1"}).out, "⏹️  Preview stopped\n");
  EXPECT_EQ(sh.qov({"preview", "status", "1"}).out, "⏹️  Not running\n");

  EXPECT_EQ(sh.qov({"kanban", "tasks", "-p", "1"}).out, "No tasks found.\n");
  EXPECT_EQ(sh.qov({"kanban", "clear", "-p", "1"}).out, "✅ Kanban board cleared.\n");

  // On a fresh home every runtime record is empty, and each command prints its own empty sentence.
  EXPECT_EQ(sh.qov({"runtime", "audit"}).out, "  No audit entries yet.\n");
  EXPECT_EQ(sh.qov({"runtime", "lessons"}).out, "  No lessons learned yet.\n");
  EXPECT_EQ(sh.qov({"runtime", "messages"}).out, "  No agent messages yet.\n");
  EXPECT_EQ(sh.qov({"runtime", "memory"}).out, "  Shared memory is empty.\n");
  EXPECT_EQ(sh.qov({"runtime", "project-notes"}).out, "  No project memory yet. Run a task first.\n");
  // No project is given, and the answer names project 1.
  EXPECT_EQ(sh.qov({"runtime", "gate-config", "code_review", "--enable"}).out,
            "  ✓ Gate 'code_review' enabled for project 1\n");
  auto gates = sh.qov({"runtime", "gates"});
  EXPECT_NE(gates.out.find("  code_review          ON\n"), std::string::npos) << gates.out;
  EXPECT_NE(gates.out.find("\n  No pending approvals.\n"), std::string::npos) << gates.out;
  // No approval 42 exists, so the command's sentence comes first on stderr and it exits 1.
  auto unknown = sh.qov({"runtime", "gate-resolve", "42", "--approve"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err.rfind("failed to resolve gate: ", 0), 0u) << unknown.err;
}

}  // namespace
