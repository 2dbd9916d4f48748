// Checkpoint rows and the operations over them: create, restore, list, prune and delete.
#include "lib/log.h"
#include "lib/py/json.h"
#include "lib/py/str.h"
#include "tests/core/checkpoint/fixture.h"
#include "tests/support/module_calls.h"

namespace core::checkpoint::testing {
namespace {

// Adds helpers that make folders under the project and write or read rows directly in
// project_checkpoints, so listing and pruning can be tested on exact timestamps and statuses.
class Checkpoints : public CheckpointTest {
 protected:
  // Creates the folder, and any parents, under the temporary project and returns its path.
  fs::path folder(const std::string& name = "site") {
    fs::path p = project_.path() / name;
    fs::create_directories(p);
    return p;
  }
  // A row written directly, as the store would hold it.
  std::string insert_row(int64_t project_id, double created_at, const std::string& status = "active",
                         const Json& files = "[]", const std::string& ref_type = "git",
                         const std::string& ref_value = R"({"head": "abc1", "stash": null})") {
    // The table may not exist yet when no checkpoint has been created, so the schema is made
    // first.
    ensure_schema(ctx_);
    // The counter is static, so ids stay unique across every test in the run, not just within one.
    static int n = 0;
    std::string id = "row" + std::to_string(++n);
    // project_path points nowhere, and note and size_bytes are NULL; only the project, status,
    // time, files and ref vary.
    ctx_.database()->exec(
        "INSERT INTO project_checkpoints (id, project_id, task_id, project_path, ref_type, ref_value, "
        "files_changed_json, size_bytes, status, note, created_at) VALUES (?, ?, ?, '/nowhere', ?, ?, ?, NULL, ?, "
        "NULL, ?)",
        {id, project_id, "task-" + id, ref_type, ref_value, files, status, created_at});
    return id;
  }
  // Reads one row's status straight from the table, whatever that status is.
  std::string status_of(const std::string& id) {
    return ctx_.database()->query_one("SELECT status FROM project_checkpoints WHERE id = ?", {id})["status"];
  }
};

// ---- listing, pruning and deleting ----------------------------------------------------------------------------

TEST_F(Checkpoints, ListingIsNewestFirstAcrossStatusesWithItsTenKeys) {
  // No rows gives an empty list, not an error.
  EXPECT_EQ(list_checkpoints(ctx_, 1), Json::array());
  std::vector<std::string> ids;
  // 25 rows at times 1000 to 1024, every third one restored, so the listing must mix statuses.
  for (int i = 0; i < 25; ++i) ids.push_back(insert_row(1, 1000.0 + i, i % 3 == 0 ? "restored" : "active"));
  // A row of project 2 must not appear in project 1's list.
  insert_row(2, 5000.0);
  Json list = list_checkpoints(ctx_, 1);
  // The default limit is 20, newest first: ids[24] at the top down to ids[5], so the five oldest
  // fall off.
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list[0]["id"], ids[24]);
  EXPECT_EQ(list[19]["id"], ids[5]);
  std::vector<std::string> keys;
  for (const auto& [k, v] : list[0].items()) keys.push_back(k);
  // Exactly ten keys in this order: stored columns such as project_path and files_changed_json do
  // not appear, and the file list comes back decoded, with its count.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "task_id", "ref_type", "files_changed", "files_changed_count",
                                            "status", "note", "size_bytes", "created_at", "restored_at"}));
  // A limit of 0 gives nothing, and a limit above the row count gives all 25.
  EXPECT_EQ(list_checkpoints(ctx_, 1, 0), Json::array());
  EXPECT_EQ(list_checkpoints(ctx_, 1, 100).size(), 25u);

  struct Case {
    Json stored;
    size_t count;
  } cases[] = {{Json(nullptr), 0}, {Json(""), 0}, {Json(R"(["a.txt", "çay.txt"])"), 2}};
  // A NULL or empty stored list reads as no files, while a JSON list holding a non-ASCII name
  // counts 2.
  for (const auto& c : cases) {
    insert_row(3, 9000.0, "active", c.stored);
    Json row = list_checkpoints(ctx_, 3, 1)[0];
    EXPECT_EQ(row["files_changed_count"], c.count);
    EXPECT_EQ(row["files_changed"].size(), c.count);
    // Clearing project 3 keeps the next case's row the only one listed.
    ctx_.database()->exec("DELETE FROM project_checkpoints WHERE project_id = 3");
  }
  insert_row(4, 1.0, "active", Json("not json"));
  // Stored text that is not JSON makes listing raise rather than skip the row.
  EXPECT_THROW(list_checkpoints(ctx_, 4), py::ValueError);
}

