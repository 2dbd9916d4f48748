// A home with the site database's context and its service settings pointed at a fake, for the module's tests.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/assistant/site_database/site_database.h"
#include "sdk/module_context.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace core::assistant::site_database {

inline constexpr const char* kRef = "abcdefghij0123456789";
inline constexpr const char* kOtherRef = "zyxwvutsrq9876543210";

// A family-mode spec: households hold the families, chores belong to one each, notices are open to read.
inline Json family_spec() {
  return Json{{"tables",
               {{"households", {{"columns", {{"title", "text"}, {"join_code", "text"}}}}},
                {"chores", {{"columns", {{"task", "text"}, {"family", "int"}}}, {"scope", "family"}}},
                {"notices", {{"columns", {{"body", "text"}}}, {"anon", {"select"}}}}}},
              {"groups", {{"table", "households"}, {"code", "join_code"}, {"name", "title"}}}};
}

struct SiteHome {
  qov::testing::TempHome home;
  sdk::ModuleContext ctx = sdk::standalone_context("core.assistant.site_database", home.path());
  qov::testing::ScopedEnv dev_tools{"QOV_DEV_TOOLS", std::nullopt};
  qov::testing::ScopedEnv owner_token{"SUPABASE_CLI_TOKEN", std::nullopt};
  qov::testing::ScopedEnv domain{"QOV_SUPABASE_DOMAIN", std::nullopt};
  std::optional<qov::testing::ScopedEnv> api;

  SiteHome() { home.write("keys/.keep", ""); }
  void point_at(const std::string& base) { api.emplace("QOV_SUPABASE_API", base); }
  void connect(const std::string& token = "tok", const std::string& ref = kRef) { _write(ctx, token, ref); }
};

}  // namespace core::assistant::site_database
