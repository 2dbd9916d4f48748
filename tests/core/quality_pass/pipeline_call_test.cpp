// The quality pass as `qov-server call` reaches it, over the real tool chain on small projects of each type: the
// record, every report through a registered callback, and a second run that leaves the project as it was.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/quality_pass/quality_pass.h"
#include "lib/py/errors.h"
#include "sdk/module.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace core::tools {
namespace auto_assets { sdk::Module module(); }
namespace auto_localization { sdk::Module module(); }
namespace auto_android_fixes { sdk::Module module(); }
namespace auto_ipad_layout { sdk::Module module(); }
namespace auto_security_audit { sdk::Module module(); }
namespace auto_analytics { sdk::Module module(); }
namespace auto_accessibility { sdk::Module module(); }
namespace auto_store_metadata { sdk::Module module(); }
namespace auto_push_notification { sdk::Module module(); }
namespace auto_sso { sdk::Module module(); }
namespace auto_cicd { sdk::Module module(); }
namespace auto_privacy_terms { sdk::Module module(); }
}  // namespace core::tools

namespace pipeline_call_test {

using qov::Json;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;
namespace stdfs = std::filesystem;
namespace tools = core::tools;

// Function-local static, so every test in this file shares one list. It holds the positional
// arguments of each callback call, which are the (step, detail) pairs the pass reports. Each run
// clears it first.
std::vector<Json>& heard() {
  static std::vector<Json> h;
  return h;
}

// Registration happens only once per process: the static initializer runs its lambda on the first
// call, and every later call() skips it.
void register_all() {
  static const bool done = [] {
    auto& r = sdk::Registry::instance();
    // Registers the quality pass module and each listed tool module. Each gets a standalone
    // context whose home path does not exist on disk, so the pass reaches the real tool chain
    // through the registry.
    for (const sdk::Module& m :
         {core::quality_pass::module(), tools::auto_assets::module(), tools::auto_localization::module(),
          tools::auto_android_fixes::module(), tools::auto_ipad_layout::module(), tools::auto_security_audit::module(),
          tools::auto_analytics::module(), tools::auto_accessibility::module(), tools::auto_store_metadata::module(),
          tools::auto_push_notification::module(), tools::auto_sso::module(), tools::auto_cicd::module(),
          tools::auto_privacy_terms::module()}) {
      sdk::register_module(r, m, sdk::standalone_context(m.name, "/nonexistent/qov-home"));
    }
    // The "record" callback stores each report and returns null. The tests name it in
    // notify_callback to capture the start, step and complete reports in order.
    r.add("test.quality_pass", "record", [](const sdk::Args& a) -> Json {
      heard().push_back(a.positional);
      return nullptr;
    });
    // The "fail" callback records the report and then throws. The second test uses it to show that
    // a throwing callback does not stop the pass or leave an error in the record.
    r.add("test.quality_pass", "fail", [](const sdk::Args& a) -> Json {
      heard().push_back(a.positional);
      throw py::RuntimeError("the chat went away");
    });
    return true;
  }();
  (void)done;
}

// Looks the pipeline up by module and function name on each call and converts the JSON into Args.
// The tests pass either a keyed object (workspace, project_name, notify_callback, brief) or a
// positional array in that order.
Json call(const Json& args) {
  register_all();
  const sdk::Function* f = sdk::Registry::instance().find("core.quality_pass", "run_quality_pass_pipeline");
  return (*f)(sdk::Args::from_json(args));
}

// Every file under the folder with its content.
std::map<std::string, std::string> tree(const TempDir& dir) {
  // Keys are paths relative to the folder and values are file contents. Only regular files count,
  // so empty directories do not show up. The map's ordering makes two snapshots compare equal
  // regardless of the order the directory is walked.
  std::map<std::string, std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir.path())) {
    if (e.is_regular_file()) out[e.path().lexically_relative(dir.path()).string()] = dir.read(e.path().lexically_relative(dir.path()).string());
  }
  return out;
}

