// Python number behaviour; expected values were produced by python3 (3.11), floats written in hex to be exact.
#include "lib/py/num.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "lib/json_fwd.h"
#include "lib/py/errors.h"
#include "tests/lib/py/oracle.h"

namespace {

// One case for two-argument rounding: the input, the number of decimal digits to keep, and the
// double Python returned. All values are hex floats so no decimal conversion stands between the
// table and the exact bits being compared. A negative ndigits rounds to tens, hundreds and so on.
struct RoundRow {
  double x;
  int ndigits;
  double expected;
};

// py::round(x, n) must round the exact binary value of x half to even, not its shortest decimal
// text. For example 0x1.4p+1 is exactly 2.5 and becomes 2 with n = 0, while 0x1.cp+1 is exactly
// 3.5 and becomes 4.
TEST(PyNum, RoundHalfEvenOnTheExactBinaryValue) {
  // With n = -2, 0x1.388p+10 (1250) becomes 1200 and 0x1.518p+10 (1350) becomes 1400, both ties
  // going to the even hundred. Extreme digit counts such as -300 on a value near 1e300, or 400 on
  // the smallest subnormal, must give back the input or zero without overflow. Negative inputs
  // that round to zero keep their minus sign.
  const RoundRow rows[] = {
      {0x1.5666666666666p+1, 2, 0x1.55c28f5c28f5cp+1},
      {0x1.0000000000000p-3, 2, 0x1.eb851eb851eb8p-4},
      {0x1.8000000000000p-2, 2, 0x1.851eb851eb852p-2},
      {0x1.4000000000000p+1, 0, 0x1.0000000000000p+1},
      {0x1.c000000000000p+1, 0, 0x1.0000000000000p+2},
      {-0x1.4000000000000p+1, 0, -0x1.0000000000000p+1},
      {0x1.3880000000000p+10, -2, 0x1.2c00000000000p+10},
      {0x1.5180000000000p+10, -2, 0x1.5e00000000000p+10},
      {0x1.34a456d5cfaadp+10, -1, 0x1.3380000000000p+10},
      {0x1.0000000000000p-1, 0, 0x0.0p+0},
      {-0x1.999999999999ap-2, 0, -0x0.0p+0},
      {0x1.7e43c8800759cp+996, -300, 0x1.7e43c8800759cp+996},
      {0x0.0000000000001p-1022, 400, 0x0.0000000000001p-1022},
      {0x1.999999999999ap-4, 1, 0x1.999999999999ap-4},
      {0x1.0147ae147ae14p+0, 2, 0x1.0000000000000p+0},
      {0x1.edd2f1a9fbe77p+6, 1, 0x1.ee00000000000p+6},
      {0x1.3fd70a3d70a3dp+3, 2, 0x1.3fae147ae147bp+3},
      {0x1.1c37937e08001p+53, -1, 0x1.1c37937e08000p+53},
      {0x1.47ae147ae1408p-8, 2, 0x0.0p+0},
      {0x1.e000000000000p+3, -1, 0x1.4000000000000p+4},
      {0x1.9000000000000p+4, -1, 0x1.4000000000000p+4},
      {-0x1.79ca10c924223p-67, 3, -0x0.0p+0},
      {0x1.c000000000000p+2, -400, 0x0.0p+0},
      {0x1.23d70a3d70a3dp-2, 2, 0x1.1eb851eb851ecp-2},
      {0x1.2666666666666p+0, 1, 0x1.199999999999ap+0},
  };
  for (const auto& r : rows) {
    // Attaches the input and digit count to every failure raised inside this iteration, so a
    // failing row can be found in the table.
    SCOPED_TRACE(testing::Message() << py::repr(r.x) << ", " << r.ndigits);
    double got = py::round(r.x, r.ndigits);
    // Comparing repr text rather than raw doubles prints both values readably on failure.
    EXPECT_EQ(py::repr(got), py::repr(r.expected));
    // Zero results must carry the expected sign: -0x1.999999999999ap-2, about -0.4, rounds to -0.0
    // with n = 0.
    EXPECT_EQ(std::signbit(got), std::signbit(r.expected));
  }
  // NaN and infinity pass through the two-argument form unchanged instead of raising.
  EXPECT_TRUE(std::isnan(py::round(NAN, 2)));
  EXPECT_EQ(py::round(HUGE_VAL, 2), HUGE_VAL);
  // The largest finite double, about 1.8e308, rounded to a multiple of 1e308 would be 2e308,
  // beyond double range, so OverflowError is expected rather than infinity.
  EXPECT_THROW(py::round(1.7976931348623157e308, -308), py::OverflowError);
}

// One case for single-argument rounding, which yields a 64-bit integer rather than a double.
struct RoundIntRow {
  double x;
  std::int64_t expected;
};

// 0x1.fffffffffffffp-2 is the double just below 0.5, so it gives 0 rather than 1, and -0.5 ties to
// the even value 0.
TEST(PyNum, RoundToIntegerTiesToEven) {
  const RoundIntRow rows[] = {
      {0x1.4000000000000p+1, 2},
      {0x1.c000000000000p+1, 4},
      {-0x1.4000000000000p+1, -2},
      {-0x1.0000000000000p-1, 0},
      {0x1.fffffffffffffp-2, 0},
      {0x1.c6bf526340004p+49, 1000000000000000},
      {-0x1.ecccccccccccdp+2, -8},
  };
  for (const auto& r : rows) EXPECT_EQ(py::round(r.x), r.expected) << py::repr(r.x);
  // NaN has no integer value, so it raises ValueError, while infinities raise OverflowError.
  EXPECT_THROW(py::round(NAN), py::ValueError);
  EXPECT_THROW(py::round(-HUGE_VAL), py::OverflowError);
  // 1e19 is finite but above INT64_MAX, about 9.22e18, so it overflows too.
  EXPECT_THROW(py::round(1e19), py::OverflowError);
}

// A double paired with the exact text Python's repr gives for it.
struct ReprRow {
  double x;
  std::string text;
};

// repr must give the shortest text that reads back to the same double. It uses exponent form below
// 1e-4 and from 1e16 up, so 0.0001 stays fixed while 1e-05 does not, and 9007199254740992.0 stays
// fixed while 1e+16 does not. Integral fixed values keep a trailing ".0".
TEST(PyNum, FloatReprIsPythons) {
  const ReprRow rows[] = {
      {0x1.999999999999ap-4, "0.1"},
      {0x1.4f8b588e368f1p-17, "1e-05"},
      {0x1.1c37937e08000p+53, "1e+16"},
      {0x1.c6bf526340000p+49, "1000000000000000.0"},
      {0x1.e000000000000p+5, "60.0"},
      {0x1.5555555555555p-2, "0.3333333333333333"},
      {-0x0.0p+0, "-0.0"},
      {0x0.0p+0, "0.0"},
      {0x1.0f0cf064dd592p+73, "1e+22"},
      {0x1.421f5f40d8376p-23, "1.5e-07"},
      {0x1.d6f3454800000p+26, "123456789.125"},
      {0x0.0000000000001p-1022, "5e-324"},
      {0x1.fffffffffffffp+1023, "1.7976931348623157e+308"},
      {0x1.a36e2eb1c432dp-14, "0.0001"},
      {0x1.9000000000000p+6, "100.0"},
      {0x1.0000000000000p+53, "9007199254740992.0"},
      {HUGE_VAL, "inf"},
      {-HUGE_VAL, "-inf"},
      {NAN, "nan"},
      {0x1.5ee2a2eb5a5c4p+53, "1.2345678901234568e+16"},
      {0x1.1c37937e08000p+53, "1e+16"},
  };
  for (const auto& r : rows) EXPECT_EQ(py::repr(r.x), r.text);
}

// A string, the base handed to int_, and the value Python's int() returned for them.
struct IntRow {
  std::string text;
  int base;
  std::int64_t value;
};

// Rows cover surrounding whitespace, a sign, single underscores between digits, and the escaped
// multibyte inputs. Base 0 reads the 0x, 0o or 0b prefix; base 16 also accepts an explicit 0x; and
// "0x_1f" allows one underscore right after the prefix.
TEST(PyNum, IntParsesWhatPythonAccepts) {
  const IntRow rows[] = {
      {"42", 10, 42LL},
      {" -17 ", 10, -17LL},
      {"+5", 10, 5LL},
      {"1_000", 10, 1000LL},
      {"\xd9\xa3\xd9\xa4", 10, 34LL},
      {"\xef\xbc\x90\xef\xbc\x97", 10, 7LL},
      {"\xe3\x80\x80 12\xe2\x80\xa8", 10, 12LL},
      {"0", 10, 0LL},
      {"00", 10, 0LL},
      {"-0", 10, 0LL},
      {"0x1F", 0, 31LL},
      {"0o17", 0, 15LL},
      {"0b101", 0, 5LL},
      {"ff", 16, 255LL},
      {"0xff", 16, 255LL},
      {"z", 36, 35LL},
      {"0x_1f", 0, 31LL},
      {"777", 8, 511LL},
  };
  for (const auto& r : rows) EXPECT_EQ(py::int_(r.text, r.base), r.value) << r.text;
  // The result range is exactly int64: INT64_MIN parses, and one past INT64_MAX raises
  // OverflowError instead of wrapping.
  EXPECT_EQ(py::int_("-9223372036854775808"), INT64_MIN);
  EXPECT_THROW(py::int_("9223372036854775808"), py::OverflowError);
  // Base 36 is accepted in the table above, while 37 is refused with ValueError.
  EXPECT_THROW(py::int_("1", 37), py::ValueError);
}

// A refused string and base, with the exact ValueError text Python gives, which quotes the input
// as passed.
struct ErrorRow {
  std::string text;
  int base;
  std::string message;
};

// Underscores are refused at either end or doubled, and base 0 refuses a leading zero followed by
// more digits ("010"). A bare prefix, inner spaces, whitespace-only text and decimal points are
// refused too.
TEST(PyNum, IntRefusesWithPythonsMessage) {
  const ErrorRow rows[] = {
      {"x", 10, "invalid literal for int() with base 10: 'x'"},
      {"", 10, "invalid literal for int() with base 10: ''"},
      {"1_", 10, "invalid literal for int() with base 10: '1_'"},
      {"_1", 10, "invalid literal for int() with base 10: '_1'"},
      {"1__0", 10, "invalid literal for int() with base 10: '1__0'"},
      {"1.5", 10, "invalid literal for int() with base 10: '1.5'"},
      {"010", 0, "invalid literal for int() with base 0: '010'"},
      {"0x", 16, "invalid literal for int() with base 16: '0x'"},
      {"12 3", 10, "invalid literal for int() with base 10: '12 3'"},
      {"\xc2\xb2", 10, "invalid literal for int() with base 10: '\xc2\xb2'"},
      {"9", 8, "invalid literal for int() with base 8: '9'"},
      {"  ", 10, "invalid literal for int() with base 10: '  '"},
      {"1e3", 10, "invalid literal for int() with base 10: '1e3'"},
  };
  // A plain EXPECT_THROW cannot compare the message, so the call is wrapped. Any exception other
  // than ValueError escapes the catch and fails the test.
  for (const auto& r : rows) {
    try {
      py::int_(r.text, r.base);
      ADD_FAILURE() << "accepted " << r.text;
    } catch (const py::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), r.message);
    }
  }
}

