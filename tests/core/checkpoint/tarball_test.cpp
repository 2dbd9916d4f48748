// The tarball backend: archive names, the filter, round trips, hostile archives, and restores cut short.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "sdk/module.h"
#include "tests/core/checkpoint/fixture.h"

namespace core::checkpoint::testing {
namespace {

class Tarball : public CheckpointTest {
 protected:
  // The folder name contains a space, so slugs and staging names built from it must cope with one.
  // Calling this again is harmless, since create_directories leaves an existing folder alone.
  fs::path proj() {
    fs::path p = project_.path() / "My App";
    fs::create_directories(p);
    return p;
  }
};

TEST_F(Tarball, Slugify) {
  const std::string seventy(70, 'a');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Shop 2.0 beta", "Shop_2_0_beta"},
      {"M\u00fcller Caf\u00e9", "M\u00fcller_Caf\u00e9"},
      {"Mu\u0308ller Cafe\u0301", "Mu_ller_Cafe_"},
      {seventy, std::string(60, 'a')},
      {"", ""},
      {"a/b\\c..d", "a_b_c__d"},
      {"\u0661\u0662-x_y", "\u0661\u0662-x_y"},
  };
  for (const auto& c : cases) EXPECT_EQ(_slugify(Json(c.in)), c.out) << c.in;
  EXPECT_THROW(_slugify(Json(3)), py::TypeError);
}

// Two calls with the same project path and task give different files in the same folder. That
// folder is the slug, a dash and a part that depends on the full path, so "/work/My App" and
// "/elsewhere/My App" get separate folders. The path "/" has no folder name and falls back to
// "proj-".
TEST_F(Tarball, ArchivePathsStayBelowTheRootAndNeverRepeat) {
  const fs::path root = CHECKPOINT_ROOT(ctx_);
  fs::path a = _tarball_path(ctx_, "/work/My App", Json("t42"));
  fs::path b = _tarball_path(ctx_, "/work/My App", Json("t42"));
  fs::path other = _tarball_path(ctx_, "/elsewhere/My App", Json("t42"));
  EXPECT_NE(a, b);  // no two checkpoints share a file
  EXPECT_EQ(a.parent_path(), b.parent_path());
  EXPECT_NE(a.parent_path(), other.parent_path());  // same folder name, another project
  EXPECT_EQ(a.parent_path().parent_path(), root);
  EXPECT_EQ(a.parent_path().filename().string().rfind("My_App-", 0), 0u);
  EXPECT_EQ(a.filename().string().rfind("t42-", 0), 0u);
  EXPECT_EQ(a.extension(), ".gz");
  EXPECT_EQ(_tarball_path(ctx_, "/", Json("t")).parent_path().filename().string().rfind("proj-", 0), 0u);
  // A task id full of "../" still yields a file exactly one folder below the root, and the path
  // needs no normalising.
  fs::path evil = _tarball_path(ctx_, "/work/x", Json("../../../etc/passwd"));
  EXPECT_EQ(evil.parent_path().parent_path(), root);
  EXPECT_EQ(evil.lexically_normal(), evil);
  EXPECT_THROW(_tarball_path(ctx_, "/work/x", Json(nullptr)), py::TypeError);
  EXPECT_FALSE(fs::exists(root));  // naming touches nothing
}

// An entry is dropped when any whole path component is an excluded name. "node_modules_old" and
// "Build" survive because matching is on whole components and case-sensitive. A kept member comes
// back unchanged and a dropped one as null.
TEST_F(Tarball, FilterLeavesOutExcludedPartsOnly) {
  struct Case {
    const char* name;
    bool kept;
  } cases[] = {{"./web/node_modules/react/index.js", false}, {"./.git", false}, {"./node_modules_old/a.js", true},
               {"./Build/a.o", true}, {".", true}, {"./src/__pycache__", false}, {"./a/.DS_Store", false}};
  for (const auto& c : cases) {
    Json member = Json{{"name", c.name}, {"mode", 420}};
    EXPECT_EQ(_tar_filter(member), c.kept ? member : Json(nullptr)) << c.name;
  }
}

// A folder holding only excluded entries still produces an archive with the single member "./".
// The archive file is 0600, and its folder and the checkpoint root are 0700.
TEST_F(Tarball, ArchiveHoldsDotAndSortedMembersWithoutExcludedOnes) {
  fs::path p = proj();
  fs::create_directories(p / "node_modules/x");
  write(p / ".DS_Store", "x");
  fs::path only = project_.path() / "only-excluded.tar.gz";
  fs::path dest = CHECKPOINT_ROOT(ctx_) / "p" / "a.tar.gz";
  _create_tarball(ctx_, p, dest);
  EXPECT_EQ(members_of(dest), (std::vector<std::string>{"./"}));
  EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dest.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(CHECKPOINT_ROOT(ctx_)).permissions() & fs::perms::all, fs::perms::owner_all);