TEST_F(Checkpoints, PruneKeepsTheNewestActiveRows) {
  // Nothing to prune gives 0.
  EXPECT_EQ(prune_checkpoints(ctx_, 1), 0);
  std::vector<std::string> active, restored;
  for (int i = 0; i < 12; ++i) active.push_back(insert_row(1, 100.0 + i));
  for (int i = 0; i < 3; ++i) restored.push_back(insert_row(1, 50.0 + i, "restored"));
  // With twelve active rows and the default keep, two are pruned, so the default keeps ten; the
  // oldest actives, at times 100 and 101, go first.
  EXPECT_EQ(prune_checkpoints(ctx_, 1), 2);
  EXPECT_EQ(status_of(active[0]), "pruned");
  EXPECT_EQ(status_of(active[1]), "pruned");
  EXPECT_EQ(status_of(active[2]), "active");
  // The restored rows are older than every active one, yet untouched: only active rows are counted
  // and pruned.
  for (const auto& id : restored) EXPECT_EQ(status_of(id), "restored");
  EXPECT_EQ(list_checkpoints(ctx_, 1, 100).size(), 15u);  // pruned rows stay listed
  // A keep of 0 prunes all ten remaining active rows.
  EXPECT_EQ(prune_checkpoints(ctx_, 1, 0), 10);
  EXPECT_EQ(status_of(active[11]), "pruned");
}

TEST_F(Checkpoints, PruneAndDeleteRemoveArchivesOnlyBelowTheRoot) {
  const fs::path root = CHECKPOINT_ROOT(ctx_);
  // mine lies under the checkpoint root and exists, gone lies there but is never written, and
  // foreign is a real file outside the root.
  const fs::path mine = root / "x" / "a.tar.gz", gone = root / "x" / "gone.tar.gz", foreign = project_.path() / "keep.tar.gz";
  write(mine, "a");
  write(foreign, "f");
  std::string a = insert_row(1, 1.0, "active", "[]", "tarball", mine.string());
  std::string b = insert_row(1, 2.0, "active", "[]", "tarball", gone.string());
  std::string c = insert_row(1, 3.0, "active", "[]", "tarball", foreign.string());
  // A newer git row makes the three archive rows the oldest, so a keep of 1 prunes all three.
  insert_row(1, 4.0);
  EXPECT_EQ(prune_checkpoints(ctx_, 1, 1), 3);  // a file already gone is still counted
  EXPECT_FALSE(fs::exists(mine));
  EXPECT_TRUE(fs::exists(foreign));  // a stored path outside the checkpoint root is never touched
  EXPECT_EQ(status_of(b), "pruned");

  write(mine, "again");
  // A restored row of another project whose archive sits at the same path as before.
  std::string d = insert_row(2, 1.0, "restored", "[]", "tarball", mine.string());
  // An unknown id gives false; deleting the restored row returns true and removes its archive.
  EXPECT_FALSE(delete_checkpoint(ctx_, Json("no-such-id")));
  EXPECT_TRUE(delete_checkpoint(ctx_, Json(d)));
  EXPECT_FALSE(fs::exists(mine));
  // Deleting the row whose path lies outside the root removes the row but leaves the file.
  EXPECT_TRUE(delete_checkpoint(ctx_, Json(c)));
  EXPECT_TRUE(fs::exists(foreign));
  // A deleted row is gone from the table, so fetching it returns null.
  EXPECT_TRUE(fetch_checkpoint(ctx_, d).is_null());
  // A non-string id is a type error, not a false.
  EXPECT_THROW(delete_checkpoint(ctx_, Json(5)), py::TypeError);
  (void)a;
}

