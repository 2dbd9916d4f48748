#include "core/voice_console/session/session.h"

#include "core/byok/byok.h"
#include "lib/py/str.h"

namespace core::voice_console::session {

std::string vault_claude_token(const sdk::ModuleContext& ctx) {
  // Only the saved token: the environment's CLAUDE_CODE_OAUTH_TOKEN is the caller's own look-up.
  return py::strip(core::byok::resolve_key(ctx, "", kClaudeToken));
}

}  // namespace core::voice_console::session
