// The Apple-platform checks against recording stand-ins for xcodegen and xcodebuild: the argument lists they
// receive, the folder work around them, and every shape of result.
#include <algorithm>

#include "lib/log.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "tests/core/edit_gate/fixture.h"

namespace core::edit_gate::testing {
namespace {

// A minimal spec with one iOS application target named App, which becomes the scheme name in build
// calls.
const char* const kSpec = "name: App\ntargets:\n  App:\n    type: application\n    platform: iOS\n";

class Apple : public GateTest {
 protected:
  // Writes the spec as project.yml into the default project folder and returns that folder.
  fs::path app(const std::string& spec = kSpec) {
    const fs::path d = dir();
    write_file(d / "project.yml", spec);
    return d;
  }
  // xcodegen writes App.xcodeproj as the real one does.
  void generator(int code = 0) {
    // The script runs in the project folder, writes App.xcodeproj/project.pbxproj, prints one
    // line, and for a non-zero code also writes an error to stderr and exits with that code.
    tools_.add_script("xcodegen", "/bin/mkdir -p App.xcodeproj && echo '// pbx' > App.xcodeproj/project.pbxproj\n"
                                  "echo 'Generated project'\n" +
                                      (code != 0 ? "echo 'Spec validation error: bad target' >&2\nexit " +
                                                       std::to_string(code)
                                                 : std::string("exit 0")));
  }
  FakeTools tools_;
};

// With no xcodegen present the check is skipped as ok, and the existing build folder shows no
// purge happened.
TEST_F(Apple, WithoutXcodegenNothingIsTouched) {
  const fs::path d = app();
  fs::create_directories(d / "build");
  VerifyResult r = verify(d.string());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.project_type, "ios_xcodegen");
  EXPECT_EQ(r.command, "xcodegen (missing)");
  EXPECT_EQ(r.skipped_reason, "xcodegen not installed");
  EXPECT_TRUE(fs::exists(d / "build"));
}

// In the default cheap mode, build output and the old project are cleared before xcodegen runs,
// xcodebuild is never called, and the stdout tail is the generator's own output.
TEST_F(Apple, CheapXcodegenRegeneratesFromAClearedFolder) {
  const fs::path d = app();
  fs::create_directories(d / "build" / "Stale.swift");
  fs::create_directories(d / "DerivedData" / "x");
  write_file(d / "App.xcodeproj" / "old-marker", "old");
  generator();
  tools_.add("xcodebuild");
  qov::log::Capture capture;
  VerifyResult r = verify(d.string());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.command, "xcodegen generate");
  EXPECT_EQ(r.stderr_summary, "");
  EXPECT_EQ(r.stdout_tail, "Generated project\n");
  EXPECT_EQ(r.skipped_reason, std::nullopt);
  EXPECT_EQ(tools_.calls("xcodegen"), std::vector<std::string>{"generate --spec project.yml --quiet"});
  EXPECT_TRUE(tools_.calls("xcodebuild").empty());
  EXPECT_FALSE(fs::exists(d / "build"));
  EXPECT_FALSE(fs::exists(d / "DerivedData"));
  EXPECT_FALSE(fs::exists(d / "App.xcodeproj" / "old-marker"));
  EXPECT_TRUE(fs::exists(d / "App.xcodeproj" / "project.pbxproj"));
  // Without the server's file helpers the Swift package step is only noted.
  EXPECT_TRUE(capture.contains("DEBUG qov.edit_gate: SPM inject skipped: ")) << ::testing::PrintToString(capture.lines());
}

// The fourth argument true asks for the deep check; a failing generator leaves no App.xcodeproj at
// all, old contents included, and its stderr becomes the summary.
TEST_F(Apple, FailedGenerationLeavesNoProject) {
  const fs::path d = app();
  write_file(d / "App.xcodeproj" / "old-marker", "old");
  tools_.add_script("xcodegen", "echo 'Spec validation error' >&2; exit 1");
  VerifyResult r = verify(d.string(), std::nullopt, 60, true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.command, "xcodegen generate");
  EXPECT_EQ(r.stderr_summary, "Spec validation error\n");
  EXPECT_FALSE(fs::exists(d / "App.xcodeproj"));
}

// The reported duration includes the 0.2-second generation step even though the build itself is
// skipped.
TEST_F(Apple, DeepXcodegenWithoutXcodebuildIsSkippedAfterGenerating) {
  const fs::path d = app();
  tools_.add_script("xcodegen", "/bin/sleep 0.2; /bin/mkdir -p App.xcodeproj");
  VerifyResult r = verify(d.string(), std::nullopt, 60, true);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.command, "xcodebuild (missing)");
  EXPECT_EQ(r.skipped_reason, "xcodebuild not installed");
  EXPECT_GE(r.duration_s, 0.2);
  EXPECT_EQ(r.stdout_tail, "");
}

