// core.assistant.codex_session — how Qov starts the Codex command-line tool for an agent's part of a job.
//
// A `codex exec` run works inside the project folder with the user's Codex login; the arguments here keep the
// commands it runs from seeing the user's keys and tokens, which sit in the server's environment.
#pragma once

#include <string>
#include <vector>

namespace sdk {
struct Module;
}

namespace core::assistant::codex_session {

// The arguments that every `codex exec` of a team role carries, in order, before its own options. Raw argument
// texts: a caller that writes them into a shell command line quotes each one.
std::vector<std::string> isolation_args();

sdk::Module module();

}  // namespace core::assistant::codex_session
