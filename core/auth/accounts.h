// The account store of the local server (tables auth_users, auth_tokens, auth_reset_codes in its database):
// passwords as salted scrypt hashes, tokens random and kept only as their SHA-256, reset codes of six digits that
// go out by mail, hashed, single-use, good for 15 minutes and for five tries.
#pragma once

#include <optional>
#include <string>

#include "core/auth/auth.h"
#include "lib/json_fwd.h"

namespace sdk {
struct ModuleContext;
}

namespace core::auth {

// The settings that name the mail server the reset codes go through ("smtp://host:port") and their sender.
inline constexpr const char* kSmtpUrlSetting = "smtp_url";
inline constexpr const char* kMailFromSetting = "mail_from";
// What a reset needs when no mail server is set.
inline constexpr const char* kMailNeeds =
    "Sending a reset code needs a mail service (an SMTP server): set the server setting smtp_url, such as "
    "smtp://mail.example.com:587.";

// Creates the account and signs it in: {"access_token", "refresh_token", "user_id", "username"}. HTTPException
// 400 for a value that does not fit (user name, e-mail, a password shorter than 8 characters), 409 when the user
// name or e-mail is taken.
qov::Json register_user(const sdk::ModuleContext& ctx, const std::string& username, const std::string& email,
                        const std::string& password, const std::string& display_name);
// Signs in with a user name or an e-mail address; the same answer as register_user. HTTPException 401 when the
// account or the password is wrong (the same words for both).
qov::Json login(const sdk::ModuleContext& ctx, const std::string& username, const std::string& password);
// The account an access token belongs to, or nothing.
std::optional<User> user_for_token(const sdk::ModuleContext& ctx, const std::string& token);
// {"id", "user_id", "username", "email", "display_name", "created_at"} of the token's account; HTTPException 401
// without a valid token.
qov::Json me(const sdk::ModuleContext& ctx, const std::string& token);

// Whether a mail server is set.
bool mail_configured(const sdk::ModuleContext& ctx);
// Mails a fresh reset code to the account of `email` (an unknown address gets nothing, and the answer does not
// tell). py::RuntimeError when no mail server is set, HTTPException 502 when the server does not take the mail.
void forgot_password(const sdk::ModuleContext& ctx, const std::string& email);
// Sets the new password when `code` is the account's latest unused, unexpired code, and signs every session of
// the account out. HTTPException 400 otherwise (one sentence for every reason).
void reset_password(const sdk::ModuleContext& ctx, const std::string& email, const std::string& code,
                    const std::string& new_password);

}  // namespace core::auth
