// Python re behaviour over PCRE2; the tables' expected values were produced by python3 (3.11), and the
// differential tests ask python3 itself.
#include "lib/py/re.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "lib/py/errors.h"
#include "tests/lib/py/oracle.h"

namespace {

struct Row {
  std::string pattern;
  int flags;
  std::string text, repl, expected;  // expected: {"search", "findall", "split", "sub", "n"} from Python
};

// Puts a search result in the shape the Python side prints: null when nothing is found, otherwise
// [start, end, groups] with each unmatched group as null. Start and end are code-point indices,
// the same unit Python reports.
qov::Json search_json(const py::re::Pattern& p, const std::string& text) {
  auto m = p.search(text);
  if (!m) return nullptr;
  qov::Json groups = qov::Json::array();
  for (const auto& g : m->groups()) groups.push_back(g ? qov::Json(*g) : qov::Json(nullptr));
  return qov::Json::array({m->start(), m->end(), groups});
}

// Every row runs one compiled pattern through search, findall, split and subn and compares all
// four with Python. Rows cover Unicode whitespace and digits in \s and \d, Unicode case folding
// under I, $ before a final newline versus \Z, empty matches beside earlier ones, and split
// returning captured groups.
TEST(PyRe, TableMatchesPython) {
  const Row rows[] = {
      {"\\bfoo\\b", py::re::I, "Foo food FOO foo.", "<\\g<0>>", "{\"search\": [0, 3, []], \"findall\": [\"Foo\", \"FOO\", \"foo\"], \"split\": [\"\", \" food \", \" \", \".\"], \"sub\": \"<Foo> food <FOO> <foo>.\", \"n\": 3}"},
      {"(\\w+)@(\\w+)\\.com", 0, "a@b.com, c@d.com x@y.org", "\\2 at \\1", "{\"search\": [0, 7, [\"a\", \"b\"]], \"findall\": [[\"a\", \"b\"], [\"c\", \"d\"]], \"split\": [\"\", \"a\", \"b\", \", \", \"c\", \"d\", \" x@y.org\"], \"sub\": \"b at a, d at c x@y.org\", \"n\": 2}"},
      {"(?P<key>\\w+)=(?P<val>[^;]*)", 0, "a=1;b=;c=three", "\\g<val>:\\g<key>", "{\"search\": [0, 3, [\"a\", \"1\"]], \"findall\": [[\"a\", \"1\"], [\"b\", \"\"], [\"c\", \"three\"]], \"split\": [\"\", \"a\", \"1\", \";\", \"b\", \"\", \";\", \"c\", \"three\", \"\"], \"sub\": \"1:a;:b;three:c\", \"n\": 3}"},
      {"\\s+", 0, "a\xc2\xa0" "b\xe2\x80\xa8" "c\x1c" "d\xe1\xa0\x8e" "e\xc2\x85" "f  g", "_", "{\"search\": [1, 2, []], \"findall\": [\"\\u00a0\", \"\\u2028\", \"\\u001c\", \"\\u0085\", \"  \"], \"split\": [\"a\", \"b\", \"c\", \"d\\u180ee\", \"f\", \"g\"], \"sub\": \"a_b_c_d\\u180ee_f_g\", \"n\": 5}"},
      {"\\S+", 0, "a\xc2\xa0" "b\xe2\x80\xa8" "c\x1c" "d\xe1\xa0\x8e" "e\xc2\x85" "f  g", "[\\g<0>]", "{\"search\": [0, 1, []], \"findall\": [\"a\", \"b\", \"c\", \"d\\u180ee\", \"f\", \"g\"], \"split\": [\"\", \"\\u00a0\", \"\\u2028\", \"\\u001c\", \"\\u0085\", \"  \", \"\"], \"sub\": \"[a]\\u00a0[b]\\u2028[c]\\u001c[d\\u180ee]\\u0085[f]  [g]\", \"n\": 6}"},
      {"[\\s,]+", 0, "a, b,\xe3\x80\x80" "c", "|", "{\"search\": [1, 3, []], \"findall\": [\", \", \",\\u3000\"], \"split\": [\"a\", \"b\", \"c\"], \"sub\": \"a|b|c\", \"n\": 2}"},
      {"[^\\s]+", 0, "x\xe2\x80\xa9y z", "<\\g<0>>", "{\"search\": [0, 1, []], \"findall\": [\"x\", \"y\", \"z\"], \"split\": [\"\", \"\\u2029\", \" \", \"\"], \"sub\": \"<x>\\u2029<y> <z>\", \"n\": 3}"},
      {"[\\S]+", 0, "x\xe2\x80\xa9y z", "<\\g<0>>", "{\"search\": [0, 1, []], \"findall\": [\"x\", \"y\", \"z\"], \"split\": [\"\", \"\\u2029\", \" \", \"\"], \"sub\": \"<x>\\u2029<y> <z>\", \"n\": 3}"},
      {"istanbul", py::re::I, "\xc4\xb0STANBUL Istanbul \xc4\xb1stanbul ISTANBUL", "#", "{\"search\": [0, 8, []], \"findall\": [\"\\u0130STANBUL\", \"Istanbul\", \"\\u0131stanbul\", \"ISTANBUL\"], \"split\": [\"\", \" \", \" \", \" \", \"\"], \"sub\": \"# # # #\", \"n\": 4}"},
      {"[a-z]+", py::re::I, "\xc4\xb0\xc4\xb1 Kelvin \xc5\xbftop", "<\\g<0>>", "{\"search\": [0, 2, []], \"findall\": [\"\\u0130\\u0131\", \"Kelvin\", \"\\u017ftop\"], \"split\": [\"\", \" \", \" \", \"\"], \"sub\": \"<\\u0130\\u0131> <Kelvin> <\\u017ftop>\", \"n\": 3}"},
      {"[^i]", py::re::I, "iI\xc4\xb0\xc4\xb1x", "-", "{\"search\": [4, 5, []], \"findall\": [\"x\"], \"split\": [\"iI\\u0130\\u0131\", \"\"], \"sub\": \"iI\\u0130\\u0131-\", \"n\": 1}"},
      {"\xef\xac\x85|\xce\x90", py::re::I, "\xef\xac\x86 \xce\x90", "+", "{\"search\": [0, 1, []], \"findall\": [\"\\ufb06\", \"\\u0390\"], \"split\": [\"\", \" \", \"\"], \"sub\": \"+ +\", \"n\": 2}"},
      {"^\\w+$", 0, "line\x0a", "X", "{\"search\": [0, 4, []], \"findall\": [\"line\"], \"split\": [\"\", \"\\n\"], \"sub\": \"X\\n\", \"n\": 1}"},
      {"^\\w+$", py::re::M, "one\x0atwo\x0a", "X", "{\"search\": [0, 3, []], \"findall\": [\"one\", \"two\"], \"split\": [\"\", \"\\n\", \"\\n\"], \"sub\": \"X\\nX\\n\", \"n\": 2}"},
      {"(?m)^", 0, "a\x0a" "b\x0a", ">", "{\"search\": [0, 0, []], \"findall\": [\"\", \"\", \"\"], \"split\": [\"\", \"a\\n\", \"b\\n\", \"\"], \"sub\": \">a\\n>b\\n>\", \"n\": 3}"},
      {"a$", 0, "a\x0a", "b", "{\"search\": [0, 1, []], \"findall\": [\"a\"], \"split\": [\"\", \"\\n\"], \"sub\": \"b\\n\", \"n\": 1}"},
      {"a\\Z", 0, "a\x0a", "b", "{\"search\": null, \"findall\": [], \"split\": [\"a\\n\"], \"sub\": \"a\\n\", \"n\": 0}"},
      {"x*", 0, "abxd", "-", "{\"search\": [0, 0, []], \"findall\": [\"\", \"\", \"x\", \"\", \"\"], \"split\": [\"\", \"a\", \"b\", \"\", \"d\", \"\"], \"sub\": \"-a-b--d-\", \"n\": 5}"},
      {"", 0, "ab", "-", "{\"search\": [0, 0, []], \"findall\": [\"\", \"\", \"\"], \"split\": [\"\", \"a\", \"b\", \"\"], \"sub\": \"-a-b-\", \"n\": 3}"},
      {"(a)|(b)", 0, "xaybz", "[\\1\\2]", "{\"search\": [1, 2, [\"a\", null]], \"findall\": [[\"a\", \"\"], [\"\", \"b\"]], \"split\": [\"x\", \"a\", \"\", \"y\", \"\", \"b\", \"z\"], \"sub\": \"x[a]y[b]z\", \"n\": 2}"},
      {"a.c", py::re::S, "a\x0a" "c abc", ".", "{\"search\": [0, 3, []], \"findall\": [\"a\\nc\", \"abc\"], \"split\": [\"\", \" \", \"\"], \"sub\": \". .\", \"n\": 2}"},
      {"a.c", 0, "a\x0a" "c abc", ".", "{\"search\": [4, 7, []], \"findall\": [\"abc\"], \"split\": [\"a\\nc \", \"\"], \"sub\": \"a\\nc .\", \"n\": 1}"},
      {"(?x) \\d+  # digits\x0a      \\s* (?P<unit> [a-z]+ )", 0, "10 kg, 5m", "\\g<unit>", "{\"search\": [0, 5, [\"kg\"]], \"findall\": [\"kg\", \"m\"], \"split\": [\"\", \"kg\", \", \", \"m\", \"\"], \"sub\": \"kg, m\", \"n\": 2}"},
      {"\\d+", 0, "\xd9\xa3\xd9\xa4 12 \xc2\xb2", "N", "{\"search\": [0, 2, []], \"findall\": [\"\\u0663\\u0664\", \"12\"], \"split\": [\"\", \" \", \" \\u00b2\"], \"sub\": \"N N \\u00b2\", \"n\": 2}"},
      {"\\w+", 0, "na\xc3\xafve caf\xc3\xa9_1 \xc2\xbd x\xc2\xb2", "W", "{\"search\": [0, 5, []], \"findall\": [\"na\\u00efve\", \"caf\\u00e9_1\", \"\\u00bd\", \"x\\u00b2\"], \"split\": [\"\", \" \", \" \", \" \", \"\"], \"sub\": \"W W W W\", \"n\": 4}"},
      {"\\w+", py::re::A, "na\xc3\xafve caf\xc3\xa9_1", "W", "{\"search\": [0, 2, []], \"findall\": [\"na\", \"ve\", \"caf\", \"_1\"], \"split\": [\"\", \"\\u00ef\", \" \", \"\\u00e9\", \"\"], \"sub\": \"W\\u00efW W\\u00e9W\", \"n\": 4}"},
      {"x{,2}y", 0, "xxxy y", "Z", "{\"search\": [1, 4, []], \"findall\": [\"xxy\", \"y\"], \"split\": [\"x\", \" \", \"\"], \"sub\": \"xZ Z\", \"n\": 2}"},
      {"\\u00e9\\x41\\N{EURO SIGN}", 0, "\xc3\xa9" "A\xe2\x82\xac", "e", "{\"search\": [0, 3, []], \"findall\": [\"\\u00e9A\\u20ac\"], \"split\": [\"\", \"\"], \"sub\": \"e\", \"n\": 1}"},
      {"(\\d)(?=(\\d{3})+$)", 0, "1234567", "\\1,", "{\"search\": [0, 1, [\"1\", \"567\"]], \"findall\": [[\"1\", \"567\"], [\"4\", \"567\"]], \"split\": [\"\", \"1\", \"567\", \"23\", \"4\", \"567\", \"567\"], \"sub\": \"1,234,567\", \"n\": 2}"},
      {"(?<=\\$)\\d+", 0, "$10 $200", "N", "{\"search\": [1, 3, []], \"findall\": [\"10\", \"200\"], \"split\": [\"$\", \" $\", \"\"], \"sub\": \"$N $N\", \"n\": 2}"},
      {"(?i:AB)c", 0, "abc ABc abC", "!", "{\"search\": [0, 3, []], \"findall\": [\"abc\", \"ABc\"], \"split\": [\"\", \" \", \" abC\"], \"sub\": \"! ! abC\", \"n\": 2}"},
      {"a++b", 0, "aaab", "!", "{\"search\": [0, 4, []], \"findall\": [\"aaab\"], \"split\": [\"\", \"\"], \"sub\": \"!\", \"n\": 1}"},
      {"(?>a+)b", 0, "aab", "!", "{\"search\": [0, 3, []], \"findall\": [\"aab\"], \"split\": [\"\", \"\"], \"sub\": \"!\", \"n\": 1}"},
      {"(a)?b", 0, "b ab", "[\\1]", "{\"search\": [0, 1, [null]], \"findall\": [\"\", \"a\"], \"split\": [\"\", \"\", \" \", \"a\", \"\"], \"sub\": \"[] [a]\", \"n\": 2}"},
      {"(?P<q>['\\\"]).*?(?P=q)", 0, "say 'hi' and \"yo\"", "Q", "{\"search\": [4, 8, [\"'\"]], \"findall\": [\"'\", \"\\\"\"], \"split\": [\"say \", \"'\", \" and \", \"\\\"\", \"\"], \"sub\": \"say Q and Q\", \"n\": 2}"},
      {"(a)(?(1)b|c)", 0, "ab c", "!", "{\"search\": [0, 2, [\"a\"]], \"findall\": [\"a\"], \"split\": [\"\", \"a\", \" c\"], \"sub\": \"! c\", \"n\": 1}"},
      {"\\.", 0, "a.b.c", "\\n", "{\"search\": [1, 2, []], \"findall\": [\".\", \".\"], \"split\": [\"a\", \"b\", \"c\"], \"sub\": \"a\\nb\\nc\", \"n\": 2}"},
      {"[]a]+", 0, "]a]b", "!", "{\"search\": [0, 3, []], \"findall\": [\"]a]\"], \"split\": [\"\", \"b\"], \"sub\": \"!b\", \"n\": 1}"},
      {"[[:alpha:]]", 0, "a:[", "!", "{\"search\": null, \"findall\": [], \"split\": [\"a:[\"], \"sub\": \"a:[\", \"n\": 0}"},
      {"\\t\\n\\\\", 0, "x\x09\x0a\\y", "\\t", "{\"search\": [1, 4, []], \"findall\": [\"\\t\\n\\\\\"], \"split\": [\"x\", \"y\"], \"sub\": \"x\\ty\", \"n\": 1}"},
      {"\\$\\(", 0, "$($", "D", "{\"search\": [0, 2, []], \"findall\": [\"$(\"], \"split\": [\"\", \"$\"], \"sub\": \"D$\", \"n\": 1}"},
      {"\\bColor\\.accent\\b(?!Color)", 0, "Color.accent Color.accentColor Color.accent(x)", "Color.accentColor", "{\"search\": [0, 12, []], \"findall\": [\"Color.accent\", \"Color.accent\"], \"split\": [\"\", \" Color.accentColor \", \"(x)\"], \"sub\": \"Color.accentColor Color.accentColor Color.accentColor(x)\", \"n\": 2}"},
      {"\xc3\xa9+", py::re::I, "\xc3\x89\xc3\xa9\xc3\x88", "E", "{\"search\": [0, 2, []], \"findall\": [\"\\u00c9\\u00e9\"], \"split\": [\"\", \"\\u00c8\"], \"sub\": \"E\\u00c8\", \"n\": 1}"},
      {"k", py::re::I, "kK\xe2\x84\xaa", "!", "{\"search\": [0, 1, []], \"findall\": [\"k\", \"K\", \"\\u212a\"], \"split\": [\"\", \"\", \"\", \"\"], \"sub\": \"!!!\", \"n\": 3}"},
      {"ss", py::re::I, "\xc3\x9f ss SS \xc5\xbfs", "!", "{\"search\": [2, 4, []], \"findall\": [\"ss\", \"SS\", \"\\u017fs\"], \"split\": [\"\\u00df \", \" \", \" \", \"\"], \"sub\": \"\\u00df ! ! !\", \"n\": 3}"},
      {"\\B", 0, "ab cd", "-", "{\"search\": [1, 1, []], \"findall\": [\"\", \"\"], \"split\": [\"a\", \"b c\", \"d\"], \"sub\": \"a-b c-d\", \"n\": 2}"},
      {"-", 0, "a-b--c", "+", "{\"search\": [1, 2, []], \"findall\": [\"-\", \"-\", \"-\"], \"split\": [\"a\", \"b\", \"\", \"c\"], \"sub\": \"a+b++c\", \"n\": 3}"},
      {"(-)", 0, "a-b--c", "+", "{\"search\": [1, 2, [\"-\"]], \"findall\": [\"-\", \"-\", \"-\"], \"split\": [\"a\", \"-\", \"b\", \"-\", \"\", \"-\", \"c\"], \"sub\": \"a+b++c\", \"n\": 3}"},
      {"\\W", 0, "a b", "!", "{\"search\": [1, 2, []], \"findall\": [\" \"], \"split\": [\"a\", \"b\"], \"sub\": \"a!b\", \"n\": 1}"},
      {"[\\w-]+", 0, "foo-bar baz_1", "!", "{\"search\": [0, 7, []], \"findall\": [\"foo-bar\", \"baz_1\"], \"split\": [\"\", \" \", \"\"], \"sub\": \"! !\", \"n\": 2}"},
      {"\\101\\060", 0, "A0", "!", "{\"search\": [0, 2, []], \"findall\": [\"A0\"], \"split\": [\"\", \"\"], \"sub\": \"!\", \"n\": 1}"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.pattern);
    auto want = qov::Json::parse(r.expected);
    auto p = py::re::compile(r.pattern, r.flags);
    // Groups that did not take part must be null here, unlike in split below.
    EXPECT_EQ(search_json(p, r.text), want["search"]);
    EXPECT_EQ(p.findall_json(r.text), want["findall"]);
    // split returns strings, so an unmatched group in a capturing split such as "(a)|(b)" appears
    // as "" in Python's expected list for this table.
    EXPECT_EQ(qov::Json(p.split(r.text)), want["split"]);
    // subn yields the new text and the number of replacements. For "x*" on "abxd", an empty match
    // is also tried right after the "x" match, giving "-a-b--d-" and a count of 5.
    auto [out, n] = p.subn(r.repl, r.text);
    EXPECT_EQ(out, want["sub"].get<std::string>());
    EXPECT_EQ(n, want["n"].get<std::size_t>());
  }
}

// A pattern Python refuses, with the exact text of its re.error.
struct ReErrorRow {
  std::string pattern, message;
};

// Messages carry the offending position, and line and column when the pattern spans lines.
// e.type() must name Python's class, "error". For "a**" the position is 2, the second star.
TEST(PyRe, CompileErrorsCarryPythonMessages) {
  const ReErrorRow rows[] = {
      {"a**", "multiple repeat at position 2"},
      {"*", "nothing to repeat at position 0"},
      {"(?i)a(?m)b", "global flags not at the start of the expression at position 5"},
      {"ab\x0a(c", "missing ), unterminated subpattern at position 3 (line 2, column 1)"},
      {"[a", "unterminated character set at position 0"},
      {"(a)\\2", "invalid group reference 2 at position 4"},
      {"(a\\1)", "cannot refer to an open group at position 2"},
      {"\\q", "bad escape \\q at position 0"},
      {"(?P<1a>x)", "bad character in group name '1a' at position 4"},
      {"[z-a]", "bad character range z-a at position 1"},
      {"x{3,2}", "min repeat greater than max repeat at position 2"},
      {"a)", "unbalanced parenthesis at position 1"},
      {"(?P<a>x)(?P<a>y)", "redefinition of group name 'a' as group 2; was group 1 at position 12"},
      {"(?P=zz)", "unknown group name 'zz' at position 4"},
      {"\\x4", "incomplete escape \\x4 at position 0"},
      {"\\8", "invalid group reference 8 at position 1"},
      {"^*", "nothing to repeat at position 1"},
      {"(?z)", "unknown extension ?z at position 1"},
      {"[\\w-z]", "bad character range \\w-z at position 1"},
      {"(?#x", "missing ), unterminated comment at position 0"},
      {"\\N{NOPE}", "undefined character name 'NOPE' at position 0"},
      {"\\U00110000", "bad escape \\U00110000 at position 0"},
      {"(?P<n", "missing >, unterminated name at position 4"},
  };
  // Only py::re::error is caught: OverflowError or any other type escapes and fails the test.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.pattern);
    try {
      py::re::compile(r.pattern);
      ADD_FAILURE() << "compiled";
    } catch (const py::re::error& e) {
      EXPECT_EQ(std::string(e.what()), r.message);
      EXPECT_STREQ(e.type(), "error");
    }
  }
}

