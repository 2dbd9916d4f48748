// core.assistant.deliver_macos — building and opening a Mac app needs a Mac with Xcode, which this server is not:
// every delivery answers that plainly.
#include "sdk/module.h"

namespace core::assistant::deliver_macos {

sdk::Module module() {
  return {"core.assistant.deliver_macos",
          {sdk::def("deliver",
                    [](const std::string& cwd, const std::string& outputs) {
                      (void)cwd, (void)outputs;
                      return qov::Json{{"vertical", "mac_app"},
                                       {"ok", false},
                                       {"stage", "tools"},
                                       {"detail", "Xcode is not installed: this computer is not a Mac"},
                                       {"files", qov::Json::array()}};
                    },
                    sdk::arg("cwd"), sdk::arg("outputs"))},
          nullptr,
          nullptr};
}

}  // namespace core::assistant::deliver_macos
