#include "core/assistant/agent_tools/agent_tools.h"

#include "lib/py/errors.h"
#include "lib/py/repr.h"

namespace core::assistant::agent_tools {

using qov::Json;

const Json& TOOLS() {
  static const Json t = {{"qov_image", "qov-server tool qov_image"},
                         {"qov_animate", "qov-server tool qov_animate"},
                         {"qov_backend", "qov-server tool qov_backend"},
                         {"qov_payments", "qov-server tool qov_payments"},
                         {"qov_ask", "qov-server tool qov_ask"}};
  return t;
}

std::string command(const std::string& name) {
  auto it = TOOLS().find(name);
  if (it == TOOLS().end()) throw py::KeyError(py::repr_str(name));
  return it->get<std::string>();
}

}  // namespace core::assistant::agent_tools
