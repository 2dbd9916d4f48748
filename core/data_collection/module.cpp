#include "core/auth/session_arg.h"
#include "core/data_collection/data_collection.h"
#include "sdk/module.h"

namespace core::data_collection {

sdk::Module module() {
  return {"core.data_collection",
          {sdk::def("_is_owner_user", &_is_owner_user, sdk::arg("user_id"), sdk::arg("db"))},
          {},
          {}};
}

}  // namespace core::data_collection
