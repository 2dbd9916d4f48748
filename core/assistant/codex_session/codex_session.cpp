#include "core/assistant/codex_session/codex_session.h"

namespace core::assistant::codex_session {

std::vector<std::string> isolation_args() {
  // Commands that Codex runs inherit only the core variables (HOME, PATH, USER, ...), never anything that names a
  // key, a token or a secret, whatever the server's own environment holds.
  return {"-c", "shell_environment_policy.inherit=core", "-c",
          "shell_environment_policy.exclude=[\"*KEY*\", \"*TOKEN*\", \"*SECRET*\"]"};
}

}  // namespace core::assistant::codex_session
