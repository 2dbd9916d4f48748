// The quality pass in the host finds every tool of the project chain among the loaded modules.
#include <gtest/gtest.h>

#include "core/quality_pass/quality_pass.h"
#include "host/hub.h"
#include "host/modules.h"
#include "sdk/registry.h"
#include "tests/support/temp_dir.h"

namespace host {
namespace {

// Registers the host modules' functions in the shared registry before the pipeline runs, so the
// pipeline's tool lookups can resolve them.
TEST(QualityPassInTheHost, EveryToolOfTheChainIsLoaded) {
  qov::testing::TempDir home("qov-qp-host");
  Hub hub;
  Modules modules(home.path(), &hub);
  modules.register_functions(sdk::Registry::instance());

  qov::testing::TempDir project("qov-qp-project");
  project.write("app/src/main/AndroidManifest.xml", "<manifest/>\n");
  const qov::Json record = core::quality_pass::run_quality_pass_pipeline(project.path(), "Demo", nullptr,
                                                                         "A photo journal with cloud sync");
  // Exactly ten entries are expected, and the dump is printed on a mismatch. The loop then fails
  // any entry that is an object carrying an "error" member.
  ASSERT_EQ(record.size(), 10u) << record.dump();
  for (auto it = record.begin(); it != record.end(); ++it) {
    EXPECT_FALSE(it.value().is_object() && it.value().contains("error")) << it.key() << ": " << it.value();
  }
  EXPECT_NE(sdk::find_function("core.brief_phases", "partition_brief"), nullptr);
}

}  // namespace
}  // namespace host
