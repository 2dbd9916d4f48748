/*
 * Tests the feature status registry: key lookup, parsing of QOV_UNGATE and QOV_DEV_TOOLS,
 * public_registry's views for users, owners and developers, the refusals thrown by
 * require_available, require_owner, gate and http_error, and the owner test is_owner_user. Both
 * variables are read at call time, so each case sets them with a scoped EnvVar that restores the
 * prior value when it goes out of scope. FakeSession and the RoleSource guard stand in for the
 * session and the access role source, and log Capture checks the exact warnings each path writes.
 */
#include "core/feature_status/feature_status.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"

#include <cstdlib>

#include "core/access_role/access_role.h"
#include "sdk/http_exception.h"
#include "lib/log.h"
#include "tests/support/module_calls.h"

namespace core::feature_status {
namespace {

using EnvVar = qov::testing::ScopedEnv;

// Both variables are unset for the whole test. Inner EnvVars restore this unset state when they
// end, which is what the check after the case loop relies on.
class FeatureStatus : public ::testing::Test {
 protected:
  EnvVar ungate_{"QOV_UNGATE", nullptr};
  EnvVar dev_{"QOV_DEV_TOOLS", nullptr};
};

// Keys come out in the Json object's iteration order. The expected lists are not alphabetical, so
// the comparisons depend on the view keeping the registry's order.
std::vector<std::string> keys_of(const Json& view) {
  std::vector<std::string> keys;
  for (const auto& [k, _] : view.items()) keys.push_back(k);
  return keys;
}

// An unknown key counts as available and writes exactly one warning naming it. Lookup is
// case-sensitive, so "SHARE_LINK" misses the table and is available as well.
TEST_F(FeatureStatus, UnknownKeyIsAvailableWithOneWarning) {
  qov::log::Capture capture;
  EXPECT_EQ(status_of("no_such_surface"), "available");
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"WARNING qov.feature_status: feature_status: unknown feature key "
                                                      "'no_such_surface' \u2014 treating as available"});
  EXPECT_EQ(status_of("share_link"), "coming_soon");
  EXPECT_EQ(status_of("dev_model_overrides"), "owner_only");
  EXPECT_EQ(status_of("git_create_pr"), "available");
  // A key in capitals is not in the table, so it counts as available too.
  EXPECT_EQ(status_of("SHARE_LINK"), "available");
}

// Items are split on commas, trimmed, lowered, and empty ones dropped. For example " Share_Link ,
// ,  VOICE_CONSOLE " gives {share_link, voice_console}, and "" or ",," give the empty set.
TEST_F(FeatureStatus, UngateItemsAreTrimmedLoweredAndEmptiesDropped) {
  const std::vector<std::pair<const char*, std::set<std::string>>> cases = {
      {" Share_Link , ,  VOICE_CONSOLE ", {"share_link", "voice_console"}},
      {"", {}},
      {",,", {}},
      {"project_game", {"project_game"}},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    EnvVar env("QOV_UNGATE", value);
    EXPECT_EQ(_env_unlocked(), expected);
  }
  EXPECT_EQ(_env_unlocked(), std::set<std::string>{});  // unset again
}

// Ungating a coming_soon key lets it pass and logs the row's blocker text, or "(none recorded)"
// when the row has none.
TEST_F(FeatureStatus, UngatedComingSoonKeyPassesAndLogsItsBlocker) {
  EnvVar env("QOV_UNGATE", "share_link, password_reset");
  qov::log::Capture capture;
  EXPECT_NO_THROW(require_available("share_link"));
  EXPECT_TRUE(capture.contains("feature_status: 'share_link' force-enabled via QOV_UNGATE \u2014 blocker: "
                               "tools_router.create_share_link mints a token and forgets it; /shared/{token} resolves "
                               "to nothing."));
  EXPECT_EQ(status_of("password_reset"), "available");
  EXPECT_TRUE(capture.contains("'password_reset' force-enabled via QOV_UNGATE \u2014 blocker: (none recorded)"));

  // Both ungated keys are listed rows, so one public_registry call adds exactly two warning lines.
  size_t before = capture.lines().size();
  Json view = public_registry();
  EXPECT_EQ(view["share_link"]["status"], "available");
  // One warning per listed row per call.
  EXPECT_EQ(capture.lines().size(), before + 2);
}

