/*
 * Registers core.assistant.writing_style with one definition, RULES, which returns the style rules
 * as a std::string.
 */
#include "core/assistant/writing_style/writing_style.h"

#include <string>

#include "sdk/module.h"

namespace core::assistant::writing_style {

sdk::Module module() {
  return {"core.assistant.writing_style", {sdk::def("RULES", [] { return std::string(RULES); })}, nullptr, nullptr};
}

}  // namespace core::assistant::writing_style