// Two CompileSwift lines in the output give the marker count of 2 at the head of the tail.
TEST_F(Apple, DeepBuildArgumentsForTheSimulatorAndTheMac) {
  const fs::path d = app();
  generator();
  tools_.add("xcodebuild", 0, "CompileSwift normal arm64 A.swift\nCompileSwift normal arm64 B.swift\n");
  VerifyResult r = verify(d.string(), std::nullopt, 60, true);
  EXPECT_TRUE(r.ok) << r.stderr_summary;
  EXPECT_EQ(r.project_type, "ios_xcodegen");
  EXPECT_EQ(r.command, "xcodebuild build");
  EXPECT_TRUE(py::startswith(r.stdout_tail, "QOV_COMPILE_COUNT=2\n"));
  EXPECT_EQ(tools_.calls("xcodebuild"),
            std::vector<std::string>{"-project App.xcodeproj -scheme App -configuration Debug -sdk iphonesimulator "
                                     "-destination generic/platform=iOS Simulator -derivedDataPath " +
                                     (d / "DerivedData").string() + " build CODE_SIGNING_ALLOWED=NO"});

  // A macOS platform in the spec switches to a platform=macOS destination with no -sdk, even
  // beside a setting whose name mentions iPhone.
  const fs::path mac = dir("mac");
  write_file(mac / "project.yml",
             "name: App\ntargets:\n  App:\n    platform: macOS\n    settings:\n      "
             "TARGETED_DEVICE_FAMILY_iPhone: 1\n");
  // Removing the recorded log leaves only the macOS call to compare.
  tools_.remove("xcodebuild.log");
  verify(mac.string(), std::nullopt, 60, true);
  EXPECT_EQ(tools_.calls("xcodebuild"),
            std::vector<std::string>{"-project App.xcodeproj -scheme App -configuration Debug -destination "
                                     "platform=macOS -derivedDataPath " +
                                     (mac / "DerivedData").string() + " build CODE_SIGNING_ALLOWED=NO"});
}

// The cheap check lists with -list, preferring the workspace over the project, and returns the
// listing as the stdout tail.
TEST_F(Apple, XcodeprojListsCheaplyAndBuildsFreshWhenDeep) {
  tools_.add("xcodebuild", 0, "Information about project");
  const fs::path d = dir();
  fs::create_directories(d / "App.xcodeproj");
  fs::create_directories(d / "Shop.xcworkspace");
  VerifyResult r = verify(d.string());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.project_type, "ios_xcodeproj");
  EXPECT_EQ(r.command, "xcodebuild -list");
  EXPECT_EQ(r.stdout_tail, "Information about project");
  EXPECT_EQ(tools_.calls("xcodebuild"), std::vector<std::string>{"-list -workspace Shop.xcworkspace"});

  // A deep build lists nothing, builds the workspace's scheme and starts from empty derived data, so that an
  // unchanged project is compiled again rather than failed for compiling nothing.
  write_file(d / "DerivedData" / "stale", "x");
  // STALE would show only if old derived data survived; the SwiftCompile line counts one compiled
  // file so the build passes.
  tools_.add_script("xcodebuild", "test -e DerivedData/stale && echo STALE\necho 'SwiftCompile normal x'");
  r = verify(d.string(), std::nullopt, 60, true);
  EXPECT_TRUE(r.ok) << r.stderr_summary;
  EXPECT_EQ(r.stdout_tail.find("STALE"), std::string::npos);
  const auto calls = tools_.calls("xcodebuild");
  // The first call is the earlier -list; the second is the deep build.
  ASSERT_EQ(calls.size(), 2u);
  // The scheme is taken from the workspace name.
  EXPECT_TRUE(py::startswith(calls[1], "-workspace Shop.xcworkspace -scheme Shop -configuration Debug ")) << calls[1];

  // With neither a project nor a workspace, both modes fail, each with its own command label and
  // message.
  const fs::path empty = dir("empty");
  r = _verify_ios_xcodeproj(empty, 60);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.command, "xcodebuild -list");
  EXPECT_EQ(r.stderr_summary, "no .xcodeproj or .xcworkspace found");
  r = _verify_ios_xcodeproj(empty, 60, true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.command, "xcodebuild build");
  EXPECT_EQ(r.stderr_summary, "no .xcodeproj/.xcworkspace to build");

  // Without xcodebuild the deep check is skipped as ok rather than failed.
  tools_.remove("xcodebuild");
  r = _verify_ios_xcodeproj(d, 60, true);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.command, "xcodebuild (missing)");
  EXPECT_EQ(r.skipped_reason, "xcodebuild not installed");
}

