/*
 * Checks the Go-style URL helpers against fixed tables. Each input is escaped as a path segment
 * and as a query component, compared with the expected text, then sent back through the matching
 * unescape. Further cases show that only query unescaping reads '+' as a space, that malformed
 * percent escapes fail and name the bad escape, and that Values encodes with sorted keys while
 * keeping each key's value order.
 */
#include "lib/go/url.h"

#include <gtest/gtest.h>

namespace {

TEST(GoUrl, EscapesPathSegmentsAndQueryComponents) {
  // PathEscape keeps ':', '@', '&', '=', '+' and '$' as they are, while QueryEscape encodes them.
  // A space becomes %20 in a path but '+' in a query, and unreserved characters pass through both
  // unchanged.
  const std::vector<std::tuple<const char*, const char*, const char*>> cases = {
      // input, PathEscape, QueryEscape
      {"a b", "a%20b", "a+b"},
      {"a/b?c", "a%2Fb%3Fc", "a%2Fb%3Fc"},
      {"d;e,f", "d%3Be%2Cf", "d%3Be%2Cf"},
      {"g:h@i&j=k+l$m", "g:h@i&j=k+l$m", "g%3Ah%40i%26j%3Dk%2Bl%24m"},
      {"-_.~AZaz09", "-_.~AZaz09", "-_.~AZaz09"},
      {"100%", "100%25", "100%25"},
      {"é", "%C3%A9", "%C3%A9"},
      {"#[]\"<>", "%23%5B%5D%22%3C%3E", "%23%5B%5D%22%3C%3E"},
      {"", "", ""},
  };
  for (const auto& [in, path, query] : cases) {
    EXPECT_EQ(go::PathEscape(in), path) << in;
    EXPECT_EQ(go::QueryEscape(in), query) << in;
    // Unescaping what was escaped must give the input back, including the two-byte é and the empty
    // string.
    EXPECT_EQ(*go::PathUnescape(go::PathEscape(in)), in);
    EXPECT_EQ(*go::QueryUnescape(go::QueryEscape(in)), in);
  }
}

TEST(GoUrl, UnescapeReadsPlusOnlyInQueriesAndRejectsBadEscapes) {
  EXPECT_EQ(*go::PathUnescape("a%20b+c"), "a b+c");
  EXPECT_EQ(*go::QueryUnescape("a%20b+c"), "a b c");
  EXPECT_EQ(*go::QueryUnescape("%c3%A9"), "é");
  // The reported escape is the '%' plus at most the two characters after it. So "x%4" reports
  // "%4", a trailing "abc%" reports just "%", and "%g1 tail" stops at "%g1".
  const std::vector<std::pair<const char*, const char*>> bad = {
      {"%zz", "invalid URL escape \"%zz\""},
      {"x%4", "invalid URL escape \"%4\""},
      {"abc%", "invalid URL escape \"%\""},
      {"%g1 tail", "invalid URL escape \"%g1\""},
  };
  for (const auto& [in, want] : bad) {
    EXPECT_EQ(go::PathUnescape(in).error().message(), want);
    EXPECT_EQ(go::QueryUnescape(in).error().message(), want);
  }
}

TEST(GoUrlValues, EncodeSortsKeysAndKeepsValueOrder) {
  go::Values v{{"q", "a b"}, {"limit", "10"}, {"a", "&"}};
  // Keys come out in byte order, "a" < "limit" < "q". The value "&" is escaped to %26 and the
  // space in "a b" to '+'.
  EXPECT_EQ(v.Encode(), "a=%26&limit=10&q=a+b");
  v.Add("k", "2");
  v.Add("k", "1");
  v.Set("limit", "5");
  // Add appends to k's list, so k keeps 2 then 1. Set replaces limit's whole list with 5.
  EXPECT_EQ(v.Encode(), "a=%26&k=2&k=1&limit=5&q=a+b");
  EXPECT_EQ(v.Get("k"), "2");
  EXPECT_EQ(v.Get("missing"), "");
  v.Del("k");
  EXPECT_FALSE(v.Has("k"));
  EXPECT_EQ(go::Values{}.Encode(), "");
  // Byte order puts uppercase "B" before lowercase "a", and "a" before "a b".
  EXPECT_EQ((go::Values{{"B", "1"}, {"a", "2"}, {"a b", "3"}}).Encode(), "B=1&a=2&a+b=3");
}

TEST(GoUrlValues, ParseQuery) {
  auto q = go::ParseQuery("a=1&b=2+3&a=x%20y&flag&=empty");
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->Get("a"), "1");
  EXPECT_EQ(q->Get("b"), "2 3");
  EXPECT_TRUE(q->Has("flag"));
  // The pair "=empty" has the empty key, which sorts first. The bare "flag" comes back as "flag=".
  EXPECT_EQ(q->Encode(), "=empty&a=1&a=x+y&b=2+3&flag=");
  EXPECT_EQ(go::ParseQuery("a=%zz").error().message(), "invalid URL escape \"%zz\"");
  // A semicolon is rejected rather than read as a pair separator.
  EXPECT_EQ(go::ParseQuery("a=1;b=2").error().message(), "invalid semicolon separator in query");
}

}  // namespace