// Ungating opens the gate for an owner-only key but does not list it for plain users. Only the
// owner view shows it, with status available.
TEST_F(FeatureStatus, UngatedOwnerOnlyKeyPassesTheGateButStaysHiddenFromPlainUsers) {
  EnvVar env("QOV_UNGATE", "voice_console");
  EXPECT_NO_THROW(require_available("voice_console"));
  EXPECT_NO_THROW(gate("voice_console")());
  EXPECT_FALSE(public_registry().contains("voice_console"));
  EXPECT_EQ(public_registry(true)["voice_console"]["status"], "available");
}

// Only on, 1, true and yes count, after trimming and in any case. Other words such as "enabled",
// an empty value, or an unset variable turn the switch off.
TEST_F(FeatureStatus, DevToolsSwitch) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {" On ", true}, {"1", true}, {"TRUE", true}, {"yes", true}, {"0", false},
      {"false", false}, {"enabled", false}, {"", false}, {nullptr, false},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value ? value : "(unset)");
    EnvVar env("QOV_DEV_TOOLS", value);
    EXPECT_EQ(dev_tools_enabled(), expected);
  }
}

// The plain view lists 7 keys in a fixed order, each row with exactly status, label and note, and
// never a blocker. The owner view appends the two owner-only keys. Turning on the developer switch
// gives the same 9 keys without the owner flag.
TEST_F(FeatureStatus, PublicViewForUsersOwnersAndDevelopers) {
  const std::vector<std::string> plain = {"git_create_pr",  "share_link",      "market_research_deep_dive",
                                          "distributed_workers", "password_reset", "project_android",
                                          "project_game"};
  std::vector<std::string> all = plain;
  all.push_back("dev_model_overrides");
  all.push_back("voice_console");

  Json view = public_registry();
  EXPECT_EQ(keys_of(view), plain);
  for (const auto& [key, row] : view.items()) {
    SCOPED_TRACE(key);
    EXPECT_EQ(keys_of(row), (std::vector<std::string>{"status", "label", "note"}));
  }
  EXPECT_EQ(view["share_link"].dump(),
            Json({{"status", "coming_soon"},
                  {"label", "Share Link"},
                  {"note", "Public sharing needs a hosted backend, which the local-first beta does not run."}})
                .dump());
  EXPECT_EQ(view.dump().find("blocker"), std::string::npos);

  Json owner = public_registry(true);
  EXPECT_EQ(keys_of(owner), all);
  EXPECT_EQ(owner["dev_model_overrides"]["status"], "available");
  // The owner flag opens owner-only rows but leaves coming_soon rows as they are.
  EXPECT_EQ(owner["project_game"]["status"], "coming_soon");

  EnvVar dev("QOV_DEV_TOOLS", "yes");
  EXPECT_EQ(keys_of(public_registry()), all);
}

// Owner-only keys are refused with 403 and a "restricted" sentence. coming_soon keys are refused
// with 501 and the label followed by the row's note. what() returns the detail and type() returns
// the class name.
TEST_F(FeatureStatus, RefusalsCarryTheirStatusAndSentence) {
  struct Case {
    std::string key;
    int status;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"voice_console", 403, "Voice Console is restricted to the Qov developer build."},
      {"dev_model_overrides", 403, "Model Overrides (Dev) is restricted to the Qov developer build."},
      {"share_link", 501,
       "Share Link is not available in the beta. Public sharing needs a hosted backend, which the local-first beta "
       "does not run."},
      {"distributed_workers", 501,
       "Distributed Workers is not available in the beta. Multi-machine builds are not part of the beta."},
  };
  EnvVar dev("QOV_DEV_TOOLS", "1");  // the developer switch does not open require_available
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    try {
      require_available(c.key);
      ADD_FAILURE() << "not refused";
    } catch (const FeatureUnavailable& e) {
      EXPECT_EQ(e.key, c.key);
      EXPECT_EQ(e.status_code, c.status);
      EXPECT_EQ(e.detail, c.detail);
      EXPECT_STREQ(e.what(), c.detail.c_str());
      EXPECT_STREQ(e.type(), "FeatureUnavailable");
    }
  }
  EXPECT_NO_THROW(require_available("git_create_pr"));
  // Available keys and unknown keys both pass without a refusal.
  EXPECT_NO_THROW(require_available("anything_else"));
}

// ---- owner test ---------------------------------------------------------------------------------------------------