TEST(PyRe, AsciiCaselessFoldsOnlyAsciiLetters) {
  // re.findall(p, s, re.A | re.I) in python3.
  struct Row {
    std::string pattern, text;
    std::vector<std::string> found;
  };
  const Row rows[] = {
      {"k", "kK\xe2\x84\xaa", {"k", "K"}},
      {"[a-z]+", "Kelvin\xe2\x84\xaa\xc5\xbf\xc4\xb0", {"Kelvin"}},
      {"\xc3\xa9", "\xc3\xa9\xc3\x89", {"\xc3\xa9"}},
      {"[^a]", "aA\xc3\xa9\xc3\x89" "b", {"\xc3\xa9", "\xc3\x89", "b"}},
      {"(?i:S)t", "st St \xc5\xbft", {"st", "St"}},
      {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9\xc3\x89", {"\xc3\xa9"}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(py::re::findall(r.pattern, r.text, py::re::A | py::re::I), r.found) << r.pattern;
  }
  EXPECT_EQ(py::re::findall("(?ai)K", "kK\xe2\x84\xaa"), (std::vector<std::string>{"k", "K"}));
}

// An (?a:...) group limits \w, \b, \d, \s and case folding to ASCII inside the group only; the
// rest of the pattern stays Unicode. In the first row the ASCII-only prefix cannot cover the
// leading non-ASCII letter, so the match starts at "a" and its Unicode tail takes the final
// letter.
TEST(PyRe, AsciiInsideAGroupOfAUnicodePattern) {
  // re.findall(p, s) in python3.
  struct Row {
    std::string pattern, text;
    std::vector<std::string> found;
  };
  const Row rows[] = {
      {R"((?a:\w+)\w+)", "\xc3\xa9" "a_1\xc3\xa9", {"a_1\xc3\xa9"}},
      {R"((?a:\b)x)", "\xc3\xa9x ax x", {"x", "x"}},
      {R"((?a:[\w]+))", "ab\xc3\xa9_9", {"ab", "_9"}},
      {R"((?a:[^\W\d]+))", "ab1\xc3\xa9", {"ab"}},
      {R"((?ai:k))", "kK\xe2\x84\xaa", {"k", "K"}},
      {R"((?a:\d))", "1\xd9\xa3", {"1"}},
      {R"((?a:\s))", " \xc2\xa0", {" "}},
      {R"((?a:\B))", "ab \xc3\xa9", {"", "", ""}},
      {R"((?i)(?a:k))", "kK\xe2\x84\xaa", {"k", "K"}},
      {R"((?i:(?a:[k-l])))", "kK\xe2\x84\xaaL", {"k", "K", "L"}},
  };
  for (const auto& r : rows) EXPECT_EQ(py::re::findall(r.pattern, r.text), r.found) << r.pattern;
}

// A count too large for an integer is OverflowError, as in Python. 70000 fits but exceeds PCRE2's
// repeat limit, so it is a plain re.error.
TEST(PyRe, HugeCountsAndGroupNumbersAreRefusedCleanly) {
  EXPECT_THROW(py::re::compile("a{99999999999999999999999}"), py::OverflowError);  // as Python
  EXPECT_THROW(py::re::compile("a{1,99999999999999999999}"), py::OverflowError);
  EXPECT_THROW(py::re::compile("a{70000}"), py::re::error);  // beyond what PCRE2 can count
  // A condition naming a huge group number is an ordinary invalid reference. Position 6 points at
  // the number inside the condition.
  try {
    py::re::compile("(a)(?(99999999999)a)");
    ADD_FAILURE();
  } catch (const py::re::error& e) {
    EXPECT_STREQ(e.what(), "invalid group reference 99999999999 at position 6");
  }
  // An upper bound of 65535 is still accepted, and the greedy repeat takes all four available
  // letters.
  EXPECT_EQ(py::re::compile("a{3,65535}").search("xaaaa")->group(), "aaaa");
}

// Look-behinds whose alternatives or repeats could have different widths are refused with Python's
// message.
TEST(PyRe, LookbehindMustHaveOneWidthAsInPython) {
  for (const char* bad : {R"((?<=a|bc)x)", R"((?<!a(b|cd))x)", R"((?<=a+)x)"}) {
    try {
      py::re::compile(bad);
      ADD_FAILURE() << bad;
    } catch (const py::re::error& e) {
      EXPECT_STREQ(e.what(), "look-behind requires fixed-width pattern") << bad;
    }
  }
  // Alternatives of equal width, fixed counts and a capture inside a look-behind all compile and
  // behave as in Python.
  EXPECT_EQ(py::re::sub(R"((?<=ab|cd)x)", "!", "abx cdx ax"), "ab! cd! ax");
  EXPECT_EQ(py::re::sub(R"((?<=\d{2})x)", "!", "12x 1x"), "12! 1x");
  EXPECT_EQ(py::re::search(R"((?<=(a))x)", "ax")->group(1), "a");
}

// The pattern has two groups, the second named and optional, so templates can name both a missing
// number and a missing name.
TEST(PyRe, TemplateErrorsAndEscapes) {
  auto p = py::re::compile("(a)(?P<name>b)?");
  try {
    // Referring to group 3 is a re.error with the template position, while an unknown name at 542
    // raises IndexError instead.
    p.sub("\\3", "ab");
    ADD_FAILURE();
  } catch (const py::re::error& e) {
    EXPECT_STREQ(e.what(), "invalid group reference 3 at position 1");
  }
  EXPECT_THROW(p.sub("\\g<nope>", "ab"), py::IndexError);
  try {
    p.sub("\\q", "ab");
    ADD_FAILURE();
  } catch (const py::re::error& e) {
    EXPECT_STREQ(e.what(), "bad escape \\q at position 0");
  }
  // re.sub('(a)(?P<name>b)?', r'[\1\g<1>\g<name>\n\.\0\101]', 'ab a')
  EXPECT_EQ(p.sub("[\\1\\g<1>\\g<name>\\n\\.\\0\\101]", "ab a"),
            std::string("[aab\n\\.\0A] [aa\n\\.\0A]", 20));
  // count 2 stops after two replacements, and a negative count replaces none.
  EXPECT_EQ(p.sub("x", "ab a ab", 2), "x x ab");
  EXPECT_EQ(p.sub("x", "ab", -1), "ab");
  auto m = p.search("zab");
  ASSERT_TRUE(m);
  // expand applies a template to a single match, with named and numbered references.
  EXPECT_EQ(m->expand("\\g<name>-\\1"), "b-a");
}

// The group after the hyphen is optional, so words without a number exercise the unmatched-group
// paths.
TEST(PyRe, CallableReplacementAndMatchObject) {
  auto p = py::re::compile(R"((?P<word>\w+)(?:-(?P<num>\d+))?)");
  // The callable's return value replaces each match. group("num") on an unmatched group returns
  // "", so "b" becomes "b#".
  std::string out = p.sub([](const py::re::Match& m) { return py::re::escape(m["word"]) + "#" + m.group("num"); },
                          "é-1 b c-22");
  EXPECT_EQ(out, "é#1 b# c#22");
  auto m = p.search("  ünï-7");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(), "ünï-7");
  // span counts code points while start_byte and end_byte count UTF-8 bytes. Here "ü" and "ï" take
  // two bytes each, so the code-point end 7 is byte 9.
  EXPECT_EQ(m->span(), (std::pair<std::int64_t, std::int64_t>(2, 7)));
  EXPECT_EQ(m->start_byte(), 2u);
  EXPECT_EQ(m->end_byte(), 9u);
  // The named group begins after "ünï-", so its start is code point 6.
  EXPECT_EQ(m->start("num"), 6);
  EXPECT_EQ(m->groupdict(), qov::Json::parse(R"({"word": "ünï", "num": "7"})"));
  auto m2 = p.search("abc");
  ASSERT_TRUE(m2);
  // An unmatched group reports matched false, group_opt nullopt and start -1. groups("-") fills it
  // with the given default, and groupdict gives null.
  EXPECT_FALSE(m2->matched(2));
  EXPECT_EQ(m2->group_opt("num"), std::nullopt);
  EXPECT_EQ(m2->start(2), -1);
  EXPECT_EQ(m2->groups("-"), (std::vector<std::string>{"abc", "-"}));
  EXPECT_EQ(m2->groupdict(), qov::Json::parse(R"({"word": "abc", "num": null})"));
  // Group numbers past the pattern's count and unknown names raise IndexError.
  EXPECT_THROW(m2->group(3), py::IndexError);
  EXPECT_THROW(m2->group("nope"), py::IndexError);
  // groups() counts capturing groups, and groupindex maps each name to its number.
  EXPECT_EQ(p.groups(), 2);
  EXPECT_EQ(p.groupindex().at("num"), 2);
}

