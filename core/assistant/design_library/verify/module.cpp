/*
 * Registers verify, check_light and passed with the sdk under
 * core.assistant.design_library.verify, so registry callers such as the refresher's call_verify
 * reach them by name.
 */
#include "core/assistant/design_library/verify/verify.h"
#include "sdk/module.h"

namespace core::assistant::design_library::verify {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.assistant.design_library.verify",
          {
              def("verify", &verify, arg("items"), arg("folder")),
              def("check_light",
                  [](const Json& item) {
                    // The (ok, reason) pair goes back as the two-element list [ok, reason].
                    auto [ok, why] = check_light(item);
                    return Json::array({ok, why});
                  },
                  arg("item")),
              def("passed", &passed, arg("checks")),
          },
          nullptr,
          nullptr};
}

}  // namespace core::assistant::design_library::verify
