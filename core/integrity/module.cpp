#include "core/integrity/integrity.h"
#include "lib/log.h"
#include "sdk/module.h"

namespace core::integrity {

void on_start(const sdk::ModuleContext& ctx) {
  const auto& log = qov::log::get("qov.runtime");
  // A file that cannot be read stops the baseline there: the entries taken before it stay, and the failure is
  // logged.
  try {
    generate_baseline(ctx.runtime_home / "server" / "src");
  } catch (const std::exception& e) {
    log.error("tool-file baseline failed: " + sdk::describe_error(e));
  }
}

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.integrity",
          {
              def("generate_baseline", &generate_baseline, arg("server_root")),
              def("verify_integrity", &verify_integrity, arg("server_root")),
              def("_hash_file", &_hash_file, arg("path")),
          },
          {},
          on_start};
}

}  // namespace core::integrity
