/*
 * Publishes the support table, level and chat_note to the sdk under core.assistant.infra_support,
 * with LEVELS offered as a function that takes no arguments.
 */
#include "core/assistant/infra_support/infra_support.h"
#include "sdk/module.h"

namespace core::assistant::infra_support {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.assistant.infra_support",
          {def("LEVELS", [] { return LEVELS(); }), def("level", &level, arg("name")),
           def("chat_note", &chat_note, arg("provider"))},
          nullptr,
          nullptr};
}

}  // namespace core::assistant::infra_support
