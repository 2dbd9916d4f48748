#include "core/skill_bundles/skill_bundles.h"
#include "sdk/module.h"
#include "sdk/record.h"

namespace core::skill_bundles {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.skill_bundles",
          {
              def("active_packs_for", &active_packs_for, sdk::kw_only(), arg("project_type"), arg("framework"),
                  arg("agent_role"), arg("limit") = 4),
              def("format_packs_for_prompt", &format_packs_for_prompt, arg("packs"), arg("max_chars") = 2400),
              def("_matches", &_matches, arg("values"), arg("target")),
              def("PACKS", [] { return PACKS(); }),
          },
          nullptr,
          nullptr};
}

}  // namespace core::skill_bundles
