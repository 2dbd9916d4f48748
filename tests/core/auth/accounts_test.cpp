// The account store behind /auth/*: hashed passwords and tokens, reset codes mailed through a real SMTP server.
#include <gtest/gtest.h>


#include "core/auth/accounts.h"
#include "core/config/config.h"
#include "lib/py/errors.h"
#include "sdk/database.h"
#include "sdk/http_exception.h"
#include "sdk/module_context.h"
#include "tests/support/host_harness.h"
#include "tests/support/real_host.h"
#include "tests/support/smtp_catcher.h"

namespace {

using qov::Json;
using qov::testing::json_of;

const Json kAda = {{"username", "ada"}, {"email", "ada@example.com"}, {"password", "correct horse"},
                   {"display_name", "Ada King Lovelace"}};

// Takes the six characters after the phrase, or "" when the phrase is absent, so the size check
// that follows fails with the mail printed.
std::string code_in(const std::string& mail) {
  const std::string lead = "reset code is ";
  const size_t at = mail.find(lead);
  return at == std::string::npos ? "" : mail.substr(at + lead.size(), 6);
}

class AuthRoutes : public ::testing::Test {
 protected:
  host::http::Response me(const std::string& token) {
    return host_.handle("GET", "/auth/me", {{"authorization", "Bearer " + token}});
  }
  qov::testing::HostHarness host_;
};

TEST_F(AuthRoutes, RegisterLoginAndMeKeepOnlyHashes) {
  auto reg = host_.post("/auth/register", kAda);
  ASSERT_EQ(reg.status, 201) << reg.body;
  Json tokens = json_of(reg);
  EXPECT_EQ(tokens["username"], "ada");
  const std::string access = tokens["access_token"];
  // Access and refresh tokens differ, and the access token is at least 40 characters long.
  EXPECT_GE(access.size(), 40u);
  EXPECT_NE(access, tokens["refresh_token"]);

  Json me_answer = json_of(me(access));
  EXPECT_EQ(me_answer["email"], "ada@example.com");
  EXPECT_EQ(me_answer["display_name"], "Ada King Lovelace");
  EXPECT_EQ(me_answer["user_id"], tokens["user_id"]);

  // Neither the password nor a token is stored as it is.
  auto db = host_.database();
  const std::string hash = db->query_one("SELECT password_hash FROM auth_users")["password_hash"];
  // The stored password hash starts with "scrypt$" and does not contain the password.
  EXPECT_TRUE(hash.starts_with("scrypt$")) << hash;
  EXPECT_EQ(hash.find("correct horse"), std::string::npos);
  for (const Json& row : db->query("SELECT token_hash FROM auth_tokens")) {
    EXPECT_NE(row["token_hash"], access);
    EXPECT_NE(row["token_hash"], tokens["refresh_token"]);
  }

  // Sign in by user name (any case) or by e-mail; each sign-in gets new tokens.
  for (const char* who : {"ada", "ADA", "ada@example.com"}) {
    auto in = host_.post("/auth/login", {{"username", who}, {"password", "correct horse"}});
    ASSERT_EQ(in.status, 200) << who << in.body;
    // Each sign-in gets a fresh access token, and the answer gives the stored user name whatever
    // form was typed.
    EXPECT_NE(json_of(in)["access_token"], access);
    EXPECT_EQ(json_of(in)["username"], "ada");
  }
  // A wrong password and an unknown account get the same answer.
  auto wrong = host_.post("/auth/login", {{"username", "ada"}, {"password", "wrong horse"}});
  auto nobody = host_.post("/auth/login", {{"username", "bob"}, {"password", "correct horse"}});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(nobody.status, 401);
  // A wrong password and an unknown account both give 401 with the same detail, so the answer does
  // not show whether the account exists.
  EXPECT_EQ(json_of(wrong)["detail"], json_of(nobody)["detail"]);

  EXPECT_EQ(me("qov_not-a-token").status, 401);
  EXPECT_EQ(host_.get("/auth/me").status, 401);
  // An empty x-qov-client header makes register answer 403.
  EXPECT_EQ(host_.handle("POST", "/auth/register", {{"x-qov-client", ""}}, kAda.dump()).status, 403);
}

TEST_F(AuthRoutes, RegistrationRefusesWhatDoesNotFit) {
  ASSERT_EQ(host_.post("/auth/register", kAda).status, 201);
  struct Case {
    Json change;
    int status;
  };
  // The cases are these. A user name or e-mail already used, in any case, gives 409. An empty or
  // short password, a name with a space or an empty name, an address without "@" and an address
  // holding a line break give 400. A name that is not a string gives 422.
  for (const Case& c : std::vector<Case>{
           {{{"username", "Ada"}, {"email", "other@example.com"}}, 409},  // user names ignore case
           {{{"username", "ada2"}, {"email", "ADA@example.com"}}, 409},
           {{{"username", "ada2"}, {"email", "other@example.com"}, {"password", ""}}, 400},
           {{{"username", "ada2"}, {"email", "other@example.com"}, {"password", "short"}}, 400},
           {{{"username", "a b"}, {"email", "other@example.com"}}, 400},
           {{{"username", ""}, {"email", "other@example.com"}}, 400},
           {{{"username", "ada2"}, {"email", "no-at-sign"}}, 400},
           {{{"username", "ada2"}, {"email", "x@y.z\r\nBcc: all@example.com"}}, 400},
           {{{"username", 5}}, 422},
       }) {
    Json body = kAda;
    body.update(c.change);
    auto r = host_.post("/auth/register", body);
    EXPECT_EQ(r.status, c.status) << body.dump() << " " << r.body;
  }
  // None of the refused bodies created a row, so the first account is still the only one.
  EXPECT_EQ(host_.database()->query_one("SELECT count(*) AS n FROM auth_users")["n"], 1);
}

TEST_F(AuthRoutes, WithoutAMailServerAResetIsNotReady) {
  ASSERT_EQ(host_.post("/auth/register", kAda).status, 201);
  auto r = host_.post("/auth/forgot-password", {{"email", "ada@example.com"}});
  ASSERT_EQ(r.status, 501) << r.body;
  // Without an SMTP setting the answer is 501 of kind not_ready_yet, and it mentions the mail
  // service.
  EXPECT_EQ(json_of(r)["problem"]["kind"], "not_ready_yet");
  EXPECT_NE(r.body.find("mail service"), std::string::npos) << r.body;
}

TEST_F(AuthRoutes, AMailedCodeResetsThePasswordOnce) {
  qov::testing::SmtpCatcher smtp;
  // Points the smtp_url setting at the catcher through the config route.
  ASSERT_EQ(host_.handle("PUT", "/config/setting/smtp_url", {}, Json{{"value", smtp.url()}}.dump()).status, 200);
  auto reg = host_.post("/auth/register", kAda);
  ASSERT_EQ(reg.status, 201);
  const std::string old_token = json_of(reg)["access_token"];

  // An unknown address gets the same answer and no mail.
  auto unknown = host_.post("/auth/forgot-password", {{"email", "bob@example.com"}});
  EXPECT_EQ(unknown.status, 200) << unknown.body;
  auto asked = host_.post("/auth/forgot-password", {{"email", "ada@example.com"}});
  ASSERT_EQ(asked.status, 200) << asked.body;
  // An unknown address and a known one get the same 200 body, and only the known one receives
  // mail.
  EXPECT_EQ(json_of(unknown), json_of(asked));
  auto mails = smtp.wait_for(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("To: ada@example.com"), std::string::npos) << mails[0];
  const std::string code = code_in(mails[0]);
  ASSERT_EQ(code.size(), 6u) << mails[0];
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
  // The stored code_hash does not contain the six digits.
  EXPECT_EQ(host_.database()->query_one("SELECT code_hash FROM auth_reset_codes")["code_hash"].get<std::string>().find(code),
            std::string::npos);

  // Picks a code that surely differs from the mailed one.
  const std::string wrong = code == "000000" ? "000001" : "000000";
  auto reset = [&](const std::string& c, const std::string& pw) {
    return host_.post("/auth/reset-password", {{"email", "ada@example.com"}, {"code", c}, {"new_password", pw}});
  };
  EXPECT_EQ(reset(wrong, "new password 1").status, 400);
  EXPECT_EQ(reset(code, "short").status, 400);
  ASSERT_EQ(reset(code, "new password 1").status, 200);
  // A used code is refused with 400. The old password then fails, the new one signs in, and the
  // old access token stops working.
  EXPECT_EQ(reset(code, "new password 2").status, 400) << "a code works once";

  EXPECT_EQ(host_.post("/auth/login", {{"username", "ada"}, {"password", "correct horse"}}).status, 401);
  EXPECT_EQ(host_.post("/auth/login", {{"username", "ada"}, {"password", "new password 1"}}).status, 200);
  EXPECT_EQ(me(old_token).status, 401) << "a reset signs the old sessions out";
}

TEST_F(AuthRoutes, AMailServerThatRefusesIsReported) {
  // A free port with nothing listening makes sending fail, which gives 502 and leaves no reset
  // code stored.
  ASSERT_EQ(host_.handle("PUT", "/config/setting/smtp_url", {},
                         Json{{"value", "smtp://127.0.0.1:" + std::to_string(qov::testing::free_port())}}.dump())
                .status,
            200);
  ASSERT_EQ(host_.post("/auth/register", kAda).status, 201);
  auto r = host_.post("/auth/forgot-password", {{"email", "ada@example.com"}});
  EXPECT_EQ(r.status, 502) << r.body;
  EXPECT_EQ(host_.database()->query_one("SELECT count(*) AS n FROM auth_reset_codes")["n"], 0);
}

// Codes expire after 15 minutes and die after five wrong tries; the clock is the module context's.
TEST(AuthCodes, ExpireAndWearOut) {
  qov::testing::TempHome home;
  qov::testing::SmtpCatcher smtp;
  auto ctx = sdk::standalone_context("core.auth", home.path());
  // The reset lambda below captures now by reference, so moving it shifts the module clock.
  auto now = std::chrono::system_clock::now();
  ctx.clock = [&now] { return now; };
  // Sets the SMTP setting straight through the config repository instead of the HTTP route.
  core::config::repository(ctx)->set(core::auth::kSmtpUrlSetting, smtp.url());
  core::auth::register_user(ctx, "ada", "ada@example.com", "correct horse", "");
  auto reset = [&](const std::string& code) {
    try {
      core::auth::reset_password(ctx, "ada@example.com", code, "new password 1");
      return 200;
    } catch (const sdk::HTTPException& e) {
      return e.status_code;
    }
  };

  core::auth::forgot_password(ctx, "ada@example.com");
  std::string code = code_in(smtp.wait_for(1).back());
  // 15 minutes and one second after the mail, the code is refused, which puts the limit at 15
  // minutes.
  now += std::chrono::minutes(15) + std::chrono::seconds(1);
  EXPECT_EQ(reset(code), 400) << "expired";

  core::auth::forgot_password(ctx, "ada@example.com");
  // wait_for counts every mail so far, and back() is the newest code.
  code = code_in(smtp.wait_for(2).back());
  now += std::chrono::minutes(14);
  const std::string wrong = code == "000000" ? "000001" : "000000";
  // Five wrong tries at 14 minutes, still inside the limit, make the right code fail too.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(reset(wrong), 400);
  EXPECT_EQ(reset(code), 400) << "worn out after five wrong tries";

  core::auth::forgot_password(ctx, "ada@example.com");
  code = code_in(smtp.wait_for(3).back());
  now += std::chrono::minutes(14);
  // A fresh code at 14 minutes with no wrong tries works, and the new password then signs in.
  EXPECT_EQ(reset(code), 200);
  EXPECT_NO_THROW(core::auth::login(ctx, "ada", "new password 1"));
}

}  // namespace
