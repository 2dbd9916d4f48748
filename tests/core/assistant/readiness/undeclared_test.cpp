// Every module of the module catalog carries a readiness declaration.
#include <gtest/gtest.h>

#include <set>

#include "core/assistant/modules/modules.h"
#include "core/assistant/readiness/readiness.h"
#include "sdk/module.h"
#include "tests/support/module_calls.h"

namespace {

namespace rd = core::assistant::readiness;
using qov::Json;

// Both sets are compared whole, so a module missing from either side fails. Since a set folds
// duplicates, the size check on the next lines proves declared_modules lists no module twice.
TEST(Readiness, DeclarationsCoverTheModuleCatalogExactly) {
  std::set<std::string> catalog;
  for (const auto& m : core::assistant::modules::MODULES()) catalog.insert(m.id());
  const std::set<std::string> declared(rd::declared_modules().begin(), rd::declared_modules().end());
  EXPECT_EQ(declared, catalog);
  EXPECT_EQ(declared.size(), rd::declared_modules().size());
  EXPECT_TRUE(rd::undeclared_modules().empty());

  // Through the module's call form, undeclared_modules takes no arguments and answers an empty
  // array. One extra positional argument must raise a TypeError instead of yielding the "no
  // TypeError" string.
  qov::testing::ModuleCalls call(rd::module());
  EXPECT_EQ(call("undeclared_modules", Json::array()), Json::array());
  EXPECT_NE(call.type_error("undeclared_modules", Json::array({1})), "no TypeError");
}

}  // namespace