TEST_F(Checkpoints, PinsOfPrunedAndDeletedGitRowsAreRemoved) {
  // Each git checkpoint pins its snapshot under refs/qov-checkpoints/; pruning and deleting drop
  // the pin along with the row.
  fs::path repo = make_repo();
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    write(repo / "a.txt", "change " + std::to_string(i));
    auto r = create_checkpoint(ctx_, 1, Json("t" + std::to_string(i)), Json(repo.string()));
    ASSERT_TRUE(r.ok) << r.error.value_or("");
    ids.push_back(*r.checkpoint_id);
  }
  auto pins = [&] { return py::splitlines(git(repo, {"for-each-ref", "--format=%(refname)", "refs/qov-checkpoints/"})); };
  EXPECT_EQ(pins().size(), 3u);
  // Keeping two of three prunes one row and removes one ref.
  EXPECT_EQ(prune_checkpoints(ctx_, 1, 2), 1);
  EXPECT_EQ(pins().size(), 2u);
  EXPECT_TRUE(delete_checkpoint(ctx_, Json(ids[2])));
  EXPECT_EQ(pins().size(), 1u);
  EXPECT_EQ(read(repo / "a.txt"), "change 2");  // the repository's files are untouched
}

// ---- create ---------------------------------------------------------------------------------------------------

TEST_F(Checkpoints, CreateTarballCheckpointAndReuseForTheSameTask) {
  fs::path p = folder();
  write(p / "index.html", "<h1>hi</h1>");
  qov::log::Capture log;
  auto first = create_checkpoint(ctx_, 7, Json("t1"), Json(p.string()), Json("before edit"));
  ASSERT_TRUE(first.ok) << first.error.value_or("");
  EXPECT_EQ(first.ref_type, "tarball");
  EXPECT_GT(first.size_bytes, 0);
  // size_bytes is the archive file's size on disk.
  EXPECT_EQ(first.size_bytes, static_cast<int64_t>(fs::file_size(*first.ref_value)));
  // A tarball checkpoint records no changed files.
  EXPECT_TRUE(first.files_changed.empty());
  EXPECT_TRUE(log.contains("INFO qov.checkpoint: tarball checkpoint: project=7 task=t1 path=" + *first.ref_value +
                           " size=" + std::to_string(first.size_bytes)));

  // Same project and task: the same checkpoint, whatever folder or note is given now.
  fs::path other = folder("other");
  auto again = create_checkpoint(ctx_, 7, Json("t1"), Json(other.string()), Json("another note"));
  EXPECT_TRUE(again.ok);
  // The first row is returned as it was: its id, size, note and folder stay, and no second row is
  // made.
  EXPECT_EQ(again.checkpoint_id, first.checkpoint_id);
  EXPECT_EQ(again.size_bytes, first.size_bytes);
  Json all = rows();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["note"], "before edit");
  EXPECT_EQ(all[0]["project_path"], p.string());
  EXPECT_EQ(all[0]["files_changed_json"], "[]");

  // A missing folder is reported even when the task has an active row.
  auto missing = create_checkpoint(ctx_, 7, Json("t1"), Json((p / "gone/..").string() + "/../nope"));
  EXPECT_FALSE(missing.ok);
  // The path is normalized by its text alone, so site/gone/../../nope becomes nope under the
  // project even though gone does not exist, and the check comes before reuse of the active row.
  EXPECT_EQ(missing.error, "Project path missing: " + (project_.path() / "nope").string());

  // A task whose checkpoint was restored gets a new one, and its archive another file.
  ctx_.database()->exec("UPDATE project_checkpoints SET status = 'restored'");
  auto fresh = create_checkpoint(ctx_, 7, Json("t1"), Json(p.string()));
  ASSERT_TRUE(fresh.ok);
  // The restored row no longer blocks a new one; the new archive gets its own file, and the old
  // archive is kept.
  EXPECT_NE(fresh.checkpoint_id, first.checkpoint_id);
  EXPECT_NE(fresh.ref_value, first.ref_value);
  EXPECT_TRUE(fs::exists(*first.ref_value));
}

