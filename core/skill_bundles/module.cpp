/*
 * Exposes the skill pack functions as the core.skill_bundles module, each def binding a name to a
 * function with its argument names and defaults. The two lambdas take sdk::TruncatedInt, so a
 * fractional limit or max_chars still reaches the int64 parameters of the functions they forward
 * to.
 */
#include "core/skill_bundles/skill_bundles.h"
#include "sdk/module.h"
#include "sdk/record.h"

namespace core::skill_bundles {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  // The defaults 4 and 2400 repeat the header's, so calls through the module and direct calls
  // behave the same.
  return {"core.skill_bundles",
          {
              // `limit` and `max_chars` take any number, a fraction dropped.
              def("active_packs_for",
                  [](const std::optional<std::string>& project_type, const std::optional<std::string>& framework,
                     const std::optional<std::string>& agent_role, sdk::TruncatedInt limit) {
                    return active_packs_for(project_type, framework, agent_role, limit);
                  },
                  sdk::kw_only(), arg("project_type"), arg("framework"), arg("agent_role"), arg("limit") = 4),
              def("format_packs_for_prompt",
                  [](const std::vector<SkillPack>& packs, sdk::TruncatedInt max_chars) {
                    return format_packs_for_prompt(packs, max_chars);
                  },
                  arg("packs"), arg("max_chars") = 2400),
              def("_matches", &_matches, arg("values"), arg("target")),
              def("PACKS", [] { return PACKS(); }),
          },
          nullptr,
          nullptr};
}

}  // namespace core::skill_bundles
