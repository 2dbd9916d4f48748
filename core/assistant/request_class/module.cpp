/*
 * Registers free_note under the name core.assistant.request_class, callable with method and path
 * arguments, with no routes.
 */
#include "core/assistant/request_class/request_class.h"
#include "sdk/module.h"

namespace core::assistant::request_class {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  // Only free_note is exposed, and the call takes its two arguments by these names.
  return {"core.assistant.request_class", {def("free_note", &free_note, arg("method"), arg("path"))}, nullptr,
          nullptr};
}

}  // namespace core::assistant::request_class
