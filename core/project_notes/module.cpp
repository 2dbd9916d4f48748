/*
 * Registers the project notes functions under "core.project_notes": the read, the write
 * (previous_memory defaults to an empty string) and the manifest builder. MEMORY_FILE is exposed
 * as a zero-argument function that returns the file name.
 */
#include "core/project_notes/project_notes.h"
#include "sdk/module.h"

namespace core::project_notes {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.project_notes",
          {
              def("read_project_notes", &read_project_notes, arg("workspace")),
              def("write_project_notes", &write_project_notes, arg("workspace"), arg("project_name"),
                  arg("project_type"), arg("framework"), arg("task"), arg("agents_used"), arg("files_created"),
                  arg("build_succeeded"), arg("previous_memory") = ""),
              def("_build_file_manifest", &_build_file_manifest, arg("ws")),
              def("MEMORY_FILE", [] { return std::string(MEMORY_FILE); }),
          },
          nullptr,
          nullptr};
}

}  // namespace core::project_notes
