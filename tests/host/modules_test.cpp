/*
 * Tests how the host's Modules object starts the agent runtime and the tool-file integrity
 * baseline, and how it registers module functions with an sdk::Registry, either all at once or on
 * demand. The ModulesStart fixture clears the process-wide runtime and baseline around each test,
 * so one test's state never carries into the next. Start-up tests check the shared database,
 * restored memory, baseline digests and logged failures. The ModuleList tests check that names are
 * unique and that each module's declared functions are what the registry reports.
 */
#include "host/modules.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/integrity/integrity.h"
#include "core/runtime/orchestrator/orchestrator.h"
#include "host/hub.h"
#include "lib/fs.h"
#include "lib/log.h"
#include "sdk/database.h"
#include "sdk/module.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"
#include "tests/support/temp_dir.h"

namespace host {
namespace {

namespace fs = std::filesystem;

class ModulesStart : public ::testing::Test {
 protected:
  // Runtime and baseline are globals, so they are reset both before and after: a runtime left by
  // another test would make get_runtime succeed where FailuresAreLoggedNotFatal expects a throw.
  void SetUp() override {
    core::runtime::orchestrator::reset_runtime_for_testing();
    core::integrity::reset_baseline_for_testing();
  }
  void TearDown() override {
    core::runtime::orchestrator::reset_runtime_for_testing();
    core::integrity::reset_baseline_for_testing();
  }
  qov::testing::TempDir dir_{"qov-startup"};
  // Members initialise in declaration order, so dir_ must come first: home_ binds to its path, and
  // modules_ is built from home_.
  const fs::path& home_ = dir_.path();
  Hub hub_;
  Modules modules_{home_, &hub_};
};

TEST_F(ModulesStart, WiresTheRuntimeAndRecordsTheBaseline) {
  fs::create_directories(home_ / "server/src/core");
  std::ofstream(home_ / "server/src/core/auth.py") << "def get_current_user(db): ...\n";
  {
    // State kept by an earlier run of the server.
    auto db = sdk::Database::open(home_ / "data/qov.db");
    // A separate orchestrator writes one memory entry into the same file and is destroyed at the
    // end of the block, so the check below can only pass if start() reads the stored state back.
    core::runtime::orchestrator::RuntimeOrchestrator earlier(db);
    earlier.start();
    earlier.memory.set(1, "stack", "astro");
  }
  qov::log::Capture capture;
  modules_.start();

  auto rt = core::runtime::orchestrator::get_runtime();
  ASSERT_NE(rt->_session_factory, nullptr);
  EXPECT_EQ(rt->_session_factory->file(), home_ / "data/qov.db");
  // One pool for the file: the runtime holds the same database the host gives every module.
  EXPECT_EQ(rt->_session_factory.get(), modules_.databases()->main().get());
  EXPECT_EQ(rt->memory.get(1, "stack")->value, "astro");
  EXPECT_TRUE(capture.contains(
      "INFO qov.runtime: Qov Agent Runtime initialized (memory=1, checkpoints=0, lessons=0, artifacts=0)"));

  qov::Json baseline = core::integrity::baseline();
  EXPECT_EQ(baseline["core/auth.py"], qov::fs::sha256_hex("def get_current_user(db): ...\n"));
  // An expected tool file that does not exist is recorded as "MISSING" rather than left out.
  EXPECT_EQ(baseline["core/corvel.py"], "MISSING");
  std::ofstream(home_ / "server/src/core/auth.py") << "tampered\n";
  // Only files whose digest differs from the baseline are reported, as paths relative to
  // server/src.
  EXPECT_EQ(core::integrity::verify_integrity(home_ / "server/src"), std::vector<std::string>{"core/auth.py"});
}

TEST_F(ModulesStart, FailuresAreLoggedNotFatal) {
  // A file where the data folder belongs: the database cannot be opened.
  std::ofstream(home_ / "data") << "not a folder";
  fs::create_directories(home_ / "server/src/core/corvel.py");  // a folder where a file belongs
  qov::log::Capture capture;
  EXPECT_NO_THROW(modules_.start());
  EXPECT_TRUE(capture.contains("ERROR qov.runtime: agent runtime failed to start"));
  EXPECT_TRUE(capture.contains("ERROR qov.runtime: tool-file baseline failed: IsADirectoryError: [Errno 21] Is a "
                               "directory: '" + (home_ / "server/src/core/corvel.py").string() + "'"));
  EXPECT_THROW(core::runtime::orchestrator::get_runtime(), py::RuntimeError);
  EXPECT_EQ(core::integrity::baseline(), qov::Json::object());  // the failing file was the first one
}

TEST(ModuleList, EveryFolderIsOneModuleReachableByName) {
  std::set<std::string> names;
  // insert reports false for a name already seen, so a duplicate module name fails here.
  for (const auto& m : module_list()) EXPECT_TRUE(names.insert(m.name).second) << m.name;
  for (const char* name : {"core.access_role", "core.auth", "core.data_collection", "core.feature_status",
                           "core.gamedev.godot_project", "core.integrity", "core.project_axes",
                           "core.runtime.orchestrator"}) {
    EXPECT_EQ(names.count(name), 1u) << name;
  }

  qov::testing::TempDir home("qov-modules");
  Hub hub;
  Modules modules(home.path(), &hub);
  sdk::Registry registry;
  modules.register_functions(registry);
  for (const auto& m : module_list()) {
    std::vector<std::string> declared;
    for (const auto& f : m.functions) declared.push_back(f.name);
    std::sort(declared.begin(), declared.end());
    // declared is sorted before comparing, so registry.functions is expected to return names in
    // sorted order.
    EXPECT_EQ(registry.functions(m.name), declared) << m.name;
  }
  EXPECT_NE(registry.find("core.gamedev.godot_project", "is_web_page_game"), nullptr);
  EXPECT_NE(registry.find("core.runtime.orchestrator", "cleanup_project"), nullptr);
}

// A process that calls a few functions registers only the modules it reaches, each as register_functions would.
TEST(ModuleList, OnDemandRegistersOnlyTheModulesAskedFor) {
  const std::vector<std::string> names = module_names();
  ASSERT_EQ(names.size(), module_list().size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], module_list()[i].name);
  EXPECT_EQ(module_named("core.no_such_module"), std::nullopt);
  ASSERT_TRUE(module_named("core.checkpoint").has_value());
  EXPECT_EQ(module_named("core.checkpoint")->name, "core.checkpoint");