TEST(PyRe, MatchFullmatchAndPositions) {
  auto p = py::re::compile("a|ab");
  // match anchors at the start and takes the first alternative that works, so it returns "a", not
  // "ab".
  EXPECT_EQ(p.match("abc")->group(), "a");
  EXPECT_FALSE(p.match("cab"));
  EXPECT_EQ(p.fullmatch("ab")->group(), "ab");  // fullmatch backtracks into the alternation, as Python
  EXPECT_FALSE(p.fullmatch("abc"));
  auto q = py::re::compile("^b");
  EXPECT_FALSE(q.search("ab", 1));  // "^" is still the real start with pos
  // pos counts code points: 1 skips the two-byte "é", and the reported start stays in code points.
  EXPECT_EQ(py::re::compile("b").search("éb", 1)->start(), 1);
  // endpos cuts the subject: with endpos 1 it is just "a", so "b$" fails; with 2 it is "ab", and $
  // holds at the cut.
  EXPECT_FALSE(py::re::compile("b$").search("abc", 0, 1));
  EXPECT_TRUE(py::re::compile("b$").search("abc", 0, 2));
  EXPECT_EQ(py::re::compile(R"(\d+)").findall("a1b22"), (std::vector<std::string>{"1", "22"}));
  // With more than one group Python's findall yields tuples, so the string-vector form throws
  // TypeError. findall_tuples and findall_json serve those patterns.
  EXPECT_THROW(py::re::compile("(a)(b)").findall("ab"), py::TypeError);
  // re.split('(a)|(b)', 'xaybz') == ['x', 'a', None, 'y', None, 'b', 'z']
  EXPECT_EQ(py::re::compile("(a)|(b)").split_json("xaybz"),
            qov::Json::parse(R"(["x", "a", null, "y", null, "b", "z"])"));
  // A group that missed within a tuple becomes "", as in Python's findall.
  EXPECT_EQ(py::re::compile("(a)(b)?").findall_tuples("ab a"),
            (std::vector<std::vector<std::string>>{{"a", "b"}, {"a", ""}}));
}

