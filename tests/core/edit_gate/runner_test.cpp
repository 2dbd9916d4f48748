// The command runner (return code, tails, duration; 127 and 124) and the build-log error summary.
#include <signal.h>

#include <chrono>
#include <thread>

#include "lib/process.h"
#include "lib/py/str.h"
#include "tests/core/edit_gate/fixture.h"

namespace core::edit_gate::testing {
namespace {

class Runner : public GateTest {};

TEST_F(Runner, MissingProgramOrFolderIsNotFound) {
  RunOutcome r = _run({"qov-no-such-program"}, dir(), 5);
  EXPECT_EQ(r.returncode, 127);
  EXPECT_EQ(r.stdout_tail, "");
  EXPECT_TRUE(py::startswith(r.stderr_summary, "command not found: ")) << r.stderr_summary;
  EXPECT_NE(r.stderr_summary.find("qov-no-such-program"), std::string::npos);
  EXPECT_EQ(r.duration, 0.0);

  const fs::path missing = root_.path() / "gone";
  r = _run({"true"}, missing, 5);
  EXPECT_EQ(r.returncode, 127);
  EXPECT_NE(r.stderr_summary.find(missing.string()), std::string::npos) << r.stderr_summary;

  r = _run({"./gradlew"}, dir(), 5);  // a relative program is taken from the working folder
  EXPECT_EQ(r.returncode, 127);
}

TEST_F(Runner, ExitCodeTailsAndDuration) {
  const fs::path d = dir();
  write_script(d / "tool", "printf 'out'; printf 'bad news' >&2; exit 2");
  RunOutcome r = _run({"./tool"}, d, 10);
  EXPECT_EQ(r.returncode, 2);
  EXPECT_EQ(r.stdout_tail, "out");
  EXPECT_EQ(r.stderr_summary, "bad news");
  EXPECT_GT(r.duration, 0.0);

  // Arguments reach the program unchanged: no shell splits, expands or globs them.
  r = _run({"printf", "%s|", "a b", "$HOME", "*"}, d, 10);
  EXPECT_EQ(r.stdout_tail, "a b|$HOME|*|");
}

TEST_F(Runner, TailsKeepTheLastCharactersAndCountCompileSteps) {
  const fs::path d = dir();
  // 10,000 characters: the tail is the last 8192.
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "line-" + std::to_string(i % 10) + "xxx\n";
  ASSERT_EQ(text.size(), 10000u);
  write_file(d / "out.txt", text);
  RunOutcome r = _run({"cat", "out.txt"}, d, 10);
  EXPECT_EQ(r.stdout_tail, text.substr(10000 - 8192));

  // Compile steps are counted over the whole output, before the cut.
  std::string log = "SwiftCompile a\nSwiftCompile b\nCompileSwift c\nSwiftCompile d\nCompileSwift e\n";
  log += "swiftcompile f\nSwiftCompile\nCompileSwiftModule\n";
  log += std::string(50000 - log.size(), 'z');
  write_file(d / "log.txt", log);
  r = _run({"cat", "log.txt"}, d, 10);
  EXPECT_EQ(r.stdout_tail, "QOV_COMPILE_COUNT=5\n" + std::string(8192, 'z'));

  write_file(d / "plain.txt", "swiftcompile x\ncompileswift y\nSwiftCompile\n");
  EXPECT_EQ(_run({"cat", "plain.txt"}, d, 10).stdout_tail, "swiftcompile x\ncompileswift y\nSwiftCompile\n");

  // Characters, not bytes: a tail of multi-byte characters, and invalid bytes replaced.
  std::string wide;
  for (int i = 0; i < 9000; ++i) wide += "\xc3\xa9";  // é
  write_file(d / "wide.txt", wide + "\xff" + "end");
  r = _run({"sh", "-c", "cat wide.txt >&2"}, d, 10);
  EXPECT_EQ(py::len(r.stderr_summary), 8192u);
  EXPECT_TRUE(py::endswith(r.stderr_summary, "\xc3\xa9\xef\xbf\xbd" "end"));
}

TEST_F(Runner, ACheckThatPrintsTooMuchIsStoppedAndFailsWithASentence) {
  const fs::path d = dir();
  // A compiler that floods its output (200 MB) and would then say it passed: it is stopped past the limit, and the
  // result fails with the reason as its last line.
  write_script(d / "tsc", "echo 'bad news' >&2; head -c 200000000 /dev/zero | tr '\\0' 'e'; exit 0");
  RunOutcome r = _run({"./tsc"}, d, 600);
  EXPECT_EQ(r.returncode, 1);
  EXPECT_EQ(r.stdout_tail, std::string(8192, 'e'));
  EXPECT_TRUE(py::startswith(r.stderr_summary, "bad news\n")) << r.stderr_summary;
  EXPECT_TRUE(py::endswith(r.stderr_summary, "The check printed more than 128 MB of output and was stopped."))
      << r.stderr_summary;

  // Under the limit, a long stream is counted whole: words cut between two reads are found once each.
  write_script(d / "swift", "yes 'SwiftCompile x CompileSwift ' | head -n 300000; exit 3");
  r = _run({"./swift"}, d, 600);
  EXPECT_EQ(r.returncode, 3);
  EXPECT_TRUE(py::startswith(r.stdout_tail, "QOV_COMPILE_COUNT=600000\nCompileSwift \nSwiftCompile x")) << r.stdout_tail.substr(0, 80);
}

TEST_F(Runner, TimeOutKillsTheWholeProcessGroup) {
  const fs::path d = dir();
  // The check starts a helper of its own that would outlive it, records the helper's id, prints and waits.
  write_script(d / "hang", "sleep 60 & echo $! > helper.pid; echo started; sleep 60");
  const auto begin = std::chrono::steady_clock::now();
  RunOutcome r = _run({"./hang"}, d, 0.5);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_EQ(r.returncode, 124);
  EXPECT_EQ(r.stdout_tail, "");
  EXPECT_EQ(r.stderr_summary, "timeout after 0.5s");
  EXPECT_EQ(r.duration, 0.5);
  EXPECT_LT(took, 10.0);

  const pid_t helper = static_cast<pid_t>(std::stol(read_file(d / "helper.pid")));
  for (int i = 0; i < 3000 && qov::proc::alive(helper); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(qov::proc::alive(helper)) << "the helper of a timed-out check is still running";

  EXPECT_EQ(_run({"sleep", "5"}, d, 1).stderr_summary, "timeout after 1.0s");
}

TEST_F(Runner, ChecksRunWithoutTheUsersKeysAndTokens) {
  ScopedEnv key("ANTHROPIC_API_KEY", "sk-secret");
  ScopedEnv token("GITHUB_TOKEN", "ghp-secret");
  ScopedEnv plain("QOV_GATE_PLAIN", "visible");
  RunOutcome r = _run({"sh", "-c", "echo \"[$ANTHROPIC_API_KEY][$GITHUB_TOKEN][$QOV_GATE_PLAIN]\""}, dir(), 10);
  EXPECT_EQ(r.stdout_tail, "[][][visible]\n");
}

TEST_F(Runner, ChildEndedBySignalReportsTheNegativeSignal) {
  RunOutcome r = _run({"sh", "-c", "kill -TERM $$"}, dir(), 10);
  EXPECT_EQ(r.returncode, -SIGTERM);
}

TEST(ErrorLines, Summaries) {
  EXPECT_EQ(_error_lines(""), "");
  EXPECT_EQ(_error_lines("all good\nnothing failed here\n"), "");

  // A primary line that is also an error line stands once, at its primary place.
  std::string log = "  xcodebuild: error: The project 'A' does not contain a scheme named 'B'.\t\n";
  for (int i = 0; i < 300; ++i) log += "    { platform:iOS Simulator, id:" + std::to_string(i) + " }\n";
  EXPECT_EQ(_error_lines(log), "xcodebuild: error: The project 'A' does not contain a scheme named 'B'.");

  // Four primary lines lead; the others come later only when they are error lines too.
  std::string six;
  for (int i = 1; i <= 6; ++i) six += "p" + std::to_string(i) + " does not contain a scheme\n";
  six += "x.swift:1: error: boom\n";
  EXPECT_EQ(_error_lines(six),
            "p1 does not contain a scheme\np2 does not contain a scheme\np3 does not contain a scheme\n"
            "p4 does not contain a scheme\nx.swift:1: error: boom");

  // Case: "error:" in any case, FAILED only in capitals; duplicates once; line breaks of every kind.
  EXPECT_EQ(_error_lines("A: ERROR: x\r\nbuild failed\n** BUILD FAILED **\vA: ERROR: x\x1c" "tail error: y"),
            "A: ERROR: x\n** BUILD FAILED **\ntail error: y");

  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "e" + std::to_string(i) + " error:\n";
  const std::vector<std::string> forty = py::splitlines(_error_lines(sixty));
  ASSERT_EQ(forty.size(), 40u);
  EXPECT_EQ(forty.front(), "e0 error:");
  EXPECT_EQ(forty.back(), "e39 error:");
  EXPECT_EQ(_error_lines(sixty, 10), py::join("\n", std::vector<std::string>(forty.begin(), forty.begin() + 10)));
  EXPECT_EQ(_error_lines(sixty, 0), "");

  std::string long_lines;
  for (int i = 0; i < 30; ++i) long_lines += "error: " + std::string(100, 'a' + (i % 26)) + std::to_string(i) + "\n";
  EXPECT_EQ(py::len(_error_lines(long_lines)), 2400u);
}

}  // namespace
}  // namespace core::edit_gate::testing
