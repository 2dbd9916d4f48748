// The quality pass as `qov-server call core.quality_pass run_quality_pass_pipeline` reaches it. The progress
// callback crosses as the name of a registered function, {"module": ..., "function": ...}, called with two
// positional texts (the step, the detail); its answer is not read.
#include "core/quality_pass/quality_pass.h"
#include "sdk/module.h"

namespace core::quality_pass {

namespace {

Notify notify_of(const Json& ref) {
  if (ref.is_null()) return nullptr;
  sdk::Function fn = sdk::named_function(ref, "notify_callback");
  return [fn](const std::string& step, const std::string& detail) {
    sdk::Args args;
    args.positional = Json::array({step, detail});
    fn(args);
  };
}

}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.quality_pass",
          {def("run_quality_pass_pipeline",
               [](const std::filesystem::path& workspace, const std::string& project_name, const Json& notify_callback,
                  const std::string& brief) {
                 return run_quality_pass_pipeline(workspace, project_name, notify_of(notify_callback), brief);
               },
               arg("workspace"), arg("project_name"), arg("notify_callback") = nullptr, arg("brief") = "")},
          nullptr,
          nullptr};
}

}  // namespace core::quality_pass