// Module-level functions take the pattern text plus Python's optional arguments in Python's order:
// sub takes count before flags, and split with maxsplit 1 leaves the rest whole.
TEST(PyRe, FreeFunctionsShareTheCompiledPattern) {
  EXPECT_EQ(py::re::sub(R"(\s+)", " ", "a \t\n b"), "a b");
  EXPECT_EQ(py::re::sub(R"(\bfoo\b)", "bar", "FOO foo", 0, py::re::I), "bar bar");
  EXPECT_TRUE(py::re::search("B", "abc", py::re::I | py::re::M));
  EXPECT_FALSE(py::re::match("b", "abc"));
  EXPECT_TRUE(py::re::fullmatch(R"(\w+)", "abc"));
  EXPECT_EQ(py::re::split(",", "a,b,c", 1), (std::vector<std::string>{"a", "b,c"}));
  EXPECT_EQ(py::re::findall_json("(a)(b)", "abab"), qov::Json::parse(R"([["a","b"],["a","b"]])"));
  EXPECT_EQ(py::re::subn("a", "b", "aaa").second, 3u);
  EXPECT_EQ(py::re::finditer("a", "aXa").size(), 2u);
  // Compiling a text pattern adds U to the reported flags, as Python does for str patterns.
  EXPECT_EQ(py::re::compile("x", py::re::I).flags(), py::re::I | py::re::U);
  // re.escape('a.b*c d-e_f#\té')
  EXPECT_EQ(py::re::escape("a.b*c d-e_f#\t\xc3\xa9"), "a\\.b\\*c\\ d\\-e_f\\#\\\t\xc3\xa9");
  // Whatever escape produces must match its input literally and completely.
  for (std::string s : {"a.b", "(x)[y]{z}", "^$|?*+\\", "tab\there"}) {
    EXPECT_TRUE(py::re::fullmatch(py::re::escape(s), s)) << s;
  }
  // A and U together are contradictory, so compile raises ValueError.
  EXPECT_THROW(py::re::compile("a", py::re::A | py::re::U), py::ValueError);
}

