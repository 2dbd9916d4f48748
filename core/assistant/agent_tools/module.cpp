#include "core/assistant/agent_tools/agent_tools.h"
#include "sdk/module.h"

namespace core::assistant::agent_tools {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.assistant.agent_tools",
          {def("TOOLS", [] { return TOOLS(); }), def("command", &command, arg("name"))},
          nullptr,
          nullptr};
}

}  // namespace core::assistant::agent_tools
