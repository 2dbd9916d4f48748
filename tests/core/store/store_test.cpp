#include "core/store/store.h"

#include <gtest/gtest.h>

#include "lib/py/errors.h"
#include "tests/support/module_calls.h"

namespace core::store {
sdk::Module module();

namespace {

// The registry is process-wide: each test leaves it empty.
struct EmptyAfter {
  ~EmptyAfter() { set_skills({}); }
};

TEST(StoreSkills, ReplacedAsAWholeAndReadersKeepTheirCopy) {
  EmptyAfter restore;
  set_skills({{"a", {{"name", "A"}}}});
  const auto before = skills();
  set_skills({{"b", {{"name", "B"}}}});
  EXPECT_EQ(before->count("a"), 1u);  // a reader's registry never changes under it
  EXPECT_EQ(skills()->count("a"), 0u);
  EXPECT_EQ(skills_json(), Json({{"b", {{"name", "B"}}}}));
}

TEST(StoreSkills, ARegistryWithANonRecordIsRefusedWhole) {
  EmptyAfter restore;
  const qov::testing::ModuleCalls calls(module());
  calls("set_skills", Json::array({Json{{"g", {{"name", "Git"}}}}}));
  EXPECT_EQ(calls.type_error("set_skills", Json::array({Json{{"h", {{"name", "H"}}}, {"g", "text"}}})),
            "skill 'g' must be a dict, not str");
  EXPECT_TRUE(calls.type_error("set_skills", Json::array({Json::array()})).find("'skills'") != std::string::npos);
  EXPECT_EQ(calls("skills", Json::array()), Json({{"g", {{"name", "Git"}}}}));
}

}  // namespace
}  // namespace core::store
