/*
 * Registers core.preview: its four calls and the wait constant are exposed by name with their
 * argument names, the preview routes are attached, and the setup hook makes the host's stop call
 * stop_all.
 */
#include "core/preview/preview.h"
#include "sdk/module.h"

namespace core::preview {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.preview",
          {
              def("start_preview", &start_preview, arg("project_path"), arg("project_id")),
              def("stop_preview", &stop_preview, arg("project_id")),
              def("preview_status", &preview_status, arg("project_id")),
              def("stop_all", &stop_all),
              def("START_WAIT_SECONDS", [] { return START_WAIT_SECONDS; }),
          },
          routes,
          [](const sdk::ModuleContext&) { sdk::on_host_stop([] { stop_all(); }); }};
}

}  // namespace core::preview
