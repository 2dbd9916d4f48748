// core.tool_dispatch — the part of an agent's prompt that names Qov's own tools (pictures, animation, database and
// payments set-up) and the command that runs each.
#pragma once

#include <string>

namespace sdk {
struct Module;
}

namespace core::tool_dispatch {

// "## Qov Tools" and one line per tool the role may use: its name, what it is for and its command. Roles that
// only read and judge (reviewers, QA, analysts) get no tools and an empty text.
std::string generate_tool_prompt_section(const std::string& agent_role);

sdk::Module module();

}  // namespace core::tool_dispatch
