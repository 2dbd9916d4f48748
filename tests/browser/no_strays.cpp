// No process that a browser test starts may outlive it: Chromium and its helpers, the recorder's and the converter's
// ffmpeg, npm, the site servers. This program adopts every orphan of its descendants (a child subreaper), so a
// helper left behind by a stopped parent still shows up as its child. After each test the children still running
// are waited for (a generous bound: stopping a browser takes a moment on a loaded machine); those that remain fail
// the run, named, and are then ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct StrayChild {
  pid_t pid;
  std::string command;
};

std::string stray_command_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text.substr(0, 200);
}

// The running children of this program; zombies among them are reaped on the way.
std::vector<StrayChild> stray_children() {
  std::vector<StrayChild> out;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(paren + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != self) continue;
    const pid_t pid = std::stoi(name);
    if (state == 'Z') {
      ::waitpid(pid, nullptr, WNOHANG);
      continue;
    }
    out.push_back({pid, stray_command_of(pid)});
  }
  return out;
}

std::vector<std::string> g_strays;

class StrayCheck : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& test) override {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<StrayChild> left = stray_children();
    while (!left.empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      left = stray_children();
    }
    for (const auto& c : left) {
      g_strays.push_back(std::string(test.test_suite_name()) + "." + test.name() + " left " + c.command);
      ::kill(c.pid, SIGKILL);
      ::waitpid(c.pid, nullptr, 0);
    }
  }
};

class StrayReport : public ::testing::Environment {
 public:
  void SetUp() override {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::testing::UnitTest::GetInstance()->listeners().Append(new StrayCheck);
  }
  void TearDown() override {
    for (const auto& s : g_strays) ADD_FAILURE() << s;
  }
};

[[maybe_unused]] ::testing::Environment* const g_stray_report = ::testing::AddGlobalTestEnvironment(new StrayReport);

}  // namespace