// Each invalid byte or incomplete sequence is read as U+FFFD. Matches still return the original
// bytes of valid text, and positions count the replacement characters.
TEST(PyRe, InvalidUtf8SubjectsAreMatchedAsReplacedText) {
  const std::string bad = "ok\xff\xfe" "caf\xc3\xa9\xe2\x82" "end";
  auto m = py::re::search(R"(caf.)", bad);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(), "caf\xc3\xa9");
  EXPECT_EQ(m->start(), 4);  // "ok", two U+FFFD, then "café"
  // The subject reads as twelve characters: "ok", two replacement characters, "café", one more
  // replacement for the cut-off sequence, then "end". So "." replaces twelve times.
  EXPECT_EQ(py::re::sub(".", "x", bad), "xxxxxxxxxxxx");
  EXPECT_EQ(py::re::findall("\xef\xbf\xbd", bad).size(), 3u);
  // The three replacement characters are split points, leaving only the valid runs.
  EXPECT_EQ(py::re::split("\xef\xbf\xbd+", bad), (std::vector<std::string>{"ok", "caf\xc3\xa9", "end"}));
  // A subject made only of stray bytes, and an invalid pattern byte, never crash.
  std::string junk;
  // Builds the 128 bytes 0x80 to 0xFF; each stands alone and becomes one replacement character,
  // hence 128 matches.
  for (int b = 0x80; b < 0x100; ++b) junk += static_cast<char>(b);
  EXPECT_EQ(py::re::findall(".", junk).size(), 128u);
  EXPECT_NO_THROW(py::re::search("a\xff", junk));
}

