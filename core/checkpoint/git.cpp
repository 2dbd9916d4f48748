// The git backend: git runs as a program from an argument vector, never through a shell, with the repository's
// hooks, fsmonitor and filter drivers switched off and without looking above the project folder for a repository.
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "core/checkpoint/checkpoint.h"
#include "lib/fed.h"
#include "lib/fs.h"
#include "lib/log.h"
#include "lib/process.h"
#include "lib/py/str.h"
#include "lib/py/utf8.h"
#include "lib/sha1.h"

namespace core::checkpoint {

namespace fs = std::filesystem;

namespace {

const qov::log::Logger& git_logger() { return qov::log::get("qov.checkpoint"); }

// Commit identity of snapshot commits, so that a snapshot works on a machine without a configured git identity.
constexpr const char* kSnapshotName = "Qov checkpoint";
constexpr const char* kSnapshotEmail = "checkpoint@qov.invalid";

const std::vector<std::string>& snapshot_identity() {
  static const std::vector<std::string> env = {
      std::string("GIT_AUTHOR_NAME=") + kSnapshotName, std::string("GIT_AUTHOR_EMAIL=") + kSnapshotEmail,
      std::string("GIT_COMMITTER_NAME=") + kSnapshotName, std::string("GIT_COMMITTER_EMAIL=") + kSnapshotEmail};
  return env;
}

struct RunOptions {
  std::vector<std::string> env;       // added to the child's environment
  std::optional<std::string> input;   // standard input
  // False for a command that reads no file's content and writes no index (rev-parse, commit-tree, update-ref,
  // listing names): no filter driver can run, so none is looked up. Writing an index compares racily clean
  // entries' contents, so write-tree can run one.
  bool reads_content = true;
};

// What the repository's configuration holds that matters here: the filter drivers' names (as in
// filter.<name>.clean), and whether commits are written in another encoding than UTF-8 (i18n.commitEncoding, which
// gives them a header of their own).
struct RepoConfig {
  std::vector<std::string> drivers;
  bool commit_encoding = false;
};

RepoConfig read_config(const fs::path& path, const std::vector<std::string>& base_env) {
  qov::proc::Options o;
  o.argv = {"git", "-C", path.string(), "-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false",
            "config", "--name-only", "--get-regexp", "^(filter\\.|i18n\\.commitencoding$)"};
  o.env = base_env;
  auto r = qov::proc::run(o);
  std::set<std::string> names;
  RepoConfig config;
  if (r.ok()) {
    for (const auto& line : py::splitlines(r->out)) {
      if (line == "i18n.commitencoding") config.commit_encoding = true;
      // filter.<driver>.<key>: the driver name may itself hold dots.
      if (line.rfind("filter.", 0) != 0) continue;
      auto last = line.rfind('.');
      if (last == std::string::npos || last <= 7) continue;
      names.insert(line.substr(7, last - 7));
    }
  }
  config.drivers.assign(names.begin(), names.end());
  return config;
}

// Within one snapshot the configuration is asked for once, whichever of its threads asks first.
struct DriverTable {
  std::mutex mu;
  std::map<std::string, RepoConfig> configs;
};
thread_local DriverTable* driver_cache = nullptr;

class DriverCache {
 public:
  DriverCache() : outer_(driver_cache) {
    if (outer_ == nullptr) driver_cache = &table_;
  }
  ~DriverCache() {
    if (outer_ == nullptr) driver_cache = nullptr;
  }
  DriverCache(const DriverCache&) = delete;
  DriverCache& operator=(const DriverCache&) = delete;

