// The user's own keys: files 0600 under keys/, looked up before the environment.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/byok/byok.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace core::byok {
// Declared here so the tests can build ModuleCalls from the module's exported functions.
sdk::Module module();
}

namespace {

using qov::Json;

// Until set_key runs, resolve_key falls back to the environment variable; afterwards the stored
// key, trimmed of spaces and the newline, wins over it. The key lands in keys/<name>.key with mode
// 0600 inside a 0700 folder.
TEST(Byok, StoredKeyComesFirstAndStaysPrivate) {
  qov::testing::TempDir home("qov-byok");
  qov::testing::ScopedEnv env("QOV_TEST_BYOK_KEY", "from-env");
  qov::testing::ModuleCalls call(core::byok::module(), home.path());
  EXPECT_EQ(call("resolve_key", Json::array({"QOV_TEST_BYOK_KEY", "test.key"})), "from-env");
  call("set_key", Json::array({"test.key", "  sk-stored \n"}));
  EXPECT_EQ(call("resolve_key", Json::array({"QOV_TEST_BYOK_KEY", "test.key"})), "sk-stored");
  struct stat st {};
  ASSERT_EQ(::stat((home.path() / "keys" / "test.key.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((home.path() / "keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(call("stored_keys", Json::array()), Json::array({"test.key"}));
  EXPECT_EQ(call("delete_key", Json::array({"test.key"})), true);
  // After delete_key, with no stored name given, the environment value is used; an unset variable
  // with no stored key gives an empty string.
  EXPECT_EQ(call("resolve_key", Json::array({"QOV_TEST_BYOK_KEY", nullptr})), "from-env");
  EXPECT_EQ(call("resolve_key", Json::array({"QOV_TEST_BYOK_UNSET", "test.key"})), "");
}

TEST(Byok, KeyNamesCannotLeaveTheFolder) {
  qov::testing::TempDir home("qov-byok");
  qov::testing::ModuleCalls call(core::byok::module(), home.path());
  // Slashes, a leading dot, any .. and the empty name are all refused with an exception.
  for (const char* name : {"../x", "a/b", ".hidden", "..", "a..b", ""}) {
    EXPECT_THROW(call("set_key", Json::array({name, "v"})), std::exception) << name;
  }
}

}  // namespace
