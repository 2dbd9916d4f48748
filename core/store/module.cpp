/*
 * Exposes the skill registry as core.store: skills reads it as a JSON object, and set_skills
 * replaces it from one.
 */
#include "core/store/store.h"
#include "lib/py/errors.h"
#include "sdk/module.h"

namespace core::store {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.store",
          {
              def("skills", &skills_json),
              def("set_skills",
                  [](const Json& registry) {
                    // A non-object argument is rejected here; each entry's type is checked later
                    // by set_skills.
                    if (!registry.is_object()) sdk::raise_argument_type("skills", "dict", registry);
                    SkillRegistry out;
                    for (const auto& [id, record] : registry.items()) out[id] = record;
                    set_skills(std::move(out));
                  },
                  arg("skills")),
          },
          {},
          {}};
}

}  // namespace core::store