 private:
  DriverTable* outer_;
  DriverTable table_;
};

// Runs `work` on this thread with the calling thread's driver table.
template <class Work>
auto with_drivers(DriverTable* table, Work work) {
  return [table, work = std::move(work)]() mutable {
    driver_cache = table;
    struct Reset {
      ~Reset() { driver_cache = nullptr; }
    } reset;
    return work();
  };
}

RepoConfig config_of(const fs::path& path, const std::vector<std::string>& env) {
  if (driver_cache == nullptr) return read_config(path, env);
  std::lock_guard lock(driver_cache->mu);
  auto it = driver_cache->configs.find(path.string());
  if (it == driver_cache->configs.end()) it = driver_cache->configs.emplace(path.string(), read_config(path, env)).first;
  return it->second;
}

std::vector<std::string> drivers_of(const fs::path& path, const std::vector<std::string>& env) {
  return config_of(path, env).drivers;
}

// The environment every git run gets: no prompts, no optional locks, and no looking above the folder for a
// repository.
std::vector<std::string> base_env(const fs::path& path) {
  std::vector<std::string> env = {"GIT_TERMINAL_PROMPT=0", "GIT_OPTIONAL_LOCKS=0"};
  fs::path abs = path.is_absolute() ? path : fs::absolute(path);
  abs = abs.lexically_normal();
  if (abs.has_relative_path()) {
    fs::path parent = (abs.filename().empty() ? abs.parent_path() : abs).parent_path();
    if (!parent.empty()) env.push_back("GIT_CEILING_DIRECTORIES=" + parent.string());
  }
  return env;
}

qov::proc::Options git_options(const fs::path& path, const std::vector<std::string>& args, bool capture,
                               const RunOptions& extra) {
  std::vector<std::string> env = base_env(path);
  std::vector<std::string> argv = {"git", "-C", path.string(), "-c", "core.hooksPath=/dev/null",
                                   "-c", "core.fsmonitor=false"};
  if (extra.reads_content && qov::proc::find_executable("git")) {
    for (const auto& driver : drivers_of(path, env)) {
      for (const char* key : {"clean", "smudge", "process"}) argv.insert(argv.end(), {"-c", "filter." + driver + "." + key + "="});
      argv.insert(argv.end(), {"-c", "filter." + driver + ".required=false"});
    }
  }
  argv.insert(argv.end(), args.begin(), args.end());
  env.insert(env.end(), extra.env.begin(), extra.env.end());

  qov::proc::Options o;
  o.argv = argv;
  o.env = env;
  o.input = extra.input;
  o.output_cap = size_t{1} << 30;
  if (!capture) {
    o.stdout_to = qov::proc::Redirect::inherit();
    o.stderr_to = qov::proc::Redirect::inherit();
  }
  return o;
}

GitProcess git_result(const fs::path& path, const std::vector<std::string>& args,
                      const qov::Result<qov::proc::Outcome>& r, bool check, bool capture) {
  if (!r.ok()) throw py::FileNotFoundError("[Errno 2] No such file or directory: 'git'");

  GitProcess p;
  p.args = {"git", "-C", path.string()};
  p.args.insert(p.args.end(), args.begin(), args.end());
  p.returncode = r->exit_code;
  if (capture) {
    p.stdout_text = py::utf8::sanitize(r->out);
    p.stderr_text = py::utf8::sanitize(r->err);
  }
  if (check && r->exit_code != 0) {
    throw GitCommandError(r->exit_code, p.args, p.stdout_text.value_or(""), p.stderr_text.value_or(""));
  }
  return p;
}

GitProcess run_git(const fs::path& path, const std::vector<std::string>& args, bool check, bool capture,
                   const RunOptions& extra = {}) {
  return git_result(path, args, qov::proc::run(git_options(path, args, capture, extra)), check, capture);
}

// A git command started at once that reads its standard input as it comes (update-ref --stdin,
// hash-object --stdin-paths): its start is over before it is told what to do. It reads no file's content through
// a filter. Its input ends when it is finished, or when it goes.
class FedGit {
 public:
  // `on_output` is given its standard output and error as they come (see qov::proc::Options::on_output).
  FedGit(const fs::path& path, std::vector<std::string> args,
         std::function<void(bool err, std::string_view piece)> on_output = {})
      : path_(path), args_(std::move(args)), run_(with_output(git_options(path_, args_, true, names_only()),
                                                               std::move(on_output))) {}

  bool feed(std::string_view text) { return run_.feed(text); }
  // Ends its input and waits for it; a non-zero exit raises GitCommandError.
  GitProcess finish() { return git_result(path_, args_, run_.finish(), true, true); }

