/*
 * Registers vault_claude_token under core.voice_console.session, taking the module context, with
 * no routes.
 */
#include "core/voice_console/session/session.h"
#include "sdk/module.h"

namespace core::voice_console::session {

sdk::Module module() {
  return {"core.voice_console.session",
          {sdk::def("vault_claude_token", [](const sdk::ModuleContext& ctx) { return vault_claude_token(ctx); })},
          nullptr,
          nullptr};
}

}  // namespace core::voice_console::session
