// Shared set-up of the checkpoint tests: a runtime home, git without the machine's configuration, project folders
// and small helpers to run git and to write archives by hand.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/checkpoint/checkpoint.h"
#include "lib/process.h"
#include "sdk/database.h"
#include "sdk/module_context.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace core::checkpoint::testing {

namespace fs = std::filesystem;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;

class CheckpointTest : public ::testing::Test {
 protected:
  // The context is built from `home_.path()`, which works only because `home_` is declared before
  // `ctx_` and so is constructed first; the environment members above it are also in place before
  // the context exists and are undone only after it is destroyed.
  CheckpointTest() : ctx_(sdk::standalone_context("core.checkpoint", home_.path())) {}

  // Runs git in `dir`; the test fails when it fails unless `may_fail`.
  std::string git(const fs::path& dir, std::vector<std::string> args, bool may_fail = false) {
    qov::proc::Options o;
    o.argv = {"git", "-C", dir.string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    auto r = qov::proc::run(o);
    EXPECT_TRUE(r.ok());
    // When the process could not be started at all, the test is already marked failed and an empty
    // string is returned, so callers never read a missing result.
    if (!r.ok()) return {};
    if (!may_fail) {
      EXPECT_EQ(r->exit_code, 0) << r->err;
    }
    // Trailing line breaks and spaces are stripped so results compare as plain text: an output of
    // "abc\n" comes back as "abc", and an output made only of line breaks comes back empty.
    std::string out = r->out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  // A repository in a fresh folder of `project_`, with one commit of `a.txt`.
  fs::path make_repo(const std::string& name = "repo") {
    fs::path dir = project_.path() / name;
    fs::create_directories(dir);
    // The branch is named explicitly so tests can rely on "main" whatever git's default branch
    // name would be.
    git(dir, {"init", "-q", "-b", "main"});
    write(dir / "a.txt", "one\n");
    git(dir, {"add", "a.txt"});
    git(dir, {"commit", "-q", "-m", "first"});
    return dir;
  }

  static void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // Truncating and writing in binary mode keeps the file byte-for-byte equal to `text`, with no
    // line-ending translation and nothing left from an earlier, longer content.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every entry below `dir` as "relative path" (folders end in "/", links read "name -> target").
  static std::set<std::string> tree(const fs::path& dir) {
    std::set<std::string> out;
    // The iterator does not descend through symlinked folders, so a link to a folder appears once,
    // as a link, and its contents are not listed.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
      std::string rel = fs::relative(it->path(), dir).string();
      // The symlink test comes before the folder test because `is_directory` follows links and
      // would otherwise report a link to a folder as a folder.
      if (it->is_symlink()) {
        out.insert(rel + " -> " + fs::read_symlink(it->path()).string());
      } else if (it->is_directory()) {
        out.insert(rel + "/");
      } else {
        // A regular file is recorded as its path joined to its full content, e.g. "a.txt=one\n",
        // so one set comparison checks names and contents together.
        out.insert(rel + "=" + read(it->path()));
      }
    }
    return out;
  }

  // Writes a gzip tar archive of hand-made members.
  struct Member {
    Member(std::string name, mode_t type = AE_IFREG, std::string data = {}, std::string link = {},
           std::string hardlink = {})
        : name(std::move(name)), type(type), data(std::move(data)), link(std::move(link)),
          hardlink(std::move(hardlink)) {}
    std::string name;
    mode_t type = AE_IFREG;
    std::string data;
    std::string link;       // symlink target
    std::string hardlink;   // hard link target
    // Every member gets this permission unless a test changes the field after construction, since
    // the constructor does not take it.
    mode_t perm = 0644;
  };
  fs::path write_archive(const std::vector<Member>& members, const std::string& file = "hand.tar.gz") {
    // Archives are written under the checkpoint root of this test's context, so the code under
    // test finds them where it keeps its own archives.
    fs::path dest = CHECKPOINT_ROOT(ctx_) / "hand" / file;
    fs::create_directories(dest.parent_path());
    struct archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    // The pax-restricted tar format is combined with the gzip filter added just before it, which
    // gives the ".tar.gz" layout the default file name suggests.
    archive_write_set_format_pax_restricted(a);
    archive_write_open_filename(a, dest.c_str());
    for (const auto& m : members) {
      archive_entry* e = archive_entry_new();
      archive_entry_set_pathname(e, m.name.c_str());
      archive_entry_set_filetype(e, m.type);
      archive_entry_set_perm(e, m.perm);
      // A fixed modification time keeps every hand-made archive independent of the clock.
      archive_entry_set_mtime(e, 1'600'000'000, 0);
      if (!m.link.empty()) archive_entry_set_symlink(e, m.link.c_str());
      if (!m.hardlink.empty()) archive_entry_set_hardlink(e, m.hardlink.c_str());
      // Only regular files without a hard-link target carry data; symlinks, folders and hard links
      // are written with size zero, so the header never promises bytes that are not written.
      archive_entry_set_size(e, m.type == AE_IFREG && m.hardlink.empty() ? static_cast<la_int64_t>(m.data.size()) : 0);
      archive_write_header(a, e);
      if (m.type == AE_IFREG && m.hardlink.empty()) archive_write_data(a, m.data.data(), m.data.size());
      archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return dest;
  }

  // The member names of an archive, in order.
  static std::vector<std::string> members_of(const fs::path& file) {
    std::vector<std::string> out;
    struct archive* a = archive_read_new();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    // Reads in blocks of 1 << 16 = 65536 bytes; a file that cannot be opened gives an empty list
    // instead of a failure.
    if (archive_read_open_filename(a, file.c_str(), 1 << 16) == ARCHIVE_OK) {
      archive_entry* e = nullptr;
      while (archive_read_next_header(a, &e) == ARCHIVE_OK) out.emplace_back(archive_entry_pathname(e));
    }
    archive_read_free(a);
    return out;
  }

  // Ordering by rowid returns checkpoint rows in the order they were inserted.
  Json rows() { return ctx_.database()->query("SELECT * FROM project_checkpoints ORDER BY rowid"); }

  // Every git child process sees no global or system configuration and a fixed author and
  // committer identity, so commits and results do not depend on the machine running the tests.
  ScopedEnv global_{"GIT_CONFIG_GLOBAL", "/dev/null"};
  ScopedEnv system_{"GIT_CONFIG_NOSYSTEM", "1"};
  ScopedEnv an_{"GIT_AUTHOR_NAME", "Tester"};
  ScopedEnv ae_{"GIT_AUTHOR_EMAIL", "tester@example.invalid"};
  ScopedEnv cn_{"GIT_COMMITTER_NAME", "Tester"};
  ScopedEnv ce_{"GIT_COMMITTER_EMAIL", "tester@example.invalid"};
  TempDir home_{"qov-cp-home"};
  TempDir project_{"qov-cp-proj"};
  sdk::ModuleContext ctx_;
};

}  // namespace core::checkpoint::testing
