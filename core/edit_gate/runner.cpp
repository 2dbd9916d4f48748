// The gate's command runner and the error summary of a build log.
//
// Output goes to two private temporary files rather than pipes, so that a tool that prints without end neither
// fills memory nor loses the end of its log: the Swift compile steps are counted over the whole output, and only
// the tails are decoded and kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <unordered_set>

#include "core/edit_gate/edit_gate.h"
#include "lib/process.h"
#include "lib/py/num.h"
#include "lib/py/str.h"

namespace core::edit_gate {

namespace fs = std::filesystem;

namespace {

constexpr size_t kTailChars = 8192;
constexpr int kNotFound = 127;
constexpr int kTimedOut = 124;

// A private temporary file (0600), removed when the object goes.
class ScratchFile {
 public:
  ScratchFile() {
    std::string tmpl = (fs::temp_directory_path() / "qov-gate-XXXXXX").string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) throw py::OSError("cannot make a temporary file for a check's output: " + tmpl);
    ::close(fd);
    path_ = tmpl;
  }
  ~ScratchFile() { ::unlink(path_.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The last `n` characters of the bytes decoded as UTF-8 with invalid sequences replaced. Only the end of the bytes
// is decoded: a window wide enough to hold `n` characters of any width, and a little more, so that a sequence cut
// by the window's start falls outside the characters kept.
std::string decoded_tail(std::string_view bytes, size_t n) {
  const size_t window = n * 4 + 64;
  std::string_view part = bytes.size() > window ? bytes.substr(bytes.size() - window) : bytes;
  std::string text = py::decode_utf8(part, py::Errors::Replace);
  return py::slice(text, -static_cast<int64_t>(n));
}

int64_t count_plain(std::string_view text, std::string_view word) {
  int64_t count = 0;
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) ++count;
  return count;
}

RunOutcome not_found(const std::string& what) {
  return {kNotFound, "", "command not found: [Errno 2] No such file or directory: '" + what + "'", 0.0};
}

bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::chrono::milliseconds limit_of(double timeout) {
  if (!(timeout > 0)) return std::chrono::milliseconds(1);                // an expired time-out still ends the run
  if (timeout > 1e9) return std::chrono::milliseconds(0);                 // no bound worth the name
  return std::chrono::milliseconds(static_cast<int64_t>(std::ceil(timeout * 1000.0)));
}

}  // namespace

RunOutcome _run(const std::vector<std::string>& cmd, const fs::path& cwd, double timeout,
                const std::vector<std::string>& extra_env) {
  if (cmd.empty()) throw py::ValueError("_run() needs a program to start: cmd is empty");
  const auto start = std::chrono::steady_clock::now();

  // The start failures that mean "not found" are answered, not raised: a missing working folder, a program on no
  // folder of PATH, a program path that names nothing.
  if (!is_folder(cwd)) return not_found(cwd.string());
  const std::string& program = cmd[0];
  if (program.find('/') == std::string::npos) {
    if (!qov::proc::find_executable(program)) return not_found(program);
  } else {
    const fs::path file = fs::path(program).is_absolute() ? fs::path(program) : cwd / program;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return not_found(program);
  }

  ScratchFile out_file, err_file;
  qov::proc::Options o;
  o.argv = cmd;
  o.cwd = cwd;
  o.env = extra_env;
  o.scrub_secrets = true;
  o.stdout_to = qov::proc::Redirect::append(out_file.path());
  o.stderr_to = qov::proc::Redirect::append(err_file.path());
  o.timeout = limit_of(timeout);
  o.kill_grace = std::chrono::milliseconds(0);
  o.new_process_group = true;
  auto outcome = qov::proc::run(o);
  if (!outcome) throw py::OSError(outcome.error().message());
  if (outcome->timed_out) return {kTimedOut, "", "timeout after " + py::repr(timeout) + "s", timeout};

  const double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string out = read_all(out_file.path());
  const std::string err = read_all(err_file.path());

  RunOutcome r;
  r.returncode = outcome->term_signal != 0 ? -outcome->term_signal : outcome->exit_code;
  r.stdout_tail = decoded_tail(out, kTailChars);
  // The words are ASCII, so counting them in the bytes counts them in the decoded text.
  const int64_t compiled = count_plain(out, "SwiftCompile ") + count_plain(out, "CompileSwift ");
  if (compiled > 0) r.stdout_tail = "QOV_COMPILE_COUNT=" + std::to_string(compiled) + "\n" + r.stdout_tail;
  r.stderr_summary = decoded_tail(err, kTailChars);
  r.duration = duration;
  return r;
}

Json to_json_tuple(const RunOutcome& r) {
  return Json::array({r.returncode, r.stdout_tail, r.stderr_summary, r.duration});
}

std::string _error_lines(const std::string& text, int64_t limit) {
  static const std::vector<std::string> kPrimary = {
      "xcodebuild: error:",          "Build input file cannot be found",
      "Build input files cannot be found", "does not contain a scheme",
      "does not contain a target",   "Unable to find a destination",
      "Unable to load contents of file list", "error: no such module"};
  const std::vector<std::string> lines = py::splitlines(text);

  std::vector<std::string> primary;
  for (const auto& raw : lines) {
    if (primary.size() >= 4) break;
    std::string line = py::strip(raw);
    if (line.empty()) continue;
    for (const auto& marker : kPrimary) {
      if (line.find(marker) != std::string::npos) {
        primary.push_back(line);
        break;
      }
    }
  }
  std::vector<std::string> errors;
  for (const auto& raw : lines) {
    if (py::lower(raw).find("error:") != std::string::npos || raw.find("FAILED") != std::string::npos) {
      errors.push_back(py::strip(raw));
    }
  }

  std::vector<std::string> merged;
  std::unordered_set<std::string> seen;
  auto take = [&merged, &seen](const std::string& line) {
    if (seen.insert(line).second) merged.push_back(line);
  };
  for (const auto& line : primary) take(line);
  for (const auto& line : errors) take(line);
  if (limit < 0) {  // a negative slice bound counts from the end, as the list slice does
    const int64_t keep = static_cast<int64_t>(merged.size()) + limit;
    merged.resize(static_cast<size_t>(std::max<int64_t>(keep, 0)));
  } else if (static_cast<size_t>(limit) < merged.size()) {
    merged.resize(static_cast<size_t>(limit));
  }
  return py::cut(py::join("\n", merged), 2400);
}

}  // namespace core::edit_gate
