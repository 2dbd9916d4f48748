// core.assistant.deliver_rn — a React Native app on the phones it is built for. This server has neither an iPhone
// simulator nor an Android emulator: each platform answers that plainly.
#include "lib/py/errors.h"
#include "sdk/module.h"

namespace core::assistant::deliver_rn {

sdk::Module module() {
  return {"core.assistant.deliver_rn",
          {sdk::def("deliver",
                    [](const std::string& cwd, const std::string& outputs, const std::vector<std::string>& platforms) {
                      (void)cwd, (void)outputs;
                      qov::Json each = qov::Json::object();
                      // Each listed platform gets its own record; a repeated name overwrites the
                      // same key, and any name other than ios or android makes the whole call
                      // raise ValueError.
                      for (const auto& p : platforms) {
                        if (p == "ios") {
                          each[p] = {{"ok", false}, {"stage", "simulator"},
                                     {"detail", "no iPhone simulator: this computer is not a Mac with Xcode"}};
                        } else if (p == "android") {
                          each[p] = {{"ok", false}, {"stage", "tools"}, {"detail", "no Android emulator on this computer"}};
                        } else {
                          throw py::ValueError("unknown platform: " + p);
                        }
                      }
                      // ok is false whatever the platforms.
                      qov::Json res{{"vertical", "rn_app"}, {"ok", false}};
                      // Stage and detail are copied from the first entry in the object's iteration
                      // order; an empty list gives stage "project" and "no platform to build for".
                      res["stage"] = each.empty() ? qov::Json("project") : each.begin().value()["stage"];
                      res["detail"] = each.empty() ? qov::Json("no platform to build for")
                                                   : each.begin().value()["detail"];
                      res["files"] = qov::Json::array();
                      res["platforms"] = each;
                      return res;
                    },
                    sdk::arg("cwd"), sdk::arg("outputs"), sdk::arg("platforms"))},
          nullptr,
          nullptr};
}

}  // namespace core::assistant::deliver_rn
