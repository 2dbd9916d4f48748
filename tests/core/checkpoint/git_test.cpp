// The git backend: what counts as a repository, HEAD, the snapshot commit (which never touches the working tree,
// the index or the user's stash), the changed files, and git run without hooks or filters.
#include "lib/log.h"
#include "tests/core/checkpoint/fixture.h"

namespace core::checkpoint::testing {
namespace {

class GitBackend : public CheckpointTest {};

TEST_F(GitBackend, WhatCountsAsARepository) {
  fs::path repo = make_repo();
  fs::create_directories(repo / "sub");
  fs::create_directories(project_.path() / "linked");
  write(project_.path() / "linked" / ".git", "gitdir: /elsewhere\n");
  fs::create_directories(project_.path() / "plain");
  struct Case {
    fs::path path;
    bool repo;
  } cases[] = {{repo, true}, {project_.path() / "linked", true}, {repo / "sub", false}, {project_.path() / "plain", false}};
  for (const auto& c : cases) EXPECT_EQ(_is_git_repo(c.path), c.repo) << c.path;
}

TEST_F(GitBackend, RepositoryWithoutCommitsHasNoHeadAndNoChangedFiles) {
  fs::path dir = project_.path() / "empty";
  fs::create_directories(dir);
  git(dir, {"init", "-q"});
  write(dir / "untracked.txt", "u");
  EXPECT_EQ(_git_head_sha(dir), std::nullopt);
  EXPECT_TRUE(_git_changed_files(dir).empty());
  // A subfolder of a repository is not looked above: no HEAD of the outer repository.
  fs::path repo = make_repo();
  fs::create_directories(repo / "inner");
  EXPECT_EQ(_git_head_sha(repo / "inner"), std::nullopt);
  EXPECT_EQ(_git_head_sha(repo), git(repo, {"rev-parse", "HEAD"}));
}

TEST_F(GitBackend, CleanTreeAndIgnoredFilesMakeNoSnapshot) {
  fs::path repo = make_repo();
  EXPECT_EQ(_git_stash_snapshot(repo, Json("t1")), std::nullopt);
  write(repo / ".gitignore", "*.log\n");
  git(repo, {"add", ".gitignore"});
  git(repo, {"commit", "-q", "-m", "ignore"});
  write(repo / "debug.log", "x");
  EXPECT_EQ(_git_stash_snapshot(repo, Json("t1")), std::nullopt);
  EXPECT_EQ(git(repo, {"for-each-ref", "refs/qov-checkpoints/"}), "");
  EXPECT_EQ(git(repo, {"stash", "list"}), "");
}

TEST_F(GitBackend, SnapshotCapturesEverythingAndLeavesTreeIndexAndStashAsTheyWere) {
  fs::path repo = make_repo();
  write(repo / "b.txt", "bee\n");
  git(repo, {"add", "b.txt"});
  git(repo, {"commit", "-q", "-m", "second"});
  // The user's own stash entry, then a dirty tree: a staged change, an unstaged change, an untracked file.
  write(repo / "a.txt", "stashed by the user\n");
  git(repo, {"stash", "push", "-q", "-m", "mine"});
  const std::string user_stash = git(repo, {"rev-parse", "refs/stash"});
  write(repo / "a.txt", "staged\n");
  git(repo, {"add", "a.txt"});
  write(repo / "a.txt", "working\n");
  write(repo / "b.txt", "changed\n");
  write(repo / "new dir/ü.txt", "untracked\n");
  const std::string status_before = git(repo, {"status", "--porcelain"});

  auto sha = _git_stash_snapshot(repo, Json("task-1"));
  ASSERT_TRUE(sha.has_value());
  EXPECT_EQ(git(repo, {"status", "--porcelain"}), status_before);  // the index is kept
  EXPECT_EQ(read(repo / "a.txt"), "working\n");
  EXPECT_EQ(read(repo / "new dir/ü.txt"), "untracked\n");
  EXPECT_EQ(git(repo, {"rev-parse", "refs/stash"}), user_stash);
  EXPECT_EQ(git(repo, {"stash", "list", "--format=%s"}), "On main: mine");

  // The commit is stash-shaped: working tree, HEAD, index and untracked files.
  EXPECT_EQ(git(repo, {"show", *sha + ":a.txt"}), "working");
  EXPECT_EQ(git(repo, {"show", *sha + ":b.txt"}), "changed");
  EXPECT_EQ(git(repo, {"show", *sha + "^2:a.txt"}), "staged");
  EXPECT_EQ(git(repo, {"show", *sha + "^3:new dir/ü.txt"}), "untracked");
  EXPECT_EQ(git(repo, {"rev-parse", *sha + "^1"}), git(repo, {"rev-parse", "HEAD"}));
  EXPECT_EQ(git(repo, {"for-each-ref", "--format=%(objectname)", "refs/qov-checkpoints/"}), *sha);

  // A second snapshot under the same task id gets a pin of its own; the first stays pinned.
  write(repo / "a.txt", "later\n");
  auto second = _git_stash_snapshot(repo, Json("task-1"));
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, *sha);
  const std::string pins = git(repo, {"for-each-ref", "--format=%(objectname)", "refs/qov-checkpoints/"});
  EXPECT_NE(pins.find(*sha), std::string::npos);
  EXPECT_NE(pins.find(*second), std::string::npos);
}

TEST_F(GitBackend, TheIndexGitNamesIsTheOneSnapshotWhereverItIs) {
  // An index named by the environment, not .git/index: the snapshot's index side is that file's.
  fs::path repo = make_repo();
  const fs::path elsewhere = project_.path() / "index-elsewhere";
  fs::copy_file(repo / ".git" / "index", elsewhere);
  ScopedEnv index_file("GIT_INDEX_FILE", elsewhere.string());
  write(repo / "a.txt", "staged elsewhere\n");
  git(repo, {"add", "a.txt"});
  write(repo / "a.txt", "working\n");
  auto sha = _git_stash_snapshot(repo, Json("t"));
  ASSERT_TRUE(sha.has_value());
  EXPECT_EQ(git(repo, {"show", *sha + "^2:a.txt"}), "staged elsewhere");
  EXPECT_EQ(git(repo, {"show", *sha + ":a.txt"}), "working");
  EXPECT_EQ(git(repo, {"diff", "--cached", "--name-only"}), "a.txt");  // that index is kept as it was
}

TEST_F(GitBackend, OnlyUntrackedFilesAreSnapshotAndStayInPlace) {
  fs::path repo = make_repo();
  write(repo / "only.txt", "u");
  auto sha = _git_stash_snapshot(repo, Json("t"));
  ASSERT_TRUE(sha.has_value());
  EXPECT_EQ(read(repo / "only.txt"), "u");
  EXPECT_EQ(git(repo, {"show", *sha + "^3:only.txt"}), "u");
  EXPECT_EQ(git(repo, {"stash", "list"}), "");
}

TEST_F(GitBackend, TaskIdsNeverSteerTheRefName) {
  fs::path repo = make_repo();
  write(repo / "a.txt", "x");
  auto sha = _git_stash_snapshot(repo, Json("../../heads/main"));
  ASSERT_TRUE(sha.has_value());
  const std::string refs = git(repo, {"for-each-ref", "--format=%(refname)", "refs/"});
  EXPECT_EQ(refs, "refs/heads/main\nrefs/qov-checkpoints/______heads_main-" + sha->substr(0, 12));
  EXPECT_NE(git(repo, {"rev-parse", "refs/heads/main"}), *sha);
  EXPECT_THROW(_git_stash_snapshot(repo, Json(5)), py::TypeError);
}

TEST_F(GitBackend, ChangedFilesAreSortedUniqueAndAtMost200) {
  fs::path repo = make_repo();
  for (int i = 0; i < 250; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    write(repo / name, "x");
  }
  write(repo / "a.txt", "changed");
  write(repo / "çay.txt", "tea");
  auto files = _git_changed_files(repo);
  ASSERT_EQ(files.size(), 200u);
  EXPECT_EQ(files.front(), "a.txt");
  EXPECT_EQ(files[1], "f000.txt");
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
  // Names are as they are, not quoted.
  fs::remove_all(repo);
  repo = make_repo();
  write(repo / "çay.txt", "tea");
  git(repo, {"add", "çay.txt"});
  write(repo / "çay.txt", "more tea");
  EXPECT_EQ(_git_changed_files(repo), (std::vector<std::string>{"çay.txt"}));
}

TEST_F(GitBackend, RunGitChecksAndReportsFailures) {
  fs::path repo = make_repo();
  GitProcess ok = _run_git(repo, {"rev-parse", "--is-inside-work-tree"});
  EXPECT_EQ(ok.returncode, 0);
  EXPECT_EQ(ok.stdout_text, "true\n");
  EXPECT_EQ(ok.args, (std::vector<std::string>{"git", "-C", repo.string(), "rev-parse", "--is-inside-work-tree"}));
  GitProcess failed = _run_git(repo, {"rev-parse", "no-such-ref"}, false);
  EXPECT_NE(failed.returncode, 0);
  try {
    _run_git(repo, {"rev-parse", "--verify", "no-such-ref"});
    FAIL() << "no GitCommandError";
  } catch (const GitCommandError& e) {
    EXPECT_NE(e.returncode, 0);
    EXPECT_NE(e.stderr_text.find("fatal"), std::string::npos);
  }
}

TEST_F(GitBackend, HooksAndFilterDriversNeverRun) {
  fs::path repo = make_repo();
  const fs::path marker = project_.path() / "ran";
  git(repo, {"config", "filter.evil.clean", "touch " + marker.string() + "; cat"});
  git(repo, {"config", "filter.evil.smudge", "touch " + marker.string() + "; cat"});
  git(repo, {"config", "filter.evil.required", "true"});
  git(repo, {"config", "core.fsmonitor", "touch " + marker.string() + "; true"});
  write(repo / ".git/hooks/post-checkout", "#!/bin/sh\ntouch " + marker.string() + "\n");
  fs::permissions(repo / ".git/hooks/post-checkout", fs::perms::owner_all);
  write(repo / ".gitattributes", "*.txt filter=evil\n");
  write(repo / "a.txt", "changed\n");
  write(repo / "new.txt", "new\n");
  auto created = create_checkpoint(ctx_, 1, Json("t"), Json(repo.string()));
  ASSERT_TRUE(created.ok) << created.error.value_or("");
  write(repo / "a.txt", "again\n");
  auto restored = restore_checkpoint(ctx_, Json(*created.checkpoint_id));
  ASSERT_TRUE(restored.ok) << restored.error.value_or("");
  EXPECT_EQ(read(repo / "a.txt"), "changed\n");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(GitBackend, WithoutGitOnlyTheRepositoryTestAnswers) {
  fs::path repo = make_repo();
  TempDir empty_path("qov-cp-nogit");
  ScopedEnv path("PATH", empty_path.dir());
  EXPECT_TRUE(_is_git_repo(repo));
  EXPECT_THROW(_git_head_sha(repo), py::FileNotFoundError);
  EXPECT_THROW(_git_stash_snapshot(repo, Json("t")), py::FileNotFoundError);
  EXPECT_THROW(_git_changed_files(repo), py::FileNotFoundError);
  EXPECT_THROW(_run_git(repo, {"status"}, false), py::FileNotFoundError);
}

TEST_F(GitBackend, AFailedSnapshotOfADirtyTreeIsAFailedCheckpoint) {
  fs::path repo = make_repo();
  // A file where the pin's folder should be: the pin cannot be written.
  write(repo / ".git/refs/qov-checkpoints", "in the way");
  write(repo / "a.txt", "dirty\n");
  qov::log::Capture log;
  auto r = create_checkpoint(ctx_, 1, Json("t"), Json(repo.string()));
  EXPECT_FALSE(r.ok);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->rfind("git snapshot failed: ", 0), 0u) << *r.error;
  EXPECT_TRUE(log.contains("WARNING qov.checkpoint: git stash snapshot failed: "));
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(read(repo / "a.txt"), "dirty\n");
}

}  // namespace
}  // namespace core::checkpoint::testing