// One sample project. It holds the type the pass should detect, the files written into a fresh
// folder, the expected step reports and the "done/total" figure from the complete report.
struct Project {
  std::string type;
  std::map<std::string, std::string> files;
  std::vector<std::string> reports;  // the step reports between start and complete, as "step: detail"
  // The "succeeded/total" part of the complete report, e.g. "10/10". The swiftui project expects 9
  // and the web and unknown projects 5, because fewer steps apply to them.
  std::string counts;
};

// One small project per type. The real detection tool must recognise each one from its files
// alone. The same expected reports are used for both the full and the lean run.
const std::vector<Project>& projects() {
  static const std::vector<Project> p = {
      {"ios",
       {{"project.yml", "name: Demo\ntargets:\n  Demo:\n    type: application\n    platform: iOS\n"},
        {"Demo/ContentView.swift", "import SwiftUI\nstruct ContentView: View { var body: some View { Text(\"Hi\") } }\n"}},
       {"security: Score: 100/100, auto-fixed: 0", "metadata: Generated store metadata for 1 locales",
        "cicd: Generated ios CI/CD workflow", "legal: Generated privacy policy and terms of service"},
       "10/10"},
      {"macos",
       {{"project.yml", "name: Demo\ntargets:\n  Demo:\n    type: application\n    platform: macOS\n"}},
       {"security: Score: 100/100, auto-fixed: 0", "metadata: Generated store metadata for 1 locales",
        "cicd: Generated macos CI/CD workflow", "legal: Generated privacy policy and terms of service"},
       "10/10"},
      {"swiftui",
       {{"Package.swift", "// swift-tools-version:5.9\nimport PackageDescription\n"},
        {"Sources/Demo/Demo.swift", "import SwiftUI\n"}},
       {"security: Score: 100/100, auto-fixed: 0", "metadata: Generated store metadata for 1 locales",
        "cicd: Generated swift CI/CD workflow", "legal: Generated privacy policy and terms of service"},
       "9/9"},
      {"android",
       {{"app/build.gradle.kts", "plugins { id(\"com.android.application\") }\n"},
        {"app/src/main/AndroidManifest.xml", "<manifest/>\n"},
        {"gradlew", "#!/bin/sh\n"}},
       {"security: Score: 100/100, auto-fixed: 0", "metadata: Generated store metadata for 1 locales",
        "cicd: Generated android CI/CD workflow", "legal: Generated privacy policy and terms of service"},
       "10/10"},
      {"web",
       {{"package.json", "{\"name\": \"demo\", \"scripts\": {\"build\": \"vite build\"}}\n"},
        {"index.html", "<!doctype html>\n<html>\n<head>\n<title>Demo</title>\n</head>\n<body></body>\n</html>\n"}},
       {"assets: Generated: favicon.svg", "security: Score: 100/100, auto-fixed: 0",
        "cicd: Generated web CI/CD workflow", "legal: Generated privacy policy and terms of service"},
       "5/5"},
      {"unknown",
       {{"notes.txt", "ideas\n"}},
       {"security: Score: 100/100, auto-fixed: 0", "legal: Generated privacy policy and terms of service"},
       "5/5"},
  };
  return p;
}