  write(p / "b.txt", "b");
  write(p / "a/z.txt", "z");
  write(p / "a/b/c.txt", "c");
  ::mkfifo((p / "pipe").c_str(), 0600);  // cannot be restored, so never archived
  fs::path dest2 = CHECKPOINT_ROOT(ctx_) / "p" / "b.tar.gz";
  // The returned size is the archive's byte count on disk.
  const int64_t size = _create_tarball(ctx_, p, dest2);
  EXPECT_EQ(size, static_cast<int64_t>(fs::file_size(dest2)));
  // Members are sorted with parents before children, folders carry a trailing slash, and the FIFO
  // is absent.
  EXPECT_EQ(members_of(dest2), (std::vector<std::string>{"./", "./a/", "./a/b/", "./a/b/c.txt", "./a/z.txt", "./b.txt"}));
  // An archive is written only below the checkpoint root.
  EXPECT_THROW(_create_tarball(ctx_, p, project_.path() / "out.tar.gz"), py::ValueError);
  EXPECT_FALSE(fs::exists(project_.path() / "out.tar.gz"));
  (void)only;
}

TEST_F(Tarball, RoundTripRestoresContentModesLinksAndKeepsExcludedNamesAtEveryDepth) {
  fs::path p = proj();
  write(p / "src/app.js", "app");
  write(p / "deleted.txt", "will be deleted");
  write(p / "run.sh", "#!/bin/sh\n");
  write(p / "secret.txt", "s");
  write(p / "ro.txt", "r");
  // Modes come back as 0777→0755, 0640→0640 and 0444→0644. So a restore drops group and other
  // write and adds owner write.
  fs::permissions(p / "run.sh", static_cast<fs::perms>(0777));
  fs::permissions(p / "secret.txt", static_cast<fs::perms>(0640));
  fs::permissions(p / "ro.txt", static_cast<fs::perms>(0444));
  fs::create_symlink("src/app.js", p / "link.js");
  // This moves app.js's time back 48 hours, so a restore that left the file stamped "now" would
  // fail the time check below.
  fs::last_write_time(p / "src/app.js", fs::file_time_type(std::chrono::seconds(0)) +
                                           (fs::last_write_time(p / "src/app.js").time_since_epoch() - std::chrono::hours(48)));
  const auto app_time = fs::last_write_time(p / "src/app.js");
  fs::path dest = CHECKPOINT_ROOT(ctx_) / "p" / "round.tar.gz";
  _create_tarball(ctx_, p, dest);
  const auto before = tree(p);

  // Since the checkpoint: edits, a new file, a deleted one, and excluded folders at the top and deeper down.
  write(p / "src/app.js", "edited");
  write(p / "created.txt", "new");
  fs::remove(p / "deleted.txt");
  write(p / "node_modules/react/index.js", "react");
  write(p / "src/build/out.o", "object");
  write(p / "web/.git/HEAD", "ref: refs/heads/main\n");
  _extract_tarball(ctx_, dest, p);

  auto after = tree(p);
  // Entries under excluded names were never archived, yet the restore keeps them at the top level
  // and deeper down. Each must be present exactly once.
  for (const auto& kept : {"node_modules/", "node_modules/react/", "node_modules/react/index.js=react", "src/build/",
                           "src/build/out.o=object", "web/", "web/.git/", "web/.git/HEAD=ref: refs/heads/main\n"}) {
    EXPECT_EQ(after.erase(kept), 1u) << kept;
  }
  // With those removed the tree equals the checkpoint: the edit is undone, created.txt is gone and
  // deleted.txt is back.
  EXPECT_EQ(after, before);
  EXPECT_EQ(fs::status(p / "run.sh").permissions() & fs::perms::mask, static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::status(p / "secret.txt").permissions() & fs::perms::mask, static_cast<fs::perms>(0640));
  EXPECT_EQ(fs::status(p / "ro.txt").permissions() & fs::perms::mask, static_cast<fs::perms>(0644));
  // Times are kept to the second.
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(fs::last_write_time(p / "src/app.js")),
            std::chrono::floor<std::chrono::seconds>(app_time));
  // Nothing is left beside the project.
  EXPECT_EQ(std::distance(fs::directory_iterator(project_.path()), fs::directory_iterator()), 1);
}