 private:
  static RunOptions names_only() {
    RunOptions o;
    o.reads_content = false;
    return o;
  }
  static qov::proc::Options with_output(qov::proc::Options o, std::function<void(bool, std::string_view)> on_output) {
    o.on_output = std::move(on_output);
    return o;
  }
  fs::path path_;
  std::vector<std::string> args_;
  qov::proc::FedRun run_;
};

std::string out_of(const GitProcess& p) { return p.stdout_text.value_or(""); }

// Splits NUL-separated output.
std::vector<std::string> nul_split(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A text usable as one component of a ref name: ASCII letters, digits, "-" and "_".
std::string ref_component(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    out += (std::isalnum(c) || c == '-' || c == '_') ? static_cast<char>(c) : '_';
    if (out.size() >= 40) break;
  }
  if (out.empty() || out[0] == '-') out.insert(0, "t");
  return out;
}

// A private folder for the temporary index files of one snapshot, removed when it goes.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "qov-checkpoint-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw py::OSError("cannot make a temporary folder: " + tmpl);
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The name git gives an object of this kind and content in a SHA-1 repository: the SHA-1 of
// "<kind> <size>\0<content>".
std::string object_name(std::string_view kind, std::string_view content) {
  std::string object = std::string(kind) + ' ' + std::to_string(content.size()) + '\0';
  object.append(content);
  return qov::sha1_hex(object);
}

// The text `git commit-tree <tree> -p <parent>... -m <message>` writes at `now` with the snapshot identity: the
// time in seconds and the local zone's offset as git writes them (+hhmm), and the message ended by a line break.
std::string commit_text(const std::string& tree, const std::vector<std::string>& parents, const std::string& message,
                        std::time_t now) {
  std::tm local{};
  ::tzset();  // the zone as git, a new process, would read it from TZ
  localtime_r(&now, &local);
  int offset = static_cast<int>(local.tm_gmtoff / 60);
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char zone[32];
  std::snprintf(zone, sizeof zone, "%c%02d%02d", sign, offset / 60, offset % 60);
  const std::string ident =
      std::string(kSnapshotName) + " <" + kSnapshotEmail + "> " + std::to_string(static_cast<long long>(now)) + " " + zone;
  std::string text = "tree " + tree + "\n";
  for (const auto& parent : parents) text += "parent " + parent + "\n";
  text += "author " + ident + "\ncommitter " + ident + "\n\n" + message;
  if (text.back() != '\n') text += '\n';
  return text;
}

// The snapshot's commits and its pin. The commits are written by one `git hash-object` and the pin by one
// `git update-ref`, both started before they are needed and waiting for their input; the commits' names are worked
// out here, so that a commit made on another, and the pin, need not wait for git to answer. Where the text git would
// give a commit is not known here (a SHA-256 repository, the configuration asks for another encoding than UTF-8, the
// environment sets the commit dates, or the message holds more than plain ASCII, which git may rewrite), each is
// made by `git commit-tree` instead.
class SnapshotWriter {
 public:
  SnapshotWriter(const fs::path& path, const fs::path& dir) : path_(path), dir_(dir) {}

  // Starts the two git runs, once. Started with the snapshot's first runs, they would only slow those down.
  void start() {
    std::call_once(started_, [&] {
      writer_.emplace(path_, std::vector<std::string>{"hash-object", "-w", "-t", "commit", "--no-filters", "--stdin-paths"},
                      [this](bool err, std::string_view piece) {
                        if (err) return;
                        std::lock_guard lock(mu_);
                        written_.append(piece);
                        answered_.notify_all();
                      });
      pin_.emplace(path_, std::vector<std::string>{"update-ref", "--stdin"});
    });
  }

  std::string make(const std::string& tree, const std::vector<std::string>& parents, const std::string& message,
                   const fs::path& index) {
    if (!written_here(tree, message)) return commit_tree(tree, parents, message, index);
    const std::string text = commit_text(tree, parents, message, std::time(nullptr));
    const std::string name = object_name("commit", text);
    start();
    std::lock_guard order(feed_mu_);  // the files are fed in the order of the names
    fs::path file;
    {
      std::lock_guard lock(mu_);
      file = dir_ / ("commit-" + std::to_string(names_.size()));
      names_.push_back(name);
    }
    {
      std::ofstream out(file, std::ios::binary);
      out << text;
      if (!out.flush()) throw py::OSError("cannot write " + file.string());
    }
    writer_->feed(file.string() + "\n");  // a writer that stopped reading reports why when it is finished
    return name;
  }

