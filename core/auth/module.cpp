/*
 * Registers core.auth with the module registry: the User record's field table, the JSON
 * conversions built on that table, the callable functions with their argument names and defaults,
 * and the HTTP routes factory. to_json and from_json both go through record_of, so the three
 * fields listed there decide what crosses as JSON.
 */
#include "core/auth/accounts.h"
#include "core/auth/session_arg.h"
#include "sdk/module.h"
#include "sdk/record.h"

namespace core::auth {

// Defined in routes.cpp; module passes it to the registry as the routes factory instead of calling
// it here.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

const sdk::Record<User>& record_of(const User*) {
  // A function-local static, so the table is built once on first use and the same reference is
  // handed out afterwards.
  static const sdk::Record<User> record("User", {sdk::field("id", &User::id), sdk::field("username", &User::username),
                                                 sdk::field("email", &User::email)});
  return record;
}

void to_json(qov::Json& j, const User& u) { j = sdk::record_to_json(u); }
void from_json(const qov::Json& j, User& u) { sdk::record_from_json(j, u, "user"); }

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.auth",
          {
              def("get_current_user", &get_current_user, arg("db")),
              def("register_user", &register_user, arg("username"), arg("email"), arg("password"),
                  arg("display_name") = ""),
              def("login", &login, arg("username"), arg("password")),
              def("me", &me, arg("token")),
              def("mail_configured", &mail_configured),
              def("forgot_password", &forgot_password, arg("email")),
              def("reset_password", &reset_password, arg("email"), arg("code"), arg("new_password")),
          },
          routes,
          {}};
}

}  // namespace core::auth
