#include "sdk/registry.h"

#include <gtest/gtest.h>

#include <vector>

#include "lib/py/errors.h"
#include "sdk/data_table.h"
#include "sdk/module.h"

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