TEST_F(Checkpoints, CreateGitCheckpoint) {
  fs::path repo = make_repo();
  qov::log::Capture log;
  // For a clean repository, ref_value holds HEAD and a null stash, the size is 0, and the log
  // shows the first 8 characters of HEAD with stash=clean.
  auto clean = create_checkpoint(ctx_, 3, Json("clean"), Json(repo.string()));
  ASSERT_TRUE(clean.ok);
  const std::string head = git(repo, {"rev-parse", "HEAD"});
  EXPECT_EQ(clean.ref_value, R"({"head": ")" + head + R"(", "stash": null})");
  EXPECT_EQ(clean.size_bytes, 0);
  EXPECT_TRUE(log.contains("git checkpoint: project=3 task=clean head=" + head.substr(0, 8) + " stash=clean"));
  // A size of 0 in the result is stored as NULL.
  EXPECT_TRUE(rows()[0]["size_bytes"].is_null());

  write(repo / "a.txt", "dirty");
  write(repo / "b.txt", "new");
  auto dirty = create_checkpoint(ctx_, 3, Json("dirty"), Json(repo.string()));
  ASSERT_TRUE(dirty.ok);
  // A tracked edit and an untracked new file are both listed, in this order.
  EXPECT_EQ(dirty.files_changed, (std::vector<std::string>{"a.txt", "b.txt"}));
  Json ref = py::json::loads(*dirty.ref_value);
  // Uncommitted changes store a stash reference as a string.
  EXPECT_TRUE(ref["stash"].is_string());
  auto reused = create_checkpoint(ctx_, 3, Json("dirty"), Json(repo.string()));
  // Reusing the active row for the same task reports size 0 and the same changed files.
  EXPECT_EQ(reused.size_bytes, 0);
  EXPECT_EQ(reused.files_changed, dirty.files_changed);

  fs::path empty = folder("empty-repo");
  git(empty, {"init", "-q"});
  // A repository with no commit has no HEAD, so creation fails and no row is added; the two
  // earlier rows remain.
  auto no_head = create_checkpoint(ctx_, 3, Json("x"), Json(empty.string()));
  EXPECT_FALSE(no_head.ok);
  EXPECT_EQ(no_head.error, "git HEAD not resolvable");
  EXPECT_EQ(rows().size(), 2u);
}

// Eleven creations in one project prune the first one under the default keep of ten and delete its
// archive, while the second stays active.
TEST_F(Checkpoints, TheEleventhCheckpointPrunesTheOldest) {
  fs::path p = folder();
  std::vector<CheckpointResult> made;
  for (int i = 0; i < 11; ++i) {
    write(p / "f.txt", std::to_string(i));
    made.push_back(create_checkpoint(ctx_, 1, Json("t" + std::to_string(i)), Json(p.string())));
    ASSERT_TRUE(made.back().ok);
  }
  EXPECT_EQ(status_of(*made[0].checkpoint_id), "pruned");
  EXPECT_FALSE(fs::exists(*made[0].ref_value));
  EXPECT_EQ(status_of(*made[1].checkpoint_id), "active");
}

// Each argument of the wrong type raises a type error whose message names that argument.
TEST_F(Checkpoints, ArgumentsAreCheckedAsTheCallsGiveThem) {
  const qov::testing::ModuleCalls call(module(), home_.path());
  struct Case {
    const char* function;
    Json args;
    const char* error;
  } cases[] = {
      {"create_checkpoint", Json::array({"x", "t", "/p"}), "project_id"},
      {"create_checkpoint", Json::array({1, 5, "/p"}), "task_id"},
      {"create_checkpoint", Json::array({1, "t", "/p", 5}), "note"},
      {"restore_checkpoint", Json::array({5}), "checkpoint_id"},
      {"list_checkpoints", Json::array({"1"}), "project_id"},
      {"prune_checkpoints", Json::array({1, "x"}), "keep"},
      {"delete_checkpoint", Json::array({Json::array()}), "checkpoint_id"},
  };
  for (const auto& c : cases) {
    const std::string message = call.type_error(c.function, c.args);
    EXPECT_NE(message.find(c.error), std::string::npos) << c.function << ": " << message;
  }
  // A float project id is made whole; every function the module names is reachable.
  fs::path p = folder();
  // A project_id of 2.9 is made 2, as the listing of project 2 shows.
  Json made = call("create_checkpoint", Json{{"project_id", 2.9}, {"task_id", "t"}, {"project_path", p.string()}});
  EXPECT_EQ(made["ok"], true);
  EXPECT_EQ(call("list_checkpoints", Json::array({2})).size(), 1u);
  EXPECT_EQ(call("_run_git", Json::array({p.string(), "--version"}))["returncode"], 0);
  EXPECT_EQ(call("_slugify", Json::array({"a b"})), "a_b");
  // Every helper listed must be registered under core.checkpoint, so each one can be called by
  // name.
  for (const char* f : {"_is_git_repo", "_git_head_sha", "_git_stash_snapshot", "_git_changed_files", "_tarball_path",
                        "_tar_filter", "_create_tarball", "_extract_tarball", "restore_checkpoint", "prune_checkpoints",
                        "delete_checkpoint"}) {
    EXPECT_NE(call.registry().find("core.checkpoint", f), nullptr) << f;
  }
}

