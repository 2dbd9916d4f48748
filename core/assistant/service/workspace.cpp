// Files and commands of an agent's markers, inside the project folder.
#include "core/assistant/service/workspace.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "lib/fs.h"
#include "lib/process.h"
#include "lib/py/str.h"

namespace core::assistant::service {

namespace fs = std::filesystem;

// Checks run on the stripped text in a fixed order: empty, NUL byte, absolute or "~"-led, then
// each path component, then the joined result. A ".git" component is refused at any depth, so
// "a/.git/config" is refused too. A ".qov" component is refused only in first place, so
// "docs/.qov/x" passes.
std::optional<fs::path> project_path(const fs::path& root, const std::string& relative, std::string& why) {
  const std::string rel = py::strip(relative);
  if (rel.empty()) {
    why = "it names no path";
    return std::nullopt;
  }
  if (rel.find('\0') != std::string::npos) {
    why = "its path holds a NUL byte";
    return std::nullopt;
  }
  const fs::path p(rel);
  if (p.is_absolute() || rel[0] == '~') {
    why = "its path is absolute: paths are relative to the project folder";
    return std::nullopt;
  }
  bool first = true;
  for (const auto& part : p) {
    if (part == "..") {
      why = "its path climbs out of the project folder with \"..\"";
      return std::nullopt;
    }
    if (part == ".git") {
      why = "the files inside .git belong to git and are never written by an agent";
      return std::nullopt;
    }
    if (first && part == ".qov") {
      why = "the project's .qov folder holds Qov's own records and is never written by an agent";
      return std::nullopt;
    }
    first = false;
  }
  // A null result from join_inside is refused, and so is a target equal to the normalized root
  // itself. A path such as "." or "./" therefore never names the project folder as the file to
  // write.
  auto target = qov::fs::join_inside(root, p);
  if (!target || *target == fs::absolute(root).lexically_normal()) {
    why = "its path leads outside the project folder";
    return std::nullopt;
  }
  return target;
}

namespace {

// Builds a refusal with ok false and no path. For example, verb "edit", path "a.txt" and why "it
// is not a regular file" give "Could not edit a.txt: it is not a regular file."
Acted refused(const std::string& verb, const std::string& path, const std::string& why) {
  return Acted{false, "Could not " + verb + " " + path + ": " + why + ".", ""};
}

// Writes through a temporary sibling and a rename, so that a reader sees the old file or the new one; a link in
// the file's place is replaced, never followed.
std::string write_whole(const fs::path& target, const std::string& data) {
  std::error_code ec;
  // Missing parent folders are made first, so creating "src/new/app.js" works even when "src/new"
  // does not exist yet.
  fs::create_directories(target.parent_path(), ec);
  if (ec) return "its folder cannot be made (" + ec.message() + ")";
  // symlink_status judges the name itself, so only a real folder in that place refuses; a link
  // pointing at a folder is not judged as one.
  if (fs::is_directory(fs::symlink_status(target, ec))) return "a folder of that name is there";
  // The temporary file sits in the same folder as the target, so the rename stays on one file
  // system; "src/app.js" is written first as "src/.app.js.qov-tmp".
  const fs::path tmp = target.parent_path() / ("." + target.filename().string() + ".qov-tmp");
  auto st = qov::fs::write_file(tmp, data, 0644);
  if (!st.ok()) return st.error().message();
  fs::rename(tmp, target, ec);
  if (ec) {
    // When the rename fails, the temporary file is removed so no stray sibling is left behind.
    fs::remove(tmp, ec);
    return "it cannot be put in place";
  }
  // An empty string means success; each caller tests the result with empty().
  return {};
}

// Checks run in this order: the single-file limit, then the file count, then the running byte
// total. With MAX_FILE_BYTES at 2 MiB, the first message reads "larger than 2048 KB".
std::string caps_exceeded(const WriteTally& tally, size_t bytes) {
  if (bytes > MAX_FILE_BYTES) return "the file is larger than " + std::to_string(MAX_FILE_BYTES / 1024) + " KB";
  if (tally.files >= MAX_FILES_PER_RUN) {
    return "this run has already written " + std::to_string(MAX_FILES_PER_RUN) + " files, the most one run may";
  }
  // If 63 MiB are already written, a 2 MiB file pushes the total past 64 MiB. It is refused with
  // "already written 63 MB, near the 64 MB".
  if (tally.bytes + bytes > MAX_BYTES_PER_RUN) {
    return "this run has already written " + std::to_string(tally.bytes / (1024 * 1024)) + " MB, near the " +
           std::to_string(MAX_BYTES_PER_RUN / (1024 * 1024)) + " MB one run may write";
  }
  return {};
}

}  // namespace

// Path, caps and write are checked in that order. The tally grows only after a successful write.
// The returned path is relative to the normalized absolute root.
Acted create_file(const fs::path& root, const Marker& m, WriteTally& tally) {
  std::string why;
  auto target = project_path(root, m.path, why);
  if (!target) return refused("create", m.path, why);
  if (why = caps_exceeded(tally, m.body.size()); !why.empty()) return refused("create", m.path, why);
  if (why = write_whole(*target, m.body); !why.empty()) return refused("create", m.path, why);
  ++tally.files;
  tally.bytes += m.body.size();
  return Acted{true, "Created " + m.path + " (" + std::to_string(m.body.size()) + " bytes).",
               target->lexically_relative(fs::absolute(root).lexically_normal()).string()};
}

Acted edit_file(const fs::path& root, const Marker& m, WriteTally& tally) {
  std::string why;
  auto target = project_path(root, m.path, why);
  if (!target) return refused("edit", m.path, why);
  std::error_code ec;
  const auto st = fs::symlink_status(*target, ec);
  // symlink_status makes a dangling link count as present, so it reaches the next check. There
  // status follows the link, fails, and the file is refused as not regular.
  if (!fs::exists(st)) return refused("edit", m.path, "there is no such file in the project; create it with [CREATE_FILE:");
  if (!fs::is_regular_file(fs::status(*target, ec))) return refused("edit", m.path, "it is not a regular file");
  // When the size cannot be read, file_size with an error code returns the largest uintmax_t, so
  // the file is refused as too large.
  if (fs::file_size(*target, ec) > MAX_FILE_BYTES) return refused("edit", m.path, "the file is too large to edit");
  auto text = qov::fs::read_file(*target);
  if (!text.ok()) return refused("edit", m.path, "it cannot be read");
  const std::string& s = text.value();
  const size_t at = s.find(m.old_text);
  if (at == std::string::npos) {
    return refused("edit", m.path,
                   "the old text is not in the file; read the file again and copy the old text exactly, with its "
                   "blanks and line breaks");
  }
  // Searching again from at + 1 also counts overlapping matches: "aa" in "aaa" is found at 0 and
  // at 1, so it is refused. An empty old text in a nonempty file is refused the same way.
  if (s.find(m.old_text, at + 1) != std::string::npos) {
    return refused("edit", m.path,
                   "the old text stands more than once in the file; give more of the lines around it so that it is "
                   "found once");
  }
  // Splices the new text in place of the one match and keeps everything before and after it byte
  // for byte.
  std::string out = s.substr(0, at) + m.new_text + s.substr(at + m.old_text.size());
  // The caps are checked against the whole rewritten file, not the change, and the tally adds that
  // full size.
  if (why = caps_exceeded(tally, out.size()); !why.empty()) return refused("edit", m.path, why);
  if (why = write_whole(*target, out); !why.empty()) return refused("edit", m.path, why);
  ++tally.files;
  tally.bytes += out.size();
  return Acted{true, "Edited " + m.path + ".", target->lexically_relative(fs::absolute(root).lexically_normal()).string()};
}

// ---- the sandbox ----------------------------------------------------------------------------------------------------

namespace {

std::vector<std::string> sandbox_argv(const fs::path& project, bool network) {
  // --unshare-all also removes the network; --share-net adds it back only when the options allow
  // it.
  std::vector<std::string> a = {"bwrap", "--die-with-parent", "--new-session", "--unshare-all"};
  if (network) a.push_back("--share-net");
  for (const char* dir : {"/usr", "/etc", "/opt"}) {
    a.insert(a.end(), {"--ro-bind-try", dir, dir});
  }
  // /bin, /lib, ... are links into /usr on Debian; elsewhere they are folders of their own.
  for (const char* dir : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
    std::error_code ec;
    // A link such as /bin is recreated inside the sandbox with the same target, so it resolves
    // into the read-only /usr bound above.
    if (fs::is_symlink(dir, ec)) {
      a.insert(a.end(), {"--symlink", fs::read_symlink(dir, ec).string(), dir});
    } else if (fs::exists(dir, ec)) {
      a.insert(a.end(), {"--ro-bind", dir, dir});
    }
  }
  a.insert(a.end(), {"--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp", "--tmpfs", "/run"});
  // An empty project (the availability probe) gets no writable bind and no --chdir.
  if (!project.empty()) {
    const std::string p = project.string();
    a.insert(a.end(), {"--bind", p, p, "--chdir", p});
  }
  // The sandbox's own root (the folders made for the mounts above) is read-only too.
  a.insert(a.end(), {"--remount-ro", "/"});
  return a;
}

std::vector<std::string> sandbox_env(const fs::path& project) {
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8", "TERM=dumb"};
  // HOME is the project folder, or /tmp for the probe, which has no project.
  env.push_back("HOME=" + (project.empty() ? std::string("/tmp") : project.string()));
  return env;
}

}  // namespace

bool sandbox_available(std::string* why) {
  static std::once_flag once;
  static bool ok = false;
  static std::string reason;
  // The probe runs once per process. Every later call returns the cached result and copies the
  // cached reason, which is empty when the probe succeeded.
  std::call_once(once, [] {
    if (!qov::proc::find_executable("bwrap")) {
      reason = "bubblewrap (bwrap) is not installed on this computer";
      return;
    }
    qov::proc::Options o;
    o.argv = sandbox_argv({}, false);
    // The probe uses the same mounts as a real command, without a project, and runs a command that
    // does nothing, so any failure comes from bubblewrap itself.
    o.argv.insert(o.argv.end(), {"/bin/sh", "-c", "true"});
    o.inherit_env = false;
    o.env = sandbox_env({});
    o.timeout = std::chrono::seconds(20);
    auto r = qov::proc::run(o);
    if (!r.ok()) {
      reason = "bubblewrap cannot start: " + r.error().message();
    } else if (!r.value().success()) {
      std::string err = py::strip(r.value().err);
      // Keeps at most the first 200 bytes of bubblewrap's error text in the reason.
      if (err.size() > 200) err = err.substr(0, 200);
      reason = "bubblewrap cannot make its sandbox here" + (err.empty() ? std::string() : " (" + err + ")");
    } else {
      ok = true;
    }
  });
  if (why != nullptr) *why = reason;
  return ok;
}

ShellOutcome run_in_sandbox(const std::string& command, const ShellOptions& options, std::stop_token stop) {
  ShellOutcome out;
  std::string why;
  if (!sandbox_available(&why)) {
    out.why = "commands run only in a sandbox, and " + why;
    return out;
  }
  std::error_code ec;
  // canonical resolves links and fails for a missing folder; the resolved path is what gets bound
  // and used as the working folder.
  const fs::path project = fs::canonical(options.project, ec);
  if (ec) {
    out.why = "the project folder cannot be reached";
    return out;
  }
  // The output goes to a private file outside the project, watched while the command runs, so that a stop, the
  // time limit and the output limit each end the whole sandbox at once.
  const fs::path log = fs::temp_directory_path(ec) / ("qov-shell-" + qov::fs::sha256_hex(qov::fs::random_bytes(16)).substr(0, 16) + ".log");
  qov::proc::Options o;
  o.argv = sandbox_argv(project, options.network);
  o.argv.insert(o.argv.end(), {"/bin/sh", "-c", command});
  o.inherit_env = false;
  o.env = sandbox_env(project);
  // Standard error joins standard output in the one log file, so the size check below covers both
  // streams.
  o.stdout_to = qov::proc::Redirect::append(log);
  o.stderr_to = qov::proc::Redirect::to_stdout();
  auto pid = qov::proc::spawn(o);
  if (!pid.ok()) {
    fs::remove(log, ec);
    out.why = "the sandbox did not start: " + pid.error().message();
    return out;
  }
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  // With the default output_cap of 64 KiB, the hard limit is 1 MiB, and the message reads "more
  // than 1024 KB".
  const size_t hard_limit = options.output_cap * 16;
  int status = 0;
  bool ended_by_us = false;
  // The poll interval doubles from 2 ms (2, 4, 8, 16, 32) and then stays at 50 ms, so short
  // commands are noticed quickly.
  for (auto wait = std::chrono::milliseconds(2);; wait = std::min(wait * 2, std::chrono::milliseconds(50))) {
    const pid_t r = ::waitpid(pid.value(), &status, WNOHANG);
    // The loop ends when the child is reaped, or when waitpid fails for any reason other than an
    // interrupt.
    if (r == pid.value() || (r < 0 && errno != EINTR)) break;
    const bool late = std::chrono::steady_clock::now() >= deadline;
    const bool loud = fs::file_size(log, ec) > hard_limit;
    if (stop.stop_requested() || late || loud) {
      if (late) out.timed_out = true;
      if (loud) out.why = "it printed more than " + std::to_string(hard_limit / 1024) + " KB";
      // The assignment order decides the message: a stop overwrites the output-limit reason. A
      // time-out is reported through timed_out instead.
      if (stop.stop_requested()) out.why = "the run was stopped";
      ended_by_us = true;
      (void)qov::proc::terminate_group(pid.value(), std::chrono::milliseconds(500));
      // The blocking wait collects the ended child and retries only when interrupted, so no zombie
      // is left.
      while (::waitpid(pid.value(), &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(wait);
  }
  out.ran = true;
  // A command ended here, or ended by a signal, reports -1; only a normal exit reports its status.
  out.exit_code = ended_by_us ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  // The head and the tail of what it printed.
  std::ifstream in(log, std::ios::binary);
  const size_t size = fs::file_size(log, ec);
  const size_t half = options.output_cap / 2;
  std::string text;
  // With output_cap 65536 and a 100000-byte log, the first and last 32768 bytes are kept, and the
  // note says 34464 bytes were left out.
  if (!ec && size > options.output_cap) {
    text.resize(half);
    in.read(text.data(), static_cast<std::streamsize>(half));
    std::string tail(half, '\0');
    in.seekg(static_cast<std::streamoff>(size - half));
    in.read(tail.data(), static_cast<std::streamsize>(half));
    text += "\n… (" + std::to_string(size - 2 * half) + " bytes of output left out) …\n" + tail;
  } else if (!ec) {
    text.resize(size);
    in.read(text.data(), static_cast<std::streamsize>(size));
  }
  out.output = std::move(text);
  fs::remove(log, ec);
  return out;
}

std::string shell_line(const std::string& command, const ShellOutcome& o) {
  if (!o.ran) return "The command `" + command + "` was not run: " + o.why + ".";
  // The head is chosen in this order: a time-out first, then any reason for ending the command,
  // then the exit code.
  std::string head = o.timed_out       ? "The command `" + command + "` was ended at its time limit"
                     : !o.why.empty()  ? "The command `" + command + "` was ended: " + o.why
                                       : "The command `" + command + "` exited with " + std::to_string(o.exit_code);
  std::string output = o.output;
  // Output over 4000 bytes keeps only its last 3800 bytes, after "… ", because the end of a
  // command's output usually holds its result.
  if (output.size() > 4000) output = "… " + output.substr(output.size() - 3800);
  // Invalid UTF-8 is decoded with replacement characters, so the sentence handed back is always
  // valid text.
  if (!py::is_valid_utf8(output)) output = py::decode_utf8(output, py::Errors::Replace);
  return head + (py::strip(output).empty() ? "." : ":\n" + output);
}

}  // namespace core::assistant::service
