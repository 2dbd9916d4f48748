// The git backend: what counts as a repository, HEAD, the snapshot commit (which never touches the working tree,
// the index or the user's stash), the changed files, and git run without hooks or filters.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/log.h"
#include "lib/process.h"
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
  // Without a commit, HEAD cannot be resolved, and an untracked file still yields no changed
  // files.
  EXPECT_EQ(_git_head_sha(dir), std::nullopt);
  EXPECT_TRUE(_git_changed_files(dir).empty());
  // A subfolder of a repository is not looked above: no HEAD of the outer repository.
  fs::path repo = make_repo();
  fs::create_directories(repo / "inner");
  EXPECT_EQ(_git_head_sha(repo / "inner"), std::nullopt);
  // The helper's result matches `rev-parse` once `git()` has stripped its trailing line break.
  EXPECT_EQ(_git_head_sha(repo), git(repo, {"rev-parse", "HEAD"}));
}

TEST_F(GitBackend, CleanTreeAndIgnoredFilesMakeNoSnapshot) {
  fs::path repo = make_repo();
  EXPECT_EQ(_git_stash_snapshot(repo, Json("t1")), std::nullopt);
  write(repo / ".gitignore", "*.log\n");
  git(repo, {"add", ".gitignore"});
  git(repo, {"commit", "-q", "-m", "ignore"});
  write(repo / "debug.log", "x");
  // The listing of every object in the repository is taken before the snapshot and compared after
  // it, which shows that the snapshot wrote no object at all.
  const std::string objects = git(repo, {"cat-file", "--batch-all-objects", "--batch-check"});
  // An ignored file does not make the tree dirty, so no snapshot is made, no pin ref is created
  // and no stash entry appears.
  EXPECT_EQ(_git_stash_snapshot(repo, Json("t1")), std::nullopt);
  EXPECT_EQ(git(repo, {"for-each-ref", "refs/qov-checkpoints/"}), "");
  EXPECT_EQ(git(repo, {"stash", "list"}), "");
  EXPECT_EQ(git(repo, {"cat-file", "--batch-all-objects", "--batch-check"}), objects);  // nothing was written
}

TEST_F(GitBackend, ARepositoryWithoutCommitsFailsTheSnapshotWithGitsOwnError) {
  fs::path dir = project_.path() / "empty";
  fs::create_directories(dir);
  git(dir, {"init", "-q"});
  write(dir / "staged.txt", "s");
  git(dir, {"add", "staged.txt"});
  write(dir / "untracked.txt", "u");
  qov::log::Capture log;
  Snapshot snap = snapshot_commit(dir, "t");
  EXPECT_TRUE(snap.failed);
  EXPECT_EQ(snap.sha, std::nullopt);
  EXPECT_NE(snap.error.find("ambiguous argument 'HEAD'"), std::string::npos) << snap.error;
  EXPECT_TRUE(log.contains("git stash snapshot failed: fatal: ambiguous argument 'HEAD'"));
  // In the batch-check listing each line reads "<name> <type> <size>", so the absence of " commit
  // " means no commit object exists, neither from the failed snapshot nor from anything else.
  EXPECT_EQ(git(dir, {"cat-file", "--batch-all-objects", "--batch-check"}).find(" commit "), std::string::npos);
}

