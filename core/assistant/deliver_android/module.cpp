// core.assistant.deliver_android — delivery on the Android emulator, which this server does not have: every
// delivery answers that plainly.
#include "sdk/module.h"

namespace core::assistant::deliver_android {

sdk::Module module() {
  return {"core.assistant.deliver_android",
          {sdk::def("deliver",
                    [](const std::string& cwd, const std::string& outputs) {
                      (void)cwd, (void)outputs;
                      return qov::Json{{"vertical", "android_app"},
                                       {"ok", false},
                                       {"stage", "tools"},
                                       {"detail", "no Android emulator on this computer"},
                                       {"files", qov::Json::array()}};
                    },
                    sdk::arg("cwd"), sdk::arg("outputs"))},
          nullptr,
          nullptr};
}

}  // namespace core::assistant::deliver_android
