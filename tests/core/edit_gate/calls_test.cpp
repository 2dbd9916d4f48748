// Every function of the gate reached as `qov-server call core.edit_gate <function>` reaches it: by keyword, with
// the parameter names callers use.
#include "sdk/module.h"
#include "tests/core/edit_gate/fixture.h"
#include "tests/support/module_calls.h"

namespace core::edit_gate::testing {
namespace {

class GateCalls : public GateTest {};

TEST_F(GateCalls, EveryFunctionByItsParameterNames) {
  FakeTools tools;
  tools.add("node");
  qov::testing::ModuleCalls calls(module());
  const fs::path p = dir();
  write_file(p / "package.json", "{}");
  const std::string path = p.string();

  struct Call {
    const char* function;
    Json args;
    Json expected;  // null: only that the call answers
  };
  const std::vector<Call> table = {
      {"verify", Json{{"project_path", path}, {"project_type", "cobol"}, {"timeout", 5}, {"deep", true}}, nullptr},
      {"_which", Json{{"binary", "node"}}, true},
      {"detect_project_type", Json{{"path", path}}, "node"},
      {"_has_xcodegen_marker", Json{{"yml", path + "/project.yml"}}, false},
      {"_is_nextjs", Json{{"pkg_json", path + "/package.json"}}, false},
      {"_run", Json{{"cmd", {"node", "x"}}, {"cwd", path}, {"timeout", 5}}, Json::array({0, "", "", nullptr})},
      {"_error_lines", Json{{"text", "a\nerror: b\n"}, {"limit", 40}}, "error: b"},
      {"_verify_swift_package", Json{{"path", path}, {"timeout", 5}}, nullptr},
      {"_verify_typescript", Json{{"path", path}, {"timeout", 5}, {"label", "nextjs"}}, nullptr},
      {"_verify_node", Json{{"path", path}, {"timeout", 5}}, nullptr},
      {"_verify_python", Json{{"path", path}, {"timeout", 5}}, nullptr},
      {"_verify_go", Json{{"path", path}, {"timeout", 5}}, nullptr},
      {"_verify_rust", Json{{"path", path}, {"timeout", 5}}, nullptr},
      {"project_platform", Json{{"path", path}}, "iOS"},
      {"_purge_build_output", Json{{"path", path}}, 0},
      {"_xcodebuild_compile", Json{{"path", path}, {"ptype", "ios_xcodeproj"}}, nullptr},
      {"_verify_ios_xcodegen", Json{{"path", path}, {"timeout", 5}, {"deep", false}}, nullptr},
      {"_verify_ios_xcodeproj", Json{{"path", path}, {"timeout", 5}, {"deep", true}}, nullptr},
      {"runtime_smoke", Json{{"path", path}, {"wait_s", 0}}, nullptr},
      {"_pick_simulator", Json{{"list_output", ""}}, nullptr},
      {"_find_fresh_crash", Json{{"dirs", {path}}, {"app_name", "Foo"}, {"since_ts", 0}}, nullptr},
      {"android_toolchain_ready", Json::object(), nullptr},
      {"_verify_android", Json{{"path", path}, {"timeout", 5}, {"deep", false}}, nullptr},
      {"ensure_infoplist", Json{{"project_path", path}}, 0},
      {"ensure_main_compiled", Json{{"project_path", path}}, 0},
      {"_safe_read", Json{{"p", path + "/package.json"}}, "{}"},
      {"_sources_block", Json{{"text", "x"}}, ""},
      {"_build_sources_block", Json{{"excludes", Json::array()}},
       "    sources:\n      - path: .\n        excludes:\n"},
      {"feature_coverage", Json{{"workspace_path", path}, {"symbols", {"X"}}}, Json::array({false, {"X"}})},
      {"constants", Json::object(), nullptr},
  };
  for (const auto& c : table) {
    Json got;
    ASSERT_NO_THROW(got = calls(c.function, c.args)) << c.function;
    if (c.expected.is_null()) continue;
    if (std::string(c.function) == "_run") {
      ASSERT_TRUE(got.is_array() && got.size() == 4) << got;
      got[3] = nullptr;  // the duration
    }
    EXPECT_EQ(got, c.expected) << c.function;
  }

  // A verifier's result is the record; keyword-only and typed parameters are refused as Python refuses them.
  EXPECT_EQ(calls("_verify_typescript", Json{{"path", path}, {"timeout", 5}, {"label", "nextjs"}})["project_type"],
            "nextjs");
  EXPECT_NE(calls.type_error("runtime_smoke", Json::array({path, 0})), "no TypeError");
  EXPECT_EQ(calls.type_error("_verify_typescript", Json{{"path", path}, {"timeout", 5}, {"label", 1}}),
            "Argument 'label' has incorrect type (expected str, got int)");
  EXPECT_EQ(calls.type_error("_xcodebuild_compile", Json{{"path", path}, {"ptype", 1}}),
            "Argument 'ptype' has incorrect type (expected str, got int)");
  EXPECT_EQ(calls.type_error("_run", Json{{"cmd", "node"}, {"cwd", path}, {"timeout", 5}}),
            "Argument 'cmd' has incorrect type (expected list, got str)");
  EXPECT_EQ(calls.type_error("feature_coverage", Json{{"workspace_path", path}, {"symbols", nullptr}}),
            "Argument 'symbols' has incorrect type (expected list, got NoneType)");
  EXPECT_EQ(calls("constants", Json::object())["_DISPATCH"]["nextjs"], "_verify_typescript");
}

}  // namespace
}  // namespace core::edit_gate::testing
