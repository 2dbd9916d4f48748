/*
 * Checks the server's start hook. It should wire the agent runtime to the home's database, reload
 * state an earlier run stored there, and record a hash baseline of the tool files. When either
 * step fails, it should log the failure rather than throw. The fixture resets the runtime and
 * integrity singletons before and after each test. It also gives each test an empty home under the
 * temp directory, named by the process id, so no state leaks between tests.
 */
#include "host/startup.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/integrity.h"
#include "core/runtime/orchestrator.h"
#include "host/storage.h"
#include "lib/fs.h"
#include "lib/log.h"

namespace host {
namespace {

namespace fs = std::filesystem;

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    core::runtime::orchestrator::reset_runtime_for_testing();
    core::integrity::reset_baseline_for_testing();
    home_ = fs::temp_directory_path() / ("qov-startup-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override {
    core::runtime::orchestrator::reset_runtime_for_testing();
    core::integrity::reset_baseline_for_testing();
    fs::remove_all(home_);
  }
  fs::path home_;
};

TEST_F(Startup, WiresTheRuntimeAndRecordsTheBaseline) {
  fs::create_directories(home_ / "server/src/core");
  // The one tool file that exists. Its hash is compared with the baseline and then changed to
  // prove verification notices.
  std::ofstream(home_ / "server/src/core/auth.py") << "def get_current_user(db): ...\n";
  {
    // State kept by an earlier run of the server.
    auto db = Database::open(home_ / "data/qov.db");
    // This block ends before on_serve_start runs, so the earlier runtime and its database handle
    // are gone. Only what reached the database file can be read back.
    core::runtime::orchestrator::RuntimeOrchestrator earlier(db);
    earlier.start();
    earlier.memory.set(1, "stack", "astro");
  }
  qov::log::Capture capture;
  on_serve_start(StartContext{home_});

  auto rt = core::runtime::orchestrator::get_runtime();
  ASSERT_NE(rt->_session_factory, nullptr);
  EXPECT_EQ(rt->_session_factory->file(), home_ / "data/qov.db");
  // The value comes from the file written by the earlier run, proving the new runtime opened the
  // same database and loaded its memory.
  EXPECT_EQ(rt->memory.get(1, "stack")->value, "astro");
  EXPECT_TRUE(capture.contains(
      "INFO qov.runtime: Qov Agent Runtime initialized (memory=1, checkpoints=0, lessons=0, artifacts=0)"));

  qov::Json baseline = core::integrity::baseline();
  EXPECT_EQ(baseline["core/auth.py"], qov::fs::sha256_hex("def get_current_user(db): ...\n"));
  // A tool file that does not exist is recorded as "MISSING" rather than left out of the baseline.
  EXPECT_EQ(baseline["core/corvel.py"], "MISSING");
  std::ofstream(home_ / "server/src/core/auth.py") << "tampered\n";
  // Once the baseline is taken, rewriting one file makes verify_integrity report exactly that
  // path, relative to the source folder.
  EXPECT_EQ(core::integrity::verify_integrity(home_ / "server/src"), std::vector<std::string>{"core/auth.py"});
}

TEST_F(Startup, FailuresAreLoggedNotFatal) {
  // A file where the data folder belongs: the database cannot be opened.
  std::ofstream(home_ / "data") << "not a folder";
  fs::create_directories(home_ / "server/src/core/corvel.py");  // a folder where a file belongs
  qov::log::Capture capture;
  EXPECT_NO_THROW(on_serve_start(StartContext{home_}));
  EXPECT_TRUE(capture.contains("ERROR qov.runtime: agent runtime failed to start"));
  EXPECT_TRUE(capture.contains("ERROR qov.runtime: tool-file baseline failed: IsADirectoryError: [Errno 21] Is a "
                               "directory: '" + (home_ / "server/src/core/corvel.py").string() + "'"));
  // With the runtime never started, get_runtime throws instead of returning an empty runtime.
  EXPECT_THROW(core::runtime::orchestrator::get_runtime(), py::RuntimeError);
  EXPECT_EQ(core::integrity::baseline(), qov::Json::object());  // the failing file was the first one
}

}  // namespace
}  // namespace host
