// Sign-in (SSO) added to an app. It rewrites Swift code that only Xcode can check and needs the app's provider
// settings: here the tool answers that it did nothing and changes nothing.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/tools/project_files.h"
#include "lib/json_fwd.h"
#include "sdk/module.h"

namespace core::tools::auto_sso {

using qov::Json;

Json configure_sso(const std::filesystem::path& workspace, const std::string& /*app_name*/,
                   const std::string& /*bundle_id*/, const std::string& /*scheme*/,
                   const std::vector<std::string>& /*providers*/, const std::string& /*supabase_url*/,
                   const std::string& /*supabase_anon_key*/) {
  (void)project_root(workspace);
  return Json{{"ok", false}, {"detail", "Sign-in was not added: it needs Xcode to build and check the app"}};
}

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.tools.auto_sso",
          {def("configure_sso", &configure_sso, arg("workspace"), arg("app_name"), arg("bundle_id"), arg("scheme"),
               arg("providers"), arg("supabase_url") = "", arg("supabase_anon_key") = "")},
          nullptr,
          nullptr};
}

}  // namespace core::tools::auto_sso