// Each archive is refused with TarError before anything changes, covering climbing names, hard
// links out or onto a symlink, a symlink in place of the root, device and FIFO entries, and a file
// replacing a folder.
TEST_F(Tarball, HostileArchivesWriteNothingOutsideAndLeaveTheProjectAsItWas) {
  using M = Member;
  struct Case {
    const char* what;
    std::vector<Member> members;
  } cases[] = {
      {"parent climb", {M{"./ok.txt", AE_IFREG, "ok"}, M{"../outside.txt", AE_IFREG, "evil"}}},
      {"climb inside a name", {M{"./a/../../outside.txt", AE_IFREG, "evil"}}},
      {"hard link out", {M{"./h", AE_IFREG, "", "", "../outside.txt"}}},
      {"hard link to a link", {M{"./l", AE_IFLNK, "", "ok.txt"}, M{"./h", AE_IFREG, "", "", "./l"}}},
      {"link in place of the folder", {M{".", AE_IFLNK, "", "sub"}}},
      {"device", {M{"./dev", AE_IFCHR}}},
      {"pipe", {M{"./fifo", AE_IFIFO}}},
      {"file over a folder", {M{"./x/", AE_IFDIR}, M{"./x", AE_IFREG, "data"}}},
  };
  // keep.txt and the excluded node_modules file make up the state that every refused archive must
  // leave untouched.
  fs::path p = proj();
  write(p / "keep.txt", "mine");
  write(p / "node_modules/m.js", "m");
  const auto before = tree(p);
  int n = 0;
  for (const auto& c : cases) {
    fs::path archive = write_archive(c.members, "hostile" + std::to_string(n++) + ".tar.gz");
    EXPECT_THROW(_extract_tarball(ctx_, archive, p), TarError) << c.what;
    EXPECT_EQ(tree(p), before) << c.what;
    EXPECT_FALSE(fs::exists(project_.path() / "outside.txt")) << c.what;
    // Only "My App" remains in the parent folder, so no staging or old copy is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(project_.path()), fs::directory_iterator()), 1) << c.what;
  }
}

// Links out of the folder are never made, and never keep the rest of an archive from coming back.
TEST_F(Tarball, LinksOutOfTheFolderAreLeftOutOfARestoreWithASentence) {
  using M = Member;
  // restored lists the entries expected afterwards; skipped is the name of the one link that must
  // be reported.
  struct Case {
    const char* what;
    std::vector<Member> members;
    std::set<std::string> restored;
    std::string skipped;
  } cases[] = {
      {"absolute link", {M{"./ok.txt", AE_IFREG, "ok"}, M{"./l", AE_IFLNK, "", "/etc/passwd"}}, {"ok.txt=ok"}, "l"},
      {"link climbing out", {M{"./l", AE_IFLNK, "", "../outside.txt"}}, {}, "l"},
      {"link through a link to the top",
       {M{"./a", AE_IFLNK, "", "."}, M{"./a/b", AE_IFDIR}, M{"./b/esc", AE_IFLNK, "", "../../outside.txt"}},
       {"a -> .", "b/"},
       "b/esc"},
      {"link written through a linked folder",
       {M{"./d", AE_IFDIR}, M{"./d/up", AE_IFLNK, "", ".."}, M{"./d/up/x", AE_IFLNK, "", "../outside.txt"}},
       {"d/", "d/up -> .."},
       "d/up/x"},
  };
  fs::path p = proj();
  // The entries by their own names (links not resolved), links as "name -> target".
  auto entries = [&] {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(p); it != fs::recursive_directory_iterator(); ++it) {
      const std::string rel = it->path().lexically_relative(p).string();
      if (it->is_symlink()) {
        out.insert(rel + " -> " + fs::read_symlink(it->path()).string());
      } else {
        out.insert(it->is_directory() ? rel + "/" : rel + "=" + read(it->path()));
      }
    }
    return out;
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path archive = write_archive(c.members, "outward" + std::to_string(n++) + ".tar.gz");
    // Unlike _extract_tarball, this call does not throw for outward links. It restores the rest
    // and returns one sentence per link it left out.
    const auto skipped = extract_tarball(ctx_, archive, p);
    EXPECT_EQ(entries(), c.restored) << c.what;
    ASSERT_EQ(skipped.size(), 1u) << c.what;
    // The sentence must begin "The link <name> points outside the project folder (to ".
    EXPECT_EQ(skipped[0].rfind("The link " + c.skipped + " points outside the project folder (to ", 0), 0u) << skipped[0];
    EXPECT_FALSE(fs::exists(project_.path() / "outside.txt")) << c.what;
    EXPECT_EQ(std::distance(fs::directory_iterator(project_.path()), fs::directory_iterator()), 1) << c.what;
  }
}