  // Waits until git has written every commit made here, checks that it named them as they were named here, then
  // points `ref` at `commit`.
  void pin(const std::string& ref, const std::string& commit) {
    start();
    // git names each commit once it is written: the pin goes in then, while hash-object ends.
    auto ended = std::async(std::launch::async, [&] {
      struct Ended {
        SnapshotWriter& w;
        ~Ended() {
          std::lock_guard lock(w.mu_);
          w.writer_ended_ = true;
          w.answered_.notify_all();
        }
      } mark{*this};
      return writer_->finish();
    });
    bool named;
    {
      std::unique_lock lock(mu_);
      answered_.wait(lock, [&] {
        return writer_ended_ || static_cast<size_t>(std::count(written_.begin(), written_.end(), '\n')) >= names_.size();
      });
      named = py::splitlines(written_) == names_;
    }
    if (!named) {
      GitProcess p = ended.get();  // its error, when it failed
      throw GitCommandError(0, p.args, out_of(p), "git named the snapshot's commits otherwise\n");
    }
    pin_->feed("update " + ref + " " + commit + "\n");
    pin_->finish();
    ended.get();
  }

 private:
  bool written_here(const std::string& tree, const std::string& message) const {
    if (tree.size() != 40) return false;
    if (dir_.string().find('\n') != std::string::npos) return false;
    if (std::getenv("GIT_AUTHOR_DATE") != nullptr || std::getenv("GIT_COMMITTER_DATE") != nullptr) return false;
    if (!std::all_of(message.begin(), message.end(), [](char c) { return c > 0 && c < 0x7f; })) return false;
    return !config_of(path_, base_env(path_)).commit_encoding;
  }

  std::string commit_tree(const std::string& tree, const std::vector<std::string>& parents, const std::string& message,
                          const fs::path& index) const {
    std::vector<std::string> args = {"commit-tree", tree};
    for (const auto& parent : parents) args.insert(args.end(), {"-p", parent});
    args.insert(args.end(), {"-m", message});
    RunOptions o;
    o.env = snapshot_identity();
    o.env.push_back("GIT_INDEX_FILE=" + index.string());
    o.reads_content = false;
    return py::strip(out_of(run_git(path_, args, true, true, o)));
  }

  fs::path path_, dir_;
  std::once_flag started_;
  std::mutex feed_mu_, mu_;
  std::condition_variable answered_;
  std::vector<std::string> names_;
  std::string written_;  // what hash-object printed so far: one name a line
  bool writer_ended_ = false;
  std::optional<FedGit> writer_, pin_;
};

}  // namespace

GitCommandError::GitCommandError(int returncode, std::vector<std::string> cmd, std::string stdout_text,
                                 std::string stderr_text)
    : py::Exception("Command " + py::join(" ", cmd) + " returned non-zero exit status " + std::to_string(returncode) +
                    "."),
      returncode(returncode),
      cmd(std::move(cmd)),
      stdout_text(std::move(stdout_text)),
      stderr_text(std::move(stderr_text)) {}

Json to_result_json(const GitProcess& p) {
  Json j = Json::object();
  j["args"] = p.args;
  j["returncode"] = p.returncode;
  j["stdout"] = p.stdout_text ? Json(*p.stdout_text) : Json(nullptr);
  j["stderr"] = p.stderr_text ? Json(*p.stderr_text) : Json(nullptr);
  return j;
}

GitProcess _run_git(const fs::path& path, const std::vector<std::string>& args, bool check, bool capture) {
  return run_git(path, args, check, capture);
}

bool _is_git_repo(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path / ".git", ec));
}

std::optional<std::string> _git_head_sha(const fs::path& path) {
  try {
    std::string sha = py::strip(out_of(run_git(path, {"rev-parse", "HEAD"}, true, true)));
    if (sha.empty()) return std::nullopt;
    return sha;
  } catch (const GitCommandError&) {
    return std::nullopt;
  }
}