// A single compiled pattern is shared by six threads, and each thread also compiles patterns of
// its own. Any wrong result is counted atomically and checked once after joining.
TEST(PyRe, OnePatternServesManyThreads) {
  auto p = py::re::compile(R"((\w+)@(\w+)\.com)", py::re::I);
  std::string text;
  for (int i = 0; i < 200; ++i) text += "user" + std::to_string(i) + "@host.com ";
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 30; ++k) {
        // The subject holds 200 addresses, so both findall forms must report 200 hits on every
        // pass.
        if (p.findall_tuples(text).size() != 200) ++wrong;
        // Replacing each address with its host group drops every user name, so "user" must not
        // survive.
        if (p.sub("\\2", text).find("user") != std::string::npos) ++wrong;
        if (py::re::compile(R"(\d+)").findall(text).size() != 200) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(PyRe, DeepBacktrackingOnLongTextsDoesNotCrash) {
  // Python keeps backtracking state on the heap; so must we (the JIT stack is small, the interpreter is not).
  std::string text(100000, 'a');
  // The whole subject is one match, so sub leaves only "x".
  EXPECT_EQ(py::re::sub(R"((a|b)*c)", "x", text + "c"), "x");
  // The lazy form must also reach the lone "c" through 100000 steps, giving exactly one match.
  EXPECT_EQ(py::re::findall(R"((?:a|b)*?c)", text + "c").size(), 1u);
  // A pattern whose backtracking explodes stops with an error instead of running for ever.
  EXPECT_THROW(py::re::search(R"((a+)+$)", text.substr(0, 5000) + "b"), py::RuntimeError);
}

// Every assigned code point (as python3 knows them) goes through \w, \d, \s, \S and a caseless letter class.
TEST(PyRe, ClassesAgreeWithPythonOverAllCodePoints) {
  // Python builds the subject from every assigned code point outside the surrogates. It reports
  // the start index of each match for eight patterns, and the C++ side compares starts in code
  // points.
  if (!py_test::have_python()) GTEST_SKIP() << "python3 is not available";
  const std::string script = R"PY(
import json, re, sys, unicodedata
subject = ''.join(chr(c) for c in range(0x110000)
                  if not 0xD800 <= c <= 0xDFFF and unicodedata.category(chr(c)) != 'Cn')
out = {'subject': subject}
for name, pat, flags in [('w', r'\w', 0), ('d', r'\d', 0), ('s', r'\s', 0), ('S', r'[\S]', 0), ('b', r'\b', 0),
                         ('ci', r'[a-z]', re.I), ('lit', r'i|k|s|\xb5|\u03c3', re.I), ('aw', r'\w', re.A)]:
    out[name] = [m.start() for m in re.finditer(pat, subject, flags)]
json.dump(out, sys.stdout)
)PY";
  // No stdin is needed; the script prints the subject and the expected positions in one JSON
  // object.
  auto raw = py_test::run_python(script, "");
  ASSERT_TRUE(raw);
  auto want = qov::Json::parse(*raw);
  const std::string subject = want["subject"].get<std::string>();
  struct Case {
    const char* name;
    const char* pattern;
    int flags;
  };
  for (const Case c : {Case{"w", R"(\w)", 0}, Case{"d", R"(\d)", 0}, Case{"s", R"(\s)", 0},
                       Case{"S", R"([\S])", 0}, Case{"b", R"(\b)", 0}, Case{"ci", "[a-z]", py::re::I},
                       Case{"lit", R"(i|k|s|\xb5|\u03c3)", py::re::I}, Case{"aw", R"(\w)", py::re::A}}) {
    std::vector<std::int64_t> got;
    for (const auto& m : py::re::finditer(c.pattern, subject, c.flags)) got.push_back(m.start());
    auto expected = want[c.name].get<std::vector<std::int64_t>>();
    // Sizes are compared first, and the loop then reports the first differing index.
    EXPECT_EQ(got.size(), expected.size()) << c.name;
    // Name the first code point where the two sets part.
    for (std::size_t k = 0; k < std::min(got.size(), expected.size()); ++k) {
      if (got[k] != expected[k]) {
        ADD_FAILURE() << c.name << ": first difference at subject index " << std::min(got[k], expected[k]);
        // Stops at the first difference so one divergence does not produce thousands of failures.
        break;
      }
    }
  }
}

// Random patterns over a small grammar and random subjects: findall, sub and split must equal Python's, and a
// pattern Python refuses must be refused.
TEST(PyRe, RandomPatternsAgreeWithPython) {
  if (!py_test::have_python()) GTEST_SKIP() << "python3 is not available";
  // A fixed seed keeps the generated patterns and subjects the same on every run.
  std::mt19937 rng(20240611);
  // Atoms and the subject alphabet share the same non-ASCII letters, so case-folding and Unicode
  // class paths are reached often.
  const std::vector<std::string> atoms = {
      "a", "b", "i", "I", "\xc4\xb0", "\xc4\xb1", "\xc3\xa9", ".", R"(\w)", R"(\W)", R"(\d)", R"(\s)", R"(\S)",
      "[ab]", "[^a ]", "[a-c]", R"([\s\d])", R"([^\S])", "x", " ", R"(\b)", "^", "$", R"(\.)", "-", "\xce\xa3"};
  const std::vector<std::string> quants = {"", "", "", "*", "+", "?", "*?", "+?", "{1,2}", "{,2}", "{2}"};
  const std::vector<std::string> alphabet = {"a", "b", "i", "I", "\xc4\xb0", "\xc4\xb1", "\xc3\xa9", "\xc3\x89",
                                             " ", "\n", "1", "\xd9\xa3", "x", "-", ".", "\xc2\xa0", "\x1c",
                                             "\xe2\x80\xa8", "\xcf\x83", "\xcf\x82", "\xce\xa3", "_"};
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  // gen builds one to four pieces and nests groups or alternations only while depth < 2, keeping
  // patterns short enough to trace.
  std::function<std::string(int)> gen = [&](int depth) {
    std::string out;
    int n = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < n; ++k) {
      int kind = static_cast<int>(rng() % 10);
      if (kind == 0 && depth < 2) {
        out += "(" + gen(depth + 1) + ")" + pick(quants);
      } else if (kind == 1 && depth < 2) {
        out += "(?:" + gen(depth + 1) + "|" + gen(depth + 1) + ")" + pick(quants);
      } else {
        std::string a = pick(atoms);
        out += a;
        // No quantifier follows ^, $ or \b; the error table shows Python refusing "^*".
        if (a != "^" && a != "$" && a != R"(\b)") out += pick(quants);
      }
    }
    return out;
  };
  qov::Json cases = qov::Json::array();
  for (int k = 0; k < 600; ++k) {
    std::string subject;
    int len = static_cast<int>(rng() % 12);
    for (int j = 0; j < len; ++j) subject += pick(alphabet);
    // 0 appears twice to favour unflagged patterns. The integers go to Python unchanged, so this
    // relies on py::re::I, M and S having Python's values.
    int flags = std::vector<int>{0, 0, py::re::I, py::re::M, py::re::S, py::re::I | py::re::M}[rng() % 6];
    cases.push_back({{"p", gen(0)}, {"s", subject}, {"f", flags}});
  }
  // The script writes null for a pattern Python refuses. It turns findall tuples into lists and
  // None split pieces into "" so they compare with findall_json and the string-vector split.
  const std::string script = R"PY(
