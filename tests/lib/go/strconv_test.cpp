#include "lib/go/strconv.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

struct IntCase {
  const char* text;
  int base;
  int bits;
  int64_t want;
  const char* error;  // nullptr when the parse succeeds
};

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
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
      EXPECT_EQ(*r, c.want) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(GoParseInt, ErrorsKeepTheirKind) {
  EXPECT_TRUE(go::ParseInt("x", 10, 64).error().is(go::ErrSyntax()));
  EXPECT_TRUE(go::ParseInt("300", 10, 8).error().is(go::ErrRange()));
  EXPECT_TRUE(go::ParseUint("-1", 10, 64).error().is(go::ErrSyntax()));
  EXPECT_EQ(go::ParseUint("256", 10, 8).error().message(), "strconv.ParseUint: parsing \"256\": value out of range");
  EXPECT_EQ(*go::ParseUint("18446744073709551615", 10, 64), std::numeric_limits<uint64_t>::max());
}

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
  EXPECT_EQ(go::FormatFloat(1e21, 'f', -1), "1000000000000000000000");
  EXPECT_EQ(go::FormatFloat(1e-7, 'e', -1), "1e-07");
  EXPECT_EQ(go::FormatFloat(123.456, 'e', 2), "1.23e+02");
  EXPECT_EQ(go::FormatFloat(0.1, 'g', -1, 32), "0.1");
  EXPECT_EQ(go::FormatFloat(0.1, 'g', -1, 64), "0.1");
  EXPECT_EQ(go::FormatFloat(static_cast<float>(0.1), 'g', -1, 64), "0.10000000149011612");
  EXPECT_EQ(go::FormatFloat(100, 'g', 2), "1e+02");
  EXPECT_EQ(go::FormatFloat(0, 'e', 3), "0.000e+00");
  EXPECT_EQ(go::FormatFloat(-2.5, 'f', 0), "-2");
}

TEST(GoQuote, EscapesAsStrconvDoes) {
  EXPECT_EQ(go::Quote("\x7f"), "\"\\x7f\"");
  EXPECT_EQ(go::Quote("\u2028"), "\"\\u2028\"");
  EXPECT_EQ(go::Quote("a\\b"), "\"a\\\\b\"");
  EXPECT_EQ(go::Quote("\a\v\r"), "\"\\a\\v\\r\"");
  EXPECT_EQ(go::QuoteToASCII("😀é"), "\"\\U0001f600\\u00e9\"");
  EXPECT_EQ(go::QuoteRune('\''), "'\\''");
  EXPECT_TRUE(go::CanBackquote("a\tb"));
  EXPECT_FALSE(go::CanBackquote("a\nb"));
  EXPECT_FALSE(go::CanBackquote("\xEF\xBB\xBF"));
}

TEST(GoUnquote, ReadsQuotedLiterals) {
  EXPECT_EQ(*go::Unquote("\"a\\tb\""), "a\tb");
  EXPECT_EQ(*go::Unquote("`raw\\n`"), "raw\\n");
  EXPECT_EQ(*go::Unquote("\"\\u00e9\\x41\\101\""), "éAA");
  EXPECT_EQ(*go::Unquote("'x'"), "x");
  EXPECT_EQ(*go::Unquote(go::Quote("mixed \"é\" \xff")), "mixed \"é\" \xff");
  for (const char* bad : {"\"open", "'ab'", "\"a\"b\"", "x", "\"\\q\""}) {
    auto r = go::Unquote(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().is(go::ErrSyntax()));
  }
}

TEST(GoParseBoolAndFloat, AcceptGoForms) {
  EXPECT_TRUE(*go::ParseBool("T"));
  EXPECT_FALSE(*go::ParseBool("False"));
  EXPECT_EQ(go::ParseBool("yes").error().message(), "strconv.ParseBool: parsing \"yes\": invalid syntax");
  EXPECT_DOUBLE_EQ(*go::ParseFloat("-1.5e3"), -1500);
  EXPECT_DOUBLE_EQ(*go::ParseFloat(".5"), 0.5);
  EXPECT_TRUE(std::isinf(*go::ParseFloat("-Inf")));
  EXPECT_EQ(go::ParseFloat("1e400").error().message(), "strconv.ParseFloat: parsing \"1e400\": value out of range");
  EXPECT_EQ(go::ParseFloat("1.2.3").error().message(), "strconv.ParseFloat: parsing \"1.2.3\": invalid syntax");
  EXPECT_EQ(*go::ParseFloat("1e-400"), 0.0);
}

}  // namespace
