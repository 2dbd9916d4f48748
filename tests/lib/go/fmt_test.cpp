/*
 * Checks that go::Sprintf, Sprint, Sprintln, Errorf and the Fprint family produce Go's fmt output
 * byte for byte. This covers padding counted in code points, Go's float rounding and shortest
 * forms, and Json values printed as the values Go's decoder would yield. It also covers Go's
 * %!verb(type=value) forms for mismatched, missing, extra or badly indexed operands. Each table
 * test builds a list of Case pairs and hands it to expect_all, which compares them in order. The
 * Errorf tests check that only a %w operand becomes the cause chain, and the Fprintf test writes
 * to a temporary file and reads it back.
 */
#include "lib/go/fmt.h"
#include "lib/go/go.h"  // the umbrella header must stay self-contained

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace {

using namespace std::chrono_literals;
using qov::Json;

// One expectation: got is computed while the table is built, so every formatting call in a test
// runs before any comparison; want is the exact expected text.
struct Case {
  std::string got;
  const char* want;
};

// Compares each pair in order and streams the index with any failure, so a failing row in a long
// table is found by counting from zero.
void expect_all(const std::vector<Case>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
  }
}

TEST(GoSprintf, TextsPadByCodePointsAndNeverCut) {
  expect_all({
      {go::Sprintf("%-20s|", "Çağrı Öztürk"), "Çağrı Öztürk        |"},
      {go::Sprintf("%8s|", "…"), "       …|"},
      {go::Sprintf("%-4s|", "toolong"), "toolong|"},
      {go::Sprintf("%.2s", "日本語"), "日本"},
      {go::Sprintf("%8.3s|", "abcdef"), "     abc|"},
      {go::Sprintf("%5s|", std::string("\xff")), "    \xff|"},
      {go::Sprintf("%s and %s", std::string("a"), std::string_view("b")), "a and b"},
      {go::Sprintf("%x", "hi"), "6869"},
      {go::Sprintf("% x", "hi"), "68 69"},
      {go::Sprintf("%#X", "hi"), "0X6869"},
      {go::Sprintf("%% 100%%"), "% 100%"},
  });
}

