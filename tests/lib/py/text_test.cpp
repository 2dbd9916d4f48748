// py::Text (a text that keeps its code-point positions) and the free indexing functions against python3's str, and
// the case mappings of long mixed texts, where ASCII runs and other characters are mapped by different paths.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "lib/json_fwd.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "tests/lib/py/oracle.h"

namespace {

// Writes two lowercase hex digits per byte, high nibble first, so byte 0xc3 gives 'c' (12) then
// '3'. The text reaches Python as plain ASCII, and bytes that are not UTF-8 survive the trip to be
// decoded there.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Reading each byte as unsigned char keeps bytes above 0x7f from going negative before the shift
  // and mask.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Texts whose lengths cross the positions Text keeps (every 16th code point): ASCII runs longer and shorter than
// 16 bytes, two-, three- and four-byte characters, and bytes that are not UTF-8 (read as U+FFFD, as Python's
// decode(errors="replace") reads them).
std::vector<std::string> random_texts(std::mt19937& rng, int count) {
  const std::vector<std::string> pieces = {
      "a", "b", " ", "abcdefghijklmnopqrstu", "0123456789", "\xc3\xa9", "\xc4\xb0", "\xce\xa3", "\xe2\x82\xac",
      "\xf0\x9f\x98\x80", "\xff", "\xe2\x82", "\xcc\x81", "\n", "a\xc3\xa9\xc3\xa9", "\xce\xb1\xce\xb2"};
  std::vector<std::string> out;
  for (int k = 0; k < count; ++k) {
    std::string t;
    // Each text joins between 0 and 39 random pieces, so the empty text can also come up here.
    for (int j = 0, n = static_cast<int>(rng() % 40); j < n; ++j) t += pieces[rng() % pieces.size()];
    out.push_back(t);
  }
  return out;
}

TEST(PyText, IndexSliceAndFindAgreeWithPython) {
  if (!py_test::have_python()) GTEST_SKIP() << "python3 is not available";
  // A fixed seed makes every run build the same texts and slice bounds, so a failure can be
  // reproduced.
  std::mt19937 rng(16);
  auto texts = random_texts(rng, 150);
  // The empty text and a 40-byte ASCII run are always tested, whatever the random draw gives.
  texts.push_back("");
  texts.push_back(std::string(40, 'x'));
  qov::Json cases = qov::Json::array();
  for (const auto& t : texts) {
    qov::Json slices = qov::Json::array();
    // Bounds run from -45 to 44, beyond both ends of most texts, which checks that negative bounds
    // count from the end and out-of-range bounds are clamped.
    for (int k = 0; k < 12; ++k) slices.push_back({static_cast<int>(rng() % 90) - 45, static_cast<int>(rng() % 90) - 45});
    cases.push_back({{"hex", hex(t)}, {"slices", slices}});
  }
  // Python answers every case in one process: indexes from -n-2 to n+1 (None where str indexing
  // raises), each slice three ways, and find for four needles from -n-2 to n+2.
  const std::string script = R"PY(
import json, sys
out = []
for c in json.load(sys.stdin):
    s = bytes.fromhex(c['hex']).decode('utf-8', 'replace')
    n = len(s)
    idx = [s[i] if -n <= i < n else None for i in range(-n - 2, n + 2)]
    sl = [[s[a:b], s[a:], s[:b]] for a, b in c['slices']]
    fd = [[s.find(sub, i) for i in range(-n - 2, n + 3)] for sub in ['', 'a', '\u00e9', '\u20ac\U0001f600']]
    out.append({'len': n, 'index': idx, 'slices': sl, 'find': fd})
json.dump(out, sys.stdout)
)PY";
  auto raw = py_test::run_python(script, cases.dump());
  ASSERT_TRUE(raw);
  auto want = qov::Json::parse(*raw);
  // Stops before any indexing into want if Python returned a different number of answers.
  ASSERT_EQ(want.size(), texts.size());
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const std::string& s = texts[k];
    SCOPED_TRACE("text " + hex(s));
    py::Text t(s);
    // The size is made signed so that -n - 2 does not wrap around.
    const auto n = static_cast<std::int64_t>(t.size());
    ASSERT_EQ(n, want[k]["len"].get<std::int64_t>());
    EXPECT_EQ(py::len(s), t.size());
    for (std::int64_t i = -n - 2; i < n + 2; ++i) {
      // Shifts i by n+2 onto the Python list: with n = 3, i = -5 reads slot 0 and i = 4 reads slot
      // 9, the last one.
      const auto& w = want[k]["index"][static_cast<std::size_t>(i + n + 2)];
      if (w.is_null()) {
        EXPECT_THROW(t.at(i), py::IndexError) << i;
        EXPECT_THROW(py::at(s, i), py::IndexError) << i;
      } else {
        EXPECT_EQ(t[i], w.get<std::string>()) << i;
        EXPECT_EQ(py::at(s, i), w.get<std::string>()) << i;
        // Each code point must match what Python's ord gives for the character it returned at that
        // index.
        EXPECT_EQ(t.code_point(i), py::ord(w.get<std::string>())) << i;
      }
    }
    for (std::size_t j = 0; j < cases[k]["slices"].size(); ++j) {
      const std::int64_t a = cases[k]["slices"][j][0], b = cases[k]["slices"][j][1];
      const auto& w = want[k]["slices"][j];
      EXPECT_EQ(t.slice(a, b), w[0].get<std::string>()) << a << ":" << b;
      EXPECT_EQ(t.view(a), w[1].get<std::string>()) << a << ":";
      // std::nullopt as the start stands for an omitted bound, like s[:b] in Python.
      EXPECT_EQ(t.slice(std::nullopt, b), w[2].get<std::string>()) << ":" << b;
      EXPECT_EQ(py::slice(s, a, b), w[0].get<std::string>()) << a << ":" << b;
      EXPECT_EQ(py::slice(s, a), w[1].get<std::string>()) << a << ":";
      EXPECT_EQ(py::slice(s, std::nullopt, b), w[2].get<std::string>()) << ":" << b;
    }
    const char* subs[] = {"", "a", "\xc3\xa9", "\xe2\x82\xac\xf0\x9f\x98\x80"};
    for (std::size_t j = 0; j < 4; ++j) {
      // Start positions go one step further than the index loop because find accepts a start equal
      // to the length.
      for (std::int64_t i = -n - 2; i < n + 3; ++i) {
        const std::int64_t w = want[k]["find"][j][static_cast<std::size_t>(i + n + 2)];
        EXPECT_EQ(t.find(subs[j], i), w) << "find " << subs[j] << " from " << i;
        EXPECT_EQ(py::find(s, subs[j], i), w) << "find " << subs[j] << " from " << i;
      }
    }
    // Code-point indices and byte offsets convert both ways.
    for (std::size_t i = 0; i <= t.size(); ++i) EXPECT_EQ(t.index_of_byte(t.byte_offset(i)), i) << i;
    // The end offset is compared with str(), whose invalid bytes are already replaced, not with
    // the source bytes.
    EXPECT_EQ(t.byte_offset(t.size()), t.str().size());
  }
}

