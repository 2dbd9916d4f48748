/*
 * Registers the product-language functions under core.assistant.product_language, each with
 * Python-style argument names and defaults. For group, `gid` can only be passed by keyword.
 */
#include "core/assistant/product_language/product_language.h"
#include "sdk/module.h"

namespace core::assistant::product_language {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.assistant.product_language",
          {def("NAMES", [] { return NAMES(); }),
           def("chat_language", &chat_language, arg("prompt"), arg("app_lang") = nullptr),
           def("group", &group, arg("vertical"), arg("chat_lang") = nullptr, arg("app_lang") = nullptr, sdk::kw_only(),
               arg("gid") = "language"),
           def("from_choices", &from_choices, arg("picks"), arg("gid") = "language"),
           def("rule", &rule, arg("choice"))},
          nullptr,
          nullptr};
}

}  // namespace core::assistant::product_language
