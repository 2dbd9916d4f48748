#include "lib/process.h"
#include "lib/fed.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/go/strconv.h"
#include "tests/support/scoped_env.h"

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include "tests/support/temp_dir.h"

namespace qov::proc {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

Options sh(std::string script) { return Options{.argv = {"sh", "-c", std::move(script)}}; }

Outcome run_ok(const Options& o) {
  auto r = run(o);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : Outcome{};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool has_line(const std::string& text, const std::string& line) {
  auto lines = lines_of(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool has_name(const std::string& env_output, const std::string& name) {
  for (const auto& line : lines_of(env_output)) {
    if (line.rfind(name + "=", 0) == 0) return true;
  }
  return false;
}

using qov::testing::TempDir;

using qov::testing::ScopedEnv;

TEST(ProcessRun, CapturesBothStreamsAndTheExitCode) {
  Outcome o = run_ok(sh("printf 'to out'; printf 'to err' >&2; exit 3"));
  EXPECT_EQ(o.out, "to out");
  EXPECT_EQ(o.err, "to err");
  EXPECT_EQ(o.exit_code, 3);
  EXPECT_EQ(o.term_signal, 0);
  EXPECT_FALSE(o.timed_out);
  EXPECT_FALSE(o.truncated);
  EXPECT_FALSE(o.success());
  EXPECT_TRUE(run_ok(sh("exit 0")).success());
}

TEST(ProcessRun, ReportsTheSignalThatEndedTheChild) {
  Outcome o = run_ok(sh("kill -USR1 $$; sleep 5"));
  EXPECT_EQ(o.exit_code, -1);
  EXPECT_EQ(o.term_signal, SIGUSR1);
  EXPECT_FALSE(o.timed_out);
}

TEST(ProcessRun, ProgramsThatCannotStartAreErrorsNamingThem) {
  TempDir dir;
  fs::path not_executable = dir.path() / "plain.txt";
  std::ofstream(not_executable) << "echo hi\n";
  struct Case {
    Options options;
    std::string message;
  };
  std::vector<Case> cases = {
      {Options{.argv = {"qov-no-such-program-x1"}},
       "exec: \"qov-no-such-program-x1\": executable file not found in $PATH"},
      // The name is quoted as Go's %q does, so a control character in it is shown escaped.
      {Options{.argv = {"qov-no\tsuch\x01"}},
       "exec: \"qov-no\\tsuch\\x01\": executable file not found in $PATH"},
      {Options{.argv = {"/nonexistent-dir/tool"}}, "fork/exec /nonexistent-dir/tool: no such file or directory"},
      {Options{.argv = {not_executable.string()}}, "fork/exec " + not_executable.string() + ": permission denied"},
      {Options{.argv = {}}, "exec: no command"},
      {Options{.argv = {"true"}, .cwd = dir.path() / "missing"},
       "chdir " + (dir.path() / "missing").string() + ": no such file or directory"},
      {Options{.argv = {"true"}, .cwd = not_executable},
       "chdir " + not_executable.string() + ": not a directory"},
      {Options{.argv = {"true"}, .env = {"NO_EQUALS_SIGN"}}, "environment entry 1 is not in the form KEY=VALUE"},
      {Options{.argv = {"true"}, .env = {"A=1", "=value"}}, "environment entry 2 is not in the form KEY=VALUE"},
      {Options{.argv = {"true"}, .stdout_to = Redirect::to_stdout()}, "standard output cannot be merged into itself"},
  };
  for (const auto& c : cases) {
    auto r = run(c.options);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

// A program name is shown as Go's %q shows it, for the bytes a name can hold: UTF-8 text as it is, a byte that is
// not UTF-8 (cut, overlong, surrogate, past U+10FFFF) as \xNN, controls escaped.
TEST(ProcessRun, AMissingProgramsNameIsQuotedAsTheGoTextsQuoteIt) {
  TempDir dir;
  const std::vector<std::string> names = {
      "qov-é-tool",        "qov-工具",           "qov-emoji-\xF0\x9F\x98\x80", "qov\"quote\\slash",
      "qov\x7F\x1b\a\b\f\n\r\v", "qov-bad\xff\xfe",   "qov-cut\xe2\x82",        "qov-overlong\xc0\xaf",
      "qov-sur\xed\xa0\x80",   "qov-big\xf4\x90\x80\x80", "qov-c1\xc2\x80\xc2\x85\xc2\x9f", "qov-nb\xc2\xa0sp\xc2\xadhy",
      "qov-latin\xc2\xa1\xc3\xbf",
  };
  for (const std::string& name : names) {
    auto r = run(Options{.argv = {name}, .env = {"PATH=" + dir.path().string()}});
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().message(), "exec: " + go::Quote(name) + ": executable file not found in $PATH");
  }
}

TEST(ProcessRun, MissingProgramIsLookedUpOnTheChildsPath) {
  TempDir dir;
  fs::path tool = dir.path() / "qov-fake-tool";
  std::ofstream(tool) << "#!/bin/sh\necho fake tool ran\n";
  fs::permissions(tool, fs::perms::owner_all);
  auto without = run(Options{.argv = {"qov-fake-tool"}});
  ASSERT_FALSE(without.ok());
  Outcome with = run_ok(Options{.argv = {"qov-fake-tool"}, .env = {"PATH=" + dir.path().string() + ":/usr/bin:/bin"}});
  EXPECT_EQ(with.out, "fake tool ran\n");
  // A relative path is taken from the child's working folder.
  Outcome relative = run_ok(Options{.argv = {"./qov-fake-tool"}, .cwd = dir.path()});
  EXPECT_EQ(relative.out, "fake tool ran\n");
}

TEST(ProcessRun, StdinGetsTheDataOrDevNull) {
  EXPECT_EQ(run_ok(Options{.argv = {"cat"}, .input = std::string("line one\nline two")}).out, "line one\nline two");
  EXPECT_EQ(run_ok(Options{.argv = {"cat"}, .input = std::string()}).out, "");
  // No data: standard input is /dev/null, so cat sees end of input at once instead of waiting on ours.
  Outcome none = run_ok(Options{.argv = {"sh", "-c", "cat; readlink /proc/self/fd/0"}, .timeout = 10s});
  EXPECT_FALSE(none.timed_out);
  EXPECT_EQ(none.out, "/dev/null\n");
}

TEST(ProcessRun, LargeInputAndOutputOnBothPipesDoNotDeadlock) {
  // cat echoes 4 MiB while a second writer fills standard error: every pipe must be served at once.
  std::string input(4 * 1024 * 1024, 'x');
  for (size_t i = 0; i < input.size(); i += 4096) input[i] = static_cast<char>('a' + (i / 4096) % 26);
  Outcome o = run_ok(Options{.argv = {"sh", "-c", "head -c 3000000 /dev/zero >&2 & cat; wait"},
                             .input = input,
                             .timeout = 60s});
  EXPECT_FALSE(o.timed_out);
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.out, input);
  EXPECT_EQ(o.err.size(), 3000000u);
  EXPECT_FALSE(o.truncated);
}

TEST(ProcessRun, ChildThatIgnoresItsInputDoesNotHurtTheCaller) {
  // The child exits without reading: the write fails with EPIPE, which must not raise SIGPIPE here.
  Outcome o = run_ok(Options{.argv = {"true"}, .input = std::string(8 * 1024 * 1024, 'y'), .timeout = 30s});
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_FALSE(o.timed_out);
}

TEST(ProcessRun, OutputCapKeepsTheHeadAndTheTailAndKeepsTheChildRunning) {
  struct Case {
    std::string script;
    size_t cap;
    size_t out, err;
    bool truncated;
  };
  const Case cases[] = {
      {"head -c 500000 /dev/zero; echo done >&2", 1000, 1000, 5, true},
      {"head -c 1000 /dev/zero", 1000, 1000, 0, false},
      {"head -c 10 /dev/zero >&2; head -c 2000 /dev/zero", 100, 100, 10, true},
      {"head -c 10 /dev/zero", 0, 0, 0, true},
  };
  for (const auto& c : cases) {
    Options opts = sh(c.script);
    opts.output_cap = c.cap;
    Outcome o = run_ok(opts);
    EXPECT_EQ(o.out.size(), c.out) << c.script;
    EXPECT_EQ(o.err.size(), c.err) << c.script;
    EXPECT_EQ(o.truncated, c.truncated) << c.script;
    EXPECT_EQ(o.exit_code, 0) << c.script;  // the child was drained, not blocked or killed
  }
  // The first and the last lines survive the cut, with the middle dropped; every byte is counted and seen.
  for (size_t cap : {size_t{1000}, size_t{1001}, size_t{70000}}) {
    Options opts = sh("seq 1 200000");
    opts.output_cap = cap;
    size_t seen = 0;
    opts.on_output = [&](bool is_err, std::string_view piece) { seen += is_err ? 0 : piece.size(); };
    Outcome o = run_ok(opts);
    ASSERT_EQ(o.out.size(), cap);
    EXPECT_EQ(o.out.substr(0, 8), "1\n2\n3\n4\n");
    EXPECT_EQ(o.out.substr(o.out.size() - 14), "199999\n200000\n");
    EXPECT_TRUE(o.truncated);
    EXPECT_EQ(o.out_bytes, 1288895u);  // the length of seq 1 200000's output
    EXPECT_EQ(seen, o.out_bytes);
  }
}

TEST(ProcessRun, OutputLimitStopsAChildThatPrintsWithoutEnd) {
  // Without a time-out only the limit ends it; standard error counts toward it too.
  for (const char* script : {"yes", "yes >&2", "while :; do head -c 4096 /dev/zero; done"}) {
    Options opts = sh(script);
    opts.output_cap = 4096;
    opts.output_limit = 1 << 20;
    Outcome o = run_ok(opts);
    EXPECT_TRUE(o.output_exceeded) << script;
    EXPECT_FALSE(o.timed_out) << script;
    EXPECT_FALSE(o.success()) << script;
    EXPECT_GT(o.out_bytes + o.err_bytes, size_t{1} << 20) << script;
    EXPECT_LE(o.out.size() + o.err.size(), 2 * 4096u) << script;
  }
  // A child that stays under the limit is left alone.
  Options quiet = sh("head -c 1000 /dev/zero");
  quiet.output_limit = 1001;
  Outcome o = run_ok(quiet);
  EXPECT_FALSE(o.output_exceeded);
  EXPECT_TRUE(o.success());
}

TEST(ProcessRun, EnvironmentLastEntryWins) {
  ScopedEnv parent("QOV_TEST_SHARED", "from-parent");
  Outcome o = run_ok(Options{.argv = {"env"}, .env = {"QOV_TEST_SHARED=first", "QOV_TEST_B=b", "QOV_TEST_SHARED=last"}});
  EXPECT_TRUE(has_line(o.out, "QOV_TEST_SHARED=last")) << o.out;
  EXPECT_TRUE(has_line(o.out, "QOV_TEST_B=b"));
  size_t count = 0;
  for (const auto& line : lines_of(o.out)) count += line.rfind("QOV_TEST_SHARED=", 0) == 0;
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(has_name(o.out, "PATH"));

  Outcome clean = run_ok(Options{.argv = {"/usr/bin/env"}, .env = {"A=1", "B=2", "A=3", "C="}, .inherit_env = false});
  EXPECT_EQ(clean.out, "B=2\nA=3\nC=\n");
}

TEST(ProcessRun, ChildEnvironmentKeepsValuesWithEqualsSigns) {
  auto env = child_environment(Options{.env = {"URL=a=b=c", "X=1"}, .inherit_env = false});
  ASSERT_TRUE(env.ok());
  EXPECT_EQ(*env, (std::vector<std::string>{"URL=a=b=c", "X=1"}));
}

TEST(ProcessRun, ScrubbingDropsInheritedSecretsButKeepsChosenEntries) {
  ScopedEnv a("ANTHROPIC_API_KEY", "sk-ant-test");
  ScopedEnv b("GITHUB_TOKEN", "ghp_test");
  ScopedEnv c("AWS_PROFILE", "prod");
  ScopedEnv d("QOV_WORKER_PSK", "psk");
  ScopedEnv e("TWILIO_ACCOUNT_SID", "AC123");
  ScopedEnv f("QOV_TEST_PLAIN", "kept");
  Options opts{.argv = {"env"}, .env = {"OPENAI_API_KEY=chosen"}, .scrub_secrets = true};
  Outcome o = run_ok(opts);
  for (const char* gone : {"ANTHROPIC_API_KEY", "GITHUB_TOKEN", "AWS_PROFILE", "QOV_WORKER_PSK", "TWILIO_ACCOUNT_SID"}) {
    EXPECT_FALSE(has_name(o.out, gone)) << gone;
  }
  EXPECT_TRUE(has_line(o.out, "QOV_TEST_PLAIN=kept"));
  EXPECT_TRUE(has_line(o.out, "OPENAI_API_KEY=chosen"));
  EXPECT_TRUE(has_name(o.out, "PATH"));

  opts.scrub_secrets = false;
  EXPECT_TRUE(has_line(run_ok(opts).out, "ANTHROPIC_API_KEY=sk-ant-test"));
}

TEST(ProcessRun, SecretNames) {
  struct Case {
    const char* name;
    bool secret;
  };
  const Case cases[] = {
      {"ANTHROPIC_API_KEY", true},   {"openai_api_key", true},     {"ELEVENLABS_API_KEY", true},
      {"GH_TOKEN", true},            {"QOV_TOKEN", true},          {"AZURE_CLIENT_SECRET", true},
      {"QOV_IMAP_PASSWORD", true},   {"QOV_WORKER_PSK", true},     {"AWS_ACCESS_KEY_ID", true},
      {"AWS_REGION", true},          {"TWILIO_ACCOUNT_SID", true}, {"npm_config__auth", true},
      {"NODE_AUTH_TOKEN", true},     {"PGPASSWORD", true},         {"DATABASE_URL", true},
      {"SSH_AUTH_SOCK", true},       {"GOOGLE_APPLICATION_CREDENTIALS", true},
      {"TOKEN", true},               {"SENDGRID_APIKEY", true},    {"GPG_PASSPHRASE", true},
      {"PATH", false},               {"HOME", false},              {"PWD", false},
      {"MONKEY", false},             {"TOKENIZERS_PARALLELISM", false}, {"KEYTIMEOUT", false},
      {"QOV_PORT", false},           {"LANG", false},              {"AWSOME", false},
      {"SECRETARY", false},          {"QOV_NO_UPDATE_CHECK", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_secret_name(c.name), c.secret) << c.name;
}

TEST(ProcessRun, WorkingFolder) {
  TempDir dir;
  Outcome o = run_ok(Options{.argv = {"pwd", "-P"}, .cwd = dir.path()});
  EXPECT_EQ(o.out, fs::canonical(dir.path()).string() + "\n");
}

TEST(ProcessRun, StreamRedirections) {
  TempDir dir;
  fs::path log = dir.path() / "out.log";
  Options base = sh("echo to-out; echo to-err >&2");

  Options merged = base;
  merged.stderr_to = Redirect::to_stdout();
  Outcome m = run_ok(merged);
  EXPECT_EQ(m.out, "to-out\nto-err\n");
  EXPECT_EQ(m.err, "");

  Options discarded = base;
  discarded.stdout_to = Redirect::discard();
  Outcome d = run_ok(discarded);
  EXPECT_EQ(d.out, "");
  EXPECT_EQ(d.err, "to-err\n");

  Options appended = base;
  appended.stdout_to = Redirect::append(log);
  appended.stderr_to = Redirect::to_stdout();
  run_ok(appended);
  run_ok(appended);
  std::ifstream in(log);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "to-out\nto-err\nto-out\nto-err\n");
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  Options bad = base;
  bad.stdout_to = Redirect::append(dir.path() / "no" / "such" / "dir.log");
  auto r = run(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "open " + (dir.path() / "no/such/dir.log").string() + ": no such file or directory");
}

// Points this process's standard output at a file for the life of the object.
class StdoutToFile {
 public:
  explicit StdoutToFile(const fs::path& file) {
    fflush(stdout);
    saved_ = dup(1);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    ::close(fd);
  }
  ~StdoutToFile() {
    fflush(stdout);
    dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(ProcessRun, ChildNeverWritesToOurStdoutUnlessAskedTo) {
  TempDir dir;
  fs::path file = dir.path() / "our-stdout";
  Outcome captured, inherited;
  {
    StdoutToFile redirect(file);
    captured = run_ok(sh("echo captured"));
    Options opts = sh("echo inherited");
    opts.stdout_to = Redirect::inherit();
    inherited = run_ok(opts);
  }
  std::ifstream in(file);
  std::string ours((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(captured.out, "captured\n");
  EXPECT_EQ(inherited.out, "");
  EXPECT_EQ(ours, "inherited\n");
}

TEST(ProcessRun, DescriptorsOfThisProcessDoNotLeakIntoTheChild) {
  TempDir dir;
  int fd = ::open((dir.path() / "f").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  const int leaky = 100;  // deliberately without close-on-exec
  ASSERT_EQ(dup2(fd, leaky), leaky);
  ::close(fd);
  Outcome o = run_ok(sh("ls /proc/self/fd"));
  ::close(leaky);
  EXPECT_TRUE(has_line(o.out, "2")) << o.out;
  EXPECT_FALSE(has_line(o.out, std::to_string(leaky))) << o.out;
}

TEST(ProcessRun, ProcessGroupChoice) {
  for (bool own_group : {true, false}) {
    Options opts = sh("cut -d' ' -f5 /proc/self/stat; echo $$");
    opts.new_process_group = own_group;
    Outcome o = run_ok(opts);
    auto lines = lines_of(o.out);
    ASSERT_EQ(lines.size(), 2u) << o.out;
    pid_t pgrp = std::stoi(lines[0]);
    pid_t shell = std::stoi(lines[1]);
    if (own_group) {
      EXPECT_EQ(pgrp, shell);
    } else {
      EXPECT_EQ(pgrp, getpgrp());
    }
  }
}

TEST(ProcessRun, TimeOutKillsTheWholeGroup) {
  auto start = std::chrono::steady_clock::now();
  Options opts = sh("sleep 30 & echo $!; sleep 30");
  opts.timeout = 300ms;
  Outcome o = run_ok(opts);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(o.timed_out);
  EXPECT_EQ(o.exit_code, -1);
  EXPECT_EQ(o.term_signal, SIGTERM);
  EXPECT_LT(elapsed, 20s);  // not the 30 s of the sleeps
  ASSERT_EQ(lines_of(o.out).size(), 1u) << o.out;
  pid_t grandchild = std::stoi(lines_of(o.out)[0]);
  EXPECT_FALSE(alive(grandchild));
}

TEST(ProcessRun, TimeOutStopsAChildThatNeverStopsWriting) {
  auto start = std::chrono::steady_clock::now();
  Outcome o = run_ok(Options{.argv = {"yes"}, .timeout = 300ms, .output_cap = 1000});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_TRUE(o.timed_out);
  EXPECT_TRUE(o.truncated);
  EXPECT_EQ(o.out.size(), 1000u);
  EXPECT_EQ(o.out.substr(0, 4), "y\ny\n");
}

TEST(ProcessRun, TimeOutEscalatesToSigkillForChildrenThatIgnoreSigterm) {
  Options opts = sh("trap '' TERM; sleep 30 & echo $!; while :; do sleep 1; done");
  opts.timeout = 300ms;
  opts.kill_grace = 300ms;
  Outcome o = run_ok(opts);
  EXPECT_TRUE(o.timed_out);
  EXPECT_EQ(o.term_signal, SIGKILL);
  ASSERT_EQ(lines_of(o.out).size(), 1u) << o.out;
  EXPECT_FALSE(alive(std::stoi(lines_of(o.out)[0])));
}

TEST(ProcessRun, TimeOutWithoutOwnGroupEndsTheChildOnly) {
  Options opts{.argv = {"sleep", "30"}, .timeout = 200ms, .new_process_group = false};
  Outcome o = run_ok(opts);
  EXPECT_TRUE(o.timed_out);
  EXPECT_EQ(o.term_signal, SIGTERM);
}

TEST(ProcessRun, BackgroundProcessHoldingTheOutputDoesNotBlockTheReturn) {
  auto start = std::chrono::steady_clock::now();
  Outcome o = run_ok(sh("sleep 30 & echo $!"));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_FALSE(o.timed_out);
  EXPECT_LT(elapsed, 20s);  // not the 30 s of the sleep
  ASSERT_EQ(lines_of(o.out).size(), 1u) << o.out;
  pid_t background = std::stoi(lines_of(o.out)[0]);
  EXPECT_TRUE(alive(background));  // not ours to end: it outlived its parent on purpose
  ::kill(background, SIGKILL);
}

TEST(ProcessRun, CallsFromManyThreadsStayApart) {
  std::vector<std::thread> threads;
  std::vector<std::string> outs(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i, &outs] {
      auto r = run(Options{.argv = {"sh", "-c", "printf %s \"$N\""}, .env = {"N=" + std::to_string(i)}});
      if (r.ok()) outs[i] = r->out;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(outs[i], std::to_string(i));
}

TEST(ProcessFedRun, TheChildRunsBeforeItsInputIsWrittenAndReadsItToTheEnd) {
  TempDir dir;
  const fs::path started = fs::path(dir.dir()) / "started";
  FedRun fed(Options{.argv = {"sh", "-c", "echo > \"$0\"; cat; echo done >&2", started.string()}, .timeout = 60s});
  // Nothing has been written yet, and the child is already running.
  for (int i = 0; i < 3000 && !fs::exists(started); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(started));
  EXPECT_TRUE(fed.feed("one\n"));
  EXPECT_TRUE(fed.feed(std::string(300 * 1024, 'z')));  // more than a pipe holds
  auto r = fed.finish();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, "one\n" + std::string(300 * 1024, 'z'));
  EXPECT_EQ(r->err, "done\n");
  EXPECT_FALSE(fed.feed("late"));
  EXPECT_FALSE(fed.finish().ok());
}

TEST(ProcessFedRun, AnInputLeftOpenIsEndedByTheDestructorAndNoOtherChildHoldsIt) {
  { FedRun forgotten(Options{.argv = {"cat"}, .timeout = 60s}); }  // returns: cat saw the end of its input
  // While one fed child waits for its input, another one's input ends: the second must not hold the first's pipe.
  FedRun waiting(Options{.argv = {"cat"}, .timeout = 60s});
  FedRun first(Options{.argv = {"cat"}, .timeout = 60s});
  EXPECT_TRUE(first.feed("a"));
  auto r = first.finish();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "a");
  EXPECT_TRUE(waiting.feed("still read"));
  auto w = waiting.finish();
  ASSERT_TRUE(w.ok());
  EXPECT_FALSE(w->timed_out);
  EXPECT_EQ(w->out, "still read");
}

TEST(ProcessFedRun, AChildThatStopsReadingOrNeverStartsFailsTheFeedQuietly) {
  // The child exits without reading: the writes end with EPIPE, which must not raise SIGPIPE here.
  FedRun quits(Options{.argv = {"true"}, .timeout = 30s});
  EXPECT_FALSE(quits.feed(std::string(8 * 1024 * 1024, 'y')));
  auto r = quits.finish();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 0);
  FedRun missing(Options{.argv = {"qov-no-such-program-xyz"}});
  EXPECT_FALSE(missing.feed(std::string(1024 * 1024, 'y')));
  auto m = missing.finish();
  ASSERT_FALSE(m.ok());
  EXPECT_NE(m.error().message().find("qov-no-such-program-xyz"), std::string::npos);
  FedRun both(Options{.argv = {"cat"}, .input = std::string("x")});
  EXPECT_FALSE(both.finish().ok());
}

TEST(ProcessSpawn, LongLivedChildInItsOwnGroupWithALog) {
  TempDir dir;
  fs::path log = dir.path() / "server.log";
  auto pid = spawn(Options{.argv = {"sh", "-c", "echo started; echo oops >&2; exec sleep 30"},
                           .stdout_to = Redirect::append(log),
                           .stderr_to = Redirect::to_stdout()});
  ASSERT_TRUE(pid.ok()) << pid.error().message();
  EXPECT_EQ(getpgid(*pid), *pid);
  EXPECT_TRUE(alive(*pid));
  // Wait for the shell to become sleep.
  std::optional<std::string> cmd;
  for (int i = 0; i < 6000; ++i) {  // up to a minute
    cmd = command_line(*pid);
    if (cmd == "sleep 30") break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(cmd, "sleep 30");
  EXPECT_TRUE(group_alive(*pid));

  ASSERT_TRUE(terminate_group(*pid, 2s).ok());
  EXPECT_FALSE(alive(*pid));  // a zombie until reaped, which counts as gone
  EXPECT_FALSE(group_alive(*pid));
  EXPECT_EQ(command_line(*pid), std::nullopt);
  int status = 0;
  EXPECT_EQ(waitpid(*pid, &status, 0), *pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(alive(*pid));

  std::ifstream in(log);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "started\noops\n");
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // An already-gone group is not an error.
  EXPECT_TRUE(terminate_group(*pid, 100ms).ok());
}

TEST(ProcessSpawn, Refusals) {
  auto missing = spawn(Options{.argv = {"qov-no-such-server"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "exec: \"qov-no-such-server\": executable file not found in $PATH");
  auto with_input = spawn(Options{.argv = {"cat"}, .input = std::string("x")});
  ASSERT_FALSE(with_input.ok());
  for (pid_t bad : {-3, 0, 1, getpgrp()}) {
    EXPECT_FALSE(terminate_group(bad, 10ms).ok()) << bad;
  }
}

TEST(ProcessSpawn, HelpersOnAbsentProcesses) {
  EXPECT_FALSE(alive(0));
  EXPECT_FALSE(alive(-1));
  EXPECT_TRUE(alive(getpid()));
  EXPECT_EQ(command_line(-1), std::nullopt);
  auto self = command_line(getpid());
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->substr(0, self->find(' ')), program_invocation_name);
}

TEST(ProcessFindExecutable, SearchesAbsoluteEntriesOnly) {
  TempDir dir;
  fs::path tool = dir.path() / "tool";
  std::ofstream(tool) << "#!/bin/sh\n";
  fs::permissions(tool, fs::perms::owner_all);
  fs::path plain = dir.path() / "plain";
  std::ofstream(plain) << "data";
  fs::create_directory(dir.path() / "folder");
  fs::permissions(dir.path() / "folder", fs::perms::all);
  std::string d = dir.path().string();

  EXPECT_EQ(find_executable("tool", "/nonexistent:" + d), tool);
  EXPECT_EQ(find_executable("tool", d + "/"), tool);
  EXPECT_EQ(find_executable("plain", d), std::nullopt);
  EXPECT_EQ(find_executable("folder", d), std::nullopt);
  EXPECT_EQ(find_executable("tool", ""), std::nullopt);
  EXPECT_EQ(find_executable("", d), std::nullopt);
  EXPECT_EQ(find_executable(tool.string(), ""), tool);
  // A relative PATH entry would make the current folder decide what runs.
  fs::path old = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_EQ(find_executable("tool", "."), std::nullopt);
  EXPECT_EQ(find_executable("tool", ":"), std::nullopt);
  fs::current_path(old);
  EXPECT_TRUE(find_executable("sh").has_value());
}

}  // namespace
}  // namespace qov::proc