TEST(GoSprintf, Quoting) {
  expect_all({
      {go::Sprintf("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {go::Sprintf("%q", "héllo\t"), "\"héllo\\t\""},
      {go::Sprintf("%+q", "héllo"), "\"h\\u00e9llo\""},
      {go::Sprintf("%#q", "hi"), "`hi`"},
      {go::Sprintf("%#q", "a`b"), "\"a`b\""},
      {go::Sprintf("%q", std::string("\xff\x01")), "\"\\xff\\x01\""},
      {go::Sprintf("%q", "\u00a0\u200b😀"), "\"\\u00a0\\u200b😀\""},
      {go::Sprintf("%10q|", "é"), "       \"é\"|"},
      {go::Sprintf("%q", 'x'), "'x'"},
      {go::Sprintf("%q", '\n'), "'\\n'"},
  });
}

// An integer under %q is a rune literal even with #, because # only chooses backquotes for
// strings: 65 prints as 'A', a value past the Unicode range such as 0x110000 prints as the
// replacement character, and %#U appends the quoted character to the U+ form.
TEST(GoSprintf, QuotedIntegersAreAlwaysRuneLiterals) {
  expect_all({
      {go::Sprintf("%#q", 'A'), "'A'"},
      {go::Sprintf("%#q", 65), "'A'"},
      {go::Sprintf("%#q", U'é'), "'é'"},
      {go::Sprintf("%#+q", U'é'), "'\\u00e9'"},
      {go::Sprintf("%#q", '\n'), "'\\n'"},
      {go::Sprintf("%#q", '`'), "'`'"},
      {go::Sprintf("%#q", 0x110000), "'\uFFFD'"},
      {go::Sprintf("%#5q", 'x'), "  'x'"},
      {go::Sprintf("%#U", 'x'), "U+0078 'x'"},
  });
}

// Zero padding goes after the sign (%05d of -42 is -0042) and is dropped when - left-justifies.
// Precision sets a minimum digit count, and precision 0 with value 0 prints nothing. With %#08x
// the zeros fill eight digits and 0x is added on top, giving ten characters. The int64 minimum and
// uint64 maximum print without overflow, and a uint8 prints as a number, not a character.
TEST(GoSprintf, Integers) {
  expect_all({
      {go::Sprintf("%d", 42), "42"},
      {go::Sprintf("%+d", 5), "+5"},
      {go::Sprintf("% d", 5), " 5"},
      {go::Sprintf("%05d", -42), "-0042"},
      {go::Sprintf("%-5d|", 3), "3    |"},
      {go::Sprintf("%-05d|", 3), "3    |"},
      {go::Sprintf("%.3d", 7), "007"},
      {go::Sprintf("%6.3d|", -7), "  -007|"},
      {go::Sprintf("%.0d|", 0), "|"},
      {go::Sprintf("%x %X %#x", 255, 255, 255), "ff FF 0xff"},
      {go::Sprintf("%x", -255), "-ff"},
      {go::Sprintf("%#08x", 255), "0x000000ff"},
      {go::Sprintf("%o %#o %O %b", 8, 8, 8, 5), "10 010 0o10 101"},
      {go::Sprintf("%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {go::Sprintf("%d", std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {go::Sprintf("%v", uint8_t{200}), "200"},
      {go::Sprintf("%c%c", 'A', char32_t{0x1F600}), "A😀"},
      {go::Sprintf("%U", char32_t{0x1F600}), "U+1F600"},
      {go::Sprintf("%#U", 'x'), "U+0078 'x'"},
      {go::Sprintf("%-4d|%4d", 12, 34), "12  |  34"},
  });
}

// Rounding works on the exact binary value, with ties to even. 12.345 is stored slightly above the
// midpoint, so it gives 12.35, while 2.675 and 0.35 are stored below theirs, giving 2.67 and 0.3.
// 0.25, 0.5, 2.5 and 3.5 are exact ties and go to the even digit. %x shows a hex mantissa with a
// two-digit binary exponent, and %b shows the integer mantissa times a power of two.
TEST(GoSprintf, FloatsRoundTheExactValueHalfToEven) {
  expect_all({
      {go::Sprintf("%6.2f", 3.14159), "  3.14"},
      {go::Sprintf("%.2f", 12.345), "12.35"},
      {go::Sprintf("%.1f", 0.25), "0.2"},
      {go::Sprintf("%.1f", 0.35), "0.3"},
      {go::Sprintf("%.0f %.0f %.0f", 0.5, 2.5, 3.5), "0 2 4"},
      {go::Sprintf("%.2f", 2.675), "2.67"},
      {go::Sprintf("%.1f", 0.05), "0.1"},
      {go::Sprintf("%f", 1e6), "1000000.000000"},
      {go::Sprintf("%08.3f", -3.14159), "-003.142"},
      {go::Sprintf("%+.2f", 2.0), "+2.00"},
      {go::Sprintf("%.2f", -0.001), "-0.00"},
      {go::Sprintf("%e", 1234.5678), "1.234568e+03"},
      {go::Sprintf("%E", 1234.5678), "1.234568E+03"},
      {go::Sprintf("%+.3e", 12345.678), "+1.235e+04"},
      {go::Sprintf("%g", 1234.5678), "1234.5678"},
      {go::Sprintf("%g", 1e21), "1e+21"},
      {go::Sprintf("%G", 1e-7), "1E-07"},
      {go::Sprintf("%.3g", 1234.5678), "1.23e+03"},
      {go::Sprintf("%.3g", 1.0), "1"},
      {go::Sprintf("%.3g", 0.0001234), "0.000123"},
      {go::Sprintf("%#g", 1.0), "1.00000"},
      {go::Sprintf("%#.0f", 3.0), "3."},
      {go::Sprintf("%x", 1.0), "0x1p+00"},
      {go::Sprintf("%x", 3.0), "0x1.8p+01"},
      {go::Sprintf("%.2x", 1.0 / 3), "0x1.55p-02"},
      {go::Sprintf("%b", 1.0), "4503599627370496p-52"},
      {go::Sprintf("%v", 0.1f), "0.1"},
      {go::Sprintf("%v", 1e6f), "1e+06"},
  });
}

// A float operand is formatted from its own 24-bit mantissa: %b of 1.0f is 8388608p-23 (2^23 ×
// 2^-23), the smallest subnormal 1e-45f is 1p-149, and %x of 0.1f ends at the float's last hex
// digit. Only %.10g, which asks for more digits than a float carries, shows that 0.1f is really
// 0.1000000015.
TEST(GoSprintf, Float32OperandsShowTheirOwnBits) {
  expect_all({
      {go::Sprintf("%b", 1.0f), "8388608p-23"},
      {go::Sprintf("%b", 0.1f), "13421773p-27"},
      {go::Sprintf("%b", -3.5f), "-14680064p-22"},
      {go::Sprintf("%b", 1e-45f), "1p-149"},
      {go::Sprintf("%+b", 1.0f), "+8388608p-23"},
      {go::Sprintf("%b", std::numeric_limits<float>::infinity()), "+Inf"},
      {go::Sprintf("%x", 0.1f), "0x1.99999ap-04"},
      {go::Sprintf("%.3x", 0.1f), "0x1.99ap-04"},
      {go::Sprintf("%.3f", 0.1f), "0.100"},
      {go::Sprintf("%e", 0.1f), "1.000000e-01"},
      {go::Sprintf("%.10g", 0.1f), "0.1000000015"},
  });
}

// %v prints the shortest digits that read back exactly and switches to exponent form when the
// decimal exponent is below -4 or at least 6. So 123456 (exponent 5) stays plain, while 1000000
// and 1234567 (exponent 6) become 1e+06 and 1.234567e+06. The + flag adds no sign here, and
// negative zero keeps its minus.
TEST(GoSprintf, ShortestFloatUsesTheExponentFormOutsideItsRange) {
  expect_all({
      {go::Sprintf("%v", 1000000.0), "1e+06"},
      {go::Sprintf("%v", 1234567.0), "1.234567e+06"},
      {go::Sprintf("%v", 123456.0), "123456"},
      {go::Sprintf("%v", 1e-5), "1e-05"},
      {go::Sprintf("%v", 0.0001), "0.0001"},
      {go::Sprintf("%v", 3.0), "3"},
      {go::Sprintf("%v", 2.5), "2.5"},
      {go::Sprintf("%v", 0.1 + 0.2), "0.30000000000000004"},
      {go::Sprintf("%v", -0.0), "-0"},
      {go::Sprintf("%v", 1e20), "1e+20"},
      {go::Sprintf("%v", 1e100), "1e+100"},
      {go::Sprintf("%v", 0.0), "0"},
      {go::Sprintf("%v", 5e-324), "5e-324"},
      {go::Sprintf("%+v", 3.0), "3"},
      {go::Sprintf("%8v|", 1.5), "     1.5|"},
  });
}

// NaN never shows a sign under %v but gets one from + on %f. Infinities always carry a sign, and a
// 0 flag pads them with spaces, as %06v of -Inf shows.
TEST(GoSprintf, NotANumberAndInfinities) {
  const double inf = std::numeric_limits<double>::infinity();
  expect_all({
      {go::Sprintf("%v", std::nan("")), "NaN"},
      {go::Sprintf("%+v %+f", std::nan(""), std::nan("")), "NaN +NaN"},
      {go::Sprintf("%v %v", inf, -inf), "+Inf -Inf"},
      {go::Sprintf("%5.1f|", inf), " +Inf|"},
      {go::Sprintf("%06v|", -inf), "  -Inf|"},
  });
}

// Durations print in Go's h/m/s form under %v and %s, and as raw nanoseconds under %d. A
// qov::Error acts like a Go errors.New value: text verbs print and pad its message, %d reaches
// into the struct as &{...}, and %w outside Errorf is a bad verb. A string vector is formatted
// element by element, so a width pads each element, a mismatch is reported per element, and %#v
// gives the Go literal.
TEST(GoSprintf, BoolsDurationsErrorsAndLists) {
  const qov::Error boom("boom");
  const std::vector<std::string> list{"a", "b"};
  expect_all({
      {go::Sprintf("%t %v", true, false), "true false"},
      {go::Sprintf("%6t|", true), "  true|"},
      {go::Sprintf("%v", 3725s), "1h2m5s"},
      {go::Sprintf("%s", 1500ms), "1.5s"},
      {go::Sprintf("%d", 1ms), "1000000"},
      {go::Sprintf("%v", 0s), "0s"},
      {go::Sprintf("%t", 1s), "%!t(time.Duration=1000000000)"},
      {go::Sprintf("%v", boom), "boom"},
      {go::Sprintf("%q", boom), "\"boom\""},
      {go::Sprintf("%10v|", boom), "      boom|"},
      {go::Sprintf("%d", boom), "&{%!d(string=boom)}"},
      {go::Sprintf("%w", boom), "%!w(*errors.errorString=&{boom})"},
      {go::Sprintf("%v", list), "[a b]"},
      {go::Sprintf("%q", list), "[\"a\" \"b\"]"},
      {go::Sprintf("%3s", list), "[  a   b]"},
      {go::Sprintf("%d", list), "[%!d(string=a) %!d(string=b)]"},
      {go::Sprintf("%#v", list), "[]string{\"a\", \"b\"}"},
      {go::Sprintf("%v", std::vector<std::string>{}), "[]"},
      {go::Sprintf("%#v %#v", "hi", 3), "\"hi\" 3"},
  });
}

// Json numbers print as float64, the type Go's decoder gives them. So integer 1000000 prints as
// 1e+06, and a 20-digit unsigned value loses digits as 1.2345678901234567e+19. Objects print as
// map[...] with sorted keys and arrays as [...]. A null is <nil> under %v but a %!s(<nil>)
// mismatch under %s, and %T names the Go types a decoded value would have.
TEST(GoSprintf, JsonValuesPrintAsGoDecodedValues) {
  const Json doc = Json::parse(
      R"({"b":[1,"x",null,true],"a":1000000,"c":{"z":1.5e-7,"y":0.0001},"d":{}, "e":123456})");
  expect_all({
      {go::Sprintf("%v", doc), "map[a:1e+06 b:[1 x <nil> true] c:map[y:0.0001 z:1.5e-07] d:map[] e:123456]"},
      {go::Sprintf("%v", Json(nullptr)), "<nil>"},
      {go::Sprintf("%s", Json(nullptr)), "%!s(<nil>)"},
      {go::Sprintf("%d", Json(3)), "%!d(float64=3)"},
      {go::Sprintf("%s", Json(2.5)), "%!s(float64=2.5)"},
      {go::Sprintf("%.1f", Json(2.25)), "2.2"},
      {go::Sprintf("%v %v", Json(1234567), Json(3.0)), "1.234567e+06 3"},
      {go::Sprintf("%v", Json(12345678901234567890ULL)), "1.2345678901234567e+19"},
      {go::Sprintf("%s", Json::parse(R"(["a",1,null])")), "[a %!s(float64=1) <nil>]"},
      {go::Sprintf("%-6v|", Json("hi")), "hi    |"},
      {go::Sprintf("%q", Json("hi")), "\"hi\""},
      {go::Sprintf("%t", Json(true)), "true"},
      {go::Sprintf("%v", Json::parse(R"({"k":[]})")), "map[k:[]]"},
      {go::Sprintf("%#v", Json::parse(R"({"a":[1,"x",null]})")),
       "map[string]interface {}{\"a\":[]interface {}{1, \"x\", interface {}(nil)}}"},
      {go::Sprintf("%T %T %T %T", Json(1), Json("s"), Json::array(), Json::object()),
       "float64 string []interface {} map[string]interface {}"},
  });
}

// A nil inside a list or map prints as <nil> whatever the verb, width or precision.
TEST(GoSprintf, NilElementsIgnoreVerbAndWidth) {
  // The width still pads the other elements: in the first row 1 gets eight columns while <nil>
  // gets none, and in the map row the width pads the key a.
  expect_all({
      {go::Sprintf("%8v", Json::parse("[null,1]")), "[<nil>        1]"},
      {go::Sprintf("%-6v|", Json::parse("[null]")), "[<nil>]|"},
      {go::Sprintf("%7d", Json::parse("[null]")), "[<nil>]"},
      {go::Sprintf("%7x", Json::parse("[null]")), "[<nil>]"},
      {go::Sprintf("%7q", Json::parse(R"([null,"a"])")), "[<nil>     \"a\"]"},
      {go::Sprintf("%6.2v", Json::parse("[null,1.5]")), "[<nil>    1.5]"},
      {go::Sprintf("%7s", Json::parse(R"(["x",null])")), "[      x <nil>]"},
      {go::Sprintf("%7v", Json::parse(R"({"a":null})")), "map[      a:<nil>]"},
      {go::Sprintf("%#v", Json::parse(R"({"a":null})")), "map[string]interface {}{\"a\":interface {}(nil)}"},
      {go::Sprintf("%7v|", Json(nullptr)), "  <nil>|"},  // not inside a list: padded
  });
}

// A format that ends inside a directive: a final '.' is the verb itself, anything else before the end is NOVERB.
TEST(GoSprintf, FormatsEndingInsideADirective) {
  // A '.' as the last format character is taken as a verb and reported as unknown, with the
  // operand formatted using the flags read so far: %5. pads to five and %.2. pads with zeros to
  // two digits. Any other directive cut short is NOVERB and uses no operand, so its operand shows
  // up under EXTRA. After %[n] the explicit index turns that EXTRA report off. %.* still takes its
  // star operand first and reports BADPREC when there is none.
  expect_all({
      {go::Sprintf("%.", 2), "%!.(int=2)"},
      {go::Sprintf("%."), "%!.(MISSING)"},
      {go::Sprintf("x%.", 2, 3), "x%!.(int=2)%!(EXTRA int=3)"},
      {go::Sprintf("%d%.", 1, 2), "1%!.(int=2)"},
      {go::Sprintf("%.", "s"), "%!.(string=s)"},
      {go::Sprintf("%5.", 2), "%!.(int=    2)"},
      {go::Sprintf("%+.", 2), "%!.(int=+2)"},
      {go::Sprintf("%-.", 2), "%!.(int=2)"},
      {go::Sprintf("%.2.", 2), "%!.(int=02)"},
      {go::Sprintf("%[1].", 2), "%!.(int=2)"},
      {go::Sprintf("%[1]."), "%!.(BADINDEX)"},
      {go::Sprintf("%.\n", 2), "%!\n(int=2)"},
      {go::Sprintf("%.x", 2), "2"},
      {go::Sprintf("%", 2), "%!(NOVERB)%!(EXTRA int=2)"},
      {go::Sprintf("%5", 2), "%!(NOVERB)%!(EXTRA int=2)"},
      {go::Sprintf("%.5", 2), "%!(NOVERB)%!(EXTRA int=2)"},
      {go::Sprintf("%#", 2), "%!(NOVERB)%!(EXTRA int=2)"},
      {go::Sprintf("%.*", 2, 3), "%!(NOVERB)%!(EXTRA int=3)"},
      {go::Sprintf("%.*", 2), "%!(NOVERB)"},
      {go::Sprintf("%.*"), "%!(BADPREC)%!(NOVERB)"},
      {go::Sprintf("%[1]", 2), "%!(NOVERB)"},
      {go::Sprintf("%[2]", 2), "%!(NOVERB)"},
      {go::Sprintf("%[1", 2), "%!(NOVERB)"},
  });
}

// A mismatched operand is reported as %!verb(type=value), with the value still padded to the
// directive's width inside the parentheses. Type names follow Go: long is int64 and double is
// float64. Unused operands are listed once at the end, comma separated, and an unknown verb can be
// any code point, including '!' and 'é'.
TEST(GoSprintf, MismatchesUseGoErrorForms) {
  // A null C string is still an operand, so it shows as a nil mismatch rather than MISSING.
  const char* null_text = nullptr;
  expect_all({
      {go::Sprintf("%d", "hi"), "%!d(string=hi)"},
      {go::Sprintf("%5d", "hi"), "%!d(string=   hi)"},
      {go::Sprintf("%s"), "%!s(MISSING)"},
      {go::Sprintf("%d %d", 1), "1 %!d(MISSING)"},
      {go::Sprintf("hi", "x"), "hi%!(EXTRA string=x)"},
      {go::Sprintf("%d", 1, "a", 2.5), "1%!(EXTRA string=a, float64=2.5)"},
      {go::Sprintf("%d", 1, Json(nullptr)), "1%!(EXTRA <nil>)"},
      {go::Sprintf("%z", 3), "%!z(int=3)"},
      {go::Sprintf("%s", true), "%!s(bool=true)"},
      {go::Sprintf("%d", 1.5), "%!d(float64=1.5)"},
      {go::Sprintf("%s", 7L), "%!s(int64=7)"},
      {go::Sprintf("%s", null_text), "%!s(<nil>)"},
      {go::Sprintf("%"), "%!(NOVERB)"},
      {go::Sprintf("%-5"), "%!(NOVERB)"},
      {go::Sprintf("%!", 1), "%!!(int=1)"},
      {go::Sprintf("%é", 1), "%!é(int=1)"},
  });
}

// %[n] picks the n-th operand counting from one, and later directives continue after it. An index
// past the end gives BADINDEX, and using any index turns off the EXTRA report. A * reads width or
// precision from an int operand. A negative width means left justify, a negative precision gives
// BADPREC, and a non-int gives BADWIDTH; in each case the value operand is still formatted.
TEST(GoSprintf, ArgumentIndexesAndStarWidths) {
  expect_all({
      {go::Sprintf("%[2]d %[1]d", 1, 2), "2 1"},
      {go::Sprintf("%[1]d %[1]x", 255), "255 ff"},
      {go::Sprintf("%[3]d", 1), "%!d(BADINDEX)"},
      {go::Sprintf("%[1]d", 1, 2), "1"},
      {go::Sprintf("%*d", 5, 42), "   42"},
      {go::Sprintf("%-*d|", 4, 7), "7   |"},
      {go::Sprintf("%*d|", -4, 7), "7   |"},
      {go::Sprintf("%.*f", 2, 3.14159), "3.14"},
      {go::Sprintf("%*d", "x", 5), "%!(BADWIDTH)5"},
      {go::Sprintf("%.*d", -1, 5), "%!(BADPREC)5"},
      {go::Sprintf("%T %T %T", 1, "s", 1s), "int string time.Duration"},
  });
}

// Sprint puts a space between two adjacent operands only when neither is a string. Sprintln always
// separates with spaces and ends with a newline, even with no operands.
TEST(GoSprint, SpacingRules) {
  expect_all({
      {go::Sprint("a", 1, 2, "b"), "a1 2b"},
      {go::Sprint(1, 2), "1 2"},
      {go::Sprint("x", "y"), "xy"},
      {go::Sprint(Json(1e6)), "1e+06"},
      {go::Sprintln("a", 1, "b"), "a 1 b\n"},
      {go::Sprintln(), "\n"},
  });
}

// Errorf builds the message as Sprintf would, with %w printing the cause's message, and records
// that operand as the cause. So is() finds the original error through any number of wraps.
TEST(GoErrorf, WrapsTheCauseAndFormatsEveryOtherVerb) {
  const qov::Error cause("connection refused");
  qov::Error e = go::Errorf("failed to list projects: %w", cause);
  EXPECT_EQ(e.message(), "failed to list projects: connection refused");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->message(), "connection refused");
  EXPECT_TRUE(e.is(cause));

  qov::Error twice = go::Errorf("project %d (%q): %w", 7, "demo", e);
  EXPECT_EQ(twice.message(), "project 7 (\"demo\"): failed to list projects: connection refused");
  EXPECT_TRUE(twice.is(cause));
  // root() is the innermost link: here it is reached by two cause() steps, and the address
  // comparison shows that root() returns the object inside twice's own chain.
  EXPECT_EQ(&twice.root(), twice.cause()->cause());

  // A "%w" inside an operand's text is text, not a second copy of the cause.
  qov::Error literal = go::Errorf("%s: %w", "100%w", cause);
  EXPECT_EQ(literal.message(), "100%w: connection refused");
  EXPECT_TRUE(literal.is(cause));
}

// Only %w records a cause: %v prints the message but leaves cause() null and is() false. A %w
// whose operand is not an error, or is missing, prints the usual mismatch text and sets no cause.
TEST(GoErrorf, WithoutAWrappedErrorThereIsNoCause) {
  const qov::Error cause("boom");
  qov::Error shown = go::Errorf("oops: %v", cause);
  EXPECT_EQ(shown.message(), "oops: boom");
  EXPECT_EQ(shown.cause(), nullptr);
  EXPECT_FALSE(shown.is(cause));

  qov::Error bad = go::Errorf("oops: %w", "text");
  EXPECT_EQ(bad.message(), "oops: %!w(string=text)");
  EXPECT_EQ(bad.cause(), nullptr);

  qov::Error missing = go::Errorf("oops: %w");
  EXPECT_EQ(missing.message(), "oops: %!w(MISSING)");
}

}  // namespace

namespace {

// The stream has only been written so far. The flush pushes buffered text out, and the rewind
// moves back to the start so fread sees everything written. The loop then reads in 256-byte chunks
// until fread returns 0.
std::string read_back(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

// The three writers emit the same text their S counterparts would, in call order, with nothing
// added between calls. Fprint adds no newline, and the width on "név" counts code points.
TEST(GoFprintf, WritesTheFormattedTextToTheStream) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  go::Fprintf(f, "  %-6s|%3d\n", "név", 7);
  go::Fprintln(f, "a", 1, Json(1e6));
  go::Fprint(f, "x", 2, 3);
  EXPECT_EQ(read_back(f), "  név   |  7\na 1 1e+06\nx2 3");
  std::fclose(f);
}

}  // namespace
