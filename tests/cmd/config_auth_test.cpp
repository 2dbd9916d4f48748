// `qov config` and `qov auth` against a scripted server: the texts, the requests, and what config.toml keeps.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/cmd/qov_run.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace {

using qov::Json;
using qov::testing::json_reply;
using qov::testing::QovRan;
using qov::testing::reply;
using qov::testing::ScriptedServer;
using qov::testing::TempHome;

using AuthShell = qov::testing::QovShell;

const char* kRule = "─────────────────────────────";

TEST(ConfigKeys, StatusLinesOnePerProvider) {
  AuthShell s;
  s.server.on("GET", "/config/openai", json_reply({{"has_key", true}}));
  s.server.on("GET", "/config/claude", json_reply({{"has_key", false}}));
  s.server.on("GET", "/config/figma", json_reply({{"detail", "Not Found"}}, 404));
  s.server.on("GET", "/config/meshy", reply(200, "{}"));
  QovRan r = s.run({"config", "keys"});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string head = std::string("API Keys\n") + kRule + "\n  OpenAI:  ✓ configured\n  Claude:  ✗ not set\n";
  ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
  EXPECT_NE(r.out.find("\n  Figma:   ✗ (error: "), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with(")\n  Meshy:   ✗ not set\n")) << r.out;
  EXPECT_EQ(s.seen(), (std::vector<std::string>{"GET /config/openai", "GET /config/claude", "GET /config/figma",
                                                "GET /config/meshy"}));

  // No server at all: four error lines, and still status 0.
  s.server.stop();
  QovRan down = s.run({"config", "keys"});
  EXPECT_EQ(down.code, 0);
  size_t errors = 0;
  for (size_t at = down.out.find("✗ (error: "); at != std::string::npos; at = down.out.find("✗ (error: ", at + 1)) {
    ++errors;
  }
  EXPECT_EQ(errors, 4u) << down.out;
}

TEST(ConfigKeys, SaveAndRemoveEachKey) {
  struct Case {
    std::vector<std::string> args;
    std::string request;
    std::string out;
    std::string fails;
  };
  const std::vector<Case> cases = {
      {{"set-openai", "sk-1"}, R"(POST /config/openai {"api_key":"sk-1"})", "OpenAI API key saved.\n",
       "failed to set OpenAI key: "},
      {{"set-claude", "sk ant"}, R"(POST /config/claude {"api_key":"sk ant"})", "Claude API key saved.\n",
       "failed to set Claude key: "},
      {{"set-figma", "figd_1"}, R"(POST /config/figma {"api_key":"figd_1"})", "Figma API key saved.\n",
       "failed to save Figma key: "},
      {{"set-meshy", "msy_1"}, R"(POST /config/meshy {"api_key":"msy_1"})", "Meshy API key saved.\n",
       "failed to save Meshy key: "},
      {{"remove-openai"}, "DELETE /config/openai", "OpenAI API key removed.\n", "failed to remove OpenAI key: "},
      {{"remove-claude"}, "DELETE /config/claude", "Claude API key removed.\n", "failed to remove Claude key: "},
      {{"remove-figma"}, "DELETE /config/figma", "Figma API key removed.\n", "failed to remove Figma key: "},
      {{"remove-meshy"}, "DELETE /config/meshy", "Meshy API key removed.\n", "failed to remove Meshy key: "},
  };
  for (const Case& c : cases) {
    AuthShell s;
    s.server.on("*", "/config/*", json_reply({{"has_key", true}}));
    std::vector<std::string> args = {"config", "keys"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    QovRan ok = s.run(args);
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_EQ(ok.out, c.out);
    EXPECT_EQ(s.seen(), std::vector<std::string>{c.request});
    EXPECT_EQ(ok.out.find("sk-1"), std::string::npos);

    s.server.on("*", "/config/*", json_reply({{"detail", "The key store is read-only."}}, 500));
    QovRan bad = s.run(args);
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find(c.fails), std::string::npos) << bad.err;
  }
  AuthShell s;
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"config", "keys", "set-openai"}, {"config", "keys", "set-openai", "a", "b"}}) {
    QovRan r = s.run(wrong);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("accepts 1 arg(s), received " + std::to_string(wrong.size() - 3)), std::string::npos)
        << r.err;
  }
  EXPECT_TRUE(s.server.journal().empty());
}

