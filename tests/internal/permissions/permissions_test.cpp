/*
 * Checks the permission probes by putting fake command-line tools in place and reading the Report
 * that checkDarwin or checkLinux builds. Each case installs a described Mac through FakeTools,
 * runs the probe, and compares each check's name, granted and optional flags in their fixed order,
 * then the overall ok flag and NeedAttention. HOME points at an empty temporary folder, so the
 * disk-access probe finds no file to try.
 */
#include "internal/permissions/permissions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_tools.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace qov::permissions {
namespace {

using qov::testing::FakeTools;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;

// A Mac as the probes see it: which tools exist and how the permission probes answer.
struct Mac {
  // Each flag decides whether a fake tool exists or which exit code it gives; the defaults
  // describe a machine on which every probe passes.
  bool git = true, python3 = true, node = true;
  bool accessibility = true, automation = true;
  std::string xcode_path = "/Applications/Xcode.app/Contents/Developer\n";  // "": xcode-select fails
  bool simulator = true;
};

// The three language tools are installed as plain fakes. osascript becomes a script that answers
// by its second argument, the text after -e, and exits 2 for any other script; xcode-select and
// xcrun get fixed exit codes.
void install(FakeTools& tools, const Mac& mac) {
  if (mac.git) tools.add("git");
  if (mac.python3) tools.add("python3");
  if (mac.node) tools.add("node");
  // The two osascript probes differ by their script: frontmost is Accessibility, the count is Automation.
  std::string script = "case \"$2\" in\n";
  script += mac.accessibility ? "  *frontmost*) exit 0;;\n" : "  *frontmost*) exit 1;;\n";
  script += mac.automation ? "  *count*) exit 0;;\n" : "  *count*) exit 1;;\n";
  script += "esac\nexit 2";
  tools.add_script("osascript", script);
  if (mac.xcode_path.empty()) {
    // Exit 2 with no output makes xcode-select fail outright.
    tools.add("xcode-select", 2);
  } else {
    tools.add("xcode-select", 0, mac.xcode_path);
  }
  tools.add("xcrun", mac.simulator ? 0 : 1);
}

// Renders each check as Name=yes or Name=no, so a failing ok comparison prints the whole report.
std::vector<std::string> granted(const Report& r) {
  std::vector<std::string> out;
  for (const auto& s : r.checks) out.push_back(s.Name + (s.Granted ? "=yes" : "=no"));
  return out;
}

TEST(Permissions, DarwinProbesInOrder) {
  struct Case {
    const char* name;
    Mac mac;
    bool ok;
    int attention;
    std::vector<bool> granted;
  };
  Mac all;
  Mac no_node = all;
  no_node.node = false;
  Mac locked = all;
  locked.accessibility = false;
  locked.xcode_path = "";
  Mac blank_xcode = all;
  blank_xcode.xcode_path = "  \n";
  Mac no_sim_no_automation = all;
  no_sim_no_automation.simulator = false;
  no_sim_no_automation.automation = false;
  Mac no_tools = all;
  no_tools.git = no_tools.python3 = false;
  // NeedAttention counts only the required checks that failed: a missing node, the one optional
  // check, makes ok false but adds nothing. xcode-select output made only of blanks fails just
  // like a failing command.
  const std::vector<Case> cases = {
      {"everything", all, true, 0, {true, true, true, true, true, true, true, true}},
      {"only node missing", no_node, false, 0, {true, true, false, true, true, true, true, true}},
      {"accessibility and xcode", locked, false, 2, {true, true, true, false, true, true, false, true}},
      {"xcode-select prints blanks", blank_xcode, false, 1, {true, true, true, true, true, true, false, true}},
      {"simulator and automation", no_sim_no_automation, false, 2, {true, true, true, true, false, true, true, false}},
      {"no git, no python3", no_tools, false, 2, {false, false, true, true, true, true, true, true}},
  };
  TempDir home("qov-mac-home");  // no Library/Safari/Bookmarks.plist: nothing to test, granted
  ScopedEnv home_env("HOME", home.dir());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools tools;
    install(tools, c.mac);
    Report r = checkDarwin();
    EXPECT_EQ(r.platform, "macOS");
    // Eight checks come back in this order whatever fails.
    ASSERT_EQ(r.checks.size(), 8u);
    const std::vector<std::string> names = {"git",
                                            "python3",
                                            "node",
                                            "Accessibility",
                                            "Automation (Apple Events)",
                                            "Full Disk Access",
                                            "Xcode",
                                            "Simulator"};
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(r.checks[i].Name, names[i]);
      EXPECT_EQ(r.checks[i].Granted, c.granted[i]) << names[i];
      EXPECT_EQ(r.checks[i].Optional, names[i] == "node");
    }
    EXPECT_EQ(r.ok, c.ok) << ::testing::PrintToString(granted(r));
    EXPECT_EQ(r.NeedAttention(), c.attention);
  }
}

TEST(Permissions, ProbesRunTheDocumentedCommands) {
  TempDir home("qov-mac-home");
  ScopedEnv home_env("HOME", home.dir());
  FakeTools tools;
  // With every tool present, each probe runs and its arguments are recorded.
  install(tools, Mac{});
  (void)checkDarwin();
  // Each recorded call is its arguments joined by spaces, so one entry stands for one whole call.
  EXPECT_EQ(tools.calls("osascript"),
            (std::vector<std::string>{
                "-e tell application \"System Events\" to return name of first process whose frontmost is true",
                "-e tell application \"System Events\" to return (count of processes)"}));
  EXPECT_EQ(tools.calls("xcode-select"), std::vector<std::string>{"-p"});
  EXPECT_EQ(tools.calls("xcrun"), std::vector<std::string>{"simctl list devices --json"});
  // Tools are only looked up, never run.
  EXPECT_TRUE(tools.calls("git").empty());
}

TEST(Permissions, FullDiskAccessReadsSafarisBookmarksWhenPresent) {
  TempDir home("qov-mac-home");
  ScopedEnv home_env("HOME", home.dir());
  EXPECT_TRUE(checkDarwinFullDiskAccess().Granted);  // absent: nothing to test
  // A readable file placed there is granted as well, because reading it succeeds.
  home.write("Library/Safari/Bookmarks.plist", "<plist/>");
  EXPECT_TRUE(checkDarwinFullDiskAccess().Granted);
  const Status s = checkDarwinFullDiskAccess();
  // The hint text is set whether or not access was granted.
  EXPECT_EQ(s.FixHint, "System Settings \u2192 Privacy & Security \u2192 Full Disk Access \u2192 Add Terminal/qov");
}

TEST(Permissions, LinuxChecksTheToolsOnly) {
  FakeTools tools;
  tools.add("git");
  tools.add("python3");
  // Linux runs only the three tool checks; with git and python3 present and node absent, ok is
  // false yet nothing needs attention.
  Report r = checkLinux();
  EXPECT_EQ(r.platform, "Linux");
  ASSERT_EQ(r.checks.size(), 3u);
  EXPECT_EQ(r.checks[0].Description, "git available in PATH");
  EXPECT_FALSE(r.checks[2].Granted);
  EXPECT_TRUE(r.checks[2].Optional);
  EXPECT_FALSE(r.ok);  // node counts for the overall result
  EXPECT_EQ(r.NeedAttention(), 0);
  tools.add("node");
  EXPECT_TRUE(checkLinux().ok);
  tools.remove("git");
  // Removing git leaves exactly one required check failing.
  EXPECT_EQ(checkLinux().NeedAttention(), 1);
}

}  // namespace
}  // namespace qov::permissions