import json, re, sys
out = []
for c in json.load(sys.stdin):
    try:
        p = re.compile(c['p'], c['f'])
    except re.error:
        out.append(None)
        continue
    fa = [list(x) if isinstance(x, tuple) else x for x in p.findall(c['s'])]
    sp = [x if x is not None else '' for x in p.split(c['s'])]
    out.append({'findall': fa, 'sub': p.sub(r'<\g<0>>', c['s']), 'split': sp})
json.dump(out, sys.stdout)
)PY";
  auto raw = py_test::run_python(script, cases.dump());
  ASSERT_TRUE(raw);
  auto want = qov::Json::parse(*raw);
  ASSERT_EQ(want.size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const auto& c = cases[k];
    std::string pat = c["p"], subject = c["s"];
    int flags = c["f"];
    SCOPED_TRACE(testing::Message() << "pattern " << pat << " flags " << flags << " subject " << subject);
    // When Python refused the pattern, compile must refuse it too.
    if (want[k].is_null()) {
      EXPECT_THROW(py::re::compile(pat, flags), py::re::error);
      continue;
    }
    // Once Python has accepted a pattern, any re::error from compile, findall, sub or split counts
    // as a failure.
    try {
      auto p = py::re::compile(pat, flags);
      EXPECT_EQ(p.findall_json(subject), want[k]["findall"]);
      EXPECT_EQ(p.sub(R"(<\g<0>>)", subject), want[k]["sub"].get<std::string>());
      EXPECT_EQ(qov::Json(p.split(subject)), want[k]["split"]);
    } catch (const py::re::error& e) {
      ADD_FAILURE() << "refused: " << e.what();
    }
  }
}

// Richer syntax (scoped flags, lookarounds, named groups, escapes, comments) and replacement templates with group
// references: results, and the texts of template errors, must equal Python's.
TEST(PyRe, RandomSyntaxAndTemplatesAgreeWithPython) {
  if (!py_test::have_python()) GTEST_SKIP() << "python3 is not available";
  // A different fixed seed from the previous test gives another reproducible set of cases.
  std::mt19937 rng(99);
  const std::vector<std::string> atoms = {
      "a", "b", "i", "\xc4\xb1", "(?i:i)", "(?-i:I)", "(?=a)", "(?!b)", "(?<=a)", "(?<!b)", "\\Z", "\\A",
      "[^\\W\\d]", "[\\w-]", "(?P<g>a|b)", "(?#c)", "\\u00e9", "\\x41", "\\N{LATIN SMALL LETTER A}", "(a)",
      "(b)?", "(?:ab)+", "[\\s\\S]", "\\d", "[\\u0130-\\u0131]", "(?s:.)", "(?m:$)", "\\.", "[.]", "\\t", "{",
      "}", "x{2,}", "a{,1}"};
  const std::vector<std::string> templates = {"<\\g<0>>", "\\1", "[\\g<1>]", "\\n-\\2", "x\\\\y",
                                              "\\g<g>", "\\g<0>\\g<0>", "-"};
  const std::vector<std::string> alphabet = {"a", "b", "i", "I", "\xc4\xb0", "\xc4\xb1", "\xc3\xa9", "A", " ",
                                             "\n", "1", "x", "-", ".", "\t", "{", "}"};
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  qov::Json cases = qov::Json::array();
  for (int k = 0; k < 500; ++k) {
    std::string pattern, subject;
    for (int j = 0, n = 1 + static_cast<int>(rng() % 5); j < n; ++j) {
      pattern += pick(atoms);
      // One piece in four gets a quantifier, sometimes placed on atoms Python refuses to repeat,
      // which exercises compile errors.
      if (rng() % 4 == 0) pattern += std::vector<std::string>{"*", "+", "?", "??"}[rng() % 4];
    }
    // One pattern in five is put in verbose mode with a trailing comment, so whitespace and "#"
    // must be ignored.
    if (rng() % 5 == 0) pattern = "(?x) " + pattern + " # note";
    for (int j = 0, n = static_cast<int>(rng() % 10); j < n; ++j) subject += pick(alphabet);
    // f is 2, Python's IGNORECASE value, for a third of the cases; the same integer is passed to
    // py::re::compile.
    cases.push_back({{"p", pattern}, {"s", subject}, {"t", pick(templates)}, {"f", rng() % 3 == 0 ? 2 : 0}});
  }
  // Template failures are recorded as "TypeName: message" so both the exception class and its text
  // can be compared.
  const std::string script = R"PY(
import json, re, sys
out = []
for c in json.load(sys.stdin):
    try:
        p = re.compile(c['p'], c['f'])
    except re.error as e:
        out.append({'compile': str(e)})
        continue
    r = {'findall': [list(x) if isinstance(x, tuple) else x for x in p.findall(c['s'])]}
    try:
        r['sub'] = p.sub(c['t'], c['s'])
    except (re.error, IndexError) as e:
        r['sub_error'] = type(e).__name__ + ': ' + str(e)
    out.append(r)
json.dump(out, sys.stdout)
)PY";
  auto raw = py_test::run_python(script, cases.dump());
  ASSERT_TRUE(raw);
  auto want = qov::Json::parse(*raw);
  ASSERT_EQ(want.size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const auto& c = cases[k];
    std::string pat = c["p"], subject = c["s"], tmpl = c["t"];
    int flags = c["f"];
    SCOPED_TRACE(testing::Message() << "pattern " << pat << " subject " << subject << " template " << tmpl);
    // For compile failures only refusal is required here, not the same message.
    if (want[k].contains("compile")) {
      try {
        py::re::compile(pat, flags);
        ADD_FAILURE() << "Python refused: " << want[k]["compile"].get<std::string>();
      } catch (const py::re::error&) {
      }
      continue;
    }
    try {
      auto p = py::re::compile(pat, flags);
      EXPECT_EQ(p.findall_json(subject), want[k]["findall"]);
      // Any template error must match Python's type name and message through py::describe. When
      // Python had none, value() yields "(none)", so the comparison fails and shows our error.
      try {
        std::string out = p.sub(tmpl, subject);
        if (want[k].contains("sub")) {
          EXPECT_EQ(out, want[k]["sub"].get<std::string>());
        } else {
          ADD_FAILURE() << "Python refused the template: " << want[k]["sub_error"].get<std::string>();
        }
      } catch (const py::Exception& e) {
        EXPECT_EQ(py::describe(e), want[k].value("sub_error", std::string("(none)")));
      }
    } catch (const py::re::error& e) {
      ADD_FAILURE() << "refused: " << e.what();
    }
  }
}