TEST_F(Apple, RealBuildOutcomes) {
  const fs::path d = dir();
  fs::create_directories(d / "App.xcodeproj");

  // A zero exit that compiled no Swift files is treated as a failure with the B30 message, keeping
  // the tool's output in the tail.
  tools_.add("xcodebuild", 0, "** BUILD SUCCEEDED **");
  VerifyResult r = _xcodebuild_compile(d, "ios_xcodeproj");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.stderr_summary,
            "B30: xcodebuild returned SUCCESS but compiled 0 Swift files \u2014 target sources are empty/excluded. "
            "Check project.yml sources/excludes.");
  EXPECT_EQ(r.stdout_tail, "** BUILD SUCCEEDED **");

  // Error lines are split across stdout and stderr; the summary gathers them, stdout first, then
  // the BUILD FAILED line, and the warning log joins the first three with " | " after rc, a
  // one-decimal duration and the scheme.
  tools_.add_script("xcodebuild",
                    "printf 'A.swift:1: error: one\\nB.swift:2: error: two\\n'\n"
                    "printf 'C.swift:3: error: three\\nD.swift:4: error: four\\n** BUILD FAILED **\\n' >&2\nexit 65");
  {
    qov::log::Capture capture;
    r = _xcodebuild_compile(d, "ios_xcodegen");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.project_type, "ios_xcodegen");
    EXPECT_EQ(r.stderr_summary,
              "A.swift:1: error: one\nB.swift:2: error: two\nC.swift:3: error: three\nD.swift:4: error: four\n"
              "** BUILD FAILED **");
    // The duration is the machine's (a tenth of a second or more on a busy one); the rest is fixed.
    const std::vector<std::string> lines = capture.lines();
    const auto warned = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return py::re::search(R"(WARNING qov\.edit_gate: xcodebuild rc=65 dur=\d+\.\ds scheme=App :: A\.swift:1: )"
                            R"(error: one \| B\.swift:2: error: two \| C\.swift:3: error: three)",
                            line)
          .has_value();
    });
    EXPECT_NE(warned, lines.end()) << ::testing::PrintToString(lines);
  }
  // With no error lines to pick out, the summary is the raw stderr and the log notes that nothing
  // was parseable.
  tools_.add_script("xcodebuild", "echo 'killed' >&2; exit 1");
  {
    qov::log::Capture capture;
    r = _xcodebuild_compile(d, "ios_xcodeproj");
    EXPECT_EQ(r.stderr_summary, "killed\n");
    EXPECT_TRUE(capture.contains(":: (no parseable error lines)"));
  }
  // The marker line is the count; without it, the fallback words in the tails.
  tools_.add("xcodebuild", 0, "QOV_COMPILE_COUNT=12\n");
  EXPECT_TRUE(_xcodebuild_compile(d, "ios_xcodeproj").ok);
  // A bare SwiftCompile on stderr is not counted, so the zero-exit run still fails for compiling
  // nothing.
  tools_.add_script("xcodebuild", "echo 'SwiftCompile' >&2");
  EXPECT_FALSE(_xcodebuild_compile(d, "ios_xcodeproj").ok);
}

TEST_F(Apple, PlatformOfTheApp) {
  // A plain macOS as the first platform value wins; a list starting with iOS, another platform, or
  // a quoted value gives iOS; a quoted spec falls back to SDKROOT in the pbxproj, where an
  // iphoneos entry outranks macosx and nothing at all means iOS.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"targets:\n  A:\n    platform: macOS\n    settings:\n      X_iPhone: 1\n", "", "macOS"},
      {"targets:\n  A:\n    platform: [macOS, iOS]\n", "", "macOS"},
      {"targets:\n  A:\n    platform: [ iOS, macOS ]\n", "", "iOS"},
      {"targets:\n  A:\n    platform: visionOS\n", "", "iOS"},
      {"targets:\n  A:\n    platform: \"macOS\"\n", "", "iOS"},
      {"targets:\n  A:\n    platform: \"macOS\"\n", "SDKROOT = macosx;", "macOS"},
      {"", "SDKROOT = macosx;", "macOS"},
      {"", "SDKROOT = macosx; SDKROOT = iphoneos;", "iOS"},
      {"", "", "iOS"},
  };
  int n = 0;
  for (const auto& [spec, pbx, expected] : cases) {
    const fs::path d = dir("p" + std::to_string(n++));
    if (!spec.empty()) write_file(d / "project.yml", spec);
    if (!pbx.empty()) write_file(d / "App.xcodeproj" / "project.pbxproj", pbx);
    EXPECT_EQ(project_platform(d), expected) << spec << " / " << pbx;
  }
}

// Only real build and .build folders are removed, giving a count of 2; a file named DerivedData is
// left alone.
TEST_F(Apple, PurgeRemovesOnlyRealBuildFolders) {
  const fs::path d = dir();
  fs::create_directories(d / "build" / "x");
  fs::create_directories(d / ".build");
  write_file(d / "DerivedData", "a file");
  EXPECT_EQ(_purge_build_output(d), 2);
  EXPECT_TRUE(fs::exists(d / "DerivedData"));

  // A link is not followed out of the project.
  const fs::path outside = dir("outside");
  write_file(outside / "keep.txt", "keep");
  fs::remove(d / "DerivedData");
  // A DerivedData link to another folder is not followed, so nothing is counted and the target's
  // file survives.
  fs::create_directory_symlink(outside, d / "DerivedData");
  EXPECT_EQ(_purge_build_output(d), 0);
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

}  // namespace
}  // namespace core::edit_gate::testing
