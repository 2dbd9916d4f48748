/*
 * Calls the server's account endpoints and decodes their answers: Register and Login post JSON
 * bodies and decode the tokens through kTokenResp, Me decodes through kMeResp, and the
 * password-reset calls go through Post on the default client and keep only success or error.
 */
#include "internal/api/account.h"

#include "internal/api/operation.h"

namespace qov::api {

using go::json::Field;

// Each Field ties a JSON member name to a TokenResp field, and Into uses these to decode the
// answer.
const go::json::Record<TokenResp> kTokenResp("main.TokenResp", {
    Field("access_token", &TokenResp::access_token),
    Field("refresh_token", &TokenResp::refresh_token),
    Field("user_id", &TokenResp::user_id),
    Field("username", &TokenResp::username),
});

const go::json::Record<MeResp> kMeResp("main.MeResp", {Field("email", &MeResp::email)});

Result<TokenResp> Register(const Client& c, const RegisterBody& b) {
  Body body;
  // put_nonempty leaves display_name out when it is empty, so the server gets no member at all
  // rather than an empty string.
  body.put("username", b.username).put("email", b.email).put("password", b.password).put_nonempty("display_name",
                                                                                                   b.display_name);
  return Send(c, Request::Post("/auth/register", body), Into(kTokenResp));
}

Result<TokenResp> Login(const Client& c, std::string_view username, std::string_view password) {
  return Send(c, Request::Post("/auth/login", Body().put("username", std::string(username)).put("password", std::string(password))),
              Into(kTokenResp));
}

Result<MeResp> Me(const Client& c) { return Send(c, Request::Get("/auth/me"), Into(kMeResp)); }

Status ForgotPassword(std::string_view email) {
  // The answer body is dropped; only a failure is passed on, and an empty Status means success.
  auto r = Post("auth/forgot-password", Json{{"email", std::string(email)}});
  if (!r) return r.error();
  return {};
}

Status ResetPassword(std::string_view email, std::string_view code, std::string_view new_password) {
  auto r = Post("auth/reset-password", Json{{"email", std::string(email)},
                                            {"code", std::string(code)},
                                            {"new_password", std::string(new_password)}});
  if (!r) return r.error();
  return {};
}

}  // namespace qov::api
