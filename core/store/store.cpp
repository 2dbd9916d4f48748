/*
 * Keeps one process-wide skill registry behind a shared pointer read with std::atomic_load and
 * replaced with std::atomic_store, so each reader keeps whatever snapshot it loaded while
 * set_skills installs a new one.
 */
#include "core/store/store.h"

#include <atomic>

#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "sdk/registry.h"

namespace core::store {

namespace {

std::shared_ptr<const SkillRegistry>& current() {
  static std::shared_ptr<const SkillRegistry> registry = std::make_shared<const SkillRegistry>();
  return registry;
}

}  // namespace

std::shared_ptr<const SkillRegistry> skills() { return std::atomic_load(&current()); }

void set_skills(SkillRegistry registry) {
  for (const auto& [id, record] : registry) {
    // Every record is checked before the store, so one non-object throws and leaves the old
    // registry in place.
    if (!record.is_object()) {
      throw py::TypeError("skill " + py::repr_str(id) + " must be a dict, not " + sdk::py_type_name(record));
    }
  }
  std::atomic_store(&current(), std::shared_ptr<const SkillRegistry>(std::make_shared<SkillRegistry>(std::move(registry))));
}

Json skills_json() {
  Json out = Json::object();
  for (const auto& [id, record] : *skills()) out[id] = record;
  return out;
}

}  // namespace core::store
