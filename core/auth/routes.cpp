// Routes of the account store:
//   POST /auth/register         {username, email, password, display_name?} -> the tokens
//   POST /auth/login            {username (or e-mail), password}           -> the tokens
//   GET  /auth/me               the signed-in account (bearer token)
//   POST /auth/forgot-password  {email}: mails a reset code (501 not_ready_yet without a mail server)
//   POST /auth/reset-password   {email, code, new_password}
#include "core/auth/accounts.h"
#include "sdk/http_exception.h"
#include "sdk/module_context.h"
#include "sdk/route.h"

namespace core::auth {

namespace {

using qov::Json;

// Reads one text member of the JSON body. A missing member, or a body that is not an object, is a
// 422 when required and "" otherwise. Example: with required false, {"display_name": null} and {}
// both give "".
std::string text_of(const sdk::RequestContext& c, const char* key, bool required = true) {
  if (c.body.is_object() && c.body.contains(key)) {
    const Json& v = c.body[key];
    if (v.is_string()) return v.get<std::string>();
    // Null passes only for an optional member; any other non-string, such as {"display_name": 5},
    // is a 422 even when the member is optional.
    if (!v.is_null() || required) throw sdk::HTTPException(422, std::string("`") + key + "` must be text.");
    return "";
  }
  if (required) throw sdk::HTTPException(422, std::string("`") + key + "` is missing.");
  return "";
}

// Builds the body schema a route advertises: every listed member is typed as a string, but only
// the first list goes into "required". Example: ({"email"}) gives properties {email: string} and
// required [email].
Json object_schema(std::initializer_list<const char*> required, std::initializer_list<const char*> optional = {}) {
  Json props = Json::object();
  for (const char* k : required) props[k] = {{"type", "string"}};
  for (const char* k : optional) props[k] = {{"type", "string"}};
  Json req = Json::array();
  for (const char* k : required) req.push_back(k);
  return {{"type", "object"}, {"properties", props}, {"required", req}};
}

}  // namespace

// Each handler captures the module context by value, so the lambdas hold their own copy after
// routes returns.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  std::vector<sdk::Route> out;
  out.push_back(sdk::Route("POST", "/auth/register", "auth_register", "auth", "write", "Create an account",
                           [ctx](sdk::RequestContext& c) {
                             // The text_of calls are function arguments, whose evaluation order is
                             // unspecified, so with several members missing any one of them may be
                             // the one named in the 422.
                             return sdk::Answer(201, register_user(ctx, text_of(c, "username"), text_of(c, "email"),
                                                                   text_of(c, "password"),
                                                                   text_of(c, "display_name", false)));
                           })
                    .with_body(object_schema({"username", "email", "password"}, {"display_name"})));
  out.push_back(sdk::Route("POST", "/auth/login", "auth_login", "auth", "write", "Sign in",
                           [ctx](sdk::RequestContext& c) {
                             return sdk::Answer(200, login(ctx, text_of(c, "username"), text_of(c, "password")));
                           })
                    .with_body(object_schema({"username", "password"})));
  out.push_back(sdk::Route("GET", "/auth/me", "auth_me", "auth", "read", "The signed-in account",
                           [ctx](sdk::RequestContext& c) { return sdk::Answer(200, me(ctx, c.bearer_token)); }));
  out.push_back(sdk::Route("POST", "/auth/forgot-password", "auth_forgot_password", "auth", "outward",
                           "Mail a password reset code",
                           [ctx](sdk::RequestContext& c) {
                             // The email is read before the mail check, so a body without it gets
                             // a 422 even on a server with no mail configured.
                             const std::string email = text_of(c, "email");
                             // Without mail, forgot_password is never called and the request ends
                             // in the not_ready answer built from kMailNeeds.
                             if (!mail_configured(ctx)) return sdk::not_ready(kMailNeeds);
                             forgot_password(ctx, email);
                             // The reply text is fixed and does not depend on the address given.
                             return sdk::Answer(
                                 200, Json{{"sent", true},
                                           {"message", "If an account has that address, a reset code is on its way."}});
                           })
                    .with_body(object_schema({"email"})));
  out.push_back(sdk::Route("POST", "/auth/reset-password", "auth_reset_password", "auth", "write",
                           "Set a new password with a mailed code",
                           [ctx](sdk::RequestContext& c) {
                             // As in register, which missing member is reported first depends on
                             // argument evaluation order.
                             reset_password(ctx, text_of(c, "email"), text_of(c, "code"), text_of(c, "new_password"));
                             return sdk::Answer(200, Json{{"reset", true}});
                           })
                    .with_body(object_schema({"email", "code", "new_password"})));
  return out;
}

}  // namespace core::auth