TEST(PyText, IsAValueThatOutlivesItsSource) {
  py::Text t;
  EXPECT_TRUE(t.empty());
  {
    std::string source;
    for (int k = 0; k < 100; ++k) source += "\xc3\xa9t\xc3\xa9 ";
    t = py::Text(source);
    // Overwriting the source after construction checks that Text holds its own bytes instead of
    // pointing into the string.
    source.assign(source.size(), '?');
  }
  py::Text copy = t;
  py::Text moved = std::move(t);
  for (const py::Text* x : {&copy, &moved}) {
    // Each of the 100 repeats is four code points, and the copy and the moved-to Text must both
    // keep the full contents.
    EXPECT_EQ(x->size(), 400u);
    EXPECT_FALSE(x->is_ascii());
    // Index -2 is the last accented letter: each repeat is accent, t, accent, space.
    EXPECT_EQ(x->at(-2), "\xc3\xa9");
    // Code points 397 to 399 are the last "t", accent and space, and the stop of 1000 is clamped
    // to the size of 400.
    EXPECT_EQ(x->slice(397, 1000), "t\xc3\xa9 ");
    // The letter t sits at every position 4m+1, so the first one at or after 390 is 393.
    EXPECT_EQ(x->find("t", 390), 393);
  }
  EXPECT_TRUE(py::Text("plain").is_ascii());
  // The invalid byte is stored as the three-byte UTF-8 form of U+FFFD.
  EXPECT_EQ(py::Text("a\xff" "b").str(), "a\xef\xbf\xbd" "b");
}

