// What an agent's markers may do to a project: paths kept inside it, edits that need their old text once, caps per
// run, and commands in the bubblewrap sandbox (real bwrap; where it cannot run here, the refusal).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stop_token>
#include <thread>

#include "core/assistant/service/workspace.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace {

namespace svc = core::assistant::service;
namespace fs = std::filesystem;
using qov::testing::ScopedEnv;
using qov::testing::TempHome;

std::string text_at(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void put_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

svc::Marker file_marker(svc::MarkerKind kind, const std::string& path, const std::string& body = "",
                        const std::string& old_text = "", const std::string& new_text = "") {
  svc::Marker m;
  m.kind = kind;
  m.path = path;
  m.body = body;
  m.old_text = old_text;
  m.new_text = new_text;
  return m;
}

TEST(ProjectPaths, OnlyPlainPathsInsideTheProject) {
  TempHome home;
  const fs::path project = home.path() / "site";
  fs::create_directories(project / "css");
  fs::create_directories(home.path() / "elsewhere");
  fs::create_symlink(home.path() / "elsewhere", project / "out");
  fs::create_symlink(project / "css", project / "styles");
  struct Case {
    std::string path;
    std::string refusal;  // a part of the reason; "" when allowed
  };
  const std::vector<Case> cases = {
      {"index.html", ""},           {"css/site.css", ""},        {".gitignore", ""},
      {"docs/.qov/x", ""},          {"styles/extra.css", ""},    {"a/./b.txt", ""},
      {"../escape", "climbs out"},  {"a/../../x", "climbs out"}, {"/etc/passwd", "absolute"},
      {"~/x", "absolute"},          {".git/config", ".git"},     {"vendor/lib/.git/HEAD", ".git"},
      {".qov/checkpoints", ".qov"}, {"out/x.txt", "outside"},    {"", "no path"},
      {"  ", "no path"},            {".", "outside"},
  };
  for (const auto& c : cases) {
    std::string why;
    auto p = svc::project_path(project, c.path, why);
    if (c.refusal.empty()) {
      ASSERT_TRUE(p.has_value()) << c.path << ": " << why;
    } else {
      EXPECT_FALSE(p.has_value()) << c.path;
      EXPECT_NE(why.find(c.refusal), std::string::npos) << c.path << ": " << why;
    }
  }
}

TEST(ProjectFiles, CreateAndEditInPlaceAndSayWhyNot) {
  TempHome home;
  const fs::path project = home.path() / "site";
  fs::create_directories(project);
  svc::WriteTally tally;
  auto created = svc::create_file(project, file_marker(svc::MarkerKind::CreateFile, "css/site.css", "h1{color:red}\np{color:red}"), tally);
  ASSERT_TRUE(created.ok) << created.line;
  EXPECT_EQ(created.path, "css/site.css");
  EXPECT_EQ(tally.files, 1u);

  struct Case {
    std::string old_text, new_text;
    std::string said;  // a part of the sentence
    bool ok;
  };
  const std::vector<Case> cases = {
      {"color:blue", "x", "is not in the file", false},
      {"color:red", "x", "more than once", false},
      {"h1{color:red}", "h1{color:blue}", "Edited css/site.css", true},
  };
  for (const auto& c : cases) {
    auto a = svc::edit_file(project, file_marker(svc::MarkerKind::EditFile, "css/site.css", "", c.old_text, c.new_text), tally);
    EXPECT_EQ(a.ok, c.ok) << c.old_text;
    EXPECT_NE(a.line.find(c.said), std::string::npos) << a.line;
  }
  EXPECT_EQ(text_at(project / "css/site.css"), "h1{color:blue}\np{color:red}");
  auto missing = svc::edit_file(project, file_marker(svc::MarkerKind::EditFile, "nope.css", "", "a", "b"), tally);
  EXPECT_NE(missing.line.find("no such file"), std::string::npos);
  // A link in a file's place is replaced, and what it pointed at stays as it was.
  put_text(home.path() / "outside.txt", "keep");
  fs::create_symlink("../outside.txt", project / "link.txt");
  EXPECT_FALSE(svc::create_file(project, file_marker(svc::MarkerKind::CreateFile, "link.txt", "x"), tally).ok);
  EXPECT_EQ(text_at(home.path() / "outside.txt"), "keep");

  // The caps of a run.
  svc::WriteTally full;
  full.files = svc::MAX_FILES_PER_RUN;
  auto capped = svc::create_file(project, file_marker(svc::MarkerKind::CreateFile, "one-more.txt", "x"), full);
  EXPECT_FALSE(capped.ok);
  EXPECT_NE(capped.line.find("already written"), std::string::npos);
  auto big = svc::create_file(project, file_marker(svc::MarkerKind::CreateFile, "big.bin", std::string(svc::MAX_FILE_BYTES + 1, 'x')), tally);
  EXPECT_FALSE(big.ok);
  EXPECT_FALSE(fs::exists(project / "big.bin"));
}

class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(project_);
    put_text(home_.path() / ".qov" / "keys" / "client.key", "the-secret-key");
    fs::create_directories(home_.path() / "elsewhere");
  }
  svc::ShellOutcome run(const std::string& command, std::chrono::milliseconds timeout = std::chrono::seconds(60),
                        std::stop_token stop = {}) {
    svc::ShellOptions o;
    o.project = project_;
    o.timeout = timeout;
    o.output_cap = 4096;
    return svc::run_in_sandbox(command, o, stop);
  }

  TempHome home_;
  ScopedEnv user_home_{"HOME", home_.dir()};
  fs::path project_ = home_.path() / "Qov Projects" / "site";
};