// What a killed server left: an archive it was writing, and the staging folder of a restore.
TEST_F(Tarball, LeftoversOfAKilledServerGoWhenTheModuleStarts) {
  fs::path p = proj();
  write(p / "a.txt", "a");
  // The inserted row records p as a project path with an active checkpoint; the staging folder
  // created below sits beside p.
  ensure_schema(ctx_);
  ctx_.database()->exec(
      "INSERT INTO project_checkpoints (id, project_id, task_id, project_path, ref_type, ref_value, size_bytes, "
      "status, created_at) VALUES ('c1', 1, 't', ?, 'tarball', '/nowhere', 1, 'active', 1)",
      {p.string()});
  const fs::path archives = CHECKPOINT_ROOT(ctx_) / "My_App-0123456789ab";
  // Partial archives carry a ".part-" suffix. No one holds the dead one, while this process locks
  // the live one to stand in for a running writer.
  const fs::path dead = archives / ".t-1-aa.tar.gz.part-dead";
  const fs::path live = archives / ".t-2-bb.tar.gz.part-live";
  write(dead, std::string(4096, 'x'));
  write(live, std::string(4096, 'x'));
  write(archives / "t-0-cc.tar.gz", "a finished archive");
  // A writer in another process still holds its archive.
  const int live_fd = ::open(live.c_str(), O_RDONLY);
  ASSERT_GE(live_fd, 0);
  ASSERT_EQ(::flock(live_fd, LOCK_EX), 0);
  const fs::path staging = project_.path() / ".My App.qov-restore-zzz";
  write(staging / ".qov-restore-in-progress", "");
  write(staging / "big.bin", std::string(1 << 20, 'b'));

  // A folder held by an operation of another thread is left alone.
  std::promise<void> held, done;
  // The thread holds p through hold_folder until done is set. The held promise makes the check
  // below run only once that hold is in place.
  std::thread other([&] {
    auto hold = hold_folder(ctx_, p);
    held.set_value();
    done.get_future().wait();
  });
  held.get_future().wait();
  // clean_leftovers returns how many leftovers it removed. The staging folder survives because its
  // project folder is held.
  EXPECT_EQ(clean_leftovers(ctx_), 1);  // the dead archive only
  EXPECT_TRUE(fs::exists(staging));
  done.set_value();
  other.join();

  // Once the hold is released, start-up removes the staging folder. It keeps the locked part file
  // and the finished archive, and leaves the project's own files alone.
  module().on_start(ctx_);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(archives / "t-0-cc.tar.gz"));
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(tree(p), (std::set<std::string>{"a.txt=a"}));
  ::close(live_fd);
  // Closing the descriptor released the lock, so the live part file now counts as dead.
  EXPECT_EQ(clean_leftovers(ctx_), 1);  // its writer is gone now
  EXPECT_FALSE(fs::exists(live));
}

