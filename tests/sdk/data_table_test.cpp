// The checked reader of data/ tables: each check refuses with the table and the bad place named.
#include "sdk/data_table.h"

#include <gtest/gtest.h>

#include <functional>

namespace sdk {
namespace {

// The fixture holds one of each shape the tests need: an object of whole numbers, a list of texts,
// a list whose second row has an empty id and an empty tags list, and a boolean. This lets both
// the reads and their refusals be reached from it.
const char* const kShop = R"({
  "prices": {"tea": 3, "cake": 12},
  "names": ["tea", "cake"],
  "rows": [{"id": "tea", "tags": ["hot"]}, {"id": "", "tags": []}],
  "open": true
})";

// The message of the DataError `read` throws, or "accepted".
std::string refusal(const std::function<void(const DataNode&)>& read, const char* json = kShop) {
  // The table is built inside the try, so a parse failure in the constructor becomes a message
  // just as a failed read does. Any exception other than DataError leaves the function and fails
  // the test.
  try {
    const DataTable table("shop", json);
    read(table.root());
  } catch (const DataError& e) {
    return e.what();
  }
  return "accepted";
}

TEST(SdkDataTable, ReadsTheShapeItIsTold) {
  const DataTable table("shop", kShop);
  const DataNode root = table.root().object();
  EXPECT_EQ(root.at("prices").at("cake").integer(1, 20), 12);
  EXPECT_EQ(root.at("names").texts(true), (std::vector<std::string>{"tea", "cake"}));
  EXPECT_EQ(root.at("rows").at(0).at("tags").at(0).text(), "hot");
  // text_or_empty takes the empty id that text() refuses, as the rows[1].id case below shows.
  EXPECT_EQ(root.at("rows").at(1).at("id").text_or_empty(), "");
  EXPECT_TRUE(root.at("open").boolean());
  EXPECT_FALSE(root.find("closed").has_value());
  std::vector<std::string> keys;
  // entries() hands over each key with its node, and path() joins keys with dots, so 'tea' under
  // 'prices' reads back as prices.tea.
  for (const auto& [key, node] : root.at("prices").entries()) keys.push_back(key + "@" + node.path());
  EXPECT_EQ(keys, (std::vector<std::string>{"tea@prices.tea", "cake@prices.cake"}));  // file order
  root.at("prices").expect_size(2);
  // only_keys accepts when every present key is on the list; listed names that are absent, like
  // pie, do not matter.
  root.at("prices").only_keys(std::vector<std::string>{"cake", "tea", "pie"});
}

TEST(SdkDataTable, EveryRefusalNamesTheTableAndThePlace) {
  struct Case {
    std::function<void(const DataNode&)> read;
    std::string message;
  };
  // Places are written as keys joined by dots and indices in brackets, with the root as 'the top
  // level'. A list read by key is refused as not an object, and texts() on a list names the first
  // item that is not a text.
  const std::vector<Case> cases = {
      {[](const DataNode& r) { r.at("stock"); }, "the top level has no entry 'stock'"},
      {[](const DataNode& r) { r.at("names").object(); }, "names is not an object"},
      {[](const DataNode& r) { r.at("prices").list(); }, "prices is not a list"},
      {[](const DataNode& r) { r.at("names").at("tea"); }, "names is not an object"},
      {[](const DataNode& r) { r.at("names").at(2); }, "names has no item [2]"},
      {[](const DataNode& r) { r.at("rows").at(1).at("id").text(); }, "rows[1].id is not a text"},
      {[](const DataNode& r) { r.at("prices").at("tea").text_or_empty(); }, "prices.tea is not a text"},
      {[](const DataNode& r) { r.at("rows").at(1).at("tags").texts(true); }, "rows[1].tags is empty"},
      {[](const DataNode& r) { r.at("prices").texts(); }, "prices is not a list"},
      {[](const DataNode& r) { r.at("rows").texts(); }, "rows[0] is not a text"},
      {[](const DataNode& r) { r.at("prices").at("cake").integer(1, 10); }, "prices.cake is no whole number from 1 to 10"},
      {[](const DataNode& r) { r.at("names").at(0).integer(1, 10); }, "names[0] is no whole number from 1 to 10"},
      {[](const DataNode& r) { r.at("open").at("x"); }, "open is not an object"},
      {[](const DataNode& r) { r.at("names").boolean(); }, "names is not true or false"},
      {[](const DataNode& r) { r.at("prices").expect_size(3); }, "prices has 2 entries, not 3"},
      {[](const DataNode& r) { r.at("open").size(); }, "open is neither an object nor a list"},
      {[](const DataNode& r) { r.at("prices").only_keys(std::vector<std::string>{"tea"}); },
       "prices has an unknown entry 'cake'"},
      {[](const DataNode& r) { r.at("rows").at(0).fail("is sold out"); }, "rows[0] is sold out"},
      {[](const DataNode& r) { r.list(); }, "the top level is not a list"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.read), "data/shop.json: " + c.message);
  // 18446744073709551615 lies above the int64 range; it is refused with the range message rather
  // than read as a wrapped value.
  EXPECT_EQ(refusal([](const DataNode& r) { r.at("a").integer(0, 5); }, R"({"a": 18446744073709551615})"),
            "data/shop.json: a is no whole number from 0 to 5");
  // 2.0 is whole in value but a float in the file, and integer() refuses it.
  EXPECT_EQ(refusal([](const DataNode& r) { r.at("a").integer(0, 5); }, R"({"a": 2.0})"),
            "data/shop.json: a is no whole number from 0 to 5");
  // A file that is not JSON at all, and a DataError is a logic_error (a fault of the build, not of the user).
  EXPECT_EQ(refusal([](const DataNode&) {}, "{\"prices\": ").rfind("data/shop.json: not JSON: ", 0), 0u);
  EXPECT_THROW(DataTable("shop", "[1,"), std::logic_error);
}

}  // namespace
}  // namespace sdk
