// Repair rounds: the failures of a delivery result, whether they are the code's, their summary and the prompt.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/assistant/deliver/deliver.h"
#include "core/assistant/deliver/delivery.h"
#include "tests/support/module_calls.h"
#include "tests/support/temp_dir.h"

namespace core::assistant::deliver {
namespace {

using qov::Json;
using qov::testing::ModuleCalls;
using qov::testing::TempDir;

// The file is read in binary, so its line endings are compared byte for byte. A missing file
// leaves the text empty, which makes the comparison fail instead of raising an error.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(QOV_SOURCE_DIR) + "/tests/core/assistant/deliver/golden/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search restarts just past the inserted text. A replacement that contains `from` is
  // therefore not replaced again, and the loop cannot run forever.
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// A failure is keyed by platform name when "platforms" exists, else by the vertical, else by
// "app". A missing ok counts as a failure. When platforms exist, their verdicts decide even if the
// top-level ok says failed. The summary joins "name: stage" pairs with "; ", and a missing stage
// prints "None". The delivery is repairable only when every failure is at build, launch or crash.
// A stage such as simulator, or not-code words in any detail in any case, makes it not repairable.
TEST(Repair, FailuresRepairableAndSummaryOverTheEdgeCases) {
  struct Case {
    const char* name;
    Json res;
    Json failure_names;
    bool repairable;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {"ok web result", {{"vertical", "web"}, {"ok", true}, {"stage", "done"}}, Json::array(), false, ""},
      {"web build failure",
       {{"vertical", "web"}, {"ok", false}, {"stage", "build"}, {"detail", "npm run build failed\nsrc/a.ts(3): x"}},
       {"web"},
       true,
       "web: build"},
      {"android failed, emulator missing (any case)",
       {{"vertical", "rn_app"},
        {"ok", false},
        {"platforms",
         {{"ios", {{"ok", true}, {"stage", "done"}}},
          {"android", {{"ok", false}, {"stage", "launch"}, {"detail", "NO EMULATOR found"}}}}}},
       {"android"},
       false,
       "android: launch"},
      {"one code failure and one outside the code stages",
       {{"ok", false},
        {"platforms",
         {{"ios", {{"ok", false}, {"stage", "build"}, {"detail", "error TS2304"}}},
          {"android", {{"ok", false}, {"stage", "simulator"}, {"detail", ""}}}}}},
       {"ios", "android"},
       false,
       "ios: build; android: simulator"},
      {"platforms all ok while the top says failed", {{"ok", false}, {"platforms", {{"ios", {{"ok", true}}}}}},
       Json::array(), false, ""},
      {"platform without ok, no stage", {{"platforms", {{"ios", {{"detail", "x"}}}}}}, {"ios"}, false, "ios: None"},
      {"failure without vertical is the app's", {{"ok", false}, {"stage", "crash"}}, {"app"}, true, "app: crash"},
      {"missing ok counts as failed", {{"vertical", "mac_app"}, {"stage", "launch"}, {"detail", "SIGSEGV"}},
       {"mac_app"}, true, "mac_app: launch"},
      {"not-code words anywhere in the detail",
       {{"vertical", "ios_app"}, {"ok", false}, {"stage", "build"}, {"detail", "line 1\nxcodebuild: command not found"}},
       {"ios_app"}, false, "ios_app: build"},
  };
  ModuleCalls call{module()};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json names = Json::array();
    const Json failures = _failures(c.res);
    // The expected ["ios", "android"] is not in alphabetical order, so the failures must keep the
    // order the result lists them in.
    for (const auto& [name, f] : failures.items()) names.push_back(name);
    EXPECT_EQ(names, c.failure_names);
    EXPECT_EQ(repairable(c.res), c.repairable);
    EXPECT_EQ(repair_summary(c.res), c.summary);
    // The same through the module's functions.
    EXPECT_EQ(call("repairable", Json::array({c.res})), c.repairable);
    // The module also takes res as a keyword argument.
    EXPECT_EQ(call("repair_summary", Json{{"res", c.res}}), c.summary);
  }
}

// Each entry "long-platform-name-number-NN: build" is 35 characters, 37 with its "; ". Eight
// entries fill 296, so the cut at 300 keeps the first four letters of the ninth name, "long".
TEST(Repair, SummaryStopsAfter300CharactersMidName) {
  Json platforms = Json::object();
  for (int i = 10; i < 22; ++i) platforms["long-platform-name-number-" + std::to_string(i)] = Json{{"ok", false}, {"stage", "build"}};
  const std::string s = repair_summary(Json{{"platforms", platforms}});
  // The cut is exact: no ellipsis or marker is added past 300.
  EXPECT_EQ(s.size(), 300u);
  EXPECT_EQ(s.substr(0, 41), "long-platform-name-number-10: build; long");
  // Index 270 is 11 characters into the eighth entry (number-17), which starts at 7 × 37 = 259.
  EXPECT_EQ(s.substr(270), "rm-name-number-17: build; long");  // cut inside the ninth name
}

TEST(Repair, PromptMatchesTheGoldenText) {
  TempDir outputs{"qov-outputs"};
  outputs.write("delivery/web.log", "x");
  outputs.write("delivery/build.log", "x");
  outputs.write("delivery/shot.png", "x");
  outputs.write("delivery/deeper/inner.log", "x");  // only the folder itself is listed
  // The web detail is padded with white space and the iOS detail is only white space. The golden
  // text shows how each one is rendered. Android is ok and must not appear as a failure.
  const Json res{{"vertical", "web_game"},
                 {"ok", false},
                 {"platforms",
                  {{"web", {{"ok", false}, {"stage", "play"}, {"detail", "  the page opened, but it did not move the hero\n"}}},
                   {"ios", {{"ok", false}, {"stage", "launch"}, {"detail", " \n\t "}}},
                   {"android", {{"ok", true}}}}}};
  // The golden text was written for round 2.
  const std::string prompt = repair_prompt(res, outputs.path(), 2);
  // The golden file holds the literal {outputs}, which is swapped for this run's temporary folder
  // before comparing.
  EXPECT_EQ(prompt, replaced(golden("repair_prompt.txt"), "{outputs}", outputs.dir()));
  ModuleCalls call{module()};
  EXPECT_EQ(call("repair_prompt", Json::array({res, outputs.dir(), 2})), prompt);
  // A float round number is rejected, not converted, even when its value is whole.
  EXPECT_EQ(call.type_error("repair_prompt", Json::array({res, outputs.dir(), 2.0})),
            "Argument 'round_no' has incorrect type (expected int, got float)");
}

TEST(Repair, PromptWithoutFailuresLogsOrDeliveryFolder) {
  TempDir outputs{"qov-outputs"};
  const std::string closing =
      "Find the cause, fix only that in the project, and check what you can yourself (the type check, a web build). "
      "Do not run the iPhone, Android or Xcode builds yourself: Qov builds and opens it again as soon as you stop, and "
      "tells you if it still fails. If the cause is outside the project (the Mac, a missing tool), say so plainly and "
      "change nothing.";
  const std::string head = "Qov built what you made and it does not work yet (repair round 1 of 3).\n\n";
  // With no failures, the prompt is the heading, one empty line and the closing paragraph. The
  // heading shows the round as "1 of 3".
  EXPECT_EQ(repair_prompt(Json{{"platforms", {{"ios", {{"ok", true}}}}}}, outputs.path(), 1), head + "\n" + closing);
  // A failure whose detail is only white space: its heading and no code block; no delivery folder, no log list.
  EXPECT_EQ(repair_prompt(Json{{"vertical", "web"}, {"ok", false}, {"stage", "build"}, {"detail", "  \n "}},
                          outputs.path(), 1),
            head + "## web: failed at 'build'\n\n" + closing);
  // A long detail keeps its last 2500 characters.
  const std::string detail = std::string(7500, 'a') + std::string(2500, 'z');
  const std::string p =
      repair_prompt(Json{{"vertical", "web"}, {"ok", false}, {"stage", "run"}, {"detail", detail}}, outputs.path(), 3);
  EXPECT_NE(p.find("```\n" + std::string(2500, 'z') + "\n```"), std::string::npos);
  // No "a" may come right before the z's, so not even one character from before the cut survives.
  EXPECT_EQ(p.find('a' + std::string(2500, 'z')), std::string::npos);
  // A delivery folder without logs lists none either.
  outputs.write("delivery/desktop.png", "x");
  // A delivery folder that holds only a picture adds nothing, so the prompt is the same as with no
  // folder at all.
  EXPECT_EQ(repair_prompt(Json{{"ok", true}}, outputs.path(), 1), head + "\n" + closing);
}

}  // namespace
}  // namespace core::assistant::deliver