// ---- restore --------------------------------------------------------------------------------------------------

TEST_F(Checkpoints, RestoreOfAnUnknownIdChangesNothing) {
  // An unknown id fails with its name in the error, and no row is made, not even a safety
  // checkpoint.
  auto r = restore_checkpoint(ctx_, Json("nope"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Checkpoint not found: nope");
  EXPECT_TRUE(rows().empty());
}

TEST_F(Checkpoints, GitRestoreBringsBackTheSnapshotAndKeepsLaterWorkReachable) {
  fs::path repo = make_repo();
  write(repo / ".gitignore", "*.log\n");
  git(repo, {"add", ".gitignore"});
  git(repo, {"commit", "-q", "-m", "ignore"});
  write(repo / "a.txt", "edited at checkpoint\n");
  write(repo / "notes.txt", "untracked at checkpoint\n");
  // At checkpoint time a.txt has an uncommitted edit and notes.txt is untracked, so the snapshot
  // must hold both.
  auto cp = create_checkpoint(ctx_, 1, Json("t"), Json(repo.string()));
  ASSERT_TRUE(cp.ok);

  // Later: a commit, more edits, a new untracked file, an ignored file.
  git(repo, {"commit", "-q", "-am", "later"});
  const std::string later = git(repo, {"rev-parse", "HEAD"});
  write(repo / "a.txt", "later edit\n");
  write(repo / "late.txt", "made later\n");
  write(repo / "debug.log", "ignored\n");
  qov::log::Capture log;
  // After a commit, new edits, a new untracked file and an ignored file, restore returns a.txt and
  // notes.txt to their snapshot, removes late.txt, leaves the ignored debug.log and moves HEAD
  // back.
  auto r = restore_checkpoint(ctx_, Json(*cp.checkpoint_id));
  ASSERT_TRUE(r.ok) << r.error.value_or("");
  EXPECT_EQ(r.checkpoint_id, cp.checkpoint_id);
  EXPECT_EQ(read(repo / "a.txt"), "edited at checkpoint\n");
  EXPECT_EQ(read(repo / "notes.txt"), "untracked at checkpoint\n");
  EXPECT_FALSE(fs::exists(repo / "late.txt"));
  EXPECT_TRUE(fs::exists(repo / "debug.log"));
  EXPECT_EQ(git(repo, {"rev-parse", "HEAD"}), py::json::loads(*cp.ref_value)["head"]);
  EXPECT_TRUE(log.contains("INFO qov.checkpoint: Restored checkpoint " + *cp.checkpoint_id + " (project=1 task=t)"));

  // The state replaced is the pre-restore checkpoint: its head is the later commit, its snapshot the later edits.
  Json safety = ctx_.database()->query_one("SELECT * FROM project_checkpoints WHERE note = ?",
                                           {"Pre-restore safety for " + *cp.checkpoint_id});
  ASSERT_FALSE(safety.is_null());
  // The pre-restore row records the later HEAD, and the third parent of its stash holds the
  // untracked files, where late.txt is found.
  Json ref = py::json::loads(safety["ref_value"].get<std::string>());
  EXPECT_EQ(ref["head"], later);
  EXPECT_EQ(git(repo, {"show", ref["stash"].get<std::string>() + "^3:late.txt"}), "made later");
  Json row = fetch_checkpoint(ctx_, *cp.checkpoint_id);
  EXPECT_EQ(row["status"], "restored");
  // Kept so that the second restore below can show restored_at moving forward or staying equal.
  const double first_restore = row["restored_at"];

  // Restoring the pre-restore checkpoint undoes the restore.
  auto undo = restore_checkpoint(ctx_, safety["id"]);
  ASSERT_TRUE(undo.ok) << undo.error.value_or("");
  EXPECT_EQ(read(repo / "a.txt"), "later edit\n");
  EXPECT_EQ(read(repo / "late.txt"), "made later\n");
  EXPECT_EQ(git(repo, {"rev-parse", "HEAD"}), later);

  // A restored checkpoint restores again, with a later time.
  auto again = restore_checkpoint(ctx_, Json(*cp.checkpoint_id));
  ASSERT_TRUE(again.ok);
  // GE rather than GT, since two restores can fall within the same clock tick.
  EXPECT_GE(fetch_checkpoint(ctx_, *cp.checkpoint_id)["restored_at"].get<double>(), first_restore);
}

// Each bad ref fails with an error of the given prefix: unparsable JSON, no head, a head that
// looks like a git option, and a head naming no commit. The row stays active, and the work in
// progress in a.txt is left as written.
TEST_F(Checkpoints, GitRestoreFailuresLeaveTheRowAsItWas) {
  fs::path repo = make_repo();
  struct Case {
    std::string ref_value, error_prefix;
  } cases[] = {
      {"not json", "restore failed: "},
      {R"({"stash": null})", "git ref missing head sha"},
      {R"({"head": "--upload-pack=touch x", "stash": null})", "restore failed: "},
      {R"({"head": "0123456789abcdef0123456789abcdef01234567", "stash": null})", "restore failed: "},
  };
  const std::string a_before = read(repo / "a.txt");
  for (const auto& c : cases) {
    ensure_schema(ctx_);
    // The case's index in the array makes each inserted id unique.
    const std::string id = "bad" + std::to_string(&c - cases);
    ctx_.database()->exec(
        "INSERT INTO project_checkpoints (id, project_id, task_id, project_path, ref_type, ref_value, status, "
        "created_at) VALUES (?, 1, 't', ?, 'git', ?, 'active', 1)",
        {id, repo.string(), c.ref_value});
    write(repo / "a.txt", "work in progress " + id);
    auto r = restore_checkpoint(ctx_, Json(id));
    EXPECT_FALSE(r.ok) << c.ref_value;
    EXPECT_EQ(r.error.value_or("").rfind(c.error_prefix, 0), 0u) << *r.error;
    EXPECT_EQ(fetch_checkpoint(ctx_, id)["status"], "active");
    EXPECT_EQ(read(repo / "a.txt"), "work in progress " + id);  // nothing was reset
  }
  (void)a_before;
  Json unknown_type = Json::array();
  ctx_.database()->exec(
      "INSERT INTO project_checkpoints (id, project_id, task_id, project_path, ref_type, ref_value, status, "
      "created_at) VALUES ('odd', 1, 't', ?, 'zip', 'x', 'active', 1)",
      {repo.string()});
  // An unrecognized ref_type such as zip is refused with its name in the error.
  EXPECT_EQ(restore_checkpoint(ctx_, Json("odd")).error, "Unknown ref_type: zip");
}

// Pruning marks a git row but its commit remains, so restore still brings back a.txt's committed
// content and marks the row restored.
TEST_F(Checkpoints, APrunedGitCheckpointStillRestoresWhileItsCommitExists) {
  fs::path repo = make_repo();
  auto cp = create_checkpoint(ctx_, 1, Json("t"), Json(repo.string()));
  ASSERT_TRUE(cp.ok);
  ctx_.database()->exec("UPDATE project_checkpoints SET status = 'pruned'");
  write(repo / "a.txt", "later");
  auto r = restore_checkpoint(ctx_, Json(*cp.checkpoint_id));
  ASSERT_TRUE(r.ok) << r.error.value_or("");
  EXPECT_EQ(read(repo / "a.txt"), "one\n");
  EXPECT_EQ(fetch_checkpoint(ctx_, *cp.checkpoint_id)["status"], "restored");
}

// Ten active rows exist, so the safety checkpoint made by this restore is the eleventh and would
// prune the oldest, the one being restored; the restore still succeeds and its archive stays on
// disk.
TEST_F(Checkpoints, TarballRestoreKeepsTheCheckpointItRestoresAndNeverGoesAheadWithoutASafetyCopy) {
  fs::path p = folder();
  write(p / "page.html", "v0");
  auto oldest = create_checkpoint(ctx_, 1, Json("t0"), Json(p.string()));
  ASSERT_TRUE(oldest.ok);
  for (int i = 1; i < 10; ++i) {
    write(p / "page.html", "v" + std::to_string(i));
    ASSERT_TRUE(create_checkpoint(ctx_, 1, Json("t" + std::to_string(i)), Json(p.string())).ok);
  }
  // Ten active rows: the safety checkpoint of this restore would prune the oldest, the one being restored.
  auto r = restore_checkpoint(ctx_, Json(*oldest.checkpoint_id));
  ASSERT_TRUE(r.ok) << r.error.value_or("");
  EXPECT_EQ(read(p / "page.html"), "v0");
  EXPECT_EQ(fetch_checkpoint(ctx_, *oldest.checkpoint_id)["status"], "restored");
  EXPECT_TRUE(fs::exists(*oldest.ref_value));

  // No safety copy possible (a file stands where the project's archive folder should be): the folder is left as
  // it is.
  write(p / "page.html", "unsaved work");
  // The archive is moved to the root and a plain file is put where the project's archive folder
  // was, so no new archive can be written there.
  const fs::path archives = fs::path(*oldest.ref_value).parent_path();
  const fs::path moved = CHECKPOINT_ROOT(ctx_) / "moved.tar.gz";
  fs::rename(*oldest.ref_value, moved);
  fs::remove_all(archives);
  write(archives, "in the way");
  ctx_.database()->exec("UPDATE project_checkpoints SET ref_value = ? WHERE id = ?", {moved.string(), *oldest.checkpoint_id});
  qov::log::Capture log;
  auto refused = restore_checkpoint(ctx_, Json(*oldest.checkpoint_id));
  // The restore is refused with the tarball error, logs a warning and leaves page.html holding the
  // unsaved work.
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error.value_or("").rfind("Pre-restore safety checkpoint failed: tarball create failed: ", 0), 0u)
      << refused.error.value_or("");
  EXPECT_TRUE(log.contains("WARNING qov.checkpoint: Pre-restore safety checkpoint failed: "));
  EXPECT_EQ(read(p / "page.html"), "unsaved work");
}

// A folder that holds links to places outside it (a system file, a shared folder beside it) still has checkpoints
// that come back: the links are recorded, the checkpoint says they will be left out, and the restore says it did.
TEST_F(Checkpoints, ATarballCheckpointWithLinksOutOfTheFolderSaysSoAndStillRestores) {
  fs::path p = folder();
  write(p / "page.html", "v0");
  // An absolute link and a link that climbs out with .. point outside the folder, while index.html
  // links to a file inside and must come back as a link.
  fs::create_symlink("/etc/hosts", p / "hosts");
  fs::create_symlink("../shared/lib", p / "lib");
  fs::create_symlink("page.html", p / "index.html");
  auto cp = create_checkpoint(ctx_, 1, Json("t0"), Json(p.string()));
  ASSERT_TRUE(cp.ok) << cp.error.value_or("");
  // One warning per outside link, hosts first and then lib.
  EXPECT_EQ(cp.warnings, (std::vector<std::string>{
                             "The link hosts points outside the project folder (to /etc/hosts): the checkpoint "
                             "records it, but a restore leaves it out.",
                             "The link lib points outside the project folder (to ../shared/lib): the checkpoint "
                             "records it, but a restore leaves it out."}));
  // The warnings also appear when the result is converted to Json.
  EXPECT_EQ(Json(cp)["warnings"].size(), 2u);

  write(p / "page.html", "v1");
  auto r = restore_checkpoint(ctx_, Json(*cp.checkpoint_id));
  ASSERT_TRUE(r.ok) << r.error.value_or("");
  EXPECT_EQ(read(p / "page.html"), "v0");
  EXPECT_EQ(fs::read_symlink(p / "index.html"), "page.html");
  // symlink_status checks the link itself, so even a dangling link would count as present; both
  // must be absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(p / "hosts")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(p / "lib")));
  ASSERT_EQ(r.warnings.size(), 2u);
  EXPECT_EQ(r.warnings[0], "The link hosts points outside the project folder (to /etc/hosts): it was left out of the restore.");
  // A folder without such links has no warnings.
  EXPECT_TRUE(create_checkpoint(ctx_, 2, Json("t1"), Json(folder("plain").string())).warnings.empty());
}

// With the archive removed, restore fails before extracting anything: page.html keeps v1 and the
// row stays active.
TEST_F(Checkpoints, TarballRestoreOfAMissingArchiveFailsBeforeTouchingTheFolder) {
  fs::path p = folder();
  write(p / "page.html", "v0");
  auto cp = create_checkpoint(ctx_, 1, Json("t0"), Json(p.string()));
  ASSERT_TRUE(cp.ok);
  fs::remove(*cp.ref_value);
  write(p / "page.html", "v1");
  auto r = restore_checkpoint(ctx_, Json(*cp.checkpoint_id));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "restore failed: Tarball missing: " + *cp.ref_value);
  EXPECT_EQ(read(p / "page.html"), "v1");
  EXPECT_EQ(fetch_checkpoint(ctx_, *cp.checkpoint_id)["status"], "active");
}

}  // namespace
}  // namespace core::checkpoint::testing
