/*
 * Registers the core.assistant.shown_path module, exposing mask as its one function, which takes a
 * single text argument.
 */
#include "core/assistant/shown_path/shown_path.h"
#include "sdk/module.h"

namespace core::assistant::shown_path {

sdk::Module module() {
  return {"core.assistant.shown_path",
          {sdk::def("mask", [](const std::string& text) { return mask(text); }, sdk::arg("text"))},
          nullptr,
          nullptr};
}

}  // namespace core::assistant::shown_path
