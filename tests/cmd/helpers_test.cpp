// The small helpers every server command prints with: field texts, clipping, JSON printing, masked display texts.
#include "cmd/helpers.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/repl/mask.h"
#include "tests/support/scoped_env.h"

namespace qov::cmd {
namespace {

using qov::testing::ScopedEnv;

TEST(CommandHelpers, FieldTextsAsGoPrintsDecodedValues) {
  const Json answer = Json::parse(R"({"million":1000000,"half":2.5,"small":0.00001,"whole":3,"yes":true,
      "none":null,"text":"hi","list":[1,"a"],"obj":{"b":1,"a":"x"}})");
  struct Case {
    std::string key, text;
  };
  const std::vector<Case> cases = {
      {"million", "1e+06"}, {"half", "2.5"},  {"small", "1e-05"}, {"whole", "3"},        {"yes", "true"},
      {"none", ""},         {"missing", ""},  {"text", "hi"},     {"list", "[1 a]"},     {"obj", "map[a:x b:1]"},
  };
  for (const auto& tc : cases) EXPECT_EQ(str(answer, tc.key), tc.text) << tc.key;
  EXPECT_EQ(str(Json::array({1}), "x"), "");
}

TEST(CommandHelpers, ClipFirstNonEmptyAndJSON) {
  EXPECT_EQ(clip("abcd", 3), "ab…");
  EXPECT_EQ(clip("abc", 3), "abc");
  EXPECT_EQ(clip("a\nb", 5), "a b");
  EXPECT_EQ(clip("çğıöşü", 4), "çğı…");
  EXPECT_EQ(firstNonEmpty({"", "", "b", "c"}), "b");
  EXPECT_EQ(firstNonEmpty({"", ""}), "");
}

// A server's answer prints as Go prints a decoded value: keys in byte order at every depth, numbers in their
// shortest form, <, > and & escaped, invalid UTF-8 replaced, empty containers on one line.
TEST(CommandHelpers, PrintJSONSortsKeysAndWritesShortNumbers) {
  const Json answer = Json::parse(R"({"z": "<a&b>", "a": [1, 2.5, 1e21, 0.000001], "B": {"y": 1, "x": {}}, "é": null})");
  EXPECT_EQ(formatJSON(answer),
            "{\n  \"B\": {\n    \"x\": {},\n    \"y\": 1\n  },\n  \"a\": [\n    1,\n    2.5,\n    1e+21,\n"
            "    0.000001\n  ],\n  \"z\": \"\\u003ca\\u0026b\\u003e\",\n  \"é\": null\n}");
  EXPECT_EQ(formatJSON(Json(std::string("ok\xff"))), "\"ok\\ufffd\"");
}

TEST(CommandHelpers, CutBytesEndsAtAWholeCharacter) {
  struct Case {
    std::string text;
    size_t limit;
    std::string want;
  };
  const Case cases[] = {
      {"short", 10, "short"},
      {"abcdefghij", 10, "abcdefghij"},
      {"abcdefghijk", 10, "abcdefg..."},
      // "é" takes bytes 6 and 7: a cut after byte 7 would split it, so it goes whole.
      {"abcdefébcdef", 10, "abcdef..."},
      {"ééééé", 8, "éé..."},
      {"abcdef", 2, "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(cutBytes(c.text, c.limit), c.want) << c.text;
}

TEST(CommandHelpers, PlainAndTildePaths) {
  ScopedEnv home("HOME", "/home/qovtester");
  EXPECT_EQ(plain("Build — done"), "Build: done");
  EXPECT_EQ(tildePath("/home/qovtester/.qov"), "~/.qov");
  EXPECT_EQ(tildePath("/home/qovtester/"), "~/.");
  EXPECT_EQ(tildePath("/home/qovtester/a/../b"), "~/b");
  EXPECT_EQ(tildePath("/home/qovtesterx/y"), repl::Mask("/home/qovtesterx/y"));
  EXPECT_EQ(tildePath("/srv/data"), repl::Mask("/srv/data"));
  EXPECT_EQ(tildePath("relative/path"), repl::Mask("relative/path"));
}

}  // namespace
}  // namespace qov::cmd