TEST_F(Tarball, LeadingSlashesAreDroppedAndInsideLinksAreKept) {
  fs::path p = proj();
  // The leading slash is dropped, so "/etc/hosts" lands at p/etc/hosts. "sub/../sub" and the
  // target "sub/./" are normalised, a file written through "to-sub" lands in sub, and the hard
  // link to "etc/hosts" resolves inside p, giving two links.
  fs::path archive = write_archive({Member{"/etc/hosts", AE_IFREG, "hosts"}, Member{"./sub", AE_IFDIR},
                                    Member{"./sub/../sub/f.txt", AE_IFREG, "f"}, Member{"./to-sub", AE_IFLNK, "", "sub/./"},
                                    Member{"./to-sub/g.txt", AE_IFREG, "g"}, Member{"./hard", AE_IFREG, "", "", "etc/hosts"}});
  _extract_tarball(ctx_, archive, p);
  EXPECT_EQ(read(p / "etc/hosts"), "hosts");
  EXPECT_EQ(read(p / "sub/f.txt"), "f");
  EXPECT_EQ(read(p / "sub/g.txt"), "g");
  EXPECT_EQ(fs::read_symlink(p / "to-sub"), "sub");
  EXPECT_EQ(read(p / "hard"), "hosts");
  EXPECT_EQ(fs::hard_link_count(p / "hard"), 2u);
}

TEST_F(Tarball, MissingDamagedOrForeignArchivesChangeNothing) {
  fs::path p = proj();
  write(p / "keep.txt", "mine");
  const auto before = tree(p);
  fs::path missing = CHECKPOINT_ROOT(ctx_) / "nope.tar.gz";
  // A missing archive raises FileNotFoundError with exactly this message.
  try {
    _extract_tarball(ctx_, missing, p);
    FAIL();
  } catch (const py::FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "Tarball missing: " + missing.string());
  }
  fs::path damaged = CHECKPOINT_ROOT(ctx_) / "damaged.tar.gz";
  write(damaged, std::string("\x1f\x8b\x08\x00garbage", 12));
  EXPECT_THROW(_extract_tarball(ctx_, damaged, p), TarError);
  // A real archive cut short: every member is checked before the project changes.
  write(p / "big.bin", std::string(1 << 20, 'x'));
  fs::path full = CHECKPOINT_ROOT(ctx_) / "p" / "full.tar.gz";
  _create_tarball(ctx_, p, full);
  fs::remove(p / "big.bin");
  fs::path cut = CHECKPOINT_ROOT(ctx_) / "cut.tar.gz";
  // This keeps the first half of the bytes, so a 2000-byte archive becomes 1000 bytes. The member
  // data runs out partway, and every member is read before anything is written.
  write(cut, read(full).substr(0, static_cast<size_t>(fs::file_size(full) / 2)));
  EXPECT_THROW(_extract_tarball(ctx_, cut, p), TarError);
  fs::path foreign = project_.path() / "foreign.tar.gz";
  fs::copy_file(full, foreign);
  // The content is valid, but the archive lies outside the checkpoint root, so it is refused with
  // PermissionError.
  EXPECT_THROW(_extract_tarball(ctx_, foreign, p), py::PermissionError);
  EXPECT_EQ(tree(p), before);
}

// Recovery looks at the marker and at sibling names. Staging holding the marker means the restore
// never swapped, so the staging folder is discarded. The marker inside p means the swap happened,
// so the new tree stays. A "-old-" sibling with no p is moved back.
TEST_F(Tarball, RecoveryFinishesOrUndoesAnInterruptedRestore) {
  fs::path p = proj();
  write(p / "old.txt", "old");
  // Cut short before the swap: a staging folder with its marker.
  const fs::path staging = project_.path() / ".My App.qov-restore-abc";
  write(staging / ".qov-restore-in-progress", "");
  write(staging / "new.txt", "new");
  // Recovery takes only the project path, with no module context.
  recover_interrupted_restore(p);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(tree(p), (std::set<std::string>{"old.txt=old"}));

  // Cut short after the swap: the project is new (with the marker), the old tree waits under the staging name.
  const fs::path old_tree = project_.path() / ".My App.qov-restore-def";
  fs::rename(p, old_tree);
  write(old_tree / "node_modules/m.js", "m");
  write(old_tree / "src/build/o.o", "o");
  write(p / ".qov-restore-in-progress", "");
  write(p / "new.txt", "new");
  fs::create_directories(p / "src");
  recover_interrupted_restore(p);
  EXPECT_FALSE(fs::exists(old_tree));
  // The new tree is kept with the marker removed. Entries under excluded names are carried over
  // from the old tree, merged into the existing src folder, and then the old tree is deleted.
  EXPECT_EQ(tree(p), (std::set<std::string>{"new.txt=new", "node_modules/", "node_modules/m.js=m", "src/", "src/build/",
                                            "src/build/o.o=o"}));

  // Cut short between the two renames of a file system without an exchange: the old tree comes back.
  const fs::path moved = project_.path() / ".My App.qov-old-ghi";
  fs::rename(p, moved);
  // Here p is missing, so the tree under the ".qov-old-" name is renamed back to p.
  recover_interrupted_restore(p);
  EXPECT_TRUE(fs::exists(p / "new.txt"));
  EXPECT_FALSE(fs::exists(moved));
}

