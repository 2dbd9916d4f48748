/*
 * Registers the publish helpers with the sdk as core.assistant.deploy_targets: TARGETS,
 * propose_publish with `what` defaulting to "site" and `after` to null, and _take_publish, whose
 * PendingPublish is turned into a JSON record here.
 */
#include "core/assistant/deploy_targets/deploy_targets.h"
#include "sdk/module.h"

namespace core::assistant::deploy_targets {

sdk::Module module() {
  using sdk::arg;
  return {"core.assistant.deploy_targets",
          {sdk::def("TARGETS", [] { return TARGETS(); }),
           sdk::def("propose_publish",
                    [](const std::string& deploy, const std::string& root, const std::string& name,
                       const std::string& what, const qov::Json& after) {
                      return propose_publish(deploy, root, name, what, after);
                    },
                    arg("deploy"), arg("root"), arg("name"), arg("what") = "site", arg("after") = nullptr),
           sdk::def("_take_publish",
                    [](const std::string& approval_id) {
                      auto p = _take_publish(approval_id);
                      // Nothing waiting under the id comes back as JSON null rather than an error;
                      // otherwise all six PendingPublish fields are copied into one record.
                      if (!p) return qov::Json();
                      return qov::Json{{"approval_id", p->approval_id}, {"deploy", p->deploy}, {"root", p->root},
                                       {"name", p->name},           {"what", p->what},     {"after", p->after}};
                    },
                    arg("approval_id"))},
          nullptr,
          nullptr};
}

}  // namespace core::assistant::deploy_targets
