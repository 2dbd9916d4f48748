// core.assistant.agent_tools — the commands the building agent runs to use Qov's own tools (pictures, animation,
// database and payments set-up, and asking a text-only model of a connected provider).
#pragma once

#include <string>

#include "lib/json.h"

namespace sdk {
struct Module;
}

namespace core::assistant::agent_tools {

// Tool name -> the command line the agent runs, to which a caller may append options.
const qov::Json& TOOLS();

// The command of the tool `name`; KeyError for a tool Qov does not have.
std::string command(const std::string& name);

sdk::Module module();

}  // namespace core::assistant::agent_tools