// A restore killed at any moment leaves the old tree or the new one (once the next operation has recovered).
TEST_F(Tarball, KillNineDuringARestoreLeavesTheOldOrTheNewTree) {
  fs::path p = proj();
  // 400 files of about 2 KB spread across 20 folders, so a restore lasts long enough for kills to
  // land partway through.
  for (int i = 0; i < 400; ++i) write(p / ("d" + std::to_string(i % 20)) / ("f" + std::to_string(i)), "new" + std::string(2000, 'n'));
  fs::path archive = CHECKPOINT_ROOT(ctx_) / "p" / "kill.tar.gz";
  _create_tarball(ctx_, p, archive);
  const auto new_tree = tree(p);
  fs::remove_all(p);
  fs::create_directories(p);
  for (int i = 0; i < 50; ++i) write(p / ("old" + std::to_string(i)), "old");
  write(p / "node_modules/m.js", "m");
  auto old_tree = tree(p);
  auto new_with_modules = new_tree;
  // The new tree also keeps the old node_modules, because a restore carries entries under excluded
  // names over.
  new_with_modules.insert({"node_modules/", "node_modules/m.js=m"});

  // The child exits with 0 on success and 2 on any exception. _exit skips the exit handlers
  // inherited from the test process. The parent gets the pid, or -1 if fork failed.
  auto run_child = [&] {
    pid_t child = ::fork();
    if (child == 0) {
      try {
        _extract_tarball(ctx_, archive, p);
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(0);
    }
    return child;
  };
  auto reset_old = [&] {
    fs::remove_all(p);
    fs::create_directories(p);
    for (int i = 0; i < 50; ++i) write(p / ("old" + std::to_string(i)), "old");
    write(p / "node_modules/m.js", "m");
  };
  // How long a whole restore takes here; the kills are spread from its start to past its end.
  const auto started = std::chrono::steady_clock::now();
  pid_t whole = run_child();
  ASSERT_GE(whole, 0);
  int whole_status = 0;
  ::waitpid(whole, &whole_status, 0);
  ASSERT_TRUE(WIFEXITED(whole_status) && WEXITSTATUS(whole_status) == 0);
  const auto duration = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(tree(p), new_with_modules);
  reset_old();

  const int rounds = 14;
  int saw_old = 0, saw_new = 0;
  for (int round = 0; round < rounds; ++round) {
    pid_t child = run_child();
    ASSERT_GE(child, 0);
    int status = 0;
    if (round == rounds - 1) {
      ::waitpid(child, &status, 0);  // the last one ends on its own: on a busy machine the timed kills may all land early
    } else {
      // The wait is duration*round/11: round 0 is killed at once, round 11 after one whole
      // restore, and round 12 after 12/11 of one.
      std::this_thread::sleep_for(duration * round / (rounds - 3));
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    // This recovery is what the next operation would run; afterwards the tree must be exactly the
    // old one or the new one.
    recover_interrupted_restore(p);
    auto now = tree(p);
    if (now == old_tree) {
      ++saw_old;
    } else {
      EXPECT_EQ(now, new_with_modules) << "round " << round;
      ++saw_new;
      // The old tree is put back so the next round again restores over it.
      reset_old();  // back to the old tree for the next round
    }
    // No staging or old copy survives beside the project, whenever the kill landed.
    EXPECT_EQ(std::distance(fs::directory_iterator(project_.path()), fs::directory_iterator()), 1) << "round " << round;
  }
  EXPECT_EQ(saw_old + saw_new, rounds);
  EXPECT_GE(saw_old, 1);  // killed at once
  EXPECT_GE(saw_new, 1);  // the last round, at least
}

}  // namespace
}  // namespace core::checkpoint::testing
