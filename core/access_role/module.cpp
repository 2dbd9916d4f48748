/*
 * Publishes current_role and is_super_admin as the core.access_role module, with its other two
 * lists empty.
 */
#include "core/access_role/access_role.h"
#include "sdk/module.h"

namespace core::access_role {

sdk::Module module() {
  return {"core.access_role",
          {sdk::def("current_role", &current_role), sdk::def("is_super_admin", &is_super_admin)},
          {},
          {}};
}

}  // namespace core::access_role
