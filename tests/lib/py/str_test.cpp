// Python str behaviour; every expected value below was produced by python3 (3.11).
#include "lib/py/str.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>

#include "lib/py/errors.h"
#include "tests/lib/py/oracle.h"

namespace {

struct CaseRow {
  std::string in, lower, upper, casefold, title, capitalize, swapcase;
};

TEST(PyStr, CaseMappingMatchesPython) {
  // Each row is one input followed by Python's lower, upper, casefold, title, capitalize and
  // swapcase of it, in the CaseRow field order. Adjacent literals such as "stra\xc3\x9f" "e" are
  // split on purpose: a \x escape keeps consuming hex digits, so an unsplit "\x9fe" would become a
  // single out-of-range escape instead of a byte followed by 'e'. Several rows change byte length,
  // e.g. the input "\xc4\xb0STANBUL" is 9 bytes while its lower form is 10, so the functions must
  // build new strings rather than rewrite bytes in place.
  const CaseRow rows[] = {
      {"  hello \x09\x0a", "  hello \x09\x0a", "  HELLO \x09\x0a", "  hello \x09\x0a", "  Hello \x09\x0a", "  hello \x09\x0a", "  HELLO \x09\x0a"},
      {"\x1c\x1dword\x1e\x1f", "\x1c\x1dword\x1e\x1f", "\x1c\x1dWORD\x1e\x1f", "\x1c\x1dword\x1e\x1f", "\x1c\x1dWord\x1e\x1f", "\x1c\x1dword\x1e\x1f", "\x1c\x1dWORD\x1e\x1f"},
      {"\xc2\x85nbsp\xc2\xa0", "\xc2\x85nbsp\xc2\xa0", "\xc2\x85NBSP\xc2\xa0", "\xc2\x85nbsp\xc2\xa0", "\xc2\x85Nbsp\xc2\xa0", "\xc2\x85nbsp\xc2\xa0", "\xc2\x85NBSP\xc2\xa0"},
      {"\xe1\xa0\x8eX\xe1\xa0\x8e", "\xe1\xa0\x8ex\xe1\xa0\x8e", "\xe1\xa0\x8eX\xe1\xa0\x8e", "\xe1\xa0\x8ex\xe1\xa0\x8e", "\xe1\xa0\x8eX\xe1\xa0\x8e", "\xe1\xa0\x8ex\xe1\xa0\x8e", "\xe1\xa0\x8ex\xe1\xa0\x8e"},
      {"\xe2\x80\xa8" "a b\xe3\x80\x80" "c\xe2\x80\xa9", "\xe2\x80\xa8" "a b\xe3\x80\x80" "c\xe2\x80\xa9", "\xe2\x80\xa8" "A B\xe3\x80\x80" "C\xe2\x80\xa9", "\xe2\x80\xa8" "a b\xe3\x80\x80" "c\xe2\x80\xa9", "\xe2\x80\xa8" "A B\xe3\x80\x80" "C\xe2\x80\xa9", "\xe2\x80\xa8" "a b\xe3\x80\x80" "c\xe2\x80\xa9", "\xe2\x80\xa8" "A B\xe3\x80\x80" "C\xe2\x80\xa9"},
      {"", "", "", "", "", "", ""},
      {"\xc4\xb0STANBUL", "i\xcc\x87stanbul", "\xc4\xb0STANBUL", "i\xcc\x87stanbul", "\xc4\xb0stanbul", "\xc4\xb0stanbul", "i\xcc\x87stanbul"},
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82", "\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x83", "\xce\x9f\xce\xb4\xce\xbf\xcf\x82", "\xce\x9f\xce\xb4\xce\xbf\xcf\x82", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},
      {"\xce\xa3\xce\x91\xce\xa3 \xce\xa3\xce\x91\xce\xa3.", "\xcf\x83\xce\xb1\xcf\x82 \xcf\x83\xce\xb1\xcf\x82.", "\xce\xa3\xce\x91\xce\xa3 \xce\xa3\xce\x91\xce\xa3.", "\xcf\x83\xce\xb1\xcf\x83 \xcf\x83\xce\xb1\xcf\x83.", "\xce\xa3\xce\xb1\xcf\x82 \xce\xa3\xce\xb1\xcf\x82.", "\xce\xa3\xce\xb1\xcf\x82 \xcf\x83\xce\xb1\xcf\x82.", "\xcf\x83\xce\xb1\xcf\x82 \xcf\x83\xce\xb1\xcf\x82."},
      {"stra\xc3\x9f" "e", "stra\xc3\x9f" "e", "STRASSE", "strasse", "Stra\xc3\x9f" "e", "Stra\xc3\x9f" "e", "STRASSE"},
      {"\xe2\x84\xaa Kelvin", "k kelvin", "\xe2\x84\xaa KELVIN", "k kelvin", "\xe2\x84\xaa Kelvin", "\xe2\x84\xaa kelvin", "k kELVIN"},
      {"\xef\xac\x81ne \xc7\x86" "emal", "\xef\xac\x81ne \xc7\x86" "emal", "FINE \xc7\x84" "EMAL", "fine \xc7\x86" "emal", "Fine \xc7\x85" "emal", "Fine \xc7\x86" "emal", "FINE \xc7\x84" "EMAL"},
      {"hello world-foo bar_baz", "hello world-foo bar_baz", "HELLO WORLD-FOO BAR_BAZ", "hello world-foo bar_baz", "Hello World-Foo Bar_Baz", "Hello world-foo bar_baz", "HELLO WORLD-FOO BAR_BAZ"},
      {"\xc7\xb3 \xc7\x86 \xce\x90", "\xc7\xb3 \xc7\x86 \xce\x90", "\xc7\xb1 \xc7\x84 \xce\x99\xcc\x88\xcc\x81", "\xc7\xb3 \xc7\x86 \xce\xb9\xcc\x88\xcc\x81", "\xc7\xb2 \xc7\x85 \xce\x99\xcc\x88\xcc\x81", "\xc7\xb2 \xc7\x86 \xce\x90", "\xc7\xb1 \xc7\x84 \xce\x99\xcc\x88\xcc\x81"},
      {"\xc3\x9f title", "\xc3\x9f title", "SS TITLE", "ss title", "Ss Title", "Ss title", "SS TITLE"},
      {"mIxEd \xc4\xb2SSEL", "mixed \xc4\xb3ssel", "MIXED \xc4\xb2SSEL", "mixed \xc4\xb3ssel", "Mixed \xc4\xb2ssel", "Mixed \xc4\xb3ssel", "MiXeD \xc4\xb3ssel"},
      {"\xcf\x83 \xce\xa3", "\xcf\x83 \xcf\x83", "\xce\xa3 \xce\xa3", "\xcf\x83 \xcf\x83", "\xce\xa3 \xce\xa3", "\xce\xa3 \xcf\x83", "\xce\xa3 \xcf\x83"},
      {"\xc4\xb1 \xc4\xb1 \xc4\xb0 i I", "\xc4\xb1 \xc4\xb1 i\xcc\x87 i i", "I I \xc4\xb0 I I", "\xc4\xb1 \xc4\xb1 i\xcc\x87 i i", "I I \xc4\xb0 I I", "I \xc4\xb1 i\xcc\x87 i i", "I I i\xcc\x87 I i"},
      {"h\xc3\xa9llo w\xc3\xb6rld", "h\xc3\xa9llo w\xc3\xb6rld", "H\xc3\x89LLO W\xc3\x96RLD", "h\xc3\xa9llo w\xc3\xb6rld", "H\xc3\xa9llo W\xc3\xb6rld", "H\xc3\xa9llo w\xc3\xb6rld", "H\xc3\x89LLO W\xc3\x96RLD"},
      {"o'neil's 3rd", "o'neil's 3rd", "O'NEIL'S 3RD", "o'neil's 3rd", "O'Neil'S 3Rd", "O'neil's 3rd", "O'NEIL'S 3RD"},
      {"\xce\x91\xce\xa3.\xce\xa3", "\xce\xb1\xcf\x83.\xcf\x82", "\xce\x91\xce\xa3.\xce\xa3", "\xce\xb1\xcf\x83.\xcf\x83", "\xce\x91\xcf\x83.\xce\xa3", "\xce\x91\xcf\x83.\xcf\x82", "\xce\xb1\xcf\x83.\xcf\x82"},
  };
  for (const auto& r : rows) {
    // Labels any failure with the row's input, since the same six checks run for every row.
    SCOPED_TRACE(r.in);
    EXPECT_EQ(py::lower(r.in), r.lower);
    EXPECT_EQ(py::upper(r.in), r.upper);
    EXPECT_EQ(py::casefold(r.in), r.casefold);
    EXPECT_EQ(py::title(r.in), r.title);
    EXPECT_EQ(py::capitalize(r.in), r.capitalize);
    EXPECT_EQ(py::swapcase(r.in), r.swapcase);
  }
}

// Each chunk ends in a space, so no mapping in one chunk depends on its neighbours and the
// expected result is simply the chunk's own lower form repeated 2000 times; this checks that long
// mixed input gives the same result as short input.
TEST(PyStr, LowerOfLongMixedTextKeepsAsciiAndMapsTheRest) {
  std::string text;
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    text += "Hello \xc4\xb0STANBUL \xce\xa3\xce\x91\xce\xa3 ";
    expected += "hello i\xcc\x87stanbul \xcf\x83\xce\xb1\xcf\x82 ";
  }
  EXPECT_EQ(py::lower(text), expected);
}

