/*
 * Registers the canon path helpers under the name "core.project_files". canon_file and canon_dir
 * are exposed with their resulting paths turned into strings, and both trailing module fields are
 * left null.
 */
#include "core/project_files/project_files.h"
#include "sdk/module.h"

namespace core::project_files {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.project_files",
          {def("canon_file", [](const std::filesystem::path& root,
                                const std::string& name) { return canon_file(root, name).string(); },
               arg("root"), arg("name")),
           def("canon_dir", [](const std::filesystem::path& root) { return canon_dir(root).string(); },
               arg("root"))},
          nullptr,
          nullptr};
}

}  // namespace core::project_files
