/*
 * Registers command, run and the two tool tables as the core.assistant.agent_tools module; run's
 * ToolRun is turned into {"exit", "out", "err"} JSON for callers.
 */
#include "core/assistant/agent_tools/agent_tools.h"
#include "sdk/module.h"

namespace core::assistant::agent_tools {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.assistant.agent_tools",
          {def("TOOLS", [] { return TOOLS(); }), def("TOOL_USAGE", [] { return TOOL_USAGE(); }), def("command", &command, arg("name")),
           def("run",
               [](const std::string& name, const std::vector<std::string>& args, const std::string& cwd) {
                 // The working folder arrives as a string and becomes a filesystem path for run().
                 return to_json(run(name, args, cwd));
               },
               arg("name"), arg("args"), arg("cwd"))},
          nullptr,
          nullptr};
}

}  // namespace core::assistant::agent_tools
