/*
 * Keeps user accounts, sign-in tokens and password reset codes in three tables of the module
 * database. Every operation first goes through store(), which applies the auth.accounts migration
 * and then hands back the database. register_user and login check their input, then call sign_in
 * inside a transaction to issue an access token and a refresh token. user_for_token and me resolve
 * only access tokens. forgot_password stores a hashed six-digit code before mailing it, and
 * reset_password checks that code, changes the password and deletes the account's tokens, all in
 * one transaction.
 */
#include "core/auth/accounts.h"

#include <chrono>
#include <cstdint>

#include "core/config/config.h"
#include "lib/fs.h"
#include "lib/log.h"
#include "lib/mail.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "lib/secret.h"
#include "sdk/database.h"
#include "sdk/http_exception.h"
#include "sdk/module_context.h"

namespace core::auth {

namespace {

using qov::Json;

// A reset code lives 900 seconds from the moment it is stored.
constexpr int64_t kCodeSeconds = 15 * 60;
// A code row that already has this many failed tries is deleted on the next attempt, even if that
// attempt has the right code.
constexpr int64_t kCodeTries = 5;
// The minimum is counted in characters through py::len, while the maximum is counted in bytes
// through size().
constexpr size_t kMinPassword = 8;
constexpr size_t kMaxPassword = 1024;

// Runs the migration request on every call, so no caller needs an earlier setup step before
// querying the tables.
std::shared_ptr<sdk::Database> store(const sdk::ModuleContext& ctx) {
  auto db = ctx.database();
  db->migrate("auth.accounts",
              {{1,
                "CREATE TABLE IF NOT EXISTS auth_users (id TEXT PRIMARY KEY, username TEXT NOT NULL UNIQUE COLLATE "
                "NOCASE, email TEXT NOT NULL UNIQUE COLLATE NOCASE, display_name TEXT NOT NULL DEFAULT '', "
                "password_hash TEXT NOT NULL, created_at INTEGER NOT NULL);"
                "CREATE TABLE IF NOT EXISTS auth_tokens (token_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL, "
                "kind TEXT NOT NULL, created_at INTEGER NOT NULL);"
                "CREATE INDEX IF NOT EXISTS auth_tokens_user ON auth_tokens (user_id);"
                "CREATE TABLE IF NOT EXISTS auth_reset_codes (user_id TEXT PRIMARY KEY, code_hash TEXT NOT NULL, "
                "expires_at INTEGER NOT NULL, tries INTEGER NOT NULL DEFAULT 0);"}});
  return db;
}

int64_t now_seconds(const sdk::ModuleContext& ctx) {
  auto t = ctx.now();
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

[[noreturn]] void refuse(int status, const std::string& detail) { throw sdk::HTTPException(status, detail); }

// Turns 32 random bytes into 43 base64url characters without padding, giving a 47-character token
// with its prefix.
std::string new_token() { return "qov_" + qov::fs::base64url_nopad(qov::fs::random_bytes(32)); }

// Six digits, uniformly drawn.
std::string new_code() {
  for (;;) {
    const std::string b = qov::fs::random_bytes(4);
    uint32_t v = 0;
    // Builds a big-endian unsigned value from the bytes.
    for (char c : b) v = (v << 8) | static_cast<unsigned char>(c);
    // Rejection sampling: 4294000000 is 4294 × 10^6, so each remainder mod 10^6 occurs exactly
    // 4294 times among the accepted values, and only about 0.02% of draws are redrawn.
    if (v >= 4294000000u) continue;  // the largest multiple of 10^6 below 2^32
    std::string s = std::to_string(v % 1000000);
    // Left-pads with zeros, so v = 3000042 gives 42 and then "000042".
    return std::string(6 - s.size(), '0') + s;
  }
}

// Salting with the user id means the same six digits hash differently for different accounts.
std::string code_hash(const std::string& user_id, const std::string& code) {
  return qov::fs::sha256_hex(user_id + ":" + code);
}

// Only the SHA-256 of each token is stored, and the raw tokens are returned once. Callers run this
// inside a transaction so that both inserts land together.
Json sign_in(sdk::Database& db, const sdk::ModuleContext& ctx, const Json& user) {
  const std::string access = new_token();
  const std::string refresh = new_token();
  const int64_t now = now_seconds(ctx);
  const std::string id = user["id"].get<std::string>();
  db.exec("INSERT INTO auth_tokens (token_hash, user_id, kind, created_at) VALUES (?, ?, 'access', ?)",
          {qov::fs::sha256_hex(access), id, now});
  db.exec("INSERT INTO auth_tokens (token_hash, user_id, kind, created_at) VALUES (?, ?, 'refresh', ?)",
          {qov::fs::sha256_hex(refresh), id, now});
  // The username comes from the record passed in, not from the database.
  return {{"access_token", access}, {"refresh_token", refresh}, {"user_id", id}, {"username", user["username"]}};
}

void check_password(const std::string& password) {
  if (py::len(password) < static_cast<int64_t>(kMinPassword)) {
    refuse(400, "The password needs at least 8 characters.");
  }
  // Over-long passwords are refused before any scrypt hashing is done.
  if (password.size() > kMaxPassword) refuse(400, "The password is too long.");
}

std::string setting(const sdk::ModuleContext& ctx, const char* name) {
  // An unset setting reads as "", and surrounding whitespace is dropped, so a blank value counts
  // as unset.
  return py::strip(core::config::repository(ctx)->get(name).value_or(""));
}

}  // namespace

Json register_user(const sdk::ModuleContext& ctx, const std::string& username, const std::string& email,
                   const std::string& password, const std::string& display_name) {
  const std::string name = py::strip(username);
  const std::string mail = py::strip(email);
  // The name is trimmed before it is matched, so " bob " is stored as "bob".
  if (!py::re::fullmatch(R"([A-Za-z0-9_.\-]{1,64})", name)) {
    refuse(400, "A user name is 1 to 64 letters, digits, \"_\", \".\" or \"-\".");
  }
  // Requires exactly one "@" and at least one dot after it, with no whitespace anywhere; 254 is a
  // byte limit.
  if (mail.size() > 254 || !py::re::fullmatch(R"([^@\s]+@[^@\s]+\.[^@\s]+)", mail)) {
    refuse(400, "That is not an e-mail address.");
  }
  check_password(password);
  const std::string shown = py::strip(display_name);
  if (py::len(shown) > 100) refuse(400, "The display name is longer than 100 characters.");
  auto db = store(ctx);
  // The slow hash runs before the transaction opens, so the transaction covers only the checks and
  // the inserts.
  const std::string hash = qov::secret::hash_password(password);
  return db->transaction([&](sdk::Database& d) {
    // Both tables compare with COLLATE NOCASE, so "Bob" collides with an existing "bob", and the
    // UNIQUE constraints enforce the same rule.
    if (!d.query_one("SELECT id FROM auth_users WHERE username = ?", {name}).is_null()) {
      refuse(409, "That user name is taken.");
    }
    if (!d.query_one("SELECT id FROM auth_users WHERE email = ?", {mail}).is_null()) {
      refuse(409, "An account with that e-mail address exists; sign in or reset its password.");
    }
    // Twelve random bytes become 16 base64url characters after "u_".
    const std::string id = "u_" + qov::fs::base64url_nopad(qov::fs::random_bytes(12));
    d.exec("INSERT INTO auth_users (id, username, email, display_name, password_hash, created_at) "
           "VALUES (?, ?, ?, ?, ?, ?)",
           {id, name, mail, shown, hash, now_seconds(ctx)});
    return sign_in(d, ctx, Json{{"id", id}, {"username", name}});
  });
}

Json login(const sdk::ModuleContext& ctx, const std::string& username, const std::string& password) {
  auto db = store(ctx);
  const std::string who = py::strip(username);
  // One text is tried against both columns, so either the user name or the e-mail signs in,
  // without regard to case.
  Json user = db->query_one("SELECT id, username, password_hash FROM auth_users WHERE username = ? OR email = ?",
                            {who, who});
  // Uses the same status and wording as a wrong password, and is checked before any hash work.
  if (password.size() > kMaxPassword) refuse(401, "Wrong user name or password.");
  // An unknown account costs the same hash as a known one, so timing does not tell which names exist.
  static const std::string dummy = qov::secret::hash_password("not a password of anyone");
  const bool ok = qov::secret::verify_password(
      password, user.is_null() ? dummy : user["password_hash"].get<std::string>());
  if (user.is_null() || !ok) refuse(401, "Wrong user name or password.");
  // The selected row carries id and username, which are the two fields sign_in reads.
  return db->transaction([&](sdk::Database& d) { return sign_in(d, ctx, user); });
}

std::optional<User> user_for_token(const sdk::ModuleContext& ctx, const std::string& token) {
  // An empty token is answered without touching the database.
  if (token.empty()) return std::nullopt;
  auto db = store(ctx);
  Json row = db->query_one(
      "SELECT u.id, u.username, u.email FROM auth_tokens t JOIN auth_users u ON u.id = t.user_id "
      "WHERE t.token_hash = ? AND t.kind = 'access'",
      {qov::fs::sha256_hex(token)});
  if (row.is_null()) return std::nullopt;
  return User{row["id"].get<std::string>(), row["username"].get<std::string>(), row["email"].get<std::string>()};
}

Json me(const sdk::ModuleContext& ctx, const std::string& token) {
  auto user = user_for_token(ctx, token);
  if (!user) refuse(401, "Not signed in: run qov auth login.");
  Json row = store(ctx)->query_one("SELECT display_name, created_at FROM auth_users WHERE id = ?", {user->id});
  return {{"id", user->id},          {"user_id", user->id},
          {"username", user->username}, {"email", user->email},
          {"display_name", row.is_null() ? Json("") : row["display_name"]},
          {"created_at", row.is_null() ? Json(nullptr) : row["created_at"]}};
}

bool mail_configured(const sdk::ModuleContext& ctx) { return !setting(ctx, kSmtpUrlSetting).empty(); }

void forgot_password(const sdk::ModuleContext& ctx, const std::string& email) {
  const std::string server = setting(ctx, kSmtpUrlSetting);
  // The mail server is checked before any lookup, so this error does not reveal whether the
  // address exists.
  if (server.empty()) throw py::RuntimeError(kMailNeeds);
  auto db = store(ctx);
  Json user = db->query_one("SELECT id, email FROM auth_users WHERE email = ?", {py::strip(email)});
  // Unknown addresses return normally, exactly like a successful send.
  if (user.is_null()) return;
  const std::string id = user["id"].get<std::string>();
  const std::string code = new_code();
  // The upsert replaces any earlier code and resets tries to zero, so only the newest code can
  // work.
  db->exec(
      "INSERT INTO auth_reset_codes (user_id, code_hash, expires_at, tries) VALUES (?, ?, ?, 0) "
      "ON CONFLICT(user_id) DO UPDATE SET code_hash = excluded.code_hash, expires_at = excluded.expires_at, tries = 0",
      {id, code_hash(id, code), now_seconds(ctx) + kCodeSeconds});
  std::string from = setting(ctx, kMailFromSetting);
  // Used when the mail_from setting is unset or blank.
  if (from.empty()) from = "no-reply@qov.local";
  qov::mail::Message m{from, user["email"].get<std::string>(), "Your Qov reset code",
                       "Your Qov password reset code is " + code +
                           ".\n\nIt works once, for 15 minutes. If you did not ask for it, ignore this mail.\n"};
  auto sent = qov::mail::send(server, m, std::chrono::seconds(20));
  if (!sent) {
    // The stored code is removed when the mail fails, so no code stays valid that the user never
    // received. The log line carries only the mail error, never the code.
    db->exec("DELETE FROM auth_reset_codes WHERE user_id = ?", {id});
    if (ctx.logger) ctx.logger->warning("reset mail not sent: " + sent.error().message());
    throw sdk::HTTPException(502, "The mail server did not take the reset mail; try again later.");
  }
}

void reset_password(const sdk::ModuleContext& ctx, const std::string& email, const std::string& code,
                    const std::string& new_password) {
  static const char* kBad = "That code is wrong or expired: ask for a new one with qov auth forgot-password.";
  // A password that does not fit is reported with its own message before the code is looked at.
  check_password(new_password);
  auto db = store(ctx);
  const std::string hash = qov::secret::hash_password(new_password);
  const bool done = db->transaction([&](sdk::Database& d) {
    Json row = d.query_one(
        "SELECT r.user_id, r.code_hash, r.expires_at, r.tries FROM auth_reset_codes r "
        "JOIN auth_users u ON u.id = r.user_id WHERE u.email = ?",
        {py::strip(email)});
    if (row.is_null()) return false;
    const std::string id = row["user_id"].get<std::string>();
    // An expired code, or one with five failed tries, is deleted here, so every later attempt
    // finds no row and fails the same way.
    if (row["expires_at"].get<int64_t>() <= now_seconds(ctx) || row["tries"].get<int64_t>() >= kCodeTries) {
      d.exec("DELETE FROM auth_reset_codes WHERE user_id = ?", {id});
      return false;
    }
    // The trimmed code is hashed with the account id and compared in constant time against the
    // stored hash.
    if (!qov::secret::constant_time_equal(code_hash(id, py::strip(code)), row["code_hash"].get<std::string>())) {
      // For example, five wrong codes raise tries from 0 to 5, and the sixth attempt takes the
      // deletion branch above.
      d.exec("UPDATE auth_reset_codes SET tries = tries + 1 WHERE user_id = ?", {id});
      return false;
    }
    d.exec("UPDATE auth_users SET password_hash = ? WHERE id = ?", {hash, id});
    // Deleting the code makes it single-use.
    d.exec("DELETE FROM auth_reset_codes WHERE user_id = ?", {id});
    // Removes every access and refresh token of the account, which signs out all of its sessions.
    d.exec("DELETE FROM auth_tokens WHERE user_id = ?", {id});
    return true;
  });
  // Every failure in the transaction ends in this one message, so the caller cannot tell a missing
  // code from an expired or wrong one.
  if (!done) refuse(400, kBad);
}

}  // namespace core::auth