class FakeSession : public core::auth::Session {
 public:
  // Returned by current_user unless user_fails is set. When empty, there is no signed-in user.
  std::optional<core::auth::User> user;
  // is_owner_account answers true only for an id equal to this one.
  std::string owner_id;
  // Makes current_user throw, to stand in for a session that cannot be read.
  bool user_fails = false;
  // Makes is_owner_account throw after counting the call.
  bool owner_fails = false;
  // Mutable so the const override can count how often the owner test is asked.
  mutable int owner_calls = 0;

  std::optional<core::auth::User> current_user() const override {
    if (user_fails) throw py::RuntimeError("session closed");
    return user;
  }
  bool is_owner_account(const std::string& id) const override {
    ++owner_calls;
    if (owner_fails) throw py::OSError("owner list unreadable");
    return id == owner_id;
  }
};

// Installs a role source for its lifetime and puts the previous one back on destruction. Each loop
// case therefore gets its own source, and the global is restored after the test.
class RoleSource {
 public:
  explicit RoleSource(core::access_role::RoleSource source)
      : previous_(core::access_role::set_role_source(std::move(source))) {}
  ~RoleSource() { core::access_role::set_role_source(std::move(previous_)); }

 private:
  core::access_role::RoleSource previous_;
};

// The owner test fails closed. A super_admin role grants access even to another account. A failing
// role check is logged and falls back to the owner test. A failing owner test or user look-up
// denies access with a warning.
TEST_F(FeatureStatus, OwnerTestFailsClosed) {
  FakeSession owner;
  owner.user = core::auth::User{"42", "ada", "ada@example.com"};
  owner.owner_id = "42";
  FakeSession stranger = owner;
  stranger.user = core::auth::User{"7", "bob", "bob@example.com"};
  FakeSession nobody;
  FakeSession broken = owner;
  broken.owner_fails = true;
  FakeSession no_session = owner;
  no_session.user_fails = true;

  // Builds a source whose role lookup always throws KeyError, for the role-failure cases.
  auto role_fails = [] { return core::access_role::RoleSource([]() -> std::string { throw py::KeyError("roles"); }); };
  auto role = [](std::string r) { return core::access_role::RoleSource([r] { return r; }); };

  struct Case {
    const char* name;
    const FakeSession* session;
    core::access_role::RoleSource role;
    bool expected;
    std::vector<std::string> warnings;  // fragments, in order
  };
  const std::vector<Case> cases = {
      {"owner account", &owner, role("user"), true, {}},
      {"another account", &stranger, role(""), false, {}},
      {"super admin", &stranger, role("super_admin"), true, {}},
      {"role check fails, owner", &owner, role_fails(), true,
       {"feature_status: access role check failed\nKeyError: roles"}},
      {"role check fails, no user", &nobody, role_fails(), false, {"access role check failed"}},
      {"no current user", &nobody, role("user"), false, {}},
      {"owner test fails", &broken, role("user"), false,
       {"feature_status: owner check failed; denying\nOSError: owner list unreadable"}},
      {"user look-up fails", &no_session, nullptr, false, {"owner check failed; denying"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RoleSource source(c.role);
    qov::log::Capture capture;
    EXPECT_EQ(is_owner_user(*c.session), c.expected);
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), c.warnings.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      // The line count must equal the expected fragments, so the silent cases must log nothing.
      // Each line must start with the module's WARNING prefix and contain its fragment, in order.
      EXPECT_EQ(lines[i].rfind("WARNING qov.feature_status: ", 0), 0u) << lines[i];
      EXPECT_NE(lines[i].find(c.warnings[i]), std::string::npos) << lines[i];
    }
  }
}

// With the switch on, is_owner_user answers true even though both the session and the role source
// throw. Unlike the failing cases above, no warning is logged.
TEST_F(FeatureStatus, DeveloperSwitchMakesTheOwnerWithoutAsking) {
  EnvVar dev("QOV_DEV_TOOLS", "on");
  FakeSession broken;
  broken.user_fails = true;
  RoleSource source([]() -> std::string { throw py::KeyError("roles"); });
  qov::log::Capture capture;
  EXPECT_TRUE(is_owner_user(broken));
  EXPECT_TRUE(capture.lines().empty());
}

