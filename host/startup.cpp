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
  // A file that cannot be read stops the baseline there: the entries taken before it stay, and the failure is logged.
  try {
    core::integrity::generate_baseline(context.runtime_home / "server" / "src");
  } catch (const std::exception& e) {
    log.error("tool-file baseline failed: " + describe(e));
  }
}

}  // namespace host
