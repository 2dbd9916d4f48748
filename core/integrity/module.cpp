#include "core/integrity/integrity.h"
#include "lib/log.h"
#include "sdk/module.h"

namespace core::integrity {

void on_start(const sdk::ModuleContext& ctx) {
  const auto& log = qov::log::get("qov.runtime");
  try {
    const Json recorded = generate_baseline(ctx.runtime_home / "server" / "src");
    std::string unreadable;
    for (const auto& [path, digest] : recorded.items()) {
      const bool unread = digest.is_string() && digest.get_ref<const std::string&>() == kUnreadable;
      if (unread) unreadable += (unreadable.empty() ? "" : ", ") + path;
    }
    if (!unreadable.empty()) log.warning("tool-file baseline: cannot read " + unreadable);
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
