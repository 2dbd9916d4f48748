// quote, urlencode and b64encode against python3's urllib.parse and base64.
#include "lib/py/url.h"

#include <gtest/gtest.h>

#include "lib/json.h"
#include "tests/lib/py/oracle.h"

namespace {

// Sends ten byte strings to python3 and compares four results for each: quote with its default
// safe set, quote with nothing safe, urlencode of a one-pair list, and b64encode. JSON carries
// only text, so each byte travels as the code point of the same value, and the script turns that
// back into the original bytes before calling the library. The answers come back as one array of
// four strings per input, in input order.
TEST(PyUrl, QuoteUrlencodeAndBase64MatchPython) {
  ASSERT_TRUE(py_test::have_python());
  // The inputs include the empty string, raw high bytes, reserved and unreserved punctuation,
  // one-, two- and three-byte strings that cover every base64 padding length, and multibyte UTF-8
  // text.
  const std::vector<std::string> texts = {"",      "+1 555/ü~_.-", "a/b?c=d&e", "AC01:tok/secret+", "\xff\xfe\xfd\xfc",
                                          "a",     "ab",           "abc",       "Çiçek Fırını 100%", "tab\there\n"};
  const auto out = py_test::run_python(R"(
import base64, json, sys, urllib.parse
texts = [t.encode("latin-1").decode("utf-8", "surrogateescape") for t in json.load(sys.stdin)]
def raw(t):
    return t.encode("utf-8", "surrogateescape")
print(json.dumps([[urllib.parse.quote(raw(t)), urllib.parse.quote(raw(t), safe=""),
                   urllib.parse.urlencode([(raw(t), raw(t))]), base64.b64encode(raw(t)).decode()] for t in texts]))
)",
                                       [&] {
                                         // Each byte as one code point, so that any byte string travels in JSON.
                                         qov::Json list = qov::Json::array();
                                         for (const std::string& t : texts) {
                                           std::string latin;
                                           for (unsigned char c : t) {
                                             if (c < 0x80) {
                                               latin += static_cast<char>(c);
                                             } else {
                                               // A byte of 0x80 or above becomes the two-byte UTF-8
                                               // form of the code point with the same value. For
                                               // example, 0xE9 becomes 0xC3 0xA9, and the script's
                                               // latin-1 encode turns it back into 0xE9.
                                               latin += static_cast<char>(0xC0 | (c >> 6));
                                               latin += static_cast<char>(0x80 | (c & 0x3F));
                                             }
                                           }
                                           list.push_back(latin);
                                         }
                                         return list.dump();
                                       }());
  ASSERT_TRUE(out.has_value());
  const qov::Json want = qov::parse_json(*out);
  // There is one answer per input, so the loop below cannot index past Python's list.
  ASSERT_EQ(want.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(py::quote(texts[i]), want[i][0]) << i;
    EXPECT_EQ(py::quote(texts[i], ""), want[i][1]) << i;
    EXPECT_EQ(py::urlencode({{texts[i], texts[i]}}), want[i][2]) << i;
    EXPECT_EQ(py::b64encode(texts[i]), want[i][3]) << i;
  }
}

}  // namespace