TEST(ConfigSigning, ShowDetectAndSave) {
  const Json one = {{"name", "Apple Development: Jo (AB12CD34EF)"}, {"team_id", "AB12CD34EF"}, {"identity", "H1"}};
  const Json two = {{"name", "Apple Distribution: Shop (ZX98YW76VU)"}, {"team_id", "ZX98YW76VU"}, {"identity", "H2"}};
  const std::string head = std::string("  Apple Code Signing\n  ") + kRule + "\n";
  struct Case {
    Json answer;
    std::string out;
    std::vector<std::string> requests;
  };
  const std::vector<Case> cases = {
      {{{"stored_team_id", ""}, {"detected", Json::array()}},
       head + "  Saved Team ID: (none)\n\n  No signing identities detected in Keychain.\n"
              "  Set manually: qov config signing --set <TEAM_ID>\n",
       {"GET /config/apple-signing"}},
      // One identity and nothing saved: its team is saved.
      {{{"stored_team_id", ""}, {"detected", {one}}},
       head + "  Saved Team ID: (none)\n\n  Detected Identities (1):\n"
              "    1. Apple Development: Jo (AB12CD34EF)  (Team: AB12CD34EF)\n\n  Auto-saved Team ID: AB12CD34EF\n",
       {"GET /config/apple-signing", R"(POST /config/apple-signing {"api_key":"AB12CD34EF"})"}},
      // A saved one is never replaced.
      {{{"stored_team_id", "OLD1234567"}, {"detected", {one}}},
       head + "  Saved Team ID: OLD1234567\n\n  Detected Identities (1):\n"
              "    1. Apple Development: Jo (AB12CD34EF)  (Team: AB12CD34EF)\n\n",
       {"GET /config/apple-signing"}},
      {{{"stored_team_id", ""}, {"detected", {one, two}}},
       head + "  Saved Team ID: (none)\n\n  Detected Identities (2):\n"
              "    1. Apple Development: Jo (AB12CD34EF)  (Team: AB12CD34EF)\n"
              "    2. Apple Distribution: Shop (ZX98YW76VU)  (Team: ZX98YW76VU)\n\n"
              "  To save: qov config signing --set <TEAM_ID>\n",
       {"GET /config/apple-signing"}},
  };
  for (const Case& c : cases) {
    AuthShell s;
    s.server.on("GET", "/config/apple-signing", json_reply(c.answer));
    s.server.on("POST", "/config/apple-signing", json_reply({{"stored_team_id", "x"}}));
    QovRan r = s.run({"config", "signing"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(s.seen(), c.requests);
  }
  AuthShell s;
  s.server.on("POST", "/config/apple-signing", json_reply({{"stored_team_id", "X"}}));
  QovRan set = s.run({"config", "signing", "--set", "TEAM123456"});
  EXPECT_EQ(set.out, "  Apple Team ID saved: TEAM123456\n");
  EXPECT_EQ(s.seen(), std::vector<std::string>{R"(POST /config/apple-signing {"api_key":"TEAM123456"})"});
  s.server.on("GET", "/config/apple-signing", json_reply({{"detail", "no"}}, 500));
  QovRan bad = s.run({"config", "signing"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("failed to detect signing: "), std::string::npos) << bad.err;
}

TEST(ConfigFile, ShowAndSetTheConnection) {
  TempHome home;
  auto run = [&](std::vector<std::string> args) {
    qov::proc::Options o;
    o.argv = {QOV_BINARY_DIR "/bin/qov"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {"QOV_HOME=" + home.dir(), "QOV_NO_UPDATE_CHECK=1", "QOV_PORT=", "QOV_DEFAULT_PORT="};
    o.timeout = std::chrono::seconds(30);
    auto r = qov::proc::run(o);
    return r.ok() ? QovRan{r->exit_code, r->out, r->err} : QovRan{};
  };
  QovRan shown = run({"config", "show"});
  EXPECT_EQ(shown.out, std::string("Qov CLI Configuration\n") + kRule +
                           "\n  Backend:     http://localhost:47800\n  Host:        localhost\n"
                           "  Port:        47800 (default)\n  Scheme:      http\n  Server Dir:  (auto-detect)\n"
                           "  Theme:       dark\n");
  EXPECT_FALSE(std::filesystem::exists(home.path() / "config.toml"));

  QovRan set = run({"config", "set", "--host", "10.0.0.5", "--port", "9000", "--scheme", "ftp"});
  EXPECT_EQ(set.code, 0) << set.err;
  EXPECT_EQ(set.out, "Config saved. Backend: ftp://10.0.0.5:9000\n");
  const std::string saved = home.read("config.toml");
  for (const std::string port : {"65536", "-1"}) {
    QovRan bad = run({"config", "set", "--port", port});
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("port must be between 1 and 65535, or 0 for automatic"), std::string::npos) << bad.err;
    EXPECT_EQ(home.read("config.toml"), saved);
  }
  EXPECT_EQ(run({"config", "set", "--port", "0"}).code, 0);
  EXPECT_EQ(home.read("config.toml").find("port_explicit"), std::string::npos);
  EXPECT_NE(run({"config", "show"}).out.find("  Port:        47800 (default)\n"), std::string::npos);
  EXPECT_NE(run({"config", "show"}).out.find("  Host:        10.0.0.5\n"), std::string::npos);
}

// ---- auth ---------------------------------------------------------------------------------------------------

const char* kTokens =
    R"({"access_token":"qov_abcdefghijklmnopqrstuvwxyz0123456789","refresh_token":"r1","user_id":"u_1","username":"ada"})";

TEST(AuthCommands, RegisterFromAPipeKeepsTheWholeDisplayName) {
  AuthShell s;
  s.server.on("POST", "/auth/register", reply(201, kTokens));
  QovRan r = s.run({"auth", "register"}, "ada extra\nada@example.com\ncorrect horse\nAda King Lovelace\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "  👋 Create your Qov account\n\n  Username:   Email:   Password: \n  Display name (optional): "
            "\n  ✅ Welcome, ada! Account created.\n");
  EXPECT_EQ(s.seen(), std::vector<std::string>{R"(POST /auth/register {"display_name":"Ada King Lovelace",)"
                                               R"("email":"ada@example.com","password":"correct horse","username":"ada"})"});
  const std::string toml = s.home.read("config.toml");
  EXPECT_NE(toml.find("qov_abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << toml;
  EXPECT_NE(toml.find("\"u_1\""), std::string::npos) << toml;
  struct stat st {};
  ASSERT_EQ(::stat((s.home.path() / "config.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An empty display name sends no key.
  AuthShell t;
  t.server.on("POST", "/auth/register", reply(201, kTokens));
  ASSERT_EQ(t.run({"auth", "register"}, "ada\nada@example.com\npw\n\n").code, 0);
  EXPECT_EQ(t.seen(), std::vector<std::string>{
                          R"(POST /auth/register {"email":"ada@example.com","password":"pw","username":"ada"})"});
}

TEST(AuthCommands, NothingIsSentWithoutAPasswordAndFailuresAreReported) {
  AuthShell s;
  s.server.on("POST", "/auth/*", reply(201, kTokens));
  for (const auto& [args, input] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"auth", "register"}, "ada\nada@example.com\n\nAda\n"},
           {{"auth", "login"}, "ada\n"},
           {{"auth", "login"}, ""}}) {
    QovRan r = s.run(args, input);
    EXPECT_EQ(r.code, 1) << input;
    EXPECT_NE(r.err.find("a password is required"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Welcome"), std::string::npos);
  }
  EXPECT_TRUE(s.server.journal().empty());

  s.server.on("POST", "/auth/login", json_reply({{"detail", "Wrong user name or password."}}, 401));
  QovRan wrong = s.run({"auth", "login"}, "ada\nbad\n");
  EXPECT_EQ(wrong.code, 1);
  EXPECT_NE(wrong.err.find("login failed: "), std::string::npos) << wrong.err;
  EXPECT_FALSE(std::filesystem::exists(s.home.path() / "config.toml"));
}

TEST(AuthCommands, AConfigurationThatCannotBeWrittenIsReported) {
  AuthShell s;
  s.server.on("POST", "/auth/login", reply(200, kTokens));
  s.home.write("config.toml", "[server\nbroken");
  QovRan in = s.run({"auth", "login"}, "ada\ncorrect horse\n");
  EXPECT_EQ(in.code, 1);
  EXPECT_EQ(in.out.find("Welcome"), std::string::npos) << in.out;
  EXPECT_NE(in.err.find("could not be saved"), std::string::npos) << in.err;
  QovRan out = s.run({"auth", "logout"});
  EXPECT_EQ(out.code, 1);
  EXPECT_EQ(out.out.find("Signed out"), std::string::npos) << out.out;
  EXPECT_EQ(s.home.read("config.toml"), "[server\nbroken");
}

TEST(AuthCommands, StatusMasksTheTokenAndLogoutForgetsIt) {
  AuthShell s;
  s.server.on("POST", "/auth/login", reply(200, kTokens));
  s.server.on("GET", "/auth/me", json_reply({{"email", "ada@example.com"}}));
  QovRan in = s.run({"auth", "login"}, "ada@example.com\ncorrect horse\n");
  EXPECT_EQ(in.out, "  👋 Sign in to Qov\n\n  Username or email:   Password: \n\n  ✅ Welcome back, ada!\n");
  QovRan st = s.run({"auth", "status"});
  EXPECT_EQ(st.out, "  User:   ada\n  ID:     u_1\n  Token:  qov_abcdef...6789\n  Email:  ada@example.com\n");
  auto me = s.server.requests("GET", "/auth/me");
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].headers["authorization"], "Bearer qov_abcdefghijklmnopqrstuvwxyz0123456789");

  // No server: the stored lines only, status 0.
  s.server.stop();
  QovRan offline = s.run({"auth", "status"});
  EXPECT_EQ(offline.code, 0);
  EXPECT_EQ(offline.out, "  User:   ada\n  ID:     u_1\n  Token:  qov_abcdef...6789\n");

  QovRan out = s.run({"auth", "logout"});
  EXPECT_EQ(out.out, "  ✅ Signed out.\n");
  EXPECT_EQ(s.run({"auth", "status"}).out, "  Not signed in. Run: qov auth login\n");

  // A short token is not shown at all.
  s.home.write("config.toml", "[auth]\naccess_token = \"short-token\"\nuser_id = \"u\"\nusername = \"bo\"\n");
  QovRan short_token = s.run({"auth", "status"});
  EXPECT_NE(short_token.out.find("  Token:  (hidden)\n"), std::string::npos) << short_token.out;
  EXPECT_EQ(short_token.out.find("short-token"), std::string::npos);
}

TEST(AuthCommands, ForgotPassword) {
  AuthShell s;
  QovRan none = s.run({"auth", "forgot-password"});
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("--email is required"), std::string::npos);
  EXPECT_TRUE(s.server.journal().empty());

  s.server.on("POST", "/auth/forgot-password", json_reply({{"sent", true}}));
  s.server.on("POST", "/auth/reset-password", json_reply({{"reset", true}}));
  QovRan r = s.run({"auth", "forgot-password", "-e", "ada@example.com"}, "123456 extra\nnew password 1\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "\n  📧 Reset code sent to ada@example.com (check server logs in dev)\n  Enter 6-digit code:   New password: "
            "\n\n  ✅ Password reset successfully! Login with your new password.\n\n");
  EXPECT_EQ(s.seen(), (std::vector<std::string>{
                          R"(POST /auth/forgot-password {"email":"ada@example.com"})",
                          R"(POST /auth/reset-password {"code":"123456","email":"ada@example.com","new_password":"new password 1"})"}));

  s.server.on("POST", "/auth/reset-password", json_reply({{"detail", "That code is wrong or expired."}}, 400));
  QovRan bad = s.run({"auth", "forgot-password", "--email", "ada@example.com"}, "000000\nnew password 1\n");
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("reset failed: "), std::string::npos) << bad.err;
  EXPECT_EQ(bad.out.find("successfully"), std::string::npos);
}

}  // namespace