// Conditions that name a later group, \B (never in an empty text) and look-behinds holding an atom repeated zero
// times (zero-width there): fixed cases and random mixtures, each against python3's compile error text, search,
// findall, sub and split.
TEST(PyRe, ConditionsBoundariesAndZeroRepeatsAgreeWithPython) {
  // Fixed patterns come first, then 150 random mixtures of the same pieces; every one is run
  // against a subset of the subjects.
  if (!py_test::have_python()) GTEST_SKIP() << "python3 is not available";
  std::vector<std::string> patterns = {
      R"((?(1)a|b)(c))", R"((?(2)a|b)(c)(d))", R"((?(2)a|b)(c))", R"((?(1)a|b))", R"((?(3)x)(a)(b))",
      R"((?(2)x)(?(5)y)(a))", R"((a)?(?(1)b|c))", R"((a(?(1)b|c)))", R"((?(1)a)(b)?(?(1)c|d))",
      R"((?<=(?(1)a|b))(c))", R"((a)(?<=(?(1)a|b))c)", R"((?(1)(?<=a)|b)(c))", R"((?P<n>a)(?(n)b|c))",
      R"(\B)", R"((?a)\B)", R"(x?\B)", R"(^\B$)", R"(\B|a)", R"((?<=\B)a?)", R"(\b)", R"((?a:\B))", R"(\B\w*)",
      R"((?<=(a|bc){0})b)", R"((?<=(?:ab|c){0}x)y)", R"((?<=(a|bc){0}d)e)", R"((?<=(a){0})b)",
      R"((?<=(a|bc){0,0})d)", R"((?<=(a|bc){,0})d)", R"((?<=(a|bc){0}?)b)", R"((?<=(a|bc){0}+)b)",
      R"((?<=x(?P<n>a|bc){0})b(?P=n)?)", R"((?<=(a|bc){0}|d)b)", R"((?<=(a){0}\1)b)", R"((?<=(a|b(c|de)){0}(f))g\3)",
      R"((?<!(a|bc){0}x)y)", R"((?<=(?<=a|bc){0}d)e)", R"((?<=(?<=ab){0}(x|yz){0}d)e)", R"((?<=[ab]{0}\w)c)",
      R"((?<=(a|bc){1})d)", R"((?<=(a|bc){0}(?:d|e))f)", R"((?<=(a)\1)b)", R"((a)(?<=\1)b)", R"((?<=(?P<x>a))(?P=x))",
      R"((?<=(?P<x>a)(?P=x))b)", R"((?x) (?<= (a | bc) {0} (?#note) d ) e)", R"((?<=(a|bc){0}{2})d)"};
  const std::vector<std::string> subjects = {"", "a", " ", "ab", "a b", "bc", "ac", "abcd", "bcd",
                                             "abcdbe xyd aey ab", "xbcbc", "afgf", "dde", "xay", "aab"};
  // Random mixtures of the same pieces.
  std::mt19937 rng(7);
  const std::vector<std::string> atoms = {"(?(1)a|b)", "(?(2)c)", "(a)", "(b|cd)", R"(\B)", R"(\b)", "x",
                                          "(?<=(a|bc){0}x)", "(?<!(a|b){0})", "(?:a|bc){0}", "a?", "."};
  for (int k = 0; k < 150; ++k) {
    std::string p;
    for (int j = 0, n = 1 + static_cast<int>(rng() % 4); j < n; ++j) p += atoms[rng() % atoms.size()];
    patterns.push_back(p);
  }
  qov::Json cases = qov::Json::array();
  for (const auto& p : patterns)
    for (std::size_t k = 0; k < subjects.size(); k += 1 + rng() % 3) cases.push_back({{"p", p}, {"s", subjects[k]}});
  const std::string script = R"PY(
import json, re, sys
out = []
for c in json.load(sys.stdin):
    try:
        p = re.compile(c['p'])
    except re.error as e:
        out.append({'compile': str(e)})
        continue
    m = p.search(c['s'])
    out.append({'search': [m.start(), m.end(), list(m.groups())] if m else None,
                'findall': [list(x) if isinstance(x, tuple) else x for x in p.findall(c['s'])],
                'sub': p.sub('<>', c['s']), 'split': p.split(c['s'])})
json.dump(out, sys.stdout)
)PY";
  auto raw = py_test::run_python(script, cases.dump());
  ASSERT_TRUE(raw);
  auto want = qov::Json::parse(*raw);
  ASSERT_EQ(want.size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    std::string pat = cases[k]["p"], subject = cases[k]["s"];
    SCOPED_TRACE(testing::Message() << "pattern " << pat << " subject '" << subject << "'");
    // Here the compile error text must equal Python's exactly, not just be a refusal.
    if (want[k].contains("compile")) {
      try {
        py::re::compile(pat);
        ADD_FAILURE() << "Python refused: " << want[k]["compile"].get<std::string>();
      } catch (const py::re::error& e) {
        EXPECT_EQ(std::string(e.what()), want[k]["compile"].get<std::string>());
      }
      continue;
    }
    try {
      auto p = py::re::compile(pat);
      // Groups in search results and None pieces in split_json must line up with Python's nulls.
      EXPECT_EQ(search_json(p, subject), want[k]["search"]);
      EXPECT_EQ(p.findall_json(subject), want[k]["findall"]);
      EXPECT_EQ(p.sub("<>", subject), want[k]["sub"].get<std::string>());
      EXPECT_EQ(p.split_json(subject), want[k]["split"]);
    } catch (const py::re::error& e) {
      ADD_FAILURE() << "refused: " << e.what();
    }
  }
}

}  // namespace

namespace {

// search_bytes finds what search finds, in bytes, from any character start; it refuses broken text and a position
// inside a character.
TEST(PyRe, SearchBytesAgreesWithSearch) {
  // The subjects mix ASCII and two-byte letters, so byte and code-point positions differ.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\\bstore\\b", "app store listing"},  {"\\bstore\\b", "bookstore"},     {"(a)(b)(c)(d)", "xxabcd"},
      {"ç+", "aççb"},                        {"\\w+$", "görsel değiştir"}, {"^x", "y\nx"},
      {"", "abc"}};
  for (const auto& [pattern, text] : cases) {
    const auto p = py::re::compile(pattern);
    for (size_t at = 0; at <= text.size(); ++at) {
      // Bytes of the form 10xxxxxx continue a character; these offsets are skipped because
      // search_bytes refuses them.
      if (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
      SCOPED_TRACE(pattern + " in " + text + " from " + std::to_string(at));
      size_t cp = 0;
      // Counts code points before byte offset at by counting bytes that start a character. In
      // "aççb", byte 3 follows "a" and one "ç", so the code-point position is 2.
      for (size_t b = 0; b < at; ++b) cp += (static_cast<unsigned char>(text[b]) & 0xC0) != 0x80;
      const auto m = p.search(text, cp);
      const auto span = p.search_bytes(text, at);
      // Both calls must agree on whether there is a match, and the byte span must equal the
      // match's byte offsets.
      ASSERT_EQ(m.has_value(), span.has_value());
      if (m) {
        EXPECT_EQ(span->first, m->start_byte());
        EXPECT_EQ(span->second, m->end_byte());
      }
    }
  }
  const auto p = py::re::compile("a");
  // Unlike search, search_bytes does not replace invalid UTF-8; it raises ValueError.
  EXPECT_THROW(p.search_bytes("x\xffy"), py::ValueError);
  // Byte 1 of "ça" lies inside the first character, so the start is refused.
  EXPECT_THROW(p.search_bytes("ça", 1), py::ValueError);
  // A start past the end of the text gives no match instead of an error.
  EXPECT_FALSE(p.search_bytes("a", 2).has_value());
}

}  // namespace