TEST_F(GitBackend, SnapshotCommitsAreTheOnesGitItselfMakes) {
  // Each commit of a snapshot, made again by `git commit-tree` from its tree, parents, message and times, gets the
  // same name: the same text, in every kind of repository and setting.
  struct Case {
    std::string name;
    std::vector<std::string> init;
    std::string task;
    std::vector<std::pair<const char*, const char*>> env;
    std::vector<std::string> config;
  } cases[] = {
      {"plain", {}, "t-1", {}, {}},
      {"sha256", {"--object-format=sha256"}, "t-2", {}, {}},
      {"zone east", {}, "t", {{"TZ", "IST-5:30"}}, {}},
      {"zone west", {}, "t", {{"TZ", "NST3:30"}}, {}},
      {"task beyond ASCII", {}, "\u00fc \"task\"\nline", {}, {}},
      {"commit encoding", {}, "t", {}, {"i18n.commitEncoding", "ISO-8859-1"}},
      {"dates from the environment", {}, "t", {{"GIT_COMMITTER_DATE", "@1700000000 +0100"}, {"GIT_AUTHOR_DATE", "@1600000000 -0200"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own repository named by its position in `cases`; the third case, for
    // example, uses "remade-2".
    fs::path repo = project_.path() / ("remade-" + std::to_string(&c - cases));
    fs::create_directories(repo);
    std::vector<std::string> init = {"init", "-q", "-b", "main"};
    init.insert(init.end(), c.init.begin(), c.init.end());
    git(repo, init);
    write(repo / "a.txt", "one\n");
    write(repo / "b.txt", "bee\n");
    git(repo, {"add", "."});
    git(repo, {"commit", "-q", "-m", "first"});
    // `config` holds one key and its value, which are set only after the first commit, so only the
    // snapshot commits are written under that setting.
    if (!c.config.empty()) git(repo, {"config", c.config[0], c.config[1]});
    write(repo / "a.txt", "staged\n");
    git(repo, {"add", "a.txt"});
    write(repo / "b.txt", "changed\n");
    write(repo / "new/c.txt", "new\n");
    // These variables are set only around the snapshot and are undone when `env` is destroyed at
    // the end of the iteration.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : c.env) env.push_back(std::make_unique<ScopedEnv>(name, value));

    auto sha = _git_stash_snapshot(repo, Json(c.task));
    ASSERT_TRUE(sha.has_value());
    // A SHA-1 object name is 40 hex digits, a SHA-256 one is 64.
    EXPECT_EQ(sha->size(), c.name == "sha256" ? 64u : 40u);
    // The snapshot commit itself, then its second parent (the index) and its third (the untracked
    // files), are each rebuilt.
    for (const std::string rev : {"", "^2", "^3"}) {
      const std::string name = git(repo, {"rev-parse", *sha + rev});
      // `git()` stripped the final line break, so one is added back to keep the header and message
      // boundaries intact.
      const std::string text = git(repo, {"cat-file", "commit", name}) + "\n";
      std::vector<std::string> args = {"commit-tree", git(repo, {"rev-parse", name + "^{tree}"})};
      std::vector<std::string> remade_env;
      size_t at = 0;
      // The loop reads header lines until `find` returns `at` itself, which happens at the empty
      // line that separates the headers from the message.
      for (size_t end; (end = text.find('\n', at)) != at; at = end + 1) {
        const std::string line = text.substr(at, end - at);
        if (line.rfind("parent ", 0) == 0) args.insert(args.end(), {"-p", line.substr(7)});
        for (const char* who : {"author", "committer"}) {
          if (line.rfind(std::string(who) + " ", 0) != 0) continue;
          const size_t close = line.find("> ");
          const std::string upper = who == std::string("author") ? "AUTHOR" : "COMMITTER";
          remade_env.push_back("GIT_" + upper + "_NAME=" + line.substr(line.find(' ') + 1, line.find(" <") - line.find(' ') - 1));
          remade_env.push_back("GIT_" + upper + "_EMAIL=" + line.substr(line.find('<') + 1, close - line.find('<') - 1));
          remade_env.push_back("GIT_" + upper + "_DATE=@" + line.substr(close + 2));
        }
      }
      // The message starts one character past the empty line.
      std::string message = text.substr(at + 1);
      message.pop_back();  // commit-tree ends it with a line break again
      args.insert(args.end(), {"-m", message});
      qov::proc::Options o;
      o.argv = {"git", "-C", repo.string()};
      o.argv.insert(o.argv.end(), args.begin(), args.end());
      o.env = remade_env;
      auto remade = qov::proc::run(o);
      ASSERT_TRUE(remade.ok());
      // An identical name means git itself produces exactly the same commit bytes from the same
      // parts.
      EXPECT_EQ(remade->out, name + "\n") << text << remade->err;
    }
    // A strict fsck that prints nothing shows that every object the snapshot wrote is well formed.
    EXPECT_EQ(git(repo, {"fsck", "--strict", "--no-dangling"}), "");
    EXPECT_EQ(git(repo, {"show", *sha + ":b.txt"}), "changed");
  }
}

TEST_F(GitBackend, AChangeMadeInTheSecondTheIndexWasWrittenIsSeen) {
  // A staged file changed to a text of the same size, its times as the index's: only the index's own time tells git
  // to read the file again, so the snapshot's copies of the index must keep it.
  fs::path repo = make_repo();
  git(repo, {"config", "core.trustctime", "false"});
  // "staged\n" and "change\n" are both 7 bytes and get the same modification time, so neither size
  // nor time shows git that the file changed.
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
  write(repo / "a.txt", "staged\n");
  fs::last_write_time(repo / "a.txt", past);
  git(repo, {"add", "a.txt"});
  write(repo / "a.txt", "change\n");
  fs::last_write_time(repo / "a.txt", past);
  fs::last_write_time(repo / ".git" / "index", past);
  auto sha = _git_stash_snapshot(repo, Json("t"));
  ASSERT_TRUE(sha.has_value());
  EXPECT_EQ(git(repo, {"show", *sha + ":a.txt"}), "change");
  EXPECT_EQ(git(repo, {"show", *sha + "^2:a.txt"}), "staged");
}

TEST_F(GitBackend, SnapshotCapturesEverythingAndLeavesTreeIndexAndStashAsTheyWere) {
  fs::path repo = make_repo();
  write(repo / "b.txt", "bee\n");
  git(repo, {"add", "b.txt"});
  git(repo, {"commit", "-q", "-m", "second"});
  // The user's own stash entry, then a dirty tree: a staged change, an unstaged change, an untracked file.
  write(repo / "a.txt", "stashed by the user\n");
  git(repo, {"stash", "push", "-q", "-m", "mine"});
  // The user's stash commit is recorded here so the check below can show that the snapshot left
  // `refs/stash` pointing at it.
  const std::string user_stash = git(repo, {"rev-parse", "refs/stash"});
  write(repo / "a.txt", "staged\n");
  git(repo, {"add", "a.txt"});
  write(repo / "a.txt", "working\n");
  write(repo / "b.txt", "changed\n");
  write(repo / "new dir/ü.txt", "untracked\n");
  // The porcelain status captures the staged, unstaged and untracked state together, so one
  // comparison after the snapshot proves the index was left as it was.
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
  // The first parent is HEAD, as in a stash commit.
  EXPECT_EQ(git(repo, {"rev-parse", *sha + "^1"}), git(repo, {"rev-parse", "HEAD"}));
  // The listing equals the snapshot's name on its own, so exactly one pin ref exists, and it
  // points at this commit.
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
  // While this variable is set, the `git add` below and the check at the end both work on the
  // copied index instead of `.git/index`.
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
  // Untracked files alone do make a snapshot, unlike ignored files, and the files stay in place.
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
  // Only two refs exist: the branch and the pin, whose name shows each '.' and '/' of the task id
  // as '_', followed by the first 12 characters of the commit's name.
  EXPECT_EQ(refs, "refs/heads/main\nrefs/qov-checkpoints/______heads_main-" + sha->substr(0, 12));
  EXPECT_NE(git(repo, {"rev-parse", "refs/heads/main"}), *sha);
  // A task id that is not a string is rejected with a TypeError.
  EXPECT_THROW(_git_stash_snapshot(repo, Json(5)), py::TypeError);
}

TEST_F(GitBackend, ChangedFilesAreSortedUniqueAndAtMost200) {
  fs::path repo = make_repo();
  for (int i = 0; i < 250; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    write(repo / name, "x");
  }
  // 250 new files, one changed tracked file and one more new file make 252 changed paths, and only
  // 200 are returned.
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
  // A tracked file with a non-ASCII name, modified after staging, must come back as its plain
  // name, without the quoting and octal escapes git applies to such paths by default.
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
  // Passing false turns off the exit-code check, so a failing command is returned instead of
  // raising an error.
  GitProcess failed = _run_git(repo, {"rev-parse", "no-such-ref"}, false);
  EXPECT_NE(failed.returncode, 0);
  try {
    // With the check on, a nonzero exit raises GitCommandError carrying the exit code and git's
    // error output.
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
  // The clean and smudge filters, the fsmonitor command and the post-checkout hook each create the
  // marker file if they run, so its absence after both a checkpoint and a restore shows that none
  // of them ran.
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
  // The restore brings back the content the file had at checkpoint time, which shows a real
  // checkout happened while no hook or filter ran.
  EXPECT_EQ(read(repo / "a.txt"), "changed\n");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(GitBackend, WithoutGitOnlyTheRepositoryTestAnswers) {
  fs::path repo = make_repo();
  TempDir empty_path("qov-cp-nogit");
  // With PATH set to an empty folder, no git program can be found.
  ScopedEnv path("PATH", empty_path.dir());
  // The repository test still answers, so it never needs to run git; every other call reports the
  // missing program as FileNotFoundError.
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
  // The failed checkpoint leaves no database row and leaves the dirty working tree as it was.
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(read(repo / "a.txt"), "dirty\n");
}

}  // namespace
}  // namespace core::checkpoint::testing