// split holds Python's s.split() with no arguments, which splits on runs of whitespace and drops
// empty fields.
struct StripRow {
  std::string in, strip, lstrip, rstrip;
  std::vector<std::string> split;
};

TEST(PyStr, StripAndSplitUsePythonWhitespace) {
  // The rows show which characters count as whitespace: the \x1c..\x1f controls are stripped in
  // the second row, while the three-byte character in the fourth row is left in place by every
  // function. The empty row splits to an empty vector, not to {""}.
  const StripRow rows[] = {
      {"  hello \x09\x0a", "hello", "hello \x09\x0a", "  hello", {"hello"}},
      {"\x1c\x1dword\x1e\x1f", "word", "word\x1e\x1f", "\x1c\x1dword", {"word"}},
      {"\xc2\x85nbsp\xc2\xa0", "nbsp", "nbsp\xc2\xa0", "\xc2\x85nbsp", {"nbsp"}},
      {"\xe1\xa0\x8eX\xe1\xa0\x8e", "\xe1\xa0\x8eX\xe1\xa0\x8e", "\xe1\xa0\x8eX\xe1\xa0\x8e", "\xe1\xa0\x8eX\xe1\xa0\x8e", {"\xe1\xa0\x8eX\xe1\xa0\x8e"}},
      {"\xe2\x80\xa8" "a b\xe3\x80\x80" "c\xe2\x80\xa9", "a b\xe3\x80\x80" "c", "a b\xe3\x80\x80" "c\xe2\x80\xa9", "\xe2\x80\xa8" "a b\xe3\x80\x80" "c", {"a", "b", "c"}},
      {"", "", "", "", {}},
      {"a  b\xc2\xa0" "c\xe2\x80\x83" "d  ", "a  b\xc2\xa0" "c\xe2\x80\x83" "d", "a  b\xc2\xa0" "c\xe2\x80\x83" "d  ", "a  b\xc2\xa0" "c\xe2\x80\x83" "d", {"a", "b", "c", "d"}},
      {"\xe1\xa0\x8e a \xe1\xa0\x8e", "\xe1\xa0\x8e a \xe1\xa0\x8e", "\xe1\xa0\x8e a \xe1\xa0\x8e", "\xe1\xa0\x8e a \xe1\xa0\x8e", {"\xe1\xa0\x8e", "a", "\xe1\xa0\x8e"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(py::strip(r.in), r.strip);
    EXPECT_EQ(py::lstrip(r.in), r.lstrip);
    EXPECT_EQ(py::rstrip(r.in), r.rstrip);
    EXPECT_EQ(py::split(r.in), r.split);
  }
}

TEST(PyStr, StripCharsAndSplitWithSeparator) {
  using V = std::vector<std::string>;
  // The second argument is a set of characters, not a prefix or suffix: any run of 'x' and 'y' at
  // either end is removed, so "xxhixyx" leaves "hi".
  EXPECT_EQ(py::strip("xxhixyx", "xy"), "hi");
  // The set is matched by code point, so the two-byte character is stripped whole, twice, and the
  // one after 'a' stays because only leading characters are removed.
  EXPECT_EQ(py::lstrip("\xc3\xa9\xc3\xa9" "a\xc3\xa9", "\xc3\xa9"), "a\xc3\xa9");
  EXPECT_EQ(py::rstrip("a.,;", ",;."), "a");
  EXPECT_EQ(py::strip("", "ab"), "");
  // With an explicit separator, empty fields are kept: the ",," gives the "" between "b" and "c".
  EXPECT_EQ(py::split("a,b,,c", ","), (V{"a", "b", "", "c"}));
  // A maxsplit of 1 stops after the first cut and leaves the rest untouched, separators included.
  EXPECT_EQ(py::split("a,b,,c", ",", 1), (V{"a", "b,,c"}));
  // A maxsplit of 0 makes no cuts and returns the whole string as the only element.
  EXPECT_EQ(py::split("a,b,,c", ",", 0), (V{"a,b,,c"}));
  // rsplit counts its cuts from the right, so a limit of 1 splits off only the last field.
  EXPECT_EQ(py::rsplit("a,b,,c", ",", 1), (V{"a,b,", "c"}));
  EXPECT_EQ(py::rsplit("a,b,,c", ","), (V{"a", "b", "", "c"}));
  // Unlike whitespace splitting of an empty string, which gives no fields, an explicit separator
  // on empty input gives one empty field.
  EXPECT_EQ(py::split("", ","), (V{""}));
  // A trailing separator produces a trailing empty field, and multi-character separators are
  // matched as a whole.
  EXPECT_EQ(py::split("a--b--", "--"), (V{"a", "b", ""}));
  // "  a  b  c  ".split(None, 1) and "  a  b  ".split(None, 0)
  EXPECT_EQ(py::split_ws("  a  b  c  ", 1), (V{"a", "b  c  "}));
  // With a limit of 0, leading whitespace is still dropped but the trailing run is kept, since no
  // cut is made after "a".
  EXPECT_EQ(py::split_ws("  a  b  ", 0), (V{"a  b  "}));
  // An empty separator is rejected with the same exception type Python raises.
  EXPECT_THROW(py::split("abc", ""), py::ValueError);
}

// lines is splitlines() without line ends; kept is splitlines(True), where each piece keeps its
// own break.
struct LinesRow {
  std::string in;
  std::vector<std::string> lines, kept;
};

TEST(PyStr, SplitlinesUsesPythonBreakSet) {
  // In the first row "\r\n" counts as one break, and "\x1f" does not end a line even though it is
  // whitespace elsewhere. A final break adds no trailing empty line ("x\n" gives one line), while
  // "\n\n" gives two empty lines; empty input gives none.
  const LinesRow rows[] = {
      {"a\x0a" "b\x0d\x0a" "c\x0d" "d\x0b" "e\x0c" "f\x1cg\x1dh\x1ei\xc2\x85j\xe2\x80\xa8k\xe2\x80\xa9l\x1fm", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l\x1fm"}, {"a\x0a", "b\x0d\x0a", "c\x0d", "d\x0b", "e\x0c", "f\x1c", "g\x1d", "h\x1e", "i\xc2\x85", "j\xe2\x80\xa8", "k\xe2\x80\xa9", "l\x1fm"}},
      {"x\x0a", {"x"}, {"x\x0a"}},
      {"\x0a\x0a", {"", ""}, {"\x0a", "\x0a"}},
      {"", {}, {}},
      {"a\x0d", {"a"}, {"a\x0d"}},
      {"no break", {"no break"}, {"no break"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(py::splitlines(r.in), r.lines);
    EXPECT_EQ(py::splitlines(r.in, true), r.kept);
  }
}

// Each flag is the Python result of the matching is* method on in.
struct ClassRow {
  std::string in;
  bool alnum, alpha, digit, decimal, numeric, space, lower, upper;
};

TEST(PyStr, ClassificationMatchesPython) {
  // Empty input is false for every test. islower and isupper only look at cased characters, so "a
  // b" and "abc!" are lower though not alnum; "\x1f" counts as space. A single non-digit character
  // makes isdigit false, as "a1" and "x\xc2\xb2" show.
  const ClassRow rows[] = {
      {"abc", true, true, false, false, false, false, true, false},
      {"abc1", true, false, false, false, false, false, true, false},
      {"", false, false, false, false, false, false, false, false},
      {"\xc2\xb2", true, false, true, false, true, false, false, false},
      {"\xc2\xbd", true, false, false, false, true, false, false, false},
      {"\xd9\xa3", true, false, true, true, true, false, false, false},
      {"\xe2\x85\xab", true, false, false, false, true, false, false, true},
      {"a b", false, false, false, false, false, false, true, false},
      {" \x09", false, false, false, false, false, true, false, false},
      {"\xe1\xa0\x8e", false, false, false, false, false, false, false, false},
      {"\x1f", false, false, false, false, false, true, false, false},
      {"\xce\xa3\xcf\x83", true, true, false, false, false, false, false, false},
      {"\xc7\x85", true, true, false, false, false, false, false, false},
      {"abc!", false, false, false, false, false, false, true, false},
      {"\xc4\xb0", true, true, false, false, false, false, false, true},
      {"\xc3\x9f", true, true, false, false, false, false, true, false},
      {"123", true, false, true, true, true, false, false, false},
      {"\xef\xbc\x91\xef\xbc\x92", true, false, true, true, true, false, false, false},
      {"a1", true, false, false, false, false, false, true, false},
      {"x\xc2\xb2", true, false, false, false, false, false, true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(py::isalnum(r.in), r.alnum);
    EXPECT_EQ(py::isalpha(r.in), r.alpha);
    EXPECT_EQ(py::isdigit(r.in), r.digit);
    EXPECT_EQ(py::isdecimal(r.in), r.decimal);
    EXPECT_EQ(py::isnumeric(r.in), r.numeric);
    EXPECT_EQ(py::isspace(r.in), r.space);
    EXPECT_EQ(py::islower(r.in), r.lower);
    EXPECT_EQ(py::isupper(r.in), r.upper);
  }
}

// stripped is the expected output of strip_accents.
struct NormRow {
  std::string in, nfc, nfkd, stripped;
};

TEST(PyStr, NormalisationAndAccentStripping) {
  // In every row, stripped equals the nfkd column with its combining sequences dropped, e.g.
  // "Cicek Bahcesi" from the third row; when nfkd has none, as in the fifth row, stripped is the
  // nfkd form itself.
  const NormRow rows[] = {
      {"e\xcc\x81", "\xc3\xa9", "e\xcc\x81", "e"},
      {"\xef\xac\x81", "\xef\xac\x81", "fi", "fi"},
      {"\xc3\x87i\xc3\xa7" "ek Bah\xc3\xa7" "esi", "\xc3\x87i\xc3\xa7" "ek Bah\xc3\xa7" "esi", "C\xcc\xa7ic\xcc\xa7" "ek Bahc\xcc\xa7" "esi", "Cicek Bahcesi"},
      {"Mu\xcc\x88ller Cafe\xcc\x81", "M\xc3\xbcller Caf\xc3\xa9", "Mu\xcc\x88ller Cafe\xcc\x81", "Muller Cafe"},
      {"\xe2\x91\xa0\xc2\xbd", "\xe2\x91\xa0\xc2\xbd", "11\xe2\x81\x84" "2", "11\xe2\x81\x84" "2"},
      {"\xc3\x85", "\xc3\x85", "A\xcc\x8a", "A"},
      {"\xc7\x86", "\xc7\x86", "dz\xcc\x8c", "dz"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(py::nfc(r.in), r.nfc);
    EXPECT_EQ(py::nfkd(r.in), r.nfkd);
    EXPECT_EQ(py::strip_accents(r.in), r.stripped);
  }
}

// The four forms where the text changes length or leaves the Basic Multilingual Plane (python3's unicodedata as the
// oracle): the normalisation goes through UTF-16 and back.
TEST(PyStr, NormalFormsOfAstralHangulAndHalfwidthText) {
  struct Row {
    std::string in, nfc, nfd, nfkc, nfkd;
  };
  // The empty row checks that the UTF-16 round trip handles zero-length input for all four forms.
  const Row rows[] = {
      {"", "", "", "", ""},
      {"\xf0\x9f\x98\x80 e\xcc\x81", "\xf0\x9f\x98\x80 \xc3\xa9", "\xf0\x9f\x98\x80 e\xcc\x81", "\xf0\x9f\x98\x80 \xc3\xa9",
       "\xf0\x9f\x98\x80 e\xcc\x81"},
      {"\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4", "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4",
       "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab\xe1\x84\x80\xe1\x85\xae\xe1\x86\xa8\xe1\x84\x8b\xe1\x85\xa5",
       "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4",
       "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab\xe1\x84\x80\xe1\x85\xae\xe1\x86\xa8\xe1\x84\x8b\xe1\x85\xa5"},
      {"\xef\xbe\x8a\xef\xbe\x9f", "\xef\xbe\x8a\xef\xbe\x9f", "\xef\xbe\x8a\xef\xbe\x9f", "\xe3\x83\x91", "\xe3\x83\x8f\xe3\x82\x9a"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(py::nfc(r.in), r.nfc);
    EXPECT_EQ(py::nfd(r.in), r.nfd);
    EXPECT_EQ(py::nfkc(r.in), r.nfkc);
    EXPECT_EQ(py::nfkd(r.in), r.nfkd);
  }
}

// std::nullopt plays the part of Python's None, i.e. an omitted slice bound.
struct SliceRow {
  std::optional<std::int64_t> start, stop;
  std::string out;
};

TEST(PyStr, SliceCountsCodePoints) {
  // Five code points of 1, 2, 3, 4 and 1 bytes (11 bytes in all), so every byte-width of UTF-8
  // lies on a slice boundary.
  const std::string s = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" "b";
  EXPECT_EQ(py::len(s), 5u);
  EXPECT_EQ(py::len(""), 0u);
  // Indices count code points and are clamped like Python's: -2 picks the last two, -10:10 clamps
  // to the whole string, 3:1 gives "" rather than failing, and a start of 5 (the length) gives "".
  const SliceRow rows[] = {
      {0, 2, "a\xc3\xa9"},
      {1, std::nullopt, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" "b"},
      {-2, std::nullopt, "\xf0\x9f\x98\x80" "b"},
      {std::nullopt, -1, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {-10, 10, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" "b"},
      {3, 1, ""},
      {2, 2, ""},
      {4, 5, "b"},
      {5, 9, ""},
      {-1, std::nullopt, "b"},
  };
  for (const auto& r : rows) {
    // Prints None for an absent bound so the trace reads like the Python slice.
    SCOPED_TRACE(testing::Message() << (r.start ? std::to_string(*r.start) : "None") << ":"
                                    << (r.stop ? std::to_string(*r.stop) : "None"));
    EXPECT_EQ(py::slice(s, r.start, r.stop), r.out);
  }
  // With only a start, the slice runs to the end: -3 on six characters starts at index 3.
  EXPECT_EQ(py::slice("abcdef", -3), "def");
  // cut keeps the first 3 code points, which here are 6 bytes; a count past the end returns the
  // whole string.
  EXPECT_EQ(py::cut(s, 3), "a\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(py::cut(s, 99), s);
  // Negative indices count from the end: -2 on length 5 is index 3, the four-byte character.
  EXPECT_EQ(py::at(s, -2), "\xf0\x9f\x98\x80");
  // Index 5 equals the length, so it is out of range and raises IndexError instead of clamping as
  // slices do.
  EXPECT_THROW(py::at(s, 5), py::IndexError);
  // ord takes exactly one code point; two characters raise TypeError.
  EXPECT_EQ(py::ord("\xe2\x82\xac"), U'\u20ac');
  EXPECT_THROW(py::ord("ab"), py::TypeError);
}

TEST(PyStr, FindReplaceCountUseCodePointIndices) {
  // The result is a code-point index: 'w' is at byte 7 but index 6, because the two-byte character
  // before it counts once.
  EXPECT_EQ(py::find("h\xc3\xa9llo w\xc3\xb6rld", "w\xc3\xb6"), 6);
  EXPECT_EQ(py::find("hello", "x"), -1);
  // A start of 1 skips the match at 0, so the next match, at 2, is returned.
  EXPECT_EQ(py::find("ababab", "ab", 1), 2);
  // A negative start counts from the end: -2 on length 6 means start at 4.
  EXPECT_EQ(py::find("ababab", "ab", -2), 4);
  // rfind also reports code points: the last two-byte character is at index 2, not byte 4.
  EXPECT_EQ(py::rfind("\xc3\xa9\xc3\xa9\xc3\xa9", "\xc3\xa9"), 2);
  // Matches do not overlap, so "aa" occurs twice in "aaaa", not three times.
  EXPECT_EQ(py::count("aaaa", "aa"), 2);
  // An empty needle matches at each boundary, i.e. length + 1 times: 2 code points give 3.
  EXPECT_EQ(py::count("\xc3\xa9\xc3\xa9", ""), 3);
  EXPECT_EQ(py::replace("aaaa", "a", "b", 2), "bbaa");
  // An empty old string inserts the new text at each code-point boundary, both ends included, and
  // never between the two bytes of one character.
  EXPECT_EQ(py::replace("a\xc3\xa9", "", "-"), "-a-\xc3\xa9-");
  // The limit of 2 stops after the first two insertions, so the end gets none.
  EXPECT_EQ(py::replace("a\xc3\xa9", "", "-", 2), "-a-\xc3\xa9");
  EXPECT_EQ(py::join(", ", {"a", "b"}), "a, b");
  // A list of prefixes succeeds if any one matches.
  EXPECT_TRUE(py::startswith("module.py", {"x", "mod"}));
  EXPECT_FALSE(py::startswith("module.py", {"x", "y"}));
  EXPECT_TRUE(py::endswith("a.tsx", {".ts", ".tsx"}));
  EXPECT_EQ(py::removeprefix("v1.2", "v"), "1.2");
  // An empty suffix leaves the string unchanged.
  EXPECT_EQ(py::removesuffix("a.py", ""), "a.py");
}

TEST(PyStr, PaddingPartitionAndTabs) {
  // Values from python3: 'ab'.ljust(5), 'é'.center(4, '*'), 'ab'.center(5), '-42'.zfill(5), ...
  EXPECT_EQ(py::ljust("ab", 5), "ab   ");
  // Widths count code points: the two-byte character is one column, so 3 fill characters reach
  // width 4.
  EXPECT_EQ(py::rjust("\xc3\xa9", 4, "*"), "***\xc3\xa9");
  // With odd padding these rows put the extra fill on the left only when the width is odd: width 4
  // pads 3 as 1 left and 2 right, 'ab' to 5 pads 3 as 2 left and 1 right, 'abc' to 6 as 1 left and
  // 2 right.
  EXPECT_EQ(py::center("\xc3\xa9", 4, "*"), "*\xc3\xa9**");
  EXPECT_EQ(py::center("ab", 5), "  ab ");
  EXPECT_EQ(py::center("abc", 6), " abc  ");
  // A width below the length returns the string unchanged, never truncated.
  EXPECT_EQ(py::center("abcdef", 3), "abcdef");
  // zfill puts the zeros after a leading sign and counts the sign in the width: "-42" to 5 is
  // "-0042"; a lone "-" still becomes "-0000".
  EXPECT_EQ(py::zfill("-42", 5), "-0042");
  EXPECT_EQ(py::zfill("+7", 5), "+0007");
  EXPECT_EQ(py::zfill("-", 5), "-0000");
  // The two-byte character is one code point, so four zeros reach width 5.
  EXPECT_EQ(py::zfill("\xc3\xa9", 5), "0000\xc3\xa9");
  EXPECT_EQ(py::partition("a=b=c", "="), (std::array<std::string, 3>{"a", "=", "b=c"}));
  EXPECT_EQ(py::rpartition("a=b=c", "="), (std::array<std::string, 3>{"a=b", "=", "c"}));
  // Without the separator, partition puts the whole string first and rpartition puts it last.
  EXPECT_EQ(py::partition("abc", "="), (std::array<std::string, 3>{"abc", "", ""}));
  EXPECT_EQ(py::rpartition("abc", "="), (std::array<std::string, 3>{"", "", "abc"}));
  // Tabs default to 8 columns and the column resets after "\n": "a" ends at column 1 so the tab
  // pads to 8, "bc" ends at 10 so the next tab pads to 16.
  EXPECT_EQ(py::expandtabs("a\tbc\td\n\tx"), "a       bc      d\n        x");
  // The two-byte character takes one column, so a tab size of 4 needs three spaces.
  EXPECT_EQ(py::expandtabs("\xc3\xa9\tb", 4), "\xc3\xa9   b");
}

// An empty strict_error marks valid input; otherwise it is Python's exact UnicodeDecodeError
// message.
struct DecodeRow {
  std::string in, replaced, ignored, strict_error;
};

TEST(PyStr, DecodeUtf8ErrorsMatchPython) {
  // Rows show how invalid input is grouped: a truncated prefix such as "\xe2\x82" becomes one
  // replacement, while a lead byte followed by a continuation it cannot take becomes one
  // replacement per byte. Positions in the messages are byte offsets, e.g. 5 for the last byte of
  // "caf\xc3\xa9\xc3".
  const DecodeRow rows[] = {
      {"ok", "ok", "ok", ""},
      {"\xff", "\xef\xbf\xbd", "", "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"},
      {"a\xe2\x82", "a\xef\xbf\xbd", "a", "'utf-8' codec can't decode bytes in position 1-2: unexpected end of data"},
      {"\xe2\x82" "a", "\xef\xbf\xbd" "a", "a", "'utf-8' codec can't decode bytes in position 0-1: invalid continuation byte"},
      {"\xed\xa0\x80z", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz", "z", "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"},
      {"\xf0\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "", "'utf-8' codec can't decode byte 0xf0 in position 0: invalid continuation byte"},
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "", "'utf-8' codec can't decode byte 0xf4 in position 0: invalid continuation byte"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd", "", "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte"},
      {"\xe0\x80\xaf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "", "'utf-8' codec can't decode byte 0xe0 in position 0: invalid continuation byte"},
      {"caf\xc3\xa9\xc3", "caf\xc3\xa9\xef\xbf\xbd", "caf\xc3\xa9", "'utf-8' codec can't decode byte 0xc3 in position 5: unexpected end of data"},
      {"\xf0\x9f\x98\x80\x80", "\xf0\x9f\x98\x80\xef\xbf\xbd", "\xf0\x9f\x98\x80", "'utf-8' codec can't decode byte 0x80 in position 4: invalid start byte"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(py::decode_utf8(r.in, py::Errors::Replace), r.replaced);
    EXPECT_EQ(py::decode_utf8(r.in, py::Errors::Ignore), r.ignored);
    // Valid input under Strict must come back unchanged.
    if (r.strict_error.empty()) {
      EXPECT_EQ(py::decode_utf8(r.in, py::Errors::Strict), r.in);
    } else {
      try {
        py::decode_utf8(r.in, py::Errors::Strict);
        // Reached only if Strict returned instead of throwing.
        ADD_FAILURE() << "no error";
      } catch (const py::UnicodeDecodeError& e) {
        EXPECT_EQ(std::string(e.what()), r.strict_error);
        // type() reports the Python exception name, checked separately from the message.
        EXPECT_STREQ(e.type(), "UnicodeDecodeError");
      }
    }
  }
}

TEST(PyStr, InvalidUtf8IsReadAsReplaced) {
  const std::string bad = "A\xff" "B\xe2\x82";
  // Each invalid piece counts as one code point, "\xff" and the truncated "\xe2\x82" alike, so
  // "A", bad, "B", bad is length 4.
  EXPECT_EQ(py::len(bad), 4u);
  EXPECT_EQ(py::lower(bad), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
  EXPECT_EQ(py::slice(bad, 1, 2), "\xef\xbf\xbd");
  // The replacement character is not whitespace, so nothing is stripped, yet both bad bytes still
  // come out replaced.
  EXPECT_EQ(py::strip("\xff \xff"), "\xef\xbf\xbd \xef\xbf\xbd");
}

struct FormatRow {
  std::string fmt;
  // Arguments are JSON values, so the test also fixes how null, booleans, lists and objects are
  // rendered.
  std::vector<qov::Json> args;
  std::string out;
};

TEST(PyStr, PercentFormatMatchesPython) {
  // Highlights: %r picks double quotes because the text holds a single quote; %s renders null,
  // true and 1.0 as Python's None, True and 1.0; %d truncates toward zero (3.99 to 3, -3.99 to
  // -3); %.3s counts code points; %.0f of 2.5 gives 2; %#.0f keeps the point. In the last row
  // booleans are taken as * widths and precisions, true as 1 and false as 0.
  const FormatRow rows[] = {
      {"%s and %r", {qov::Json::parse("\"it's\""), qov::Json::parse("\"it's\"")}, "it's and \"it's\""},
      {"%d|%5d|%-5d|%05d|%+d|% d", {qov::Json::parse("42"), qov::Json::parse("42"), qov::Json::parse("42"), qov::Json::parse("-42"), qov::Json::parse("7"), qov::Json::parse("7")}, "42|   42|42   |-0042|+7| 7"},
      {"%x %X %#x %#o %o", {qov::Json::parse("255"), qov::Json::parse("255"), qov::Json::parse("255"), qov::Json::parse("8"), qov::Json::parse("8")}, "ff FF 0xff 0o10 10"},
      {"%.2f %10.3f %-8.1f| %e %E %g %G", {qov::Json::parse("3.14159"), qov::Json::parse("2.5"), qov::Json::parse("-1.25"), qov::Json::parse("12345.678"), qov::Json::parse("0.000123"), qov::Json::parse("1e-05"), qov::Json::parse("1e+20")}, "3.14      2.500 -1.2    | 1.234568e+04 1.230000E-04 1e-05 1E+20"},
      {"%s %s %s %s", {qov::Json::parse("null"), qov::Json::parse("true"), qov::Json::parse("1.0"), qov::Json::parse("[1, \"a\", {\"k\": null}]")}, "None True 1.0 [1, 'a', {'k': None}]"},
      {"%d %i", {qov::Json::parse("3.99"), qov::Json::parse("-3.99")}, "3 -3"},
      {"%.3s|%5s|%-5s|", {qov::Json::parse("\"h\\u00e9llo\""), qov::Json::parse("\"\\u00e9\""), qov::Json::parse("\"ab\"")}, "h\xc3\xa9l|    \xc3\xa9|ab   |"},
      {"%c%c", {qov::Json::parse("233"), qov::Json::parse("\"x\"")}, "\xc3\xa9x"},
      {"100%% %s", {qov::Json::parse("\"done\"")}, "100% done"},
      {"%f %F %.0f %#.0f", {qov::Json(HUGE_VAL), qov::Json(-HUGE_VAL), qov::Json::parse("2.5"), qov::Json::parse("3.0")}, "inf -INF 2 3."},
      {"%s", {qov::Json::parse("1e+16")}, "1e+16"},
      {"%r", {qov::Json::parse("{\"a\": [1.5, \"x\\ny\"]}")}, "{'a': [1.5, 'x\\ny']}"},
      {"%*d|%-*s|%.*f", {qov::Json::parse("5"), qov::Json::parse("3"), qov::Json::parse("4"), qov::Json::parse("\"ab\""), qov::Json::parse("2"), qov::Json::parse("1.005")}, "    3|ab  |1.00"},
      {"%a", {qov::Json::parse("\"\\u00e9\\ud83d\\ude00\"")}, "'\\xe9\\U0001f600'"},
      {"%+.3e", {qov::Json::parse("0.0")}, "+0.000e+00"},
      {"%g %g", {qov::Json::parse("100000"), qov::Json::parse("1000000")}, "100000 1e+06"},
      {"%d", {qov::Json::parse("true")}, "1"},
      {"%s", {qov::Json::parse("12345678901234")}, "12345678901234"},
      {"%*d|%-*d|%.*f|%*s|", {qov::Json(true), qov::Json(5), qov::Json(true), qov::Json(7), qov::Json(false),
                             qov::Json(2.5), qov::Json(false), qov::Json("x")}, "5|7|2|x|"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.fmt);
    EXPECT_EQ(py::percent_format(r.fmt, r.args), r.out);
  }
  // Named conversions look the key up in the mapping, and one key may be used more than once.
  EXPECT_EQ(py::percent_format_map("%(name)s is %(age)d years, %(name)r", {{"name", "Ada"}, {"age", 36}}),
            "Ada is 36 years, 'Ada'");
  // A missing key raises KeyError.
  EXPECT_THROW(py::percent_format_map("%(nope)s", {{"name", "Ada"}}), py::KeyError);
  EXPECT_THROW(py::percent_format("%.9999999999f", {1}), py::ValueError);  // "precision too big"
  // An oversized width is rejected with ValueError, like the oversized precision above.
  EXPECT_THROW(py::percent_format("%99999999999d", {1}), py::ValueError);
  // With a mapping, a bare conversion takes the mapping itself, once; each key's value is taken once.
  const qov::Json m = {{"a", 1}};
  // A bare %s consumes the mapping itself, rendered as its Python dict repr; named lookups do not
  // use it up, and %% takes no argument.
  EXPECT_EQ(py::percent_format_map("%s %(a)s %(a)s %%", m), "{'a': 1} 1 1 %");
  // Each of these needs a second positional value that a mapping cannot give: a second bare %s, a
  // bare %s after a named one, and the * width.
  for (const char* once : {"%s %s", "%(a)s %s", "%(a)*d"}) {
    try {
      py::percent_format_map(once, m);
      ADD_FAILURE() << once;
    } catch (const py::TypeError& e) {
      EXPECT_STREQ(e.what(), "not enough arguments for format string") << once;
    }
  }
}

struct FormatErrorRow {
  std::string fmt;
  std::vector<qov::Json> args;
  // type is the Python exception class name, compared against e.type().
  std::string type, message;
};

TEST(PyStr, PercentFormatErrorsMatchPython) {
  // The index in "unsupported format character" counts code points: in "x \xc3\xbc%-3%" the
  // two-byte character is one, so the final '%' is index 6. A non-ASCII character is shown as '?'
  // with 0xe9, not its lead byte 0xc3, so the hex is the code point. A float * width raises
  // TypeError, though booleans are accepted.
  const FormatErrorRow rows[] = {
      {"%d", {qov::Json::parse("\"x\"")}, "TypeError", "%d format: a real number is required, not str"},
      {"%s %s", {qov::Json::parse("\"a\"")}, "TypeError", "not enough arguments for format string"},
      {"%s", {qov::Json::parse("\"a\""), qov::Json::parse("\"b\"")}, "TypeError", "not all arguments converted during string formatting"},
      {"%x", {qov::Json::parse("1.5")}, "TypeError", "%x format: an integer is required, not float"},
      {"%q", {qov::Json::parse("1")}, "ValueError", "unsupported format character 'q' (0x71) at index 1"},
      {"abc %", {}, "ValueError", "incomplete format"},
      {"%c", {qov::Json::parse("\"ab\"")}, "TypeError", "%c requires int or char"},
      {"%d", {qov::Json::parse("null")}, "TypeError", "%d format: a real number is required, not NoneType"},
      // "%%" is only a percent sign right after the "%": "%5%" is a conversion, which takes an argument first.
      {"%5%", {}, "TypeError", "not enough arguments for format string"},
      {"%5%", {qov::Json(1)}, "ValueError", "unsupported format character '%' (0x25) at index 2"},
      {"x \xc3\xbc%-3%", {qov::Json("q")}, "ValueError", "unsupported format character '%' (0x25) at index 6"},
      {"%s %.*%", {qov::Json(1), qov::Json(true), qov::Json("z")}, "ValueError", "unsupported format character '%' (0x25) at index 6"},
      {"%\xc3\xa9", {qov::Json(1)}, "ValueError", "unsupported format character '?' (0xe9) at index 1"},
      {"%\x01", {qov::Json(1)}, "ValueError", "unsupported format character '?' (0x1) at index 1"},
      {"%*d", {qov::Json(2.0), qov::Json(3)}, "TypeError", "* wants int"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.fmt);
    try {
      py::percent_format(r.fmt, r.args);
      ADD_FAILURE() << "no error";
    } catch (const py::Exception& e) {
      EXPECT_EQ(e.type(), r.type);
      EXPECT_EQ(std::string(e.what()), r.message);
    }
  }
}

// Random texts over whitespace, line breaks, combining marks and astral characters: the splitting, stripping,
// slicing and searching helpers must give Python's results.
TEST(PyStr, RandomTextsAgreeWithPython) {
  // Python computes the expected values at test time, so the test is skipped when it cannot run.
  if (!py_test::have_python()) GTEST_SKIP() << "python3 is not available";
  // A fixed seed makes the 400 cases the same on every run, so a failure can be reproduced.
  std::mt19937 rng(5);
  const std::vector<std::string> alphabet = {
      "a", "b", " ", "  ", "\t", "\n", "\r\n", "\r", "\x0b", "\x1c", "\x1f", "\xc2\x85", "\xc2\xa0",
      "\xe1\xa0\x8e", "\xe2\x80\xa8", "\xe3\x80\x80", "\xcc\x81", "\xf0\x9f\x98\x80", ",", ",,", "ab",
      "\xc3\xa9", "\xce\xa3"};
  qov::Json cases = qov::Json::array();
  for (int k = 0; k < 400; ++k) {
    std::string text;
    // Each text has 0 to 11 pieces, and pieces may be several characters (" ", "\r\n", ",,",
    // "ab"), which yields runs and separators that straddle pieces.
    for (int j = 0, n = static_cast<int>(rng() % 12); j < n; ++j) text += alphabet[rng() % alphabet.size()];
    // max is -1 to 2, where -1 means no limit; a and b range over -8..7, so slices go past both
    // ends of the short texts.
    cases.push_back({{"s", text},
                     {"sep", std::vector<std::string>{",", "ab", "\xc3\xa9", " "}[rng() % 4]},
                     {"max", static_cast<int>(rng() % 4) - 1},
                     {"a", static_cast<int>(rng() % 16) - 8},
                     {"b", static_cast<int>(rng() % 16) - 8}});
  }
  // The script must compute the same 21 fields in the same order as got below, since the fields
  // are compared by position.
  const std::string script = R"PY(
import json, sys
out = []
for c in json.load(sys.stdin):
    s, sep, mx, a, b = c['s'], c['sep'], c['max'], c['a'], c['b']
    out.append([s.strip(), s.lstrip(), s.rstrip(), s.split(), s.split(None, mx), s.split(sep, mx),
                s.rsplit(sep, mx), s.splitlines(), s.splitlines(True), s[a:b], s[a:], len(s), s.find(sep, a),
                s.rfind(sep), s.count(sep), s.replace(sep, '<>', mx), s.strip(sep), s.lower(), s.title(),
                s.expandtabs(4), s.center(12, '*')])
json.dump(out, sys.stdout)
)PY";
  // The cases go to Python as JSON on standard input and its results come back as JSON on standard
  // output.
  auto raw = py_test::run_python(script, cases.dump());
  ASSERT_TRUE(raw);
  auto want = qov::Json::parse(*raw);
  // One result list per case, or the per-field comparison below would be misaligned.
  ASSERT_EQ(want.size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const std::string s = cases[k]["s"], sep = cases[k]["sep"];
    const int mx = cases[k]["max"], a = cases[k]["a"], b = cases[k]["b"];
    SCOPED_TRACE(qov::Json(s).dump() + " sep " + qov::Json(sep).dump() + " max " + std::to_string(mx) + " slice " +
                 std::to_string(a) + ":" + std::to_string(b));
    // The order here must match the script's list; the "field" number in a failure is the index
    // into this list.
    qov::Json got = qov::Json::array(
        {py::strip(s), py::lstrip(s), py::rstrip(s), py::split(s), py::split_ws(s, mx), py::split(s, sep, mx),
         py::rsplit(s, sep, mx), py::splitlines(s), py::splitlines(s, true), py::slice(s, a, b), py::slice(s, a),
         py::len(s), py::find(s, sep, a), py::rfind(s, sep), py::count(s, sep), py::replace(s, sep, "<>", mx),
         py::strip(s, sep), py::lower(s), py::title(s), py::expandtabs(s, 4), py::center(s, 12, "*")});
    for (std::size_t f = 0; f < got.size(); ++f) EXPECT_EQ(got[f], want[k][f]) << "field " << f;
  }
}

}  // namespace
