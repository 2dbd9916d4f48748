// The gate's command runner and the error summary of a build log.
//
// A check's output is read as it comes and only its ends are kept (the runner's capture keeps a head and a tail
// within a fixed size), so a tool that prints without end fills neither memory nor the disk: the Swift compile steps
// are counted over the whole output as it streams past, and a check that prints more than kOutputLimit is stopped
// and fails with a sentence that says so.
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <unordered_set>

#include "core/edit_gate/edit_gate.h"
#include "lib/process.h"
#include "lib/py/errors.h"
#include "lib/py/num.h"
#include "lib/py/str.h"

namespace core::edit_gate {

namespace fs = std::filesystem;

namespace {

constexpr size_t kTailChars = 8192;
constexpr int kNotFound = 127;
constexpr int kTimedOut = 124;
constexpr int kOutputExceeded = 1;

// The bytes that hold the last `n` characters of any width, and a little more, so that a sequence cut at their start
// falls outside the characters kept.
constexpr size_t tail_window(size_t n) { return n * 4 + 64; }
// The most a check may print on its two streams together before it is stopped.
constexpr size_t kOutputLimit = size_t{128} << 20;

// Counts the non-overlapping occurrences of one word in a stream read in pieces: the last bytes of a piece, too
// few to hold the word, are carried over so that a word cut between two pieces is still found once.
class WordCounter {
 public:
  explicit WordCounter(std::string word) : word_(std::move(word)) {}
  void feed(std::string_view piece) {
    carry_.append(piece);
    size_t counted = 0;
    for (size_t at = carry_.find(word_); at != std::string::npos; at = carry_.find(word_, at + word_.size())) {
      ++count_;
      counted = at + word_.size();
    }
    // Keep what could still begin the word, and nothing already counted.
    const size_t too_short = carry_.size() >= word_.size() ? carry_.size() - word_.size() + 1 : 0;
    carry_.erase(0, std::max(counted, too_short));
  }
  int64_t count() const { return count_; }

 private:
  std::string word_, carry_;
  int64_t count_ = 0;
};

// The last `n` characters of the bytes decoded as UTF-8 with invalid sequences replaced; only their tail window is
// decoded.
std::string decoded_tail(std::string_view bytes, size_t n) {
  const size_t window = tail_window(n);
  std::string_view part = bytes.size() > window ? bytes.substr(bytes.size() - window) : bytes;
  std::string text = py::decode_utf8(part, py::Errors::Replace);
  return py::slice(text, -static_cast<int64_t>(n));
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

  WordCounter swift_compile("SwiftCompile "), compile_swift("CompileSwift ");
  qov::proc::Options o;
  o.argv = cmd;
  o.cwd = cwd;
  o.env = extra_env;
  o.scrub_secrets = true;
  o.timeout = limit_of(timeout);
  o.kill_grace = std::chrono::milliseconds(0);
  o.new_process_group = true;
  o.output_cap = 2 * tail_window(kTailChars);  // the runner keeps a head as large as the tail
  o.output_limit = kOutputLimit;
  // The words are ASCII, so counting them in the bytes counts them in the decoded text.
  o.on_output = [&](bool err, std::string_view piece) {
    if (err) return;
    swift_compile.feed(piece);
    compile_swift.feed(piece);
  };
  auto outcome = qov::proc::run(o);
  if (!outcome) throw py::OSError(outcome.error().message());
  if (outcome->timed_out) return {kTimedOut, "", "timeout after " + py::repr(timeout) + "s", timeout};

  RunOutcome r;
  r.duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.returncode = outcome->term_signal != 0 ? -outcome->term_signal : outcome->exit_code;
  r.stdout_tail = decoded_tail(outcome->out, kTailChars);
  const int64_t compiled = swift_compile.count() + compile_swift.count();
  if (compiled > 0) r.stdout_tail = "QOV_COMPILE_COUNT=" + std::to_string(compiled) + "\n" + r.stdout_tail;
  r.stderr_summary = decoded_tail(outcome->err, kTailChars);
  if (outcome->output_exceeded) {
    // The check was stopped by us, not by a signal of its own: it failed, and the last line says why.
    const std::string why = "The check printed more than " + std::to_string(kOutputLimit >> 20) +
                            " MB of output and was stopped.";
    r.returncode = kOutputExceeded;
    r.stderr_summary = py::slice(r.stderr_summary + (r.stderr_summary.empty() ? "" : "\n") + why,
                                 -static_cast<int64_t>(kTailChars));
  }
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
