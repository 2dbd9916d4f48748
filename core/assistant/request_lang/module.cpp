/*
 * Exposes get, with no arguments, and from_header, taking value, as core.assistant.request_lang,
 * with no routes.
 */
#include "core/assistant/request_lang/request_lang.h"
#include "sdk/module.h"

namespace core::assistant::request_lang {

sdk::Module module() {
  return {"core.assistant.request_lang",
          {sdk::def("get", &get), sdk::def("from_header", &from_header, sdk::arg("value"))},
          nullptr,
          nullptr};
}

}  // namespace core::assistant::request_lang
