#include "lib/json.h"

#include <gtest/gtest.h>

#include <string>

namespace qov {
namespace {

std::string nested(std::size_t levels, const std::string& inner = "1") {
  std::string s;
  for (std::size_t i = 0; i < levels; ++i) s += (i % 2 == 0) ? "[" : "{\"k\":";
  s += inner;
  for (std::size_t i = levels; i-- > 0;) s += (i % 2 == 0) ? "]" : "}";
  return s;
}

TEST(JsonDepth, CountsBracketsOutsideStringsOnly) {
  struct Case {
    std::string text;
    std::size_t depth;
  } cases[] = {
      {"1", 0},
      {"\"[[[[\"", 0},
      {"[1,[2],{\"a\":[3]}]", 3},
      {R"(["\"[[[", "\\", [{}]])", 3},   // an escaped quote and an escaped backslash before a closing quote
      {R"(["\\\"]]]]"])", 1},            // three backslashes: the quote is escaped, the brackets are text
      {R"({"a]]}}":[]})", 2},
      {"\"unterminated [[[[", 0},
      {std::string("[1]\0[[[[", 8), 1},  // the parser reads no further than a NUL either
      {nested(600), 600},
  };
  for (const Case& c : cases) EXPECT_EQ(json_depth(c.text), c.depth) << c.text;
}

TEST(ParseJson, RefusesNestingBeyondTheLimitAndKeepsEverythingElse) {
  bool too_deep = true;
  Json at_limit = parse_json(nested(kJsonMaxDepth), &too_deep);
  EXPECT_FALSE(too_deep);
  ASSERT_FALSE(at_limit.is_discarded());
  EXPECT_TRUE(at_limit.is_array());

  // Deep enough to overflow any stack when copied, had it been built.
  for (std::size_t levels : {kJsonMaxDepth + 1, std::size_t{100000}}) {
    Json refused = parse_json(nested(levels), &too_deep);
    EXPECT_TRUE(refused.is_discarded());
    EXPECT_TRUE(too_deep);
    EXPECT_THROW(parse_json_or_throw(nested(levels)), Json::parse_error);
  }

  // Invalid text is discarded without being called too deep; valid text is parsed as Json::parse does.
  EXPECT_TRUE(parse_json("{\"a\":", &too_deep).is_discarded());
  EXPECT_FALSE(too_deep);
  EXPECT_THROW(parse_json_or_throw("[1,]"), Json::parse_error);
  Json ok = parse_json(R"({"b":[1,2.5,"x"],"a":null})");
  EXPECT_EQ(ok.dump(), R"({"b":[1,2.5,"x"],"a":null})");  // insertion order kept
  EXPECT_EQ(parse_json_or_throw(" true "), Json(true));
}

TEST(ParseJson, TextOfBracketsInsideStringsIsNotNesting) {
  std::string s = "[\"" + std::string(100000, '[') + "\"]";
  Json v = parse_json(s);
  ASSERT_TRUE(v.is_array());
  EXPECT_EQ(v[0].get<std::string>().size(), 100000u);
}

// Records of many keys are built in linear time; what they hold is what Json::parse gives, a repeated key included
// (its later value in the earlier key's place), below and beyond the size at which keys are indexed.
TEST(ParseJson, RecordsOfManyKeysHoldWhatJsonParseGives) {
  for (int n : {3, 15, 16, 17, 5000}) {
    std::string text = "{";
    for (int i = 0; i < n; ++i) text += "\"k" + std::to_string(i % (n - 1)) + "\":[" + std::to_string(i) + ",{\"a\":1,\"a\":2}],";
    text += "\"last\":{}}";
    const Json expected = Json::parse(text);
    EXPECT_EQ(parse_json(text).dump(), expected.dump()) << n;
    EXPECT_EQ(parse_json_or_throw(text).dump(), expected.dump()) << n;
  }
  EXPECT_EQ(parse_json(R"([{"x":1,"y":[{"z":null}]},"s",-3,1e3,true])").dump(), R"([{"x":1,"y":[{"z":null}]},"s",-3,1000.0,true])");
  EXPECT_EQ(parse_json("7").dump(), "7");
}

}  // namespace
}  // namespace qov