bool is_object_name(const std::string& text) {
  if (text.size() < 4 || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Snapshot snapshot_commit(const fs::path& path, const std::string& task_id) {
  DriverCache drivers;
  Snapshot out;
  const std::string message = "qov-checkpoint-" + task_id;
  try {
    // Everything is built with private index files: the working tree, the index and the stash list stay as
    // they are, whatever happens to this process.
    DriverTable* drivers_table = driver_cache;
    std::error_code ec;
    const fs::path guess = path / ".git" / "index";
    const bool guessed = fs::is_directory(path / ".git", ec);
    // The configuration (the filter drivers, needed by the runs that hash files) is read by the first run that
    // needs it: add -u's own thread where the index is known at once, so that add -u starts as soon as git has
    // answered; otherwise while the repository is read.
    std::future<void> lookup;
    if (!guessed) {
      lookup = std::async(std::launch::async, with_drivers(drivers_table, [&] {
        if (qov::proc::find_executable("git")) drivers_of(path, base_env(path));
      }));
    }
    RunOptions names_only;
    names_only.reads_content = false;
    struct Facts {
      std::string head, head_tree;
      fs::path index;
    };
    // HEAD, its tree and the index file, read while the trees are made: the index of a repository whose .git is a
    // folder is .git/index, and the trees are made from a copy of it at once. When git names another index, they
    // are made again from that one.
    std::shared_future<Facts> facts = std::async(std::launch::async, with_drivers(drivers_table, [&] {
      auto lines = py::splitlines(
          out_of(run_git(path, {"rev-parse", "HEAD", "HEAD^{tree}", "--git-path", "index"}, true, true, names_only)));
      if (lines.size() < 3) throw GitCommandError(0, {"git", "rev-parse"}, "", "git gave no HEAD\n");
      Facts f{py::strip(lines[0]), py::strip(lines[1]), lines[2]};
      if (f.index.is_relative()) f.index = path / f.index;
      return f;
    })).share();
    ScratchDir scratch;
    SnapshotWriter commits(path, scratch.path());
    const fs::path index_i = scratch.path() / "index-i", index_w = scratch.path() / "index-w",
                   index_u = scratch.path() / "index-u";
    auto with_index = [](const fs::path& file, std::vector<std::string> env = {}, bool reads_content = true) {
      RunOptions o;
      o.env = std::move(env);
      o.env.push_back("GIT_INDEX_FILE=" + file.string());
      o.reads_content = reads_content;
      return o;
    };
    auto tree_of = [&](const fs::path& file) {
      return py::strip(out_of(run_git(path, {"write-tree"}, true, true, with_index(file))));
    };

    // Three trees, each from an index of its own, made at the same time (each git run reads the tree again): the
    // index as it stands; the tracked files as they stand in the working tree; the untracked files that git does
    // not ignore (a nested repository, listed as a folder, is left out). The index's and the untracked files'
    // commits are made as soon as their trees are known to belong to a snapshot, while the working tree is read.
    struct IndexSide {
      std::string tree, commit;
    };
    struct FromIndex {
      std::future<IndexSide> staged;
      std::future<std::string> work_tree;
    };
    auto from_index = [&](const fs::path& index) {
      std::error_code ec;
      fs::remove(index_i, ec);
      fs::remove(index_w, ec);
      if (fs::exists(index, ec)) {
        // The copies keep the index's time: git reads again a file that is no older than the index (it may have
        // changed after it was staged, within the same second), and a copy that looked newer would hide that.
        const auto written = fs::last_write_time(index, ec);
        if (ec) throw py::OSError("cannot read the index's time: " + ec.message());
        for (const auto& copy : {index_i, index_w}) {
          fs::copy_file(index, copy, ec);
          if (!ec) fs::last_write_time(copy, written, ec);
          if (ec) throw py::OSError("cannot copy the index: " + ec.message());
        }
      }
      FromIndex f;
      f.work_tree = std::async(std::launch::async, with_drivers(drivers_table, [&] {
        run_git(path, {"add", "-u"}, true, true, with_index(index_w));
        return tree_of(index_w);
      }));
      f.staged = std::async(std::launch::async, with_drivers(drivers_table, [&] {
        IndexSide side{tree_of(index_i), ""};
        commits.start();  // once the first runs, add -u's among them, have started
        const Facts& repo = facts.get();
        if (side.tree != repo.head_tree) {
          side.commit = commits.make(side.tree, {repo.head}, "index on " + message, index_i);
        }
        return side;
      }));
      return f;
    };
    FromIndex trees;
    if (guessed) trees = from_index(guess);
    std::vector<std::string> untracked;
    std::optional<std::string> u_commit;
    try {
      for (auto& name : nul_split(
               out_of(run_git(path, {"ls-files", "--others", "--exclude-standard", "-z"}, true, true, names_only)))) {
        if (!name.empty() && name.back() != '/') untracked.push_back(std::move(name));
      }
      if (!untracked.empty()) {
        std::string list;
        for (const auto& name : untracked) list += name + '\0';
        RunOptions o = with_index(index_u);
        o.input = list;
        run_git(path, {"update-index", "--add", "--remove", "-z", "--stdin"}, true, true, o);
        const std::string u_tree = tree_of(index_u);
        facts.get();  // no commit is made in a repository that cannot be read (no HEAD)
        u_commit = commits.make(u_tree, {}, "untracked files on " + message, index_u);
      }
    } catch (const GitCommandError&) {
      facts.wait();
      facts.get();  // a repository that cannot be read (no HEAD) fails as such
      throw;
    }
    const Facts& repo = facts.get();
    if (!guessed || repo.index.lexically_normal() != guess.lexically_normal()) {
      // Made from another file than git's index: made again from that one, once the first runs are over.
      if (trees.staged.valid()) trees.staged.wait();
      if (trees.work_tree.valid()) trees.work_tree.wait();
      trees = from_index(repo.index);
    }
    IndexSide staged = trees.staged.get();
    // New files make a snapshot whatever the working tree holds.
    if (u_commit && staged.commit.empty()) {
      staged.commit = commits.make(staged.tree, {repo.head}, "index on " + message, index_i);
    }
    const std::string w_tree = trees.work_tree.get();
    // Nothing staged, nothing changed, nothing new: a clean tree has no snapshot.
    if (staged.tree == repo.head_tree && w_tree == repo.head_tree && untracked.empty()) return out;
    if (staged.commit.empty()) staged.commit = commits.make(staged.tree, {repo.head}, "index on " + message, index_i);

    std::vector<std::string> parents = {repo.head, staged.commit};
    if (u_commit) parents.push_back(*u_commit);
    std::string sha = commits.make(w_tree, parents, "On checkpoint: " + message, index_w);
    if (sha.empty()) throw GitCommandError(0, {"git", "commit-tree"}, "", "git gave no commit id\n");

    // The pin keeps the commit from git's garbage collection; without it the snapshot is not safe.
    commits.pin("refs/qov-checkpoints/" + ref_component(task_id) + "-" + sha.substr(0, 12), sha);
    out.sha = sha;
    return out;
  } catch (const GitCommandError& e) {
    git_logger().warning("git stash snapshot failed: " + e.stderr_text);
    out.failed = true;
    out.error = e.stderr_text;
  } catch (const py::OSError& e) {
    if (dynamic_cast<const py::FileNotFoundError*>(&e) != nullptr) throw;
    git_logger().warning(std::string("git stash snapshot failed: ") + e.what());
    out.failed = true;
    out.error = e.what();
  }
  return out;
}

std::optional<std::string> _git_stash_snapshot(const fs::path& path, const Json& task_id) {
  if (!task_id.is_string()) sdk::raise_argument_type("task_id", "str", task_id);
  return snapshot_commit(path, task_id.get<std::string>()).sha;
}

std::vector<std::string> _git_changed_files(const fs::path& path) {
  DriverCache drivers;
  std::set<std::string> names;
  try {
    for (auto& n : nul_split(out_of(run_git(path, {"diff", "--no-ext-diff", "--name-only", "-z", "HEAD"}, true, true)))) {
      names.insert(std::move(n));
    }
    for (auto& n : nul_split(out_of(run_git(path, {"ls-files", "--others", "--exclude-standard", "-z"}, true, true)))) {
      names.insert(std::move(n));
    }
  } catch (const GitCommandError&) {
    return {};
  }
  std::vector<std::string> out;
  for (const auto& n : names) {
    if (out.size() >= 200) break;
    out.push_back(n);
  }
  return out;
}

void remove_pins(const fs::path& path, const std::string& sha) {
  if (!is_object_name(sha) || !_is_git_repo(path)) return;
  try {
    auto refs = out_of(run_git(
        path, {"for-each-ref", "--format=%(refname)", "--points-at", sha, "refs/qov-checkpoints/"}, true, true));
    for (const auto& ref : py::splitlines(refs)) {
      if (ref.rfind("refs/qov-checkpoints/", 0) != 0) continue;
      run_git(path, {"update-ref", "-d", ref, sha}, false, true);
    }
  } catch (const py::Exception&) {
    // The repository may be gone or broken; the pin then goes with it.
  }
}

}  // namespace core::checkpoint