// require_owner refuses a session without an owner with 403 under the dev_model_overrides key and
// a generic developer-tool sentence.
TEST_F(FeatureStatus, RequireOwner) {
  FakeSession owner;
  owner.user = core::auth::User{"1", "", ""};
  owner.owner_id = "1";
  EXPECT_NO_THROW(require_owner(owner));
  FakeSession nobody;
  try {
    require_owner(nobody);
    FAIL() << "not refused";
  } catch (const FeatureUnavailable& e) {
    EXPECT_EQ(e.key, "dev_model_overrides");
    EXPECT_EQ(e.status_code, 403);
    EXPECT_EQ(e.detail, "This developer tool is restricted to the Qov developer build.");
  }
  // The owner is still refused by the plain gate of an owner-only surface.
  EXPECT_THROW(require_available("voice_console"), FeatureUnavailable);
}

// ---- HTTP refusals ------------------------------------------------------------------------------------------------

TEST_F(FeatureStatus, GateAnswersWithStatusAndProblemEvaluatedPerRequest) {
  // gate returns a Dependency that checks the key each time it is called, not when it is built.
  // Ungating between calls changes the outcome, and the refusal comes back once the EnvVar ends.
  Dependency coming = gate("project_game");
  try {
    coming();
    FAIL() << "not refused";
  } catch (const sdk::HTTPException& e) {
    EXPECT_EQ(e.status_code, 501);
    const std::string detail =
        "Games is not available in the beta. Games are built from the chat (the old project scaffold below is what "
        "stays off).";
    EXPECT_EQ(e.detail, detail);
    // The problem has five fields. Title and detail both repeat the refusal sentence, action is
    // empty, and the hint is the fixed later-version line.
    EXPECT_EQ(e.problem.dump(), Json({{"kind", "not_ready_yet"},
                                      {"title", detail},
                                      {"hint", "It comes in a later version of Qov."},
                                      {"action", ""},
                                      {"detail", detail}})
                                    .dump());
  }
  {
    EnvVar env("QOV_UNGATE", "project_game");
    EXPECT_NO_THROW(coming());
  }
  EXPECT_THROW(coming(), sdk::HTTPException);

  try {
    gate("dev_model_overrides")();
    FAIL() << "not refused";
  } catch (const sdk::HTTPException& e) {
    // A 403 refusal becomes a problem of kind not_allowed, while the 501 above became
    // not_ready_yet.
    EXPECT_EQ(e.status_code, 403);
    EXPECT_EQ(e.problem["kind"], "not_allowed");
    EXPECT_EQ(e.problem["title"], "Model Overrides (Dev) is restricted to the Qov developer build.");
  }
  EXPECT_NO_THROW(gate("git_create_pr")());
}

// http_error never returns normally here. It rethrows the refusal as an HTTPException with the
// same status and detail, and 403 maps to kind not_allowed.
TEST_F(FeatureStatus, HttpErrorCopiesTheRefusal) {
  try {
    http_error(FeatureUnavailable("x", 403, "No."));
    ADD_FAILURE() << "http_error returned";
  } catch (const sdk::HTTPException& e) {
    EXPECT_EQ(e.status_code, 403);
    EXPECT_EQ(e.detail, "No.");
    EXPECT_EQ(e.problem["kind"], "not_allowed");
  }
}

// Through the module's registered functions, public_registry takes is_owner only as a keyword, and
// a positional argument raises TypeError. status_of rejects a non-string key. is_owner_user with a
// null session answers false. Calling gate for an owner-only key throws HTTPException.
TEST_F(FeatureStatus, RegisteredFunctions) {
  const qov::testing::ModuleCalls call(module());
  EXPECT_EQ(call("public_registry", Json::object()).size(), 7u);
  EXPECT_EQ(call("public_registry", Json{{"is_owner", true}}).size(), 9u);
  EXPECT_THROW(call("public_registry", Json::array({true})), py::TypeError);  // keyword only
  EXPECT_EQ(call("status_of", Json::array({"share_link"})), "coming_soon");
  EXPECT_THROW(call("status_of", Json::array({3})), py::TypeError);
  EXPECT_THROW(call("require_available", Json::array({"share_link"})), FeatureUnavailable);
  EXPECT_EQ(call("is_owner_user", Json::array({nullptr})), false);
  EXPECT_THROW(call("gate", Json::array({"voice_console"})), sdk::HTTPException);
}

}  // namespace
}  // namespace core::feature_status
