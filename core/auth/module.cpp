#include "core/auth/session_arg.h"
#include "sdk/module.h"
#include "sdk/record.h"

namespace core::auth {

const sdk::Record<User>& record_of(const User*) {
  static const sdk::Record<User> record("User", {sdk::field("id", &User::id), sdk::field("username", &User::username),
                                                 sdk::field("email", &User::email)});
  return record;
}

void to_json(qov::Json& j, const User& u) { j = sdk::record_to_json(u); }
void from_json(const qov::Json& j, User& u) { sdk::record_from_json(j, u, "user"); }

sdk::Module module() {
  return {"core.auth", {sdk::def("get_current_user", &get_current_user, sdk::arg("db"))}, {}, {}};
}

}  // namespace core::auth
