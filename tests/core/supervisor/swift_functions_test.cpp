// The Swift half's functions as `qov-server call core.supervisor <fn>` reaches them, by their parameter names.
#include <gtest/gtest.h>

#include "lib/log.h"
#include "tests/core/supervisor/swift_support.h"
#include "tests/support/module_calls.h"

namespace core::supervisor {
// ModuleCalls is built from this module below, and the tests reach its functions by name.
sdk::Module module();
}

namespace {

using namespace swift_test;
using qov::Json;

// Item.swift stores a 'Kind' enum that lacks Codable, and ContentView.swift uses 'Color.accent'.
// The calls run in order on the same workspace, so the pattern call's rewrite is already on disk
// for every later call.
TEST(SwiftFunctions, ReachableByKeywordWithTheirResults) {
  qov::testing::ModuleCalls call(core::supervisor::module());
  Workspace w;
  w.write("App/Models/Item.swift", "import SwiftUI\nstruct Item: Codable {\n    let kind: Kind\n}\nenum Kind: String {\n}\n");
  w.write("App/Views/ContentView.swift", "import SwiftUI\nlet c = Color.accent\n");
  qov::log::Capture quiet;

  // Keyword arguments are matched to parameter names, and the result comes back as a JSON array of
  // fix lines.
  EXPECT_EQ(call("auto_fix_swift_patterns", Json{{"workspace", w.ws()}}),
            Json::array({"App/Views/ContentView.swift: Color.accent \u2192 Color.accentColor"}));
  EXPECT_EQ(call("auto_fix_cross_file_mismatches", Json{{"workspace", w.ws()}}), Json::array());
  EXPECT_EQ(call("scaffold_placeholder_left", Json{{"workspace", w.ws()}}), Json::array());
  EXPECT_EQ(call("auto_fix_project_yml", Json{{"workspace", w.ws()}}), Json::array());
  // Each of these calls finds nothing to do on this workspace and returns an empty array rather
  // than null.
  EXPECT_EQ(call("remove_identical_duplicates", Json{{"workspace", w.ws()}, {"build_output", ""}}), Json::array());
  EXPECT_EQ(call("auto_fix_from_build_errors", Json{{"workspace", w.ws()}, {"build_output", "no errors"}}),
            Json::array());
  // dup_errors maps a function name to the file paths that declare it. A path that is not in the
  // workspace leads to no fix.
  EXPECT_EQ(call("_fix_duplicate_global_functions",
                 Json{{"workspace", w.ws()}, {"dup_errors", Json{{"helper", Json::array({"/x/A.swift"})}}}}),
            Json::array());
  // For a type that isn't declared in the workspace, this function returns JSON null, not an empty
  // array.
  EXPECT_EQ(call("_add_codable_to_type", Json{{"workspace", w.ws()}, {"type_name", "Other"}, {"fixes", Json::array()}}),
            Json(nullptr));
  // Asking for 'Item' adds Codable to 'Kind', the enum that Item stores. The fix line names only
  // the file name, without its App/Models directory.
  EXPECT_EQ(call("_fix_missing_codable", Json{{"workspace", w.ws()}, {"types", Json::array({"Item"})}}),
            Json::array({"Item.swift: added Codable to 'Kind'"}));

  // The first issue's fix instruction builds the suggested entry-point file name from
  // project_name: "Shop" becomes "ShopApp.swift".
  Json issues = call("analyze_workspace", Json{{"workspace", w.ws()}, {"project_name", "Shop"}, {"brief", "a counter"}});
  ASSERT_TRUE(issues.is_array());
  ASSERT_FALSE(issues.empty());
  EXPECT_EQ(issues[0], (Json{{"severity", "critical"},
                             {"category", "missing_file"},
                             {"file_path", ""},
                             {"description", "No @main app entry point found"},
                             {"fix_instruction", "Create the @main App entry point file (e.g., ShopApp.swift) with a "
                                                 "WindowGroup containing ContentView."},
                             {"target_role", "ios_developer"}}));
}

// type_error returns the error text, and the string "no TypeError" when the call is accepted. The
// first two checks expect the message to name the offending parameter, whether it was passed by
// keyword or by position.
TEST(SwiftFunctions, WrongArgumentTypesNameTheArgument) {
  qov::testing::ModuleCalls call(core::supervisor::module());
  EXPECT_NE(call.type_error("analyze_workspace", Json{{"workspace", "/x"}, {"project_name", 3}}).find("'project_name'"),
            std::string::npos);
  EXPECT_NE(call.type_error("analyze_workspace", Json::array({"/x", nullptr, 5})).find("'brief'"), std::string::npos);
  // An unknown keyword argument, and an empty positional list that leaves out 'workspace', must
  // each be rejected.
  EXPECT_NE(call.type_error("auto_fix_cross_file_mismatches", Json{{"workspace", "/x"}, {"extra", 1}}),
            "no TypeError");
  EXPECT_NE(call.type_error("auto_fix_swift_patterns", Json::array()), "no TypeError");
}

}  // namespace
