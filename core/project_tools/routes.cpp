// POST /tools/run/{tool} ({"params": {"project_path", ...}}) and POST /aso-audit/run.
#include "core/git/git.h"
#include "core/project_tools/project_tools.h"
#include "sdk/module_context.h"
#include "sdk/request_body.h"
#include "sdk/route.h"

namespace core::project_tools {

namespace {

// Returns a reference into the request's parsed body, so it is valid only while `c` lives. A
// missing or non-object "params" is refused with 422, so every tool below receives an object.
const Json& params_of(const sdk::RequestContext& c) {
  const Json& body = sdk::object_body(c);
  auto it = body.find("params");
  if (it == body.end() || !it->is_object()) sdk::refuse(422, "invalid_input", "The field 'params' must be an object.");
  return *it;
}

// Absent and null both mean false. Any other non-boolean, such as the string "true" or the number
// 1, is refused with 422 rather than coerced.
bool flag(const Json& params, const char* key) {
  auto it = params.find(key);
  if (it == params.end() || it->is_null()) return false;
  if (!it->is_boolean()) sdk::refuse(422, "invalid_input", std::string("The field '") + key + "' must be true or false.");
  return it->get<bool>();
}

// An empty or unknown framework falls through to the general text, which names all five
// frameworks.
std::string ui_test_need(const std::string& framework) {
  if (framework == "xcuitest") return "Running XCUITest UI tests needs Xcode and a simulator or device on a Mac.";
  if (framework == "espresso") return "Running Espresso UI tests needs the Android SDK and an emulator or device.";
  if (framework == "detox") return "Running Detox UI tests needs Xcode or the Android SDK, and a simulator or device.";
  if (framework == "playwright" || framework == "cypress") {
    return "Running " + framework + " UI tests needs its browsers, installed from the package registry.";
  }
  return "Running UI tests needs Xcode or a device (XCUITest, Espresso, Detox) or browsers installed from the package "
         "registry (Playwright, Cypress).";
}

// project_path is read before the tool name is matched, so this read happens for every tool,
// including names that match none.
sdk::Answer run_tool(const sdk::ModuleContext& ctx, const std::string& tool, const Json& params) {
  const std::string path = sdk::text_field(params, "project_path");
  if (tool == "run_tests") return sdk::Answer(200, run_tests(ctx, path, flag(params, "with_coverage")));
  if (tool == "collect_metrics") return sdk::Answer(200, collect_metrics(ctx, path));
  if (tool == "generate_changelog") return sdk::Answer(200, generate_changelog(ctx, path));
  if (tool == "run_ui_tests") {
    // The result is unused; the path still goes through git's project-folder handling before the
    // 501 answer.
    git::project_folder(ctx, path);
    return sdk::not_ready(ui_test_need(sdk::text_field(params, "framework")));
  }
  if (tool == "scan_dependencies") {
    git::project_folder(ctx, path);
    return sdk::not_ready(
        "Scanning dependencies needs the package registry's advisory and version data, which Qov does not reach.");
  }
  // An unknown tool is answered 404, naming the tool as given.
  sdk::refuse(404, "not_found", "There is no project tool named " + tool + ".");
}

}  // namespace

// The path parameter's description is built from TOOLS(), so it lists the same names in the
// shell's order.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  Json tools = Json::array();
  for (const auto& t : TOOLS()) tools.push_back(t);
  return {
      sdk::Route("POST", "/tools/run/{tool}", "run_project_tool", "tools", "write",
                 "Run a project tool: tests, UI tests, dependency scan, metrics or changelog",
                 [ctx](sdk::RequestContext& c) { return run_tool(ctx, c.path_param("tool"), params_of(c)); })
          .with_params({sdk::RouteParam("tool", "path", "string", true, "One of " + Json(tools).dump())})
          .with_body({{"type", "object"},
                      {"required", {"params"}},
                      {"properties",
                       {{"params",
                         {{"type", "object"},
                          {"required", {"project_path"}},
                          {"properties",
                           {{"project_path", {{"type", "string"}}},
                            {"with_coverage", {{"type", "boolean"}}},
                            {"framework", {{"type", "string"}}},
                            {"only_testing", {{"type", "string"}}}}}}}}}}),
      sdk::Route("POST", "/aso-audit/run", "run_aso_audit", "tools", "write",
                 "The App Store pre-upload audit of an iOS project",
                 [ctx](sdk::RequestContext& c) {
                   // The project path is passed through git's project-folder handling before the
                   // 501 answer.
                   git::project_folder(ctx, sdk::text_field(sdk::object_body(c), "project_path"));
                   return sdk::not_ready("The App Store audit needs its list of checks, which no part of Qov has yet.");
                 })
          .with_body({{"type", "object"}, {"properties", {{"project_path", {{"type", "string"}}}}}}),
  };
}

}  // namespace core::project_tools
