// core.assistant.agent_tools — the commands the building agent runs to use Qov's own tools (pictures, animation,
// database and payments set-up, and asking a text-only model of a connected provider). Each tool is a sub-command of the server program, `qov-server tool <name>`, with
// its own options; a brief names the command and the options the agent adds.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::assistant::agent_tools {

// Tool name -> the tool's command (see command()).
const qov::Json& TOOLS();
// Tool name -> {"does", "usage"}: what the tool does and the options it takes.
const qov::Json& TOOL_USAGE();

// The command line the agent runs for the tool `name` (the server program, "tool" and the name), to which a caller
// appends options; KeyError for a tool Qov does not have. The server program is named by its full path when this
// process is that program, else by its name.
std::string command(const std::string& name);

// What running a tool gave: the exit status (0 done, 1 failed, 2 wrong options, 3 the outside service it needs is
// not ready here) and the text for its standard output and error.
struct ToolRun {
  int exit = 0;
  std::string out;
  std::string err;
};

// Runs the tool `name` with the options `args` in the agent's working folder `cwd` (files it writes stay inside it).
ToolRun run(const std::string& name, const std::vector<std::string>& args, const std::filesystem::path& cwd);

// {"exit", "out", "err"} of a run.
qov::Json to_json(const ToolRun& r);

sdk::Module module();

}  // namespace core::assistant::agent_tools