  qov::testing::TempDir home("qov-modules-on-demand");
  Hub hub;
  sdk::Registry registry;
  {
    Modules modules(home.path(), &hub);
    modules.register_on_demand(registry);
    ASSERT_NE(registry.find("core.checkpoint", "_is_git_repo"), nullptr);
    // Calling the found function, which gives false for a missing path, shows the on-demand entry
    // is callable and not just listed.
    EXPECT_EQ((*registry.find("core.checkpoint", "_is_git_repo"))(sdk::Args::from_json(qov::Json::array({"/nonexistent"}))),
              false);
    EXPECT_FALSE(registry.has_module("core.no_such_module"));
    // While modules lives, asking about a known module is enough to register it; an unknown name
    // stays false.
    EXPECT_TRUE(registry.has_module("core.project_axes"));
    const std::optional<sdk::Module> axes = module_named("core.project_axes");
    ASSERT_TRUE(axes.has_value());
    std::vector<std::string> declared;
    for (const auto& f : axes->functions) declared.push_back(f.name);
    std::sort(declared.begin(), declared.end());
    EXPECT_EQ(registry.functions("core.project_axes"), declared);
  }
  // The modules' object gone, nothing more is loaded; what was loaded stays.
  EXPECT_FALSE(registry.has_module("core.integrity"));
  // Exactly the two modules reached inside the block remain registered.
  EXPECT_EQ(registry.modules(), (std::vector<std::string>{"core.checkpoint", "core.project_axes"}));
}

}  // namespace
}  // namespace host