TEST_F(Sandbox, RefusedWhereBubblewrapCannotRunNeverRunOutsideIt) {
  std::string why;
  if (svc::sandbox_available(&why)) GTEST_SKIP() << "bubblewrap runs here: the sandbox tests cover it";
  auto o = run("touch made-anyway");
  EXPECT_FALSE(o.ran);
  EXPECT_NE(svc::shell_line("touch made-anyway", o).find("was not run"), std::string::npos);
  EXPECT_FALSE(fs::exists(project_ / "made-anyway"));
}

TEST_F(Sandbox, TheProjectIsTheOneWritablePlaceAndTheHomeIsNotThere) {
  std::string why;
  ASSERT_TRUE(svc::sandbox_available(&why)) << why << " (install bubblewrap: scripts/dev deps)";
  auto made = run("echo built > out.txt && pwd");
  ASSERT_TRUE(made.ran) << made.why;
  EXPECT_EQ(made.exit_code, 0) << made.output;
  EXPECT_EQ(text_at(project_ / "out.txt"), "built\n");
  EXPECT_EQ(made.output, fs::canonical(project_).string() + "\n");

  const std::string keys = (home_.path() / ".qov" / "keys" / "client.key").string();
  const std::string outside = (home_.path() / "elsewhere" / "f").string();
  for (const std::string& cmd : std::vector<std::string>{"cat '" + keys + "'", "touch '" + outside + "'",
                                                         "touch /usr/made-here", "touch /made-here"}) {
    auto o = run(cmd);
    ASSERT_TRUE(o.ran) << cmd;
    EXPECT_NE(o.exit_code, 0) << cmd << ": " << o.output;
    EXPECT_EQ(o.output.find("the-secret-key"), std::string::npos) << cmd;
  }
  // Above the project there is at most the sandbox's own scratch space: nothing reaches the real folder.
  run("echo x > ../sibling.txt");
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(project_.parent_path() / "sibling.txt"));
  // Files of the sandbox's own /tmp do not outlive it.
  run("echo x > /tmp/left-behind");
  EXPECT_FALSE(fs::exists("/tmp/left-behind"));
}

TEST_F(Sandbox, NoKeysNoInputNoNetwork) {
  std::string why;
  ASSERT_TRUE(svc::sandbox_available(&why)) << why;
  ScopedEnv key("ANTHROPIC_API_KEY", "sk-ant-never-seen");
  ScopedEnv token("GITHUB_TOKEN", "ghp-never-seen");
  auto env = run("env; cat; echo end-of-input");
  ASSERT_TRUE(env.ran);
  EXPECT_EQ(env.output.find("never-seen"), std::string::npos) << env.output;
  EXPECT_NE(env.output.find("end-of-input"), std::string::npos);  // standard input is closed, not waited on

  qov::testing::ScriptedServer server;
  server.on("GET", "/", qov::testing::reply(200, "reachable"));
  const std::string probe =
      "python3 -c \"import urllib.request; print(urllib.request.urlopen('" + server.base_url() + "/', timeout=5).read())\"";
  auto net = run(probe);
  ASSERT_TRUE(net.ran);
  EXPECT_NE(net.exit_code, 0);
  EXPECT_EQ(net.output.find("reachable"), std::string::npos) << net.output;
}

TEST_F(Sandbox, TimeLimitStopAndOutputLimitEndTheWholeSandbox) {
  std::string why;
  ASSERT_TRUE(svc::sandbox_available(&why)) << why;
  // A child left in the background dies with the sandbox.
  auto late = run("sleep 61.25 & sleep 60", std::chrono::milliseconds(300));
  ASSERT_TRUE(late.ran);
  EXPECT_TRUE(late.timed_out);
  EXPECT_NE(svc::shell_line("sleep 60", late).find("time limit"), std::string::npos);

  std::stop_source stop;
  stop.request_stop();
  auto stopped = run("sleep 60", std::chrono::seconds(60), stop.get_token());
  EXPECT_NE(stopped.why.find("stopped"), std::string::npos);

  auto loud = run("yes");
  EXPECT_NE(loud.why.find("printed more than"), std::string::npos);
  EXPECT_LT(loud.output.size(), 4096u + 200u);

  // Over the kept size but under the size that ends a command (16 times as much), whatever the machine's speed.
  auto long_output = run("seq 1 10000");
  EXPECT_EQ(long_output.exit_code, 0);
  EXPECT_EQ(long_output.output.rfind("1\n2\n3\n", 0), 0u);  // the head ...
  EXPECT_NE(long_output.output.find("bytes of output left out"), std::string::npos);
  EXPECT_NE(long_output.output.find("9999\n10000\n"), std::string::npos);  // ... and the tail

  // The background child of the first command was ended with its sandbox.
  auto survivor = [] {
    for (const auto& e : fs::directory_iterator("/proc")) {
      if (text_at(e.path() / "cmdline").find(std::string("sleep\0" "61.25", 11)) != std::string::npos) return true;
    }
    return false;
  };
  bool alive = survivor();
  for (int i = 0; i < 200 && alive; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    alive = survivor();
  }
  EXPECT_FALSE(alive);
}

}  // namespace
