// git in a registered project's folder through the host: the folder check, then status, log and commit on a real
// repository.
#include <gtest/gtest.h>

#include "core/git/git.h"
#include "lib/process.h"
#include "sdk/http_exception.h"
#include "sdk/module_context.h"
#include "tests/support/host_harness.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace core::git {
namespace {

namespace fs = std::filesystem;
using qov::testing::json_of;

// Runs git with -C so it acts on dir whatever the working directory is. A spawn error or a nonzero
// exit fails the test and prints stderr or the error message; being an ASSERT in a void helper, it
// returns only from this function.
void git_in(const fs::path& dir, std::vector<std::string> args) {
  qov::proc::Options o;
  o.argv = {"git", "-C", dir.string()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  auto r = qov::proc::run(o);
  ASSERT_TRUE(r.ok() && r->exit_code == 0) << (r.ok() ? r->err : r.error().message());
}

// Each test gets a fresh host, a temp work folder and author and committer variables, so commits
// need no git configuration; the constructor registers shop as a project through the host.
struct GitFixture : ::testing::Test {
  qov::testing::HostHarness host;
  qov::testing::TempDir work{"qov-git-work"};
  // Each ScopedEnv sets its variable for the fixture's lifetime.
  qov::testing::ScopedEnv name{"GIT_AUTHOR_NAME", "Tess"}, mail{"GIT_AUTHOR_EMAIL", "tess@example.invalid"},
      cname{"GIT_COMMITTER_NAME", "Tess"}, cmail{"GIT_COMMITTER_EMAIL", "tess@example.invalid"};
  fs::path project = work.path() / "shop";

  GitFixture() {
    fs::create_directories(project);
    auto made = host.post("/projects", Json{{"name", "Shop"}, {"location", project.string()}});
    EXPECT_EQ(made.status, 201) << made.body;
  }
};

TEST_F(GitFixture, FoldersOutsideEveryProjectAreRefused) {
  // The context uses the harness home, so project_folder sees the project registered by the
  // fixture.
  sdk::ModuleContext ctx = sdk::standalone_context("core.git", host.home().path());
  fs::create_directories(project / "src");
  fs::create_directories(work.path() / "shop-evil");
  fs::create_symlink(work.path(), project / "escape");
  EXPECT_EQ(project_folder(ctx, project.string()), project);
  // A path that goes out through .. and back in resolves to project/src, which is inside.
  EXPECT_EQ(project_folder(ctx, (project / "src" / "..").string() + "/src"), project / "src");
  struct Case {
    std::string path;
    int status;
  };
  // Refused with 403: a sibling whose name begins with the project's name, the parent folder, a
  // symlink inside that points out, a .. escape, and the root. Relative and empty paths give 422;
  // a missing path inside the project gives 404.
  for (const Case& c : std::vector<Case>{{(work.path() / "shop-evil").string(), 403},
                                         {work.path().string(), 403},
                                         {(project / "escape").string(), 403},
                                         {(project / ".." / "shop-evil").string(), 403},
                                         {"/", 403},
                                         {"shop", 422},
                                         {"", 422},
                                         {(project / "missing").string(), 404}}) {
    try {
      project_folder(ctx, c.path);
      ADD_FAILURE() << c.path << " was let through";
    } catch (const sdk::HTTPException& e) {
      EXPECT_EQ(e.status_code, c.status) << c.path;
    }
  }
  // The HTTP route applies the same check, and its refusal carries the problem kind not_allowed.
  auto refused = host.post("/git/status", Json{{"project_path", work.path().string()}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(json_of(refused)["problem"]["kind"], "not_allowed");
}

TEST_F(GitFixture, StatusLogAndCommitOnARealRepository) {
  const Json where{{"project_path", project.string()}};
  // Before git init, status reports the problem in an error field that names the folder.
  EXPECT_EQ(json_of(host.post("/git/status", where))["error"], "not a git repository: " + project.string());

  git_in(project, {"init", "-q", "-b", "main"});
  // A new repository without commits gives an empty commit list.
  EXPECT_EQ(json_of(host.post("/git/log", where)), Json({{"commits", Json::array()}}));
  std::ofstream(project / "index.html") << "<h1>Shop</h1>\n";
  std::ofstream(project / "a b.txt") << "spaces\n";

  Json status = json_of(host.post("/git/status", where));
  EXPECT_EQ(status["branch"], "main");
  EXPECT_EQ(status["clean"], false);
  EXPECT_EQ(status["files"], Json::parse(R"([{"path":"a b.txt","status":"??"},{"path":"index.html","status":"??"}])"));

  // The commit takes in the untracked files too, since the status afterwards is clean; hash is the
  // full 40-character object name.
  Json commit = json_of(host.post("/git/commit", Json{{"project_path", project.string()}, {"message", "First page"}}));
  ASSERT_EQ(commit["success"], true) << commit.dump();
  EXPECT_EQ(commit["hash"].get<std::string>().size(), 40u);
  EXPECT_NE(commit["output"].get<std::string>().find("First page"), std::string::npos);

  Json log = json_of(host.post("/git/log", where));
  ASSERT_EQ(log["commits"].size(), 1u);
  EXPECT_EQ(log["commits"][0]["message"], "First page");
  EXPECT_EQ(log["commits"][0]["author"], "Tess");
  EXPECT_EQ(log["commits"][0]["full_hash"], commit["hash"]);
  EXPECT_EQ(json_of(host.post("/git/status", where))["clean"], true);

  // A commit with nothing changed fails with git's own "nothing to commit" text rather than an
  // HTTP error.
  Json again = json_of(host.post("/git/commit", Json{{"project_path", project.string()}, {"message", "Again"}}));
  EXPECT_EQ(again["success"], false);
  EXPECT_NE(again["error"].get<std::string>().find("nothing to commit"), std::string::npos) << again.dump();
  // A limit of 0 is refused with 422.
  EXPECT_EQ(host.post("/git/log", Json{{"project_path", project.string()}, {"limit", 0}}).status, 422);
}

}  // namespace
}  // namespace core::git