// A text and the double Python's float() returned for it.
struct FloatRow {
  std::string text;
  double value;
};

// Rows cover underscores between digits, inf or infinity in any case with a sign, and a leading or
// trailing point. Out-of-range exponents saturate: 1e400 gives infinity and -1e-400 gives -0.0.
TEST(PyNum, FloatParsesWhatPythonAccepts) {
  const FloatRow rows[] = {
      {"1.5", 0x1.8000000000000p+0},
      {" -2e3 ", -0x1.f400000000000p+10},
      {"1_000.5", 0x1.f440000000000p+9},
      {"inf", HUGE_VAL},
      {"-Infinity", -HUGE_VAL},
      {"+iNF", HUGE_VAL},
      {".5", 0x1.0000000000000p-1},
      {"5.", 0x1.4000000000000p+2},
      {"1E+2", 0x1.9000000000000p+6},
      {"\xd9\xa3.\xd9\xa5", 0x1.c000000000000p+1},
      {"1e400", HUGE_VAL},
      {"-1e-400", -0x0.0p+0},
      {"1e-5", 0x1.4f8b588e368f1p-17},
      {"  0.1\x0a", 0x1.999999999999ap-4},
  };
  for (const auto& r : rows) EXPECT_EQ(py::repr(py::float_(r.text)), py::repr(r.value)) << r.text;
  // NaN never compares equal to itself, so it is checked with isnan rather than through the table.
  EXPECT_TRUE(std::isnan(py::float_(" NaN ")));
}

