/*
 * Checks that the ascii helpers change case for A–Z and a–z only and leave every other byte alone,
 * including UTF-8 bytes. It also checks that equal_fold compares strings while ignoring ASCII case
 * only.
 */
#include "lib/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace qov::ascii {
namespace {

// Each of the 256 byte values is checked against the plain ±32 rule, so a locale-aware or
// table-based version that touched other bytes would fail here.
TEST(Ascii, OnlyTheAsciiLettersChangeCase) {
  // Every byte: A-Z and a-z swap, nothing else moves (UTF-8 bytes, Latin-1 bytes, controls).
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const char want_lower = b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c;
    const char want_upper = b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : c;
    EXPECT_EQ(lower(c), want_lower) << b;
    EXPECT_EQ(upper(c), want_upper) << b;
  }
  EXPECT_EQ(lower("Content-TYPE: Ünïcode İ"), "content-type: Ünïcode İ");
  EXPECT_EQ(upper("bearer ß é"), "BEARER ß é");
  EXPECT_EQ(lower(""), "");
}

TEST(Ascii, EqualFoldComparesWithoutAsciiCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // "[" and "{", and "@" and "`", differ by exactly 32 like a case pair, so equal_fold must check
  // for letters rather than just masking a bit.
  const Case cases[] = {
      {"Content-Type", "content-type", true}, {"LOCALHOST", "localhost", true}, {"inf", "INF", true},
      {"", "", true},                         {"abc", "abcd", false},          {"É", "é", false},
      {"a-b", "a_b", false},                  {"[", "{", false},               {"@", "`", false},
  };
  for (const auto& c : cases) EXPECT_EQ(equal_fold(c.a, c.b), c.equal) << c.a << " / " << c.b;
  // static_assert shows that equal_fold can be evaluated at compile time.
  static_assert(equal_fold("Bearer ", "bearer "));
}

}  // namespace
}  // namespace qov::ascii
