/*
 * Registers isolation_args as the sdk module named core.assistant.codex_session, under the name
 * isolation_args.
 */
#include "core/assistant/codex_session/codex_session.h"
#include "sdk/module.h"

namespace core::assistant::codex_session {

sdk::Module module() {
  return {"core.assistant.codex_session", {sdk::def("isolation_args", &isolation_args)}, nullptr, nullptr};
}

}  // namespace core::assistant::codex_session
