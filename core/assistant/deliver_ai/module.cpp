// core.assistant.deliver_ai — watching an AI app at work needs its runner, which this server does not have: every
// delivery answers that plainly.
#include "sdk/module.h"

namespace core::assistant::deliver_ai {

sdk::Module module() {
  return {"core.assistant.deliver_ai",
          {sdk::def("deliver",
                    [](const std::string& cwd, const std::string& outputs) {
                      (void)outputs;
                      return qov::Json{{"vertical", "ai_app"},
                                       {"ok", false},
                                       {"stage", "start"},
                                       {"detail", "the AI app runner is not installed on this server"},
                                       {"files", qov::Json::array()},
                                       {"root", cwd}};
                    },
                    sdk::arg("cwd"), sdk::arg("outputs"))},
          nullptr,
          nullptr};
}

}  // namespace core::assistant::deliver_ai
