// `qov auth`: an account on the server, and its tokens in the `auth` table of config.toml.
#include <string>

#include "cmd/command.h"
#include "cmd/groups.h"
#include "cmd/lines.h"
#include "cmd/root.h"
#include "internal/api/account.h"
#include "internal/config/config.h"
#include "lib/go/fmt.h"
#include "lib/go/text.h"

namespace qov::cmd {

namespace auth_cmd {

constexpr const char* kAuthLong =
    "Sign up, log in, and manage your Qov account from the CLI.\n"
    "\n"
    "Examples:\n"
    "  qov auth register   # create a new account\n"
    "  qov auth login      # sign in to existing account\n"
    "  qov auth status     # show current account info\n"
    "  qov auth logout     # sign out";

// Tokens shorter than this are not shown at all: their first 10 and last 4 characters would be most of them.
constexpr size_t kShortToken = 24;

// The `auth` table replaced and the whole configuration written back; a configuration that cannot be read is
// never written over.
Status saveAuth(const std::string& access, const std::string& refresh, const std::string& user_id,
                const std::string& username) {
  // On a failed load the function returns before saving, so nothing is written.
  auto cfg = config::Load();
  if (!cfg) return cfg.error();
  // The braces fill AuthConfig's fields in their declaration order, so the order of saveAuth's
  // arguments has to follow that order.
  cfg->auth = {access, refresh, user_id, username};
  return config::Save(*cfg);
}

// The load's result is discarded, so on a failed load the fields are whatever Load left in cfg;
// status treats an empty username as signed out.
config::AuthConfig loadAuth() {
  config::Config cfg;
  (void)config::Load(cfg);
  return cfg.auth;
}

// Signing out writes four empty strings through saveAuth, so it fails like saveAuth does when the
// configuration cannot be loaded.
Status clearAuth() { return saveAuth("", "", "", ""); }

// The account client: the assembled settings' BaseURL (whatever buildConfig could assemble), 15 seconds.
api::Client accountClient() {
  config::Config cfg;
  (void)buildConfig(cfg);
  return api::Client::New(cfg.BaseURL());
}

Status refuseEmptyPassword(const std::string& password) {
  // Only the empty string is refused; a password made only of blanks is sent as it is.
  if (password.empty()) return Error("a password is required (type it at the prompt, or pipe it on its own line)");
  return {};
}

Status registerAccount(Command&, const Args&) {
  go::Printf("  👋 Create your Qov account\n\n");
  api::RegisterBody body;
  body.username = prompt("Username: ");
  body.email = prompt("Email: ");
  body.password = promptPassword("Password: ");
  body.display_name = promptLine("Display name (optional): ");
  // The check runs after all four prompts, so an empty password is reported only once every
  // question has been answered.
  if (Status s = refuseEmptyPassword(body.password); !s) return s;
  auto tokens = api::Register(accountClient(), body);
  if (!tokens) return Error::wrap("registration failed: %w", tokens.error());
  // The server has already created the account here, so a failed save leaves an account that
  // exists while the CLI stays signed out.
  if (Status s = saveAuth(tokens->access_token, tokens->refresh_token, tokens->user_id, tokens->username); !s) {
    return Error::wrap("the account was created but the sign-in could not be saved: %w", s.error());
  }
  go::Printf("\n  ✅ Welcome, %s! Account created.\n", tokens->username);
  return {};
}

Status login(Command&, const Args&) {
  go::Printf("  👋 Sign in to Qov\n\n");
  const std::string who = prompt("Username or email: ");
  const std::string password = promptPassword("Password: ");
  if (Status s = refuseEmptyPassword(password); !s) return s;
  auto tokens = api::Login(accountClient(), who, password);
  if (!tokens) return Error::wrap("login failed: %w", tokens.error());
  if (Status s = saveAuth(tokens->access_token, tokens->refresh_token, tokens->user_id, tokens->username); !s) {
    return Error::wrap("signed in, but the sign-in could not be saved: %w", s.error());
  }
  go::Printf("\n  ✅ Welcome back, %s!\n", tokens->username);
  return {};
}

// A 30-character token prints as its first 10 characters, "...", and its last 4 (17 characters);
// any token of 23 characters or fewer prints "(hidden)".
std::string maskToken(const std::string& token) {
  if (token.size() < kShortToken) return "(hidden)";
  return token.substr(0, 10) + "..." + token.substr(token.size() - 4);
}

Status status(Command&, const Args&) {
  // Read from the local configuration only; the server is asked nothing unless a username is
  // stored.
  const config::AuthConfig auth = loadAuth();
  if (auth.username.empty()) {
    go::Printf("  Not signed in. Run: qov auth login\n");
    return {};
  }
  go::Printf("  User:   %s\n", auth.username);
  go::Printf("  ID:     %s\n", auth.user_id);
  go::Printf("  Token:  %s\n", maskToken(auth.access_token));
  // A failed call only drops the email line: status still returns success.
  auto me = api::Me(accountClient());
  if (me) go::Printf("  Email:  %s\n", me->email);
  return {};
}

Status logout(Command&, const Args&) {
  if (Status s = clearAuth(); !s) return Error::wrap("could not sign out: %w", s.error());
  go::Printf("  ✅ Signed out.\n");
  return {};
}

// Order: the reset code is requested, then the code is read with readWord and the new password
// prompted; the code's length or digits are not checked here, the server decides.
Status forgotPassword(Command& c, const Args&) {
  const std::string email = c.GetString("email");
  if (email.empty()) return Error("--email is required");
  if (Status s = api::ForgotPassword(email); !s) return Error::wrap("failed: %w", s.error());
  go::Printf("\n  📧 Reset code sent to %s (check server logs in dev)\n", email);
  go::Printf("  Enter 6-digit code: ");
  const std::string code = readWord();
  const std::string password = promptPassword("New password: ");
  if (Status s = refuseEmptyPassword(password); !s) return s;
  if (Status s = api::ResetPassword(email, code, password); !s) return Error::wrap("reset failed: %w", s.error());
  go::Printf("\n  ✅ Password reset successfully! Login with your new password.\n\n");
  return {};
}

}  // namespace auth_cmd

void addAuthCommands(Command& root) {
  // `auth` itself has no run function, only help and the five subcommands below.
  Command& auth = root.add({.use = "auth",
                            .short_help = "Manage your Qov account (login, register, status)",
                            .long_help = auth_cmd::kAuthLong});
  auth.add({.use = "register", .short_help = "Create a new Qov account", .run = auth_cmd::registerAccount});
  auth.add({.use = "login", .short_help = "Sign in to your Qov account", .run = auth_cmd::login});
  auth.add({.use = "status", .short_help = "Show current account info", .run = auth_cmd::status});
  auth.add({.use = "logout", .short_help = "Sign out of Qov", .run = auth_cmd::logout});
  auth.add({.use = "forgot-password",
            .short_help = "Reset your password via email code",
            .flags = {flags::String("email", "Account email").Short("e")},
            .run = auth_cmd::forgotPassword});
}

}  // namespace qov::cmd