TEST(QualityPassCall, EachProjectTypeGetsItsStepsAndASecondRunChangesNothing) {
  // Keeps QOV_ENABLE_SSO without a value for the whole test, so the sign-in step cannot be added
  // to the expected steps and counts.
  ScopedEnv sso("QOV_ENABLE_SSO", nullptr);
  for (const auto& p : projects()) {
    // Each project runs twice: once with a brief (full mode) and once with an empty brief (lean
    // mode).
    for (bool lean : {false, true}) {
      TempDir dir("qov-qp-" + p.type);
      for (const auto& [rel, text] : p.files) dir.write(rel, text);
      // The callback list is static, so reports from the previous iteration must be cleared first.
      heard().clear();
      const Json args{{"workspace", dir.dir()},
                      {"project_name", "Demo"},
                      {"notify_callback", {{"module", "test.quality_pass"}, {"function", "record"}}},
                      {"brief", lean ? "" : "A photo journal with cloud sync"}};
      Json record = call(args);
      // ASSERT ends the whole test here, because a skipped run has no reports to check.
      ASSERT_FALSE(record.contains("skipped")) << p.type;
      EXPECT_EQ(record.contains("lean_mode"), lean);
      // No step entry in the record may be an object carrying an "error" key; the project type and
      // step key are printed on failure.
      for (auto it = record.begin(); it != record.end(); ++it) {
        EXPECT_FALSE(it.value().is_object() && it.value().contains("error")) << p.type << " " << it.key() << " "
                                                                             << it.value();
      }
      // At least the start report and one more must be present before the indexing below.
      ASSERT_GE(heard().size(), 2u);
      EXPECT_EQ(heard().front(), (Json{"start", "Running post-generation pipeline for Demo (" + p.type + ")"}));
      // Step reports begin after "start". In lean mode the second report is the "lean" notice, so
      // they begin at index 2.
      size_t first = 1;
      if (lean) {
        EXPECT_EQ(heard()[1][0], "lean");
        first = 2;
      }
      std::vector<std::string> middle;
      // The loop stops before the last report, the "complete" one. That report is checked only in
      // full mode.
      for (size_t i = first; i + 1 < heard().size(); ++i) {
        middle.push_back(heard()[i][0].get<std::string>() + ": " + heard()[i][1].get<std::string>());
      }
      EXPECT_EQ(middle, p.reports) << p.type << (lean ? " lean" : "");
      if (!lean) {
        EXPECT_EQ(heard().back(), (Json{"complete", "Post-generation pipeline: " + p.counts + " steps completed"}))
            << p.type;
      }

      // Snapshot after the first run. A second identical call must leave every file unchanged; the
      // second call's record is not checked.
      const auto after_first = tree(dir);
      call(args);
      EXPECT_EQ(tree(dir), after_first) << p.type << ": the second run changed the project";
    }
  }
}

TEST(QualityPassCall, AMissingWorkspaceIsSkippedAndAFailingCallbackIsSwallowed) {
  TempDir dir("qov-qp-call");
  heard().clear();
  // A workspace path that does not exist returns the skipped record without any report, so the
  // record callback is never called.
  EXPECT_EQ(call(Json::array({(dir.path() / "gone").string(), "Demo",
                              Json{{"module", "test.quality_pass"}, {"function", "record"}}})),
            (Json{{"skipped", true}, {"reason", "workspace not found"}}));
  EXPECT_TRUE(heard().empty());

  dir.write("notes.txt", "x\n");
  // Every report through this callback throws, yet the pass still runs to the end and records its
  // steps.
  Json record = call(Json::array({dir.dir(), "Demo", Json{{"module", "test.quality_pass"}, {"function", "fail"}}}));
  EXPECT_TRUE(record.contains("legal"));
  EXPECT_EQ(heard().back()[0], "complete");  // every report still went out

  // A callback that names nothing registered is a failing callback too; a value that names no function is refused.
  record = call(Json::array({dir.dir(), "Demo", Json{{"module", "test.nowhere"}, {"function", "f"}}}));
  // A callback naming an unregistered module behaves like a throwing one: the run still finishes
  // with its legal step.
  EXPECT_TRUE(record.contains("legal"));
  // A bare string as the callback, a number as the project name, and a number as the brief are
  // each rejected with TypeError before any run.
  EXPECT_THROW(call(Json::array({dir.dir(), "Demo", "print"})), py::TypeError);
  EXPECT_THROW(call(Json::array({dir.dir(), 7})), py::TypeError);
  EXPECT_THROW(call(Json{{"workspace", dir.dir()}, {"project_name", "Demo"}, {"brief", 3}}), py::TypeError);
}

}  // namespace pipeline_call_test
