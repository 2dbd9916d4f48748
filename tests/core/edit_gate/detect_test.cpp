// Project type detection: marker files directly in the folder, in a fixed order.
#include "tests/core/edit_gate/fixture.h"

namespace core::edit_gate::testing {
namespace {

// One folder layout to build and the project type detection must report for it.
struct DetectCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // relative path -> content ("/" suffix: a folder)
  const char* expected;
};

class Detection : public GateTest {};

// The cases pin the priority: an xcodegen spec first, then xcodeproj or xcworkspace,
// Package.swift, Gradle markers, package.json (nextjs, typescript or node), go.mod, Cargo.toml,
// and last Python markers directly in the folder.
TEST_F(Detection, MarkersInOrder) {
  const std::string spec = "name: App\ntargets:\n  App:\n    type: application\n";
  // The spec counts as xcodegen only when "targets:" or "options:" appears within its first 512
  // characters, in any case; past that it is ignored, leaving the xcodeproj or unknown.
  const std::vector<DetectCase> cases = {
      {"empty folder", {}, "unknown"},
      {"spec beside its generated project", {{"project.yml", spec}, {"App.xcodeproj/", ""}}, "ios_xcodegen"},
      {"spec with targets beyond 512 characters",
       {{"project.yml", "name: App\n" + std::string(600, '#') + "\ntargets:\n"}, {"App.xcodeproj/", ""}},
       "ios_xcodeproj"},
      {"spec with targets beyond 512 characters alone",
       {{"project.yml", "name: App\n" + std::string(600, '#') + "\ntargets:\n"}},
       "unknown"},
      {"spec in capitals", {{"project.yml", "NAME: App\nTARGETS:\n"}}, "ios_xcodegen"},
      {"spec with options", {{"project.yml", "name: App\noptions:\n  bundleIdPrefix: x\n"}}, "ios_xcodegen"},
      {"project.yml is a folder", {{"project.yml/", ""}, {"Cargo.toml", ""}}, "rust"},
      {"workspace alone", {{"Shop.xcworkspace/", ""}}, "ios_xcodeproj"},
      {"xcodeproj beside Package.swift", {{"App.xcodeproj/", ""}, {"Package.swift", ""}}, "ios_xcodeproj"},
      {"Package.swift beside package.json", {{"Package.swift", ""}, {"package.json", "{}"}}, "swift_package"},
      {"gradlew beside package.json", {{"gradlew", ""}, {"package.json", "{}"}}, "android"},
      {"settings.gradle.kts", {{"settings.gradle.kts", ""}}, "android"},
      {"React Native layout",
       {{"package.json", R"({"dependencies":{"react-native":"1"}})"},
        {"android/build.gradle", ""},
        {"ios/App.xcodeproj/", ""}},
       "node"},
      {"next only in devDependencies", {{"package.json", R"({"devDependencies":{"next":"14"}})"}}, "nextjs"},
      {"next configuration without next", {{"package.json", "{}"}, {"next.config.js", ""}}, "node"},
      {"next configuration beside tsconfig", {{"package.json", "{}"}, {"next.config.js", ""}, {"tsconfig.json", "{}"}},
       "typescript"},
      {"invalid package.json beside tsconfig", {{"package.json", "{not json"}, {"tsconfig.json", "{}"}},
       "typescript"},
      {"package.json beside go.mod", {{"package.json", "{}"}, {"go.mod", "module x\n"}}, "node"},
      {"go.mod beside Cargo.toml", {{"go.mod", ""}, {"Cargo.toml", ""}}, "go"},
      {"Cargo.toml beside requirements.txt", {{"Cargo.toml", ""}, {"requirements.txt", ""}}, "rust"},
      {"pyproject.toml", {{"pyproject.toml", ""}}, "python"},
      {"one top-level .py file", {{"main.py", "print(1)\n"}}, "python"},
      {"Python only in subfolders", {{"src/main.py", "print(1)\n"}}, "unknown"},
  };
  // Each case gets its own numbered folder, so markers from an earlier case never reach a later
  // one.
  int n = 0;
  for (const auto& c : cases) {
    const fs::path d = dir("case" + std::to_string(n++));
    for (const auto& [rel, content] : c.files) {
      // A trailing slash builds a folder, as markers like App.xcodeproj are folders and a folder
      // named project.yml must not count as a spec.
      if (!rel.empty() && rel.back() == '/') {
        fs::create_directories(d / rel);
      } else {
        write_file(d / rel, content);
      }
    }
    EXPECT_EQ(detect_project_type(d), c.expected) << c.name;
  }
  // A folder that does not exist is reported as unknown rather than raising.
  EXPECT_EQ(detect_project_type(root_.path() / "missing"), "unknown");
}

// A dangling link to go.mod is not a marker; once Cargo.toml links to a real file, the folder is
// rust.
TEST_F(Detection, LinkedMarkersCountOnlyWithTheirTarget) {
  const fs::path d = dir();
  fs::create_symlink(root_.path() / "nowhere", d / "go.mod");
  EXPECT_EQ(detect_project_type(d), "unknown");
  write_file(root_.path() / "real.toml", "");
  fs::create_symlink(root_.path() / "real.toml", d / "Cargo.toml");
  EXPECT_EQ(detect_project_type(d), "rust");
}

// A manifest that is not shaped as one is not a Next.js app's, and never stops detection with an error.
TEST_F(Detection, MalformedManifestsAreNotNextjs) {
  const fs::path d = dir();
  // Only an object under dependencies or devDependencies with the exact lower-case key next
  // counts; a null section is passed over, but a list or string section, even devDependencies
  // beside a matching dependencies, makes the answer false, as do non-object manifests, invalid
  // UTF-8 and empty text.
  const std::vector<std::pair<std::string, bool>> manifests = {
      {R"({"dependencies":{"next":"14.1.0","react":"18"}})", true},
      {R"({"dependencies":{"Next":"14"}})", false},
      {R"({"dependencies":null,"devDependencies":{"next":"1"}})", true},
      {R"({"dependencies":[],"devDependencies":{}})", false},
      {R"(["next"])", false},
      {R"("next")", false},
      {"42", false},
      {R"({"dependencies":["next"]})", false},
      {R"({"dependencies":"next"})", false},
      {R"({"dependencies":{"next":"1"},"devDependencies":["x"]})", false},
      {"{\"dependencies\":{\"next\":\"\xff\"}}", false},
      {"", false},
  };
  // The one package.json is overwritten each round, so both checks see only the current text; a
  // non-Next manifest still makes the folder node.
  for (const auto& [text, expected] : manifests) {
    write_file(d / "package.json", text);
    EXPECT_EQ(_is_nextjs(d / "package.json"), expected) << text;
    EXPECT_EQ(detect_project_type(d), expected ? "nextjs" : "node") << text;
  }
  // A missing manifest is not Next.js and does not raise.
  EXPECT_FALSE(_is_nextjs(d / "missing.json"));
}

// a.yml finds targets after a comment line; in b.yml "options:" starts beyond the 512-character
// head, so it is missed; c.yml matches with keys on one line once its bad bytes are dropped; a
// missing file or a folder gives false.
TEST_F(Detection, XcodegenMarkerReadsOnlyTheHead) {
  const fs::path d = dir();
  write_file(d / "a.yml", "# spec\nname: App\ntargets: {}\n");
  EXPECT_TRUE(_has_xcodegen_marker(d / "a.yml"));
  write_file(d / "b.yml", "name: App\n" + std::string(520, 'x') + "options:\n");
  EXPECT_FALSE(_has_xcodegen_marker(d / "b.yml"));
  write_file(d / "c.yml", "\xff\xfe" "name: A targets:");  // undecodable bytes are dropped
  EXPECT_TRUE(_has_xcodegen_marker(d / "c.yml"));
  EXPECT_FALSE(_has_xcodegen_marker(d / "missing.yml"));
  EXPECT_FALSE(_has_xcodegen_marker(d));
}

}  // namespace
}  // namespace core::edit_gate::testing
