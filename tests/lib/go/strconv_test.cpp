/*
 * Table-driven tests pin the results and exact error messages of the go:: conversion functions.
 * They cover integer parsing with prefixes, underscores, signs and bit sizes; Atoi and LeadingInt;
 * FormatFloat in every form at both bit sizes; quoting and unquoting; and ParseBool and
 * ParseFloat. Each integer table shares IntCase and one loop shape: a null error means the call
 * must succeed with want, otherwise the full message must match. Kinds are also checked with is()
 * against ErrSyntax and ErrRange, so a wording change and a classification change fail separately.
 */
#include "lib/go/strconv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// One integer expectation. The Atoi and LeadingInt tables fill base and bits with placeholders
// that their calls never read, since those functions take only the text.
struct IntCase {
  const char* text;
  int base;
  int bits;
  int64_t want;
  const char* error;  // nullptr when the parse succeeds
};

// Base 0 picks the base from the prefix: 0x1f is 31, both 0o17 and a bare leading zero in 017 are
// octal 15, and 0b101 is 5. Underscores are allowed only in base 0, singly between digits, so
// 1_000 passes there but fails in base 10. Range follows the bit size: -128 fits 8 bits but 128
// does not. In base 36, zz is 35*36+35 = 1295.
TEST(GoParseInt, PrefixesUnderscoresAndErrors) {
  const std::vector<IntCase> cases = {
      {"0x1f", 0, 64, 31, nullptr},
      {"0X1F", 0, 64, 31, nullptr},
      {"0o17", 0, 64, 15, nullptr},
      {"0b101", 0, 64, 5, nullptr},
      {"017", 0, 64, 15, nullptr},
      {"0", 0, 64, 0, nullptr},
      {"1_000", 0, 64, 1000, nullptr},
      {"0x_1f", 0, 64, 31, nullptr},
      {"-0x10", 0, 64, -16, nullptr},
      {"+42", 10, 64, 42, nullptr},
      {"-128", 10, 8, -128, nullptr},
      {"zz", 36, 64, 1295, nullptr},
      {"-9223372036854775808", 10, 64, std::numeric_limits<int64_t>::min(), nullptr},
      {"1_000", 10, 64, 0, "strconv.ParseInt: parsing \"1_000\": invalid syntax"},
      {"_1", 0, 64, 0, "strconv.ParseInt: parsing \"_1\": invalid syntax"},
      {"1__0", 0, 64, 0, "strconv.ParseInt: parsing \"1__0\": invalid syntax"},
      {"1_", 0, 64, 0, "strconv.ParseInt: parsing \"1_\": invalid syntax"},
      {"08", 0, 64, 0, "strconv.ParseInt: parsing \"08\": invalid syntax"},
      {"0x", 0, 64, 0, "strconv.ParseInt: parsing \"0x\": invalid syntax"},
      {"", 10, 64, 0, "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"+", 10, 64, 0, "strconv.ParseInt: parsing \"+\": invalid syntax"},
      {"128", 10, 8, 0, "strconv.ParseInt: parsing \"128\": value out of range"},
      {"9223372036854775808", 10, 64, 0, "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"99999999999999999999", 10, 64, 0, "strconv.ParseInt: parsing \"99999999999999999999\": value out of range"},
      {"12", 1, 64, 0, "strconv.ParseInt: parsing \"12\": invalid base 1"},
      {"12", 10, 65, 0, "strconv.ParseInt: parsing \"12\": invalid bit size 65"},
  };
  for (const auto& c : cases) {
    auto r = go::ParseInt(c.text, c.base, c.bits);
    if (c.error == nullptr) {
      // ASSERT ends the test at the first failing case, so the dereference below never reads a
      // failed result.
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
      EXPECT_EQ(*r, c.want) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// ParseInt reads the sign and hands the rest to ParseUint, whose checks run in order: an empty rest is a syntax error
// before the base and the bit size are looked at; later errors still name ParseInt and the signed text.
TEST(GoParseInt, ChecksRunInParseUintOrderAfterTheSign) {
  const std::vector<IntCase> cases = {
      {"+", 1, 64, 0, "strconv.ParseInt: parsing \"+\": invalid syntax"},
      {"-", 37, 64, 0, "strconv.ParseInt: parsing \"-\": invalid syntax"},
      {"+", -1, 64, 0, "strconv.ParseInt: parsing \"+\": invalid syntax"},
      {"+", 10, 65, 0, "strconv.ParseInt: parsing \"+\": invalid syntax"},
      {"-", 0, -1, 0, "strconv.ParseInt: parsing \"-\": invalid syntax"},
      {"", 1, 65, 0, "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"+_", 1, 65, 0, "strconv.ParseInt: parsing \"+_\": invalid base 1"},
      {"-12", 1, 64, 0, "strconv.ParseInt: parsing \"-12\": invalid base 1"},
      {"+0x", 0, 65, 0, "strconv.ParseInt: parsing \"+0x\": invalid bit size 65"},
      {"-12", 0, 65, 0, "strconv.ParseInt: parsing \"-12\": invalid bit size 65"},
      {"-1__0", 0, 64, 0, "strconv.ParseInt: parsing \"-1__0\": invalid syntax"},
      {"+1_0", 0, 64, 10, nullptr},
      {"-0x_1F", 0, 64, -31, nullptr},
  };
  for (const auto& c : cases) {
    auto r = go::ParseInt(c.text, c.base, c.bits);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
      EXPECT_EQ(*r, c.want) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      // Base and bit size go into the failure output because these rows differ mainly in which
      // check rejects them.
      EXPECT_EQ(r.error().message(), c.error) << c.text << " base " << c.base << " bits " << c.bits;
    }
  }
  // ParseInt's syntax error keeps the ErrSyntax kind. Called directly, ParseUint sees "+" as
  // non-empty text, so the invalid base is reported instead, under the ParseUint name.
  EXPECT_TRUE(go::ParseInt("+", 1, 64).error().is(go::ErrSyntax()));
  EXPECT_EQ(go::ParseUint("+", 1, 64).error().message(), "strconv.ParseUint: parsing \"+\": invalid base 1");
  EXPECT_EQ(go::ParseUint("", 37, 64).error().message(), "strconv.ParseUint: parsing \"\": invalid syntax");
}

// ParseUint takes no sign, so -1 is a syntax error rather than a range error. Its 8-bit limit is
// 255, so 256 is out of range, while the 64-bit maximum still parses.
TEST(GoParseInt, ErrorsKeepTheirKind) {
  EXPECT_TRUE(go::ParseInt("x", 10, 64).error().is(go::ErrSyntax()));
  EXPECT_TRUE(go::ParseInt("300", 10, 8).error().is(go::ErrRange()));
  EXPECT_TRUE(go::ParseUint("-1", 10, 64).error().is(go::ErrSyntax()));
  EXPECT_EQ(go::ParseUint("256", 10, 8).error().message(), "strconv.ParseUint: parsing \"256\": value out of range");
  EXPECT_EQ(*go::ParseUint("18446744073709551615", 10, 64), std::numeric_limits<uint64_t>::max());
}

// Atoi accepts only an optional sign and decimal digits: no prefixes, underscores, spaces or
// non-ASCII letters. Its messages name strconv.Atoi, and leading zeros stay decimal, so 007 is 7.
TEST(GoAtoi, OnlySignAndDecimalDigits) {
  const std::vector<IntCase> cases = {
      {"42", 10, 0, 42, nullptr},
      {"-7", 10, 0, -7, nullptr},
      {"+7", 10, 0, 7, nullptr},
      {"007", 10, 0, 7, nullptr},
      {"x", 10, 0, 0, "strconv.Atoi: parsing \"x\": invalid syntax"},
      {"12abc", 10, 0, 0, "strconv.Atoi: parsing \"12abc\": invalid syntax"},
      {" 1", 10, 0, 0, "strconv.Atoi: parsing \" 1\": invalid syntax"},
      {"", 10, 0, 0, "strconv.Atoi: parsing \"\": invalid syntax"},
      {"-", 10, 0, 0, "strconv.Atoi: parsing \"-\": invalid syntax"},
      {"0x10", 10, 0, 0, "strconv.Atoi: parsing \"0x10\": invalid syntax"},
      {"1_000", 10, 0, 0, "strconv.Atoi: parsing \"1_000\": invalid syntax"},
      {"99999999999999999999", 10, 0, 0, "strconv.Atoi: parsing \"99999999999999999999\": value out of range"},
      {"é", 10, 0, 0, "strconv.Atoi: parsing \"é\": invalid syntax"},
  };
  for (const auto& c : cases) {
    auto r = go::Atoi(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(*r, c.want) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// LeadingInt skips leading whitespace, reads a base-0 number and stops where the number can no
// longer continue. So "  010" is octal 8, and "08" stops after the 0 and yields 0. No digits gives
// "expected integer", only whitespace gives "EOF", and a bare prefix or an overflow passes
// ParseInt's message through.
TEST(GoLeadingInt, ReadsTheNumberThatStartsTheText) {
  const std::vector<IntCase> cases = {
      {"12abc", 0, 0, 12, nullptr},
      {"  010", 0, 0, 8, nullptr},
      {"\n 42\n", 0, 0, 42, nullptr},
      {"0x1f zz", 0, 0, 31, nullptr},
      {"0b11", 0, 0, 3, nullptr},
      {"-5", 0, 0, -5, nullptr},
      {"+5 apples", 0, 0, 5, nullptr},
      {"08", 0, 0, 0, nullptr},
      {"1_000x", 0, 0, 1000, nullptr},
      {"abc", 0, 0, 0, "expected integer"},
      {"-x", 0, 0, 0, "expected integer"},
      {"", 0, 0, 0, "EOF"},
      {"   ", 0, 0, 0, "EOF"},
      {"0x", 0, 0, 0, "strconv.ParseInt: parsing \"0x\": invalid syntax"},
      {"99999999999999999999", 0, 0, 0, "strconv.ParseInt: parsing \"99999999999999999999\": value out of range"},
  };
  for (const auto& c : cases) {
    auto r = go::LeadingInt(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
      EXPECT_EQ(*r, c.want) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
  }
}

TEST(GoFormatFloat, FormsAndBitSizes) {
  // Precision -1 asks for the fewest digits that read back to the same value. The e exponent
  // always has at least two digits, as in 1e-07.
  EXPECT_EQ(go::FormatFloat(1e21, 'f', -1), "1000000000000000000000");
  EXPECT_EQ(go::FormatFloat(1e-7, 'e', -1), "1e-07");
  EXPECT_EQ(go::FormatFloat(123.456, 'e', 2), "1.23e+02");
  EXPECT_EQ(go::FormatFloat(0.1, 'g', -1, 32), "0.1");
  EXPECT_EQ(go::FormatFloat(0.1, 'g', -1, 64), "0.1");
  // The float is widened to a double before the call, so bit size 64 shows every digit of the
  // float32 nearest 0.1.
  EXPECT_EQ(go::FormatFloat(static_cast<float>(0.1), 'g', -1, 64), "0.10000000149011612");
  // With g, an exponent at least as large as the precision switches to exponent form: 100 with two
  // digits becomes 1e+02.
  EXPECT_EQ(go::FormatFloat(100, 'g', 2), "1e+02");
  EXPECT_EQ(go::FormatFloat(0, 'e', 3), "0.000e+00");
  // Halfway cases round to even, so -2.5 with no decimals prints -2.
  EXPECT_EQ(go::FormatFloat(-2.5, 'f', 0), "-2");
}

// One bit-size-32 expectation: the input, the format letter, the precision (-1 for shortest) and
// the exact text.
struct FloatCase {
  double x;
  char fmt;
  int prec;
  const char* want;
};

// bitSize 32 formats float32(x): beyond the float32 range that is an infinity, and every form (shortest, fixed
// precision, binary, hexadecimal) shows the float32 value, not the double it came from.
TEST(GoFormatFloat, BitSize32FormatsTheFloat32Value) {
  // Negative zero keeps its sign in the b form. Its exponent is the smallest subnormal scale of
  // each size: p-149 for float32 and p-1074 for float64.
  const double neg_zero = std::copysign(0.0, -1.0);
  // 16777217 is 2^24+1, which float32 cannot hold, so it becomes 16777216. Near 123456789 float32
  // values are 8 apart, and 123456792 is 3 away while 123456784 is 5 away. The b form is mantissa
  // p exponent: 2.5 is 10485760*2^-22. The largest float32, printed in x with no hex digits,
  // rounds 1.fffffe up to 2, giving 0x1p+128.
  const std::vector<FloatCase> cases = {
      {1e39, 'e', -1, "+Inf"},
      {1e39, 'f', -1, "+Inf"},
      {1e39, 'g', -1, "+Inf"},
      {-1e39, 'g', -1, "-Inf"},
      {1e300, 'e', 3, "+Inf"},
      {1e39, 'x', 2, "+Inf"},
      {-1e39, 'b', -1, "-Inf"},
      {3.5e38, 'f', 0, "+Inf"},
      {3.4028235677973366e38, 'g', -1, "+Inf"},  // halfway to 2^128 rounds up, to even
      {3.40282356e38, 'g', -1, "3.4028235e+38"},  // still the largest float32
      {3.40282356e38, 'f', 0, "340282346638528859811704183484516925440"},
      {3.40282356e38, 'x', 0, "0x1p+128"},
      {3.40282356e38, 'b', -1, "16777215p+104"},
      {0.1, 'e', 10, "1.0000000149e-01"},
      {0.1, 'f', 10, "0.1000000015"},
      {0.1, 'g', 10, "0.1000000015"},
      {1.0 / 3, 'g', 0, "0.3"},
      {1.0 / 3, 'e', -1, "3.3333334e-01"},
      {16777217, 'f', 0, "16777216"},
      {16777217, 'e', -1, "1.6777216e+07"},
      {123456789, 'f', 3, "123456792.000"},
      {123456789, 'g', 10, "123456792"},
      {0.1, 'b', -1, "13421773p-27"},
      {2.5, 'b', -1, "10485760p-22"},
      {1e-40, 'b', -1, "71362p-149"},
      {1e-45, 'b', -1, "1p-149"},
      {neg_zero, 'b', -1, "-0p-149"},
      {0.1, 'x', -1, "0x1.99999ap-04"},
      {0.1, 'x', 3, "0x1.99ap-04"},
      {0.1, 'X', 2, "0X1.9AP-04"},
      {1e-40, 'x', -1, "0x1.16c2p-133"},
      {1e-45, 'f', -1, "0.000000000000000000000000000000000000000000001"},
      {7e-46, 'e', 3, "0.000e+00"},  // below half the smallest float32: zero
      {7.1e-46, 'e', -1, "1e-45"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(go::FormatFloat(c.x, c.fmt, c.prec, 32), c.want) << c.x << " " << c.fmt << " " << c.prec;
  }
  // The same values as float64 keep their own digits.
  EXPECT_EQ(go::FormatFloat(1e39, 'e', -1, 64), "1e+39");
  // As float64 the same values keep 53-bit mantissas, so 2.5 becomes 5629499534213120*2^-51
  // instead of the float32 pair.
  EXPECT_EQ(go::FormatFloat(-1e39, 'b', -1, 64), "-6617444900424221p+77");
  EXPECT_EQ(go::FormatFloat(2.5, 'b', -1, 64), "5629499534213120p-51");
  EXPECT_EQ(go::FormatFloat(neg_zero, 'b', -1, 64), "-0p-1074");
  EXPECT_EQ(go::FormatFloat(1e-40, 'x', -1, 64), "0x1.16c262777579cp-133");
}

TEST(GoQuote, EscapesAsStrconvDoes) {
  // DEL and the line separator U+2028 are escaped even though both are valid UTF-8. QuoteToASCII
  // escapes every non-ASCII rune, using \U with eight hex digits above U+FFFF.
  EXPECT_EQ(go::Quote("\x7f"), "\"\\x7f\"");
  EXPECT_EQ(go::Quote("\u2028"), "\"\\u2028\"");
  EXPECT_EQ(go::Quote("a\\b"), "\"a\\\\b\"");
  EXPECT_EQ(go::Quote("\a\v\r"), "\"\\a\\v\\r\"");
  EXPECT_EQ(go::QuoteToASCII("😀é"), "\"\\U0001f600\\u00e9\"");
  EXPECT_EQ(go::QuoteRune('\''), "'\\''");
  // A tab may appear in a backquoted literal, but a newline or the byte-order mark may not.
  EXPECT_TRUE(go::CanBackquote("a\tb"));
  EXPECT_FALSE(go::CanBackquote("a\nb"));
  EXPECT_FALSE(go::CanBackquote("\xEF\xBB\xBF"));
}

TEST(GoUnquote, ReadsQuotedLiterals) {
  EXPECT_EQ(*go::Unquote("\"a\\tb\""), "a\tb");
  EXPECT_EQ(*go::Unquote("`raw\\n`"), "raw\\n");
  EXPECT_EQ(*go::Unquote("\"\\u00e9\\x41\\101\""), "éAA");
  EXPECT_EQ(*go::Unquote("'x'"), "x");
  // Quoting then unquoting must return the input byte for byte, including the invalid byte 0xff.
  EXPECT_EQ(*go::Unquote(go::Quote("mixed \"é\" \xff")), "mixed \"é\" \xff");
  // These cover an unterminated string, a rune literal with two characters, text after the closing
  // quote, missing quotes and an unknown escape. Each must fail with the ErrSyntax kind.
  for (const char* bad : {"\"open", "'ab'", "\"a\"b\"", "x", "\"\\q\""}) {
    auto r = go::Unquote(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().is(go::ErrSyntax()));
  }
}

TEST(GoParseBoolAndFloat, AcceptGoForms) {
  // Single letters and capitalised words such as T and False are accepted, but yes is not.
  EXPECT_TRUE(*go::ParseBool("T"));
  EXPECT_FALSE(*go::ParseBool("False"));
  EXPECT_EQ(go::ParseBool("yes").error().message(), "strconv.ParseBool: parsing \"yes\": invalid syntax");
  EXPECT_DOUBLE_EQ(*go::ParseFloat("-1.5e3"), -1500);
  EXPECT_DOUBLE_EQ(*go::ParseFloat(".5"), 0.5);
  EXPECT_TRUE(std::isinf(*go::ParseFloat("-Inf")));
  EXPECT_EQ(go::ParseFloat("1e400").error().message(), "strconv.ParseFloat: parsing \"1e400\": value out of range");
  EXPECT_EQ(go::ParseFloat("1.2.3").error().message(), "strconv.ParseFloat: parsing \"1.2.3\": invalid syntax");
  // Underflow past the smallest subnormal gives zero with no error, unlike the range error for
  // 1e400.
  EXPECT_EQ(*go::ParseFloat("1e-400"), 0.0);
}

}  // namespace
