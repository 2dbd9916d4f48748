// Localisation of an app: wrapping its interface strings and translating the strings catalog. Both rewrite Swift code
// that only Xcode can check, and the translation needs a model: here they answer with zero counts and change nothing.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/tools/project_files.h"
#include "lib/json_fwd.h"
#include "sdk/module.h"

namespace core::tools::auto_localization {

using qov::Json;

Json generate_language_manager(const std::filesystem::path& workspace, const std::string& /*app_name*/) {
  (void)project_root(workspace);
  return Json{{"created", false}, {"path", ""}};
}

Json wrap_strings_with_localization(const std::filesystem::path& workspace,
                                    const std::string& /*localization_method*/) {
  (void)project_root(workspace);
  return Json{{"strings_found", 0}, {"strings_wrapped", 0}, {"files_modified", 0}, {"xcstrings_path", ""}};
}

Json batch_translate_xcstrings(const std::filesystem::path& /*xcstrings_path*/) { return Json(0); }

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.tools.auto_localization",
          {def("generate_language_manager", &generate_language_manager, arg("workspace"), arg("app_name")),
           def("wrap_strings_with_localization", &wrap_strings_with_localization, arg("workspace"),
               arg("localization_method") = "LanguageManager"),
           def("batch_translate_xcstrings", &batch_translate_xcstrings, arg("xcstrings_path"))},
          nullptr,
          nullptr};
}

}  // namespace core::tools::auto_localization