struct FloatErrorRow {
  std::string text, message;
};

// Refused texts include underscores beside the point or exponent, trailing junk after nan or a
// partial infinity, and hex notation, each with Python's exact message.
TEST(PyNum, FloatRefusesWithPythonsMessage) {
  const FloatErrorRow rows[] = {
      {"", "could not convert string to float: ''"},
      {"x", "could not convert string to float: 'x'"},
      {"1_", "could not convert string to float: '1_'"},
      {"1._5", "could not convert string to float: '1._5'"},
      {"1e", "could not convert string to float: '1e'"},
      {"nan1", "could not convert string to float: 'nan1'"},
      {"1.5.2", "could not convert string to float: '1.5.2'"},
      {"--1", "could not convert string to float: '--1'"},
      {"1 2", "could not convert string to float: '1 2'"},
      {"_1", "could not convert string to float: '_1'"},
      {"infinit", "could not convert string to float: 'infinit'"},
      {"0x10", "could not convert string to float: '0x10'"},
      {"1e_5", "could not convert string to float: '1e_5'"},
  };
  // Same shape as the int_ refusal loop: acceptance is a failure, and only ValueError is caught,
  // so the message can be checked.
  for (const auto& r : rows) {
    try {
      py::float_(r.text);
      ADD_FAILURE() << "accepted " << r.text;
    } catch (const py::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), r.message);
    }
  }
}

}  // namespace

