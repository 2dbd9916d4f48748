#include "sdk/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/py/errors.h"
#include "sdk/data_table.h"
#include "sdk/module_context.h"
#include "sdk/registry_on_demand.h"

namespace sdk {
namespace {

TEST(RegistryArgs, PositionalWinsThenKeywordsThenDefault) {
  Args a = Args::from_json(Json::array({1, "two"}));
  EXPECT_EQ(*a.find(0, "x"), 1);
  EXPECT_EQ(*a.find(1, "y"), "two");
  EXPECT_EQ(a.find(2, "z"), nullptr);
  EXPECT_EQ(a.get(2, "z", 9), 9);

  Args k = Args::from_json(Json{{"y", true}});
  EXPECT_EQ(k.find(0, "x"), nullptr);
  EXPECT_EQ(*k.find(1, "y"), true);
  EXPECT_THROW(k.require(0, "x", "f"), py::TypeError);

  EXPECT_TRUE(Args::from_json(nullptr).positional.empty());
  EXPECT_THROW(Args::from_json("text"), py::TypeError);
}

TEST(Registry, FindsWhatWasAdded) {
  Registry r;
  r.add("core.sample", "double", [](const Args& a) { return Json(a.require(0, "n", "double").get<int>() * 2); });
  ASSERT_NE(r.find("core.sample", "double"), nullptr);
  EXPECT_EQ((*r.find("core.sample", "double"))(Args::from_json(Json::array({21}))), 42);
  EXPECT_EQ(r.find("core.sample", "missing"), nullptr);
  EXPECT_EQ(r.find("no.such", "double"), nullptr);
  EXPECT_TRUE(r.has_module("core.sample"));
  EXPECT_EQ(r.functions("core.sample"), std::vector<std::string>{"double"});
}

// Modules registered when first asked for: each once, only names of the list, the whole list when the registry is
// asked for it, a load that asks for another module, and the end of loading on demand.
TEST(Registry, LoadsEachListedModuleOnceWhenFirstAskedFor) {
  Registry r;
  std::vector<std::string> loads;
  r.add("core.added", "f", [](const Args&) { return Json(1); });
  register_on_demand(r, {"core.a", "core.b", "core.c", "core.empty"}, [&](const std::string& name) {
    loads.push_back(name);
    if (name == "core.empty") return;  // a listed name whose load registers nothing
    r.add(name, "f", [name](const Args&) { return Json(name); });
    // core.a's functions reach core.b while core.a loads.
    if (name == "core.a") EXPECT_NE(r.find("core.b", "f"), nullptr);
  });

  EXPECT_TRUE(loads.empty());
  EXPECT_NE(r.find("core.added", "f"), nullptr);
  EXPECT_EQ(r.find("no.such", "f"), nullptr);
  EXPECT_FALSE(r.has_module("no.such"));
  EXPECT_TRUE(loads.empty());

  ASSERT_NE(r.find("core.a", "f"), nullptr);
  EXPECT_EQ((*r.find("core.a", "f"))(Args{}), "core.a");
  EXPECT_EQ(loads, (std::vector<std::string>{"core.a", "core.b"}));
  EXPECT_EQ(r.find("core.a", "missing"), nullptr);
  EXPECT_EQ(r.find("core.b", "f"), r.find("core.b", "f"));
  EXPECT_FALSE(r.has_module("core.empty"));
  EXPECT_FALSE(r.has_module("core.empty"));
  EXPECT_EQ(loads, (std::vector<std::string>{"core.a", "core.b", "core.empty"}));

  EXPECT_EQ(r.modules(), (std::vector<std::string>{"core.a", "core.added", "core.b", "core.c"}));
  EXPECT_EQ(loads, (std::vector<std::string>{"core.a", "core.b", "core.empty", "core.c"}));

  Registry other;
  register_on_demand(other, {"core.d"}, [&](const std::string& name) { other.add(name, "g", {}); });
  EXPECT_EQ(other.functions("core.d"), std::vector<std::string>{"g"});
  register_on_demand(other, {}, {});
  EXPECT_FALSE(Registry().has_module("core.d"));
  EXPECT_EQ(r.functions("core.c"), std::vector<std::string>{"f"});
  register_on_demand(r, {}, {});
}

TEST(Registry, LoadingOnDemandEndsWithItsLoad) {
  Registry r;
  register_on_demand(r, {"core.late"}, [&](const std::string& name) { r.add(name, "f", {}); });
  register_on_demand(r, {}, {});
  EXPECT_FALSE(r.has_module("core.late"));
  EXPECT_EQ(r.modules(), std::vector<std::string>{});
}

}  // namespace
}  // namespace sdk

// The table checks a server runs before it listens: each once, in order, the first failure thrown.
TEST(ServeChecks, EachRunsOnceInOrderAndTheFirstFailureIsThrown) {
  sdk::run_serve_checks();  // whatever earlier tests of this process registered
  std::vector<int> ran;
  sdk::on_serve_check([&] { ran.push_back(1); });
  sdk::on_serve_check([&] {
    ran.push_back(2);
    throw sdk::DataError("data/x.json: the top level is not an object");
  });
  sdk::on_serve_check([&] { ran.push_back(3); });
  EXPECT_THROW(
      {
        try {
          sdk::run_serve_checks();
        } catch (const sdk::DataError& e) {
          EXPECT_STREQ(e.what(), "data/x.json: the top level is not an object");
          throw;
        }
      },
      sdk::DataError);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  sdk::run_serve_checks();  // taken once: nothing is left to run
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}