// Long texts mixing ASCII runs (mapped eight bytes at a time) with other letters, capital sigmas in every kind of
// neighbourhood (case-ignorable apostrophes, periods and combining marks between it and a letter, ASCII letters
// on either side, the ends of the text) and invalid bytes.
TEST(PyStr, CaseMappingOfMixedTextsAgreesWithPython) {
  if (!py_test::have_python()) GTEST_SKIP() << "python3 is not available";
  std::mt19937 rng(1);
  const std::vector<std::string> pieces = {
      "\xce\xa3", "\xce\xa3", "A", "b", " ", "'", ".", ":", "\xcc\x81", "\xc2\xb7", "1", "\xc4\xb0", "\xc3\x9f",
      "\xef\xac\x81", "\xce\x91", "\xcf\x82", "\xd0\x96", "\xff", "\xe2\x82", "The Quick Brown Fox Jumps Over Dogs",
      "\xf0\x90\x90\x80", "\xe1\xba\x9e", "\xc7\x85", "\xe2\x84\xaa", "\xc8\xba", "\xce\x90", "_"};
  // Fixed cases put a capital sigma next to each end, next to apostrophes, a combining mark,
  // invalid bytes and a cut-off sequence, before the random texts.
  std::vector<std::string> texts = {"\xce\xa3", "A\xce\xa3", "\xce\xa3" "A", "A'\xce\xa3'", "A\xce\xa3\xcc\x81" "b",
                                    "\xff\xce\xa3", "A\xff\xce\xa3", "A\xce\xa3\xff", "\xce\x91\xce\xa3\xe2\x82"};
  for (int k = 0; k < 400; ++k) {
    std::string t;
    for (int j = 0, n = static_cast<int>(rng() % 24); j < n; ++j) t += pieces[rng() % pieces.size()];
    texts.push_back(t);
  }
  qov::Json cases = qov::Json::array();
  for (const auto& t : texts) cases.push_back(hex(t));
  const std::string script = R"PY(
import json, sys
out = []
for h in json.load(sys.stdin):
    s = bytes.fromhex(h).decode('utf-8', 'replace')
    out.append([s.lower(), s.upper(), s.casefold()])
json.dump(out, sys.stdout)
)PY";
  auto raw = py_test::run_python(script, cases.dump());
  ASSERT_TRUE(raw);
  auto want = qov::Json::parse(*raw);
  ASSERT_EQ(want.size(), texts.size());
  for (std::size_t k = 0; k < texts.size(); ++k) {
    SCOPED_TRACE("text " + hex(texts[k]));
    // Each mapping is checked against lower, upper and casefold on Python's decoded text.
    EXPECT_EQ(py::lower(texts[k]), want[k][0].get<std::string>());
    EXPECT_EQ(py::upper(texts[k]), want[k][1].get<std::string>());
    EXPECT_EQ(py::casefold(texts[k]), want[k][2].get<std::string>());
  }
}

}  // namespace