namespace {

// round(x, n) for a few digits, against python3 on values near the halfway points where rounding is decided.
TEST(PyNum, RoundToFewDigitsMatchesPython) {
  // Without a python3 to ask, the test is skipped rather than failed.
  if (!py_test::have_python()) GTEST_SKIP() << "python3 is not available";
  // A fixed seed makes every run build the same 3000 cases, so a failure can be reproduced.
  std::mt19937_64 rng(2);
  std::vector<std::pair<double, int>> cases;
  for (int i = 0; i < 3000; ++i) {
    // n ranges over 0..7 digits; scale puts the halfway points at half a unit of the nth decimal.
    const int n = static_cast<int>(rng() % 8);
    const double scale = std::pow(10.0, n);
    // A multiple of half a unit of the last kept digit, nudged a few doubles either way, of any sign and size.
    double x = (static_cast<double>(rng() % 2000001) - 1000000.0) / 2.0 / scale * std::pow(10.0, rng() % 9);
    // Two independent draws in -3..3: a negative first draw steps x down that many doubles, and a
    // positive second draw steps it up. This leaves x within a few doubles of a decimal halfway
    // point.
    for (int k = static_cast<int>(rng() % 7) - 3; k < 0; ++k) x = std::nextafter(x, -HUGE_VAL);
    for (int k = static_cast<int>(rng() % 7) - 3; k > 0; --k) x = std::nextafter(x, HUGE_VAL);
    cases.emplace_back(x, n);
  }
  // Hand-picked cases: 0.125 with 2 digits is an exact binary tie that goes to the even 0.12. The
  // double nearest 2.675 lies just below the decimal half, so Python gives 2.67.
  cases.emplace_back(0.125, 2);
  cases.emplace_back(-0.0049, 2);
  cases.emplace_back(2.675, 2);
  cases.emplace_back(9.99999999999999e16, 3);
  // Builds a JSON array of [hex text, n] pairs. std::hexfloat writes every bit of x, and Python
  // reads it back with float.fromhex. defaultfloat is restored before n is written.
  std::ostringstream in;
  in << "[";
  for (size_t i = 0; i < cases.size(); ++i) {
    in << (i ? "," : "") << "[\"" << std::hexfloat << cases[i].first << std::defaultfloat << "\"," << cases[i].second
       << "]";
  }
  in << "]";
  // The script answers with float.hex of each rounded value, keeping the oracle's result exact as
  // well.
  const std::string script =
      "import json, sys\n"
      "rows = json.load(sys.stdin)\n"
      "print(json.dumps([round(float.fromhex(x), n).hex() for x, n in rows]))\n";
  const auto out = py_test::run_python(script, in.str());
  // ASSERT stops the test when python3 failed or returned a different count, so want[i] below
  // stays in range.
  ASSERT_TRUE(out.has_value());
  const auto want = qov::Json::parse(*out);
  ASSERT_EQ(want.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const double got = py::round(cases[i].first, cases[i].second);
    // strtod accepts the C99 hex-float form that float.hex prints, so no decimal rounding enters
    // the expected value.
    const double expected = std::strtod(want[i].get<std::string>().c_str(), nullptr);
    EXPECT_EQ(py::repr(got), py::repr(expected)) << py::repr(cases[i].first) << ", " << cases[i].second;
    // Checked apart from repr so that a case rounding to zero reports its sign together with its
    // input.
    EXPECT_EQ(std::signbit(got), std::signbit(expected)) << py::repr(cases[i].first);
  }
}

}  // namespace
