// core.assistant.deliver_ios — delivery on the iPhone simulator. This server does not run on a Mac, so there is no
// simulator to install and open the build on: every delivery answers that plainly.
#include "sdk/module.h"

namespace core::assistant::deliver_ios {

sdk::Module module() {
  return {"core.assistant.deliver_ios",
          {sdk::def("deliver",
                    [](const std::string& cwd, const std::string& outputs, const qov::Json& tour,
                       const qov::Json& every, const std::string& vertical) {
                      (void)cwd, (void)outputs, (void)tour, (void)every;
                      return qov::Json{{"vertical", vertical},
                                       {"ok", false},
                                       {"stage", "simulator"},
                                       {"detail", "no iPhone simulator: this computer is not a Mac with Xcode"},
                                       {"files", qov::Json::array()}};
                    },
                    sdk::arg("cwd"), sdk::arg("outputs"), sdk::kw_only(), sdk::arg("tour") = nullptr,
                    sdk::arg("every") = nullptr, sdk::arg("vertical") = "ios_app")},
          nullptr,
          nullptr};
}

}  // namespace core::assistant::deliver_ios
