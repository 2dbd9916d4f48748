// A CI workflow for the project (.github/workflows/qov-ci.yml), by its type: an Xcode build on a macOS runner
// (XcodeGen first when the project has a spec), swift build for a Swift package, a Gradle debug build for Android,
// and install, build and test through npm for a web project with a package.json. Other types get none. A workflow
// that is already there is kept as it is.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/tools/auto_assets/auto_assets.h"
#include "core/tools/project_files.h"
#include "lib/json_fwd.h"
#include "sdk/module.h"

namespace core::tools::auto_cicd {

using qov::Json;
namespace stdfs = std::filesystem;

namespace {

// Relative to the project root: the file is written there, and the same path joined to root is
// reported.
const stdfs::path kWorkflow = ".github/workflows/qov-ci.yml";

// A name safe inside a shell word and a YAML scalar: letters, digits, '-', '_', '.' and blanks.
bool plain_name(const std::string& s) {
  // The name is put inside double quotes in a shell command within YAML, so only these characters
  // pass. "My App" passes; "App$(x)" fails, and so does an empty name.
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == ' ';
    if (!ok) return false;
  }
  return true;
}

// The steps list is left open; callers append further "      - " items at the same six-space
// indent.
std::string header(const std::string& runner) {
  return "name: CI\n"
         "on:\n"
         "  push:\n"
         "  pull_request:\n"
         "jobs:\n"
         "  build:\n"
         "    runs-on: " + runner + "\n"
         "    steps:\n"
         "      - uses: actions/checkout@v4\n";
}

// The Xcode project to build: the spec's or the first .xcodeproj's name, when it is a plain name.
std::optional<std::string> xcode_project(const stdfs::path& root, bool& has_spec) {
  // Only a project.yml at the project's top counts as a spec, since its parent path must be empty.
  has_spec = false;
  for (const auto& f : project_files(root, 5000, 4)) {
    if (f.filename() == "project.yml" && f.parent_path().empty()) has_spec = true;
  }
  // A top-level X.xcodeproj wins over the spec's name: "Foo.xcodeproj/project.pbxproj" gives
  // "Foo". An X whose name is not plain is skipped and the search goes on.
  for (const auto& f : project_files(root, 5000, 4)) {
    if (f.filename() == "project.pbxproj" && f.parent_path().extension() == ".xcodeproj" &&
        f.parent_path().parent_path().empty()) {
      const std::string name = f.parent_path().stem().string();
      if (plain_name(name)) return name;
    }
  }
  if (has_spec) {
    const std::string spec = read_inside(root, "project.yml").value_or("");
    // Splits the spec into lines by hand; the last line may end at the text's end with no newline.
    for (size_t at = 0; at < spec.size();) {
      size_t end = spec.find('\n', at);
      if (end == std::string::npos) end = spec.size();
      const std::string line = spec.substr(at, end - at);
      // Only a "name:" key starting at column 0 counts, so indented target names are skipped. For
      // example, `name: "My App"` followed by '\r' becomes `My App`.
      if (line.rfind("name:", 0) == 0) {
        std::string name = line.substr(5);
        while (!name.empty() && (name.front() == ' ' || name.front() == '"')) name.erase(0, 1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '"' || name.back() == '\r')) name.pop_back();
        if (plain_name(name)) return name;
      }
      at = end + 1;
    }
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> workflow_for(const stdfs::path& root, const std::string& type) {
  // A file counts as present when read_inside returns a value for it.
  auto has = [&](const char* rel) { return read_inside(root, rel, 16 << 20).has_value(); };
  if (type == "ios" || type == "macos" || type == "swiftui") {
    bool has_spec = false;
    // An Xcode project comes first, then a Swift package; other Swift projects get no workflow.
    // has_spec adds an XcodeGen step, which must run before xcodebuild so the project exists.
    if (auto project = xcode_project(root, has_spec)) {
      const std::string destination = type == "macos" ? "platform=macOS" : "generic/platform=iOS Simulator";
      std::string y = header("macos-latest");
      if (has_spec) y += "      - run: brew install xcodegen && xcodegen generate\n";
      // The YAML ">-" block folds these two lines into one shell command; CODE_SIGNING_ALLOWED=NO
      // lets the build run without a signing identity.
      y += "      - run: >-\n"
           "          xcodebuild build -project \"" + *project + ".xcodeproj\" -scheme \"" + *project + "\"\n"
           "          -destination '" + destination + "' CODE_SIGNING_ALLOWED=NO\n";
      // A swiftui project built through Xcode is reported as "ios".
      return std::make_pair(y, type == "macos" ? std::string("macos") : std::string("ios"));
    }
    if (has("Package.swift")) {
      return std::make_pair(header("macos-latest") + "      - run: swift build\n      - run: swift test\n",
                            std::string("swift"));
    }
    return std::nullopt;
  }
  if (type == "android") {
    std::string y = header("ubuntu-latest");
    y += "      - uses: actions/setup-java@v4\n"
         "        with:\n"
         "          distribution: temurin\n"
         "          java-version: '17'\n"
         "      - uses: gradle/actions/setup-gradle@v4\n";
    // With a Gradle wrapper at the top, it is made executable and used; otherwise the runner's
    // gradle is called.
    y += has("gradlew") ? "      - run: chmod +x gradlew && ./gradlew assembleDebug\n" : "      - run: gradle assembleDebug\n";
    return std::make_pair(y, std::string("android"));
  }
  if (type == "web" && has("package.json")) {
    std::string y = header("ubuntu-latest");
    y += "      - uses: actions/setup-node@v4\n"
         "        with:\n"
         "          node-version: '20'\n";
    // npm ci needs a lock file, so without package-lock.json the workflow falls back to npm
    // install.
    y += has("package-lock.json") ? "      - run: npm ci\n" : "      - run: npm install\n";
    // --if-present skips a build or test script that package.json does not define.
    y += "      - run: npm run build --if-present\n"
         "      - run: npm test --if-present\n";
    return std::make_pair(y, std::string("web"));
  }
  return std::nullopt;
}

}  // namespace

Json generate_workflow(const stdfs::path& workspace, const std::optional<std::string>& project_type) {
  const stdfs::path root = project_root(workspace);
  const std::string type = project_type.value_or(core::tools::auto_assets::detect_project_type(root));
  const std::string path = (root / kWorkflow).string();
  auto workflow = workflow_for(root, type);
  // No workflow is chosen for this type: nothing is written and no path is reported.
  if (!workflow) {
    return Json{{"success", false}, {"workflow_path", ""}, {"workflow_type", "none"}};
  }
  create_inside(root, kWorkflow, workflow->first);
  return Json{{"success", true}, {"workflow_path", path}, {"workflow_type", workflow->second}};
}

// project_type is optional and null when left out, in which case generate_workflow detects it.
sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.tools.auto_cicd",
          {def("generate_workflow", &generate_workflow, arg("workspace"), arg("project_type") = nullptr)},
          nullptr,
          nullptr};
}

}  // namespace core::tools::auto_cicd
