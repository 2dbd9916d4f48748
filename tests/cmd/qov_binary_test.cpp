// Runs the built qov program as a new user would, with QOV_HOME in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/go/time.h"
#include "lib/json_fwd.h"
#include "lib/process.h"
#include "tests/internal/config/temp_home.h"
#include "tests/support/scripted_server.h"

namespace {

using qov::testing::TempHome;

// Result of one run of the binary; `code` stays -1 and both outputs stay empty when the process
// could not be run, so the checks on them fail instead of passing by chance.
struct Ran {
  int code = -1;
  std::string out, err;
};

// Starts the built binary with the given arguments, with QOV_HOME set to the temporary home and
// the update check switched off. Extra `env` entries come after these two, which is how a test can
// pass QOV_NO_UPDATE_CHECK a second time with an empty value.
Ran qov_run(const TempHome& home, std::vector<std::string> args, std::vector<std::string> env = {}) {
  qov::proc::Options o;
  o.argv = {QOV_BINARY_DIR "/bin/qov"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = {"QOV_HOME=" + home.dir(), "QOV_NO_UPDATE_CHECK=1"};
  o.env.insert(o.env.end(), env.begin(), env.end());
  // A program that hangs, for example one waiting on input, ends the test after 20 seconds instead
  // of blocking the suite.
  o.timeout = std::chrono::seconds(20);
  auto r = qov::proc::run(o);
  // A launch failure or timeout is reported here as a test failure, and the caller then gets a
  // default Ran with code -1.
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  if (!r.ok()) return {};
  return {r->exit_code, r->out, r->err};
}

TEST(QovBinary, HelpShowsTheGroupsInOrder) {
  TempHome home;
  Ran r = qov_run(home, {"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.err.empty()) << r.err;
  // Each heading is searched with its surrounding newlines so that the same words inside a
  // description line do not match.
  size_t start = r.out.find("\nStart here:\n");
  size_t make = r.out.find("\nMake and build:\n");
  size_t share = r.out.find("\nShare and grow:\n");
  size_t system = r.out.find("\nQov itself:\n");
  ASSERT_NE(start, std::string::npos) << r.out;
  // These order checks rely on npos being the largest size_t: a missing later heading compares
  // greater and passes. The ASSERT on `system` is what catches a missing last heading.
  EXPECT_LT(start, make);
  EXPECT_LT(make, share);
  EXPECT_LT(share, system);
  ASSERT_NE(system, std::string::npos);
  // version sits under "Start here:", help and tui under "Qov itself:".
  size_t version = r.out.find("\n  version ");
  EXPECT_GT(version, start);
  EXPECT_LT(version, make);
  EXPECT_GT(r.out.find("\n  help "), system);
  EXPECT_GT(r.out.find("\n  tui "), system);
  // rfind at position 0 is a starts-with test: the help text must open with this line.
  EXPECT_EQ(r.out.rfind("Qov from the terminal", 0), 0u);
  // The exact column spacing of the global flag line is pinned, so any change to the flag table's
  // widths shows up here.
  EXPECT_NE(r.out.find("      --no-server         Skip automatic server startup\n"), std::string::npos) << r.out;
  // `qov help` prints the same.
  Ran h = qov_run(home, {"help"});
  // The whole output must match `--help` byte for byte.
  EXPECT_EQ(h.out, r.out);
}

TEST(QovBinary, JsonWithoutSubcommandIsRefused) {
  TempHome home;
  // With `--json` and no subcommand, the refusal comes as a full JSON envelope on standard output,
  // with an empty `calls` list, exit code 1 and nothing on standard error.
  Ran r = qov_run(home, {"--json", "--no-server"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "{\n"
            "  \"ok\": false,\n"
            "  \"command\": \"qov\",\n"
            "  \"result\": null,\n"
            "  \"calls\": [],\n"
            "  \"error\": \"--json needs a subcommand (the TUI has no JSON form)\"\n"
            "}\n");
  EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST(QovBinary, JsonFormsThatTheScanDoesNotTake) {
  TempHome home;
  // --json=1 reaches the parser: the root refuses it itself, as ordinary output.
  Ran one = qov_run(home, {"--json=1", "--no-server"});
  // Unlike bare `--json`, this form leaves standard output empty and gives the message as a plain
  // line on standard error.
  EXPECT_EQ(one.code, 1);
  EXPECT_EQ(one.out, "");
  EXPECT_EQ(one.err, "--json needs a subcommand (the TUI has no JSON form)\n");
  // --json=false is ordinary mode, and so is --json after "--".
  Ran off = qov_run(home, {"--json=false", "--no-server", "version"});
  EXPECT_EQ(off.code, 0);
  // Output that starts with "qov " is the plain version text, not a JSON envelope.
  EXPECT_EQ(off.out.rfind("qov ", 0), 0u) << off.out;
  Ran after = qov_run(home, {"version", "--", "--json"});
  EXPECT_EQ(after.code, 0);
  EXPECT_EQ(after.out.rfind("qov ", 0), 0u) << after.out;
}

TEST(QovBinary, WrongFlagValueShowsTheErrorAndTheSeeLine) {
  TempHome home;
  // A non-number for the integer `--port` flag gives the Go-style parse message, then a "See:"
  // line that names the subcommand's own help.
  Ran r = qov_run(home, {"version", "--port", "eighty"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "invalid argument \"eighty\" for \"--port\" flag: strconv.ParseInt: parsing \"eighty\": invalid syntax\n"
            "See: qov version --help\n");
  // An unknown flag at the root points to the root's help instead.
  Ran unknown = qov_run(home, {"--nope"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.err, "unknown flag: --nope\nSee: qov --help\n");
}

TEST(QovBinary, UnknownCommandFails) {
  TempHome home;
  Ran r = qov_run(home, {"versoin"});
  EXPECT_EQ(r.code, 1);
  // The misspelled command gets a suggestion block: the nearest command on a tab-indented line,
  // followed by a blank line.
  EXPECT_EQ(r.err, "unknown command \"versoin\" for \"qov\"\n\nDid you mean this?\n\tversion\n\n");
}

TEST(QovBinary, VersionAndItsEnvelope) {
  TempHome home;
  Ran plain = qov_run(home, {"version"});
  EXPECT_EQ(plain.code, 0);
  std::vector<std::string> lines;
  // Splits the output into lines. When no newline is left, `nl` is npos, so substr takes the rest
  // and `pos` jumps to the end. A trailing newline therefore adds no empty last entry, and six
  // printed lines give six entries.
  for (size_t pos = 0; pos < plain.out.size();) {
    size_t nl = plain.out.find('\n', pos);
    lines.push_back(plain.out.substr(pos, nl - pos));
    pos = nl == std::string::npos ? plain.out.size() : nl + 1;
  }
  ASSERT_EQ(lines.size(), 6u) << plain.out;
  EXPECT_EQ(lines[0].rfind("qov ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("  commit:  ", 0), 0u);
  EXPECT_EQ(lines[2].rfind("  built:   ", 0), 0u);
  // "  c++:     " is exactly 11 characters, so only the text after the label is left free.
  EXPECT_EQ(lines[3].substr(0, 11), "  c++:     ");
  // The first 17 characters must be "  os/arch: linux/"; only the architecture after them is taken
  // from the line itself.
  EXPECT_EQ(lines[4], "  os/arch: linux/" + std::string(lines[4].substr(17)));
  EXPECT_EQ(lines[5], "  A Quell AI product");

  Ran json = qov_run(home, {"--json", "--no-server", "version"});
  EXPECT_EQ(json.code, 0);
  // parse throws on text that is not JSON, and that fails the test.
  qov::Json env = qov::Json::parse(json.out);
  EXPECT_EQ(env["ok"], true);
  EXPECT_EQ(env["command"], "version");
  EXPECT_TRUE(env["result"].is_null());
  EXPECT_EQ(env["calls"], qov::Json::array());
  EXPECT_FALSE(env.contains("error"));
  // The envelope's `text` member is the plain output with every trailing newline removed.
  std::string text = plain.out;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  EXPECT_EQ(env["text"], text);

  Ran flag = qov_run(home, {"--version"});
  EXPECT_EQ(flag.code, 0);
  // `--version` prints a single line, built from the version that follows "qov " on the first line
  // of `version`.
  EXPECT_EQ(flag.out, "qov version " + lines[0].substr(4) + "\n");
}

// `version` prints its six lines whatever the update check knows, and never asks the release site.
TEST(QovBinary, VersionShowsNoUpdateNoticeAndAsksNoOne) {
  TempHome home;
  qov::testing::ScriptedServer site;
  // A release site that claims a much newer release; QOV_DOWNLOAD_BASE below points the program at
  // it.
  site.on("GET", "/latest.txt", qov::testing::Reply{200, "99.0.0\n", {}});
  // QOV_NO_UPDATE_CHECK is given again with an empty value, after qov_run's own "=1", to turn the
  // check back on for these runs.
  const std::vector<std::string> env = {"QOV_NO_UPDATE_CHECK=", "QOV_DOWNLOAD_BASE=" + site.base_url()};
  Ran fresh = qov_run(home, {"version"}, env);  // never checked: the notice would ask the site now
  EXPECT_EQ(fresh.code, 0);
  // The time is cast to nanoseconds for RFC3339Nano formatting; stamping it with the current time
  // makes the cached check count as fresh.
  auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  home.write("update_check.json",
             qov::Json{{"checked_at", go::FormatRFC3339Nano(now)}, {"latest", "99.0.0"}}.dump());
  Ran known = qov_run(home, {"version"}, env);  // a newer release known from today's look
  EXPECT_EQ(known.code, 0);
  for (const Ran* r : {&fresh, &known}) {
    // Exactly six newlines means no extra notice line was added to either run.
    EXPECT_EQ(std::count(r->out.begin(), r->out.end(), '\n'), 6) << r->out;
    EXPECT_EQ(r->out.find("is out"), std::string::npos) << r->out;
    EXPECT_TRUE(r->out.ends_with("\n  A Quell AI product\n")) << r->out;
  }
  // Neither run sent any request to the release site.
  EXPECT_TRUE(site.requests("GET", "/latest.txt").empty());
}

TEST(QovBinary, JsonFlagErrorIsInTheEnvelope) {
  TempHome home;
  // With `--json` before the subcommand, the flag error goes into the envelope's `error` member,
  // without a trailing newline or a "See:" line, and standard error stays empty.
  Ran r = qov_run(home, {"--json", "version", "--port", "x"});
  EXPECT_EQ(r.code, 1);
  qov::Json env = qov::Json::parse(r.out);
  EXPECT_EQ(env["ok"], false);
  EXPECT_EQ(env["error"], "invalid argument \"x\" for \"--port\" flag: strconv.ParseInt: parsing \"x\": invalid syntax");
  EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST(QovBinary, TuiWithoutATerminalEndsWithItsInput) {
  TempHome home;
  // Extra positional arguments are accepted. Without a terminal, the dashboard prints its greeting
  // and exits 0 once its input ends.
  Ran r = qov_run(home, {"tui", "--no-server", "ignored", "args"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Build anything with AI agents."), std::string::npos) << r.out;
}

// Files that a started server leaves in the runtime home.
bool server_files(const TempHome& home) {
  // Any one of these names is enough; `exists` is true for a file and for a directory alike.
  for (const char* name : {"server.pid", "server.log", "server.json", "server"}) {
    if (std::filesystem::exists(home.file(name))) return true;
  }
  return false;
}

TEST(QovBinary, PreRunStartsNothingForARemoteHostOrABrokenConfig) {
  TempHome home;
  // A host that is not local: no server is started, and the command runs (the dashboard ends with its input).
  Ran remote = qov_run(home, {"--host", "10.0.0.5", "tui"});
  EXPECT_EQ(remote.code, 0) << remote.err;
  EXPECT_EQ(remote.err.find("Warning"), std::string::npos) << remote.err;
  EXPECT_FALSE(server_files(home));
  // A config.toml that does not parse: the pre-run stops without a message; the command reports the error.
  home.write("config.toml", "[server\n");
  Ran broken = qov_run(home, {"tui"});
  EXPECT_EQ(broken.code, 1);
  // The message starting "config parse error: " comes from the command itself; the missing
  // "Warning" shows that the pre-run stayed silent.
  EXPECT_EQ(broken.err.rfind("config parse error: ", 0), 0u) << broken.err;
  EXPECT_EQ(broken.err.find("Warning"), std::string::npos) << broken.err;
  EXPECT_FALSE(server_files(home));
}

// Every command that uses config.toml says that it cannot be read, once, and goes on; `version` does not use it.
TEST(QovBinary, ABrokenConfigIsReportedByTheCommandsThatUseIt) {
  TempHome home;
  home.write("config.toml", "[server\n");
  qov::testing::ScriptedServer site;
  site.on("GET", "/latest.txt", qov::testing::Reply{200, "0.0.1\n", {}});
  // Only the start and end of the warning are fixed; the column number and parser message between
  // them are left free.
  const std::string warning_start = "\n  Warning: config parse error: toml: line 1, column ";
  const std::string warning_end = "\n  Fix or remove " + home.file("config.toml") + ".\n\n";
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"server", "logs"}, 0},
      {{"--no-server", "updates", "check"}, 0},
      {{"updates", "check"}, 0},
  };
  for (const auto& c : cases) {
    // QOV_DOWNLOAD_BASE sends the update check to the scripted site, which answers with an old
    // release, so no notice competes with the warning.
    Ran r = qov_run(home, c.args, {"QOV_DOWNLOAD_BASE=" + site.base_url()});
    // Failures are labelled with the last argument, so the two `updates check` cases share the
    // label "check".
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.err.rfind(warning_start, 0), 0u) << r.err;
    size_t end = r.err.find(warning_end);
    EXPECT_NE(end, std::string::npos) << r.err;
    // A second "Warning" after the end of the first one means the message was printed twice.
    EXPECT_EQ(r.err.find("Warning", end), std::string::npos) << "warned twice: " << r.err;
  }
  // None of the three commands started a server, even the two run without `--no-server`.
  EXPECT_FALSE(server_files(home));
  Ran version = qov_run(home, {"version"});
  EXPECT_EQ(version.code, 0);
  // `version` never reads config.toml, so the broken file leaves its standard error empty.
  EXPECT_EQ(version.err, "");
}

}  // namespace
