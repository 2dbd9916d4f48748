// Server operations of the account: registration, sign-in, the signed-in account, and the password reset.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "internal/api/client.h"
#include "lib/error.h"
#include "lib/go/json.h"
#include "lib/json_fwd.h"

namespace qov::api {

struct RegisterBody {
  std::string username, email, password, display_name;  // display_name left out when empty
};

// The tokens of a registration or sign-in; a missing member reads as empty.
struct TokenResp {
  std::string access_token, refresh_token, user_id, username;
};
extern const go::json::Record<TokenResp> kTokenResp;

struct MeResp {
  std::string email;
};
extern const go::json::Record<MeResp> kMeResp;

Result<TokenResp> Register(const Client& c, const RegisterBody& body);
Result<TokenResp> Login(const Client& c, std::string_view username, std::string_view password);
Result<MeResp> Me(const Client& c);
// On the package's default client.
Status ForgotPassword(std::string_view email);
Status ResetPassword(std::string_view email, std::string_view code, std::string_view new_password);

}  // namespace qov::api
