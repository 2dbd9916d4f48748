/*
 * Registers the core.assistant.run_mode module with one callable, checkpoint, which takes a folder
 * and a note that defaults to null.
 */
#include "core/assistant/run_mode/run_mode.h"
#include "sdk/module.h"

namespace core::assistant::run_mode {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.assistant.run_mode", {def("checkpoint", &checkpoint, arg("folder"), arg("note") = nullptr)}, nullptr,
          nullptr};
}

}  // namespace core::assistant::run_mode
