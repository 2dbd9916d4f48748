#include "host/startup.h"

#include <exception>
#include <string>

#include "core/integrity.h"
#include "core/runtime/orchestrator.h"
#include "host/storage.h"
#include "lib/log.h"
#include "lib/py/errors.h"

namespace host {

namespace {

std::string describe(const std::exception& e) {
  if (const auto* pe = dynamic_cast<const py::Exception*>(&e)) return py::describe(*pe);
  return e.what();
}

}  // namespace

void on_serve_start(const StartContext& context) {
  const auto& log = qov::log::get("qov.runtime");

  // The agent runtime keeps its stores in the host's database under the runtime home (data/qov.db).
  try {
    auto db = Database::open(context.runtime_home / "data" / "qov.db");
    core::runtime::orchestrator::init_runtime(db);
  } catch (const std::exception& e) {
    log.error("agent runtime failed to start: " + describe(e));
  }

  // The protected tool files live in the installed server's source folder (server/src under the runtime home).
  try {
    const auto server_root = context.runtime_home / "server" / "src";
    const qov::Json baseline = core::integrity::generate_baseline(server_root);
    std::string unreadable;
    for (const auto& [path, digest] : baseline.items()) {
      const bool unread = digest.is_string() && digest.get_ref<const std::string&>() == core::integrity::kUnreadable;
      if (unread) unreadable += (unreadable.empty() ? "" : ", ") + path;
    }
    if (!unreadable.empty()) log.warning("tool-file baseline: cannot read " + unreadable);
  } catch (const std::exception& e) {
    log.error("tool-file baseline failed: " + describe(e));
  }
}

}  // namespace host
