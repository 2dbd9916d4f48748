// Python json.dumps/json.loads and repr(); expected values were produced by python3 (3.11).
#include "lib/py/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "tests/lib/py/oracle.h"

namespace {

struct DumpRow {
  std::string source;  // json.dumps(v): read back with loads
  std::vector<std::string> out;  // default, indent=2, ensure_ascii=False, sort_keys, (",", ":"), indent=0+sort+raw
};

TEST(PyJson, DumpsMatchesPython) {
  const DumpRow rows[] = {
      {"{\"b\": 1, \"a\": [1, 2.0, 1.5e-07, 1e+16, -0.0, null, true, false], \"\\u00e9\": \"\\u00fcn\\u00ef \\u20ac\\ud83d\\ude00\", \"empty\": {}, \"list\": []}", {"{\"b\": 1, \"a\": [1, 2.0, 1.5e-07, 1e+16, -0.0, null, true, false], \"\\u00e9\": \"\\u00fcn\\u00ef \\u20ac\\ud83d\\ude00\", \"empty\": {}, \"list\": []}", "{\x0a  \"b\": 1,\x0a  \"a\": [\x0a    1,\x0a    2.0,\x0a    1.5e-07,\x0a    1e+16,\x0a    -0.0,\x0a    null,\x0a    true,\x0a    false\x0a  ],\x0a  \"\\u00e9\": \"\\u00fcn\\u00ef \\u20ac\\ud83d\\ude00\",\x0a  \"empty\": {},\x0a  \"list\": []\x0a}", "{\"b\": 1, \"a\": [1, 2.0, 1.5e-07, 1e+16, -0.0, null, true, false], \"\xc3\xa9\": \"\xc3\xbcn\xc3\xaf \xe2\x82\xac\xf0\x9f\x98\x80\", \"empty\": {}, \"list\": []}", "{\"a\": [1, 2.0, 1.5e-07, 1e+16, -0.0, null, true, false], \"b\": 1, \"empty\": {}, \"list\": [], \"\\u00e9\": \"\\u00fcn\\u00ef \\u20ac\\ud83d\\ude00\"}", "{\"b\":1,\"a\":[1,2.0,1.5e-07,1e+16,-0.0,null,true,false],\"\\u00e9\":\"\\u00fcn\\u00ef \\u20ac\\ud83d\\ude00\",\"empty\":{},\"list\":[]}", "{\x0a\"a\": [\x0a" "1,\x0a" "2.0,\x0a" "1.5e-07,\x0a" "1e+16,\x0a-0.0,\x0anull,\x0atrue,\x0a" "false\x0a],\x0a\"b\": 1,\x0a\"empty\": {},\x0a\"list\": [],\x0a\"\xc3\xa9\": \"\xc3\xbcn\xc3\xaf \xe2\x82\xac\xf0\x9f\x98\x80\"\x0a}"}},
      {"[NaN, Infinity, -Infinity, 12345678901234567890, -9223372036854775808]", {"[NaN, Infinity, -Infinity, 12345678901234567890, -9223372036854775808]", "[\x0a  NaN,\x0a  Infinity,\x0a  -Infinity,\x0a  12345678901234567890,\x0a  -9223372036854775808\x0a]", "[NaN, Infinity, -Infinity, 12345678901234567890, -9223372036854775808]", "[NaN, Infinity, -Infinity, 12345678901234567890, -9223372036854775808]", "[NaN,Infinity,-Infinity,12345678901234567890,-9223372036854775808]", "[\x0aNaN,\x0aInfinity,\x0a-Infinity,\x0a" "12345678901234567890,\x0a-9223372036854775808\x0a]"}},
      {"\"ctl\\u0000\\u001f\\u007f\\\"\\\\/\\b\\f\\n\\r\\t\"", {"\"ctl\\u0000\\u001f\\u007f\\\"\\\\/\\b\\f\\n\\r\\t\"", "\"ctl\\u0000\\u001f\\u007f\\\"\\\\/\\b\\f\\n\\r\\t\"", "\"ctl\\u0000\\u001f\x7f\\\"\\\\/\\b\\f\\n\\r\\t\"", "\"ctl\\u0000\\u001f\\u007f\\\"\\\\/\\b\\f\\n\\r\\t\"", "\"ctl\\u0000\\u001f\\u007f\\\"\\\\/\\b\\f\\n\\r\\t\"", "\"ctl\\u0000\\u001f\x7f\\\"\\\\/\\b\\f\\n\\r\\t\""}},
      {"{\"z\": {\"y\": [{\"x\": 1}], \"w\": \"v\"}, \"a\": 0.1}", {"{\"z\": {\"y\": [{\"x\": 1}], \"w\": \"v\"}, \"a\": 0.1}", "{\x0a  \"z\": {\x0a    \"y\": [\x0a      {\x0a        \"x\": 1\x0a      }\x0a    ],\x0a    \"w\": \"v\"\x0a  },\x0a  \"a\": 0.1\x0a}", "{\"z\": {\"y\": [{\"x\": 1}], \"w\": \"v\"}, \"a\": 0.1}", "{\"a\": 0.1, \"z\": {\"w\": \"v\", \"y\": [{\"x\": 1}]}}", "{\"z\":{\"y\":[{\"x\":1}],\"w\":\"v\"},\"a\":0.1}", "{\x0a\"a\": 0.1,\x0a\"z\": {\x0a\"w\": \"v\",\x0a\"y\": [\x0a{\x0a\"x\": 1\x0a}\x0a]\x0a}\x0a}"}},
      {"[]", {"[]", "[]", "[]", "[]", "[]", "[]"}},
      {"{}", {"{}", "{}", "{}", "{}", "{}", "{}"}},
      {"3", {"3", "3", "3", "3", "3", "3"}},
      {"3.0", {"3.0", "3.0", "3.0", "3.0", "3.0", "3.0"}},
      {"\"\"", {"\"\"", "\"\"", "\"\"", "\"\"", "\"\"", "\"\""}},
  };
  using py::json::DumpOptions;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.source);
    qov::Json v = py::json::loads(r.source);
    EXPECT_EQ(py::json::dumps(v), r.out[0]);
    EXPECT_EQ(py::json::dumps(v, {.indent = 2}), r.out[1]);
    EXPECT_EQ(py::json::dumps(v, {.ensure_ascii = false}), r.out[2]);
    EXPECT_EQ(py::json::dumps(v, {.sort_keys = true}), r.out[3]);
    EXPECT_EQ(py::json::dumps(v, {.separators = std::pair<std::string, std::string>(",", ":")}), r.out[4]);
    EXPECT_EQ(py::json::dumps(v, {.indent = 0, .ensure_ascii = false, .sort_keys = true}), r.out[5]);
  }
}

TEST(PyJson, DumpsReadsOnAfterEachEscapeAndReplacesBrokenBytes) {
  // Plain runs before and after escaped characters, a broken byte (U+FFFD) and a truncated sequence at the end.
  const qov::Json v = std::string("ab\xff" "cd \xc3\xa9 ef\"g\\h\ti \xe2\x82");
  EXPECT_EQ(py::json::dumps(v), "\"ab\\ufffdcd \\u00e9 ef\\\"g\\\\h\\ti \\ufffd\"");
  EXPECT_EQ(py::json::dumps(v, {.ensure_ascii = false}),
            "\"ab\xef\xbf\xbd" "cd \xc3\xa9 ef\\\"g\\\\h\\ti \xef\xbf\xbd\"");
}

TEST(PyJson, IntegersAndFloatsKeepTheirKind) {
  qov::Json v = py::json::loads("[1, 1.0, -0, 1e2, 100]");
  EXPECT_TRUE(v[0].is_number_integer());
  EXPECT_TRUE(v[1].is_number_float());
  EXPECT_TRUE(v[2].is_number_integer());
  EXPECT_TRUE(v[3].is_number_float());
  EXPECT_EQ(py::json::dumps(v), "[1, 1.0, 0, 100.0, 100]");
  // Values built in C++ follow their C++ types.
  qov::Json built = {{"score", 60.0}, {"count", 60}, {"ratio", 0.1 + 0.2}};
  EXPECT_EQ(py::json::dumps(built), R"({"score": 60.0, "count": 60, "ratio": 0.30000000000000004})");
  EXPECT_THROW(py::json::dumps(qov::Json(NAN), {.allow_nan = false}), py::ValueError);
  // json.dumps({'a': [1]}, indent='\t')
  EXPECT_EQ(py::json::dumps(qov::Json::parse(R"({"a": [1]})"), {.indent_text = "\t"}), "{\n\t\"a\": [\n\t\t1\n\t]\n}");
  // Invalid UTF-8 inside a value is written as U+FFFD, never thrown.
  EXPECT_EQ(py::json::dumps(qov::Json("a\xff")), R"("a\ufffd")");
}

struct LoadErrorRow {
  std::string text, message;
};

TEST(PyJson, LoadsRefusesWhatPythonRefuses) {
  const LoadErrorRow rows[] = {
      {"\xef\xbb\xbf" "1", "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
      {"1 2", "Extra data: line 1 column 3 (char 2)"},
      {"[1,]", "Expecting value: line 1 column 4 (char 3)"},
      {"{\"a\" 1}", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
      {"{1:2}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"\"a\\x\"", "Invalid \\escape: line 1 column 3 (char 2)"},
      {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {"[", "Expecting value: line 1 column 2 (char 1)"},
      {"", "Expecting value: line 1 column 1 (char 0)"},
      {"  ", "Expecting value: line 1 column 3 (char 2)"},
      {"{\"a\":1,}", "Expecting property name enclosed in double quotes: line 1 column 8 (char 7)"},
      {"\"\x01\"", "Invalid control character at: line 1 column 2 (char 1)"},
      {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
      {"\"\\u12\"", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {"nan", "Expecting value: line 1 column 1 (char 0)"},
      {"-", "Expecting value: line 1 column 1 (char 0)"},
      {"01", "Extra data: line 1 column 2 (char 1)"},
      {"1.", "Extra data: line 1 column 2 (char 1)"},
      {"{\"a\":1 \"b\":2}", "Expecting ',' delimiter: line 1 column 8 (char 7)"},
      {"{'a': 1}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"\"\\u123", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {"\"abc\\", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {"[1,2", "Expecting ',' delimiter: line 1 column 5 (char 4)"},
      {"{\"a\":1", "Expecting ',' delimiter: line 1 column 7 (char 6)"},
      {"{", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"{\"a\"", "Expecting ':' delimiter: line 1 column 5 (char 4)"},
      {"[\"a\",", "Expecting value: line 1 column 6 (char 5)"},
      {" \x0a [1,\x0a 2 x", "Expecting ',' delimiter: line 3 column 4 (char 10)"},
      {"\"a\x09" "b\"", "Invalid control character at: line 1 column 3 (char 2)"},
      {"[1]]", "Extra data: line 1 column 4 (char 3)"},
      {"tru", "Expecting value: line 1 column 1 (char 0)"},
      {"\"\xc3\xa9\\q\"", "Invalid \\escape: line 1 column 3 (char 2)"},
      {"\xc3\xa9", "Expecting value: line 1 column 1 (char 0)"},
      {"{\"\xc3\xa9\": [\"\xc3\xbc\",", "Expecting value: line 1 column 12 (char 11)"},
      {"\"\\ud83d\\uZZZZ\"", "Invalid \\uXXXX escape: line 1 column 9 (char 8)"},
      {"[1,\x0a" "2,\x0a]", "Expecting value: line 3 column 1 (char 7)"},
      {"{\"a\":}", "Expecting value: line 1 column 6 (char 5)"},
      {"True", "Expecting value: line 1 column 1 (char 0)"},
      {"-Inf", "Expecting value: line 1 column 1 (char 0)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    try {
      py::json::loads(r.text);
      ADD_FAILURE() << "accepted";
    } catch (const py::json::JSONDecodeError& e) {
      EXPECT_EQ(std::string(e.what()), r.message);
      EXPECT_STREQ(e.type(), "JSONDecodeError");
    }
  }
  try {
    py::json::loads("[1,\n  x]");
    ADD_FAILURE();
  } catch (const py::ValueError& e) {  // JSONDecodeError is a ValueError, as in Python
    const auto& d = dynamic_cast<const py::json::JSONDecodeError&>(e);
    EXPECT_EQ(d.msg(), "Expecting value");
    EXPECT_EQ(d.pos(), 6u);
    EXPECT_EQ(d.lineno(), 2u);
    EXPECT_EQ(d.colno(), 3u);
  }
  EXPECT_THROW(py::json::loads(std::string(5000, '[')), py::RecursionError);
  EXPECT_NO_THROW(py::json::loads(std::string(500, '[') + std::string(500, ']')));
}

struct LoadRow {
  std::string text, python_dump;
};

TEST(PyJson, LoadsReadsWhatPythonReads) {
  const LoadRow rows[] = {
      {"\"\\ud83d\\ude00\"", "\"\\ud83d\\ude00\""},
      {"\"\\u00e9\\n\"", "\"\\u00e9\\n\""},
      {" {\"a\": [1, 2.5, -0, -0.0, 1E2, 1e-2, true, null]} ", "{\"a\": [1, 2.5, 0, -0.0, 100.0, 0.01, true, null]}"},
      {"{\"a\": 1, \"a\": 2, \"b\": 3}", "{\"a\": 2, \"b\": 3}"},
      {"12345678901234567890", "12345678901234567890"},
      {"\"\\/\"", "\"/\""},
      {"NaN", "NaN"},
      {"[-Infinity, Infinity]", "[-Infinity, Infinity]"},
      {"\"\\u12345\"", "\"\\u12345\""},
      {"1e400", "Infinity"},
      {"[\x0a\x09" "1 ,\x0d 2 ]", "[1, 2]"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(py::json::dumps(py::json::loads(r.text)), r.python_dump);
  }
  EXPECT_EQ(py::json::loads(R"("\ud83d")").get<std::string>(), "\xef\xbf\xbd");  // a lone surrogate

  // A large record keeps Python's order, and a repeated key replaces the first value in its place.
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  text += "\"k3\": \"again\", \"k30\": null}";
  const qov::Json big = py::json::loads(text);
  ASSERT_EQ(big.size(), 40u);
  EXPECT_EQ(big.begin().key(), "k0");
  EXPECT_EQ(std::next(big.begin(), 3).key(), "k3");
  EXPECT_EQ(big["k3"], "again");
  EXPECT_EQ(big["k30"], nullptr);
  EXPECT_EQ(std::prev(big.end()).key(), "k39");

  // Thousands of keys, with every seventh written again after the record has grown: each repeat lands on its
  // first place, the rest keep their order.
  std::string many = "{";
  for (int i = 0; i < 5000; ++i) {
    many += "\"" + std::to_string(i % 300) + "," + std::to_string(i / 300) + "\": " + std::to_string(i) + ", ";
    if (i % 7 == 6) many += "\"" + std::to_string((i / 2) % 300) + "," + std::to_string((i / 2) / 300) + "\": -1, ";
  }
  many += "\"end\": 0}";
  const qov::Json m = py::json::loads(many);
  ASSERT_EQ(m.size(), 5001u);
  int i = 0;
  for (auto it = m.begin(); i < 5000; ++it, ++i) {
    ASSERT_EQ(it.key(), std::to_string(i % 300) + "," + std::to_string(i / 300));
    // Key i was written again by j = 2i or 2i + 1.
    const bool repeated = ((2 * i) % 7 == 6 && 2 * i < 5000) || ((2 * i + 1) % 7 == 6 && 2 * i + 1 < 5000);
    ASSERT_EQ(it.value(), repeated ? -1 : i) << it.key();
  }
}

TEST(PyRepr, StringsListsAndDicts) {
  struct Row {
    qov::Json value;
    std::string repr;
  };
  // repr() of the same values in python3.
  const Row rows[] = {
      {"plain", "'plain'"},
      {"it's", "\"it's\""},
      {"both ' and \"", "'both \\' and \"'"},
      {"tab\tnl\ncr\rbs\\", "'tab\\tnl\\ncr\\rbs\\\\'"},
      {"\x01\x7f\xc2\x85\xc2\xa0\xc2\xad\xc3\xa9\xe2\x80\xa8\xe3\x80\x80\xf0\x9f\x98\x80\xef\xbf\xbe",
       "'\\x01\\x7f\\x85\\xa0\\xad\xc3\xa9\\u2028\\u3000\xf0\x9f\x98\x80\\ufffe'"},
      {qov::Json::parse(R"({"a": [1, 2.0, null, true, false], "b": {"c": "d"}, "e": []})"),
       "{'a': [1, 2.0, None, True, False], 'b': {'c': 'd'}, 'e': []}"},
      {qov::Json(1e16), "1e+16"},
      {qov::Json(nullptr), "None"},
  };
  for (const auto& r : rows) EXPECT_EQ(py::repr(r.value), r.repr);
  EXPECT_EQ(py::repr(5), "5");
  EXPECT_EQ(py::repr(-7LL), "-7");
  EXPECT_EQ(py::repr(true), "True");
  EXPECT_EQ(py::repr(1.0), "1.0");
  EXPECT_EQ(py::repr("it's"), "\"it's\"");
  EXPECT_EQ(py::repr(std::string("x")), "'x'");
  EXPECT_EQ(py::repr(nullptr), "None");
  EXPECT_EQ(py::str(qov::Json("text")), "text");
  EXPECT_EQ(py::str(qov::Json::array({"a", 1})), "['a', 1]");
  EXPECT_EQ(py::ascii(qov::Json("\xc3\xa9\xf0\x9f\x98\x80")), "'\\xe9\\U0001f600'");
}

TEST(PyErrors, PythonNamesAndHierarchy) {
  try {
    throw py::FileNotFoundError("[Errno 2] No such file or directory: 'x'");
  } catch (const py::OSError& e) {
    EXPECT_STREQ(e.type(), "FileNotFoundError");
    EXPECT_EQ(py::describe(e), "FileNotFoundError: [Errno 2] No such file or directory: 'x'");
  }
  EXPECT_STREQ(py::KeyError("k").type(), "KeyError");
  EXPECT_STREQ(py::TimeoutError("t").type(), "TimeoutError");
  EXPECT_STREQ(py::RuntimeError("r").type(), "RuntimeError");
  EXPECT_EQ(py::describe(py::ValueError("")), "ValueError");
  EXPECT_THROW(throw py::UnicodeDecodeError("x"), py::ValueError);
  EXPECT_THROW(throw py::KeyError("x"), py::LookupError);
  EXPECT_THROW(throw py::RecursionError("x"), py::RuntimeError);
}

// Random documents through both encoders: every option combination must give Python's bytes.
TEST(PyJson, RandomDocumentsDumpAsPythonDoes) {
  if (!py_test::have_python()) GTEST_SKIP() << "python3 is not available";
  std::mt19937 rng(7);
  const std::vector<std::string> words = {"a", "\xc3\xa9", "k\xc3\xa9y", "\xf0\x9f\x98\x80", "\"q\"", "\\", "\n",
                                          "", "Z", "\x1f", "\xe2\x80\xa8", "b"};
  std::function<qov::Json(int)> gen = [&](int depth) -> qov::Json {
    switch (rng() % (depth > 2 ? 5 : 7)) {
      case 0: return static_cast<std::int64_t>(rng() % 2000) - 1000;
      case 1: return std::ldexp(static_cast<double>(rng() % 100000) - 50000, static_cast<int>(rng() % 80) - 40);
      case 2: return words[rng() % words.size()] + words[rng() % words.size()];
      case 3: return rng() % 2 == 0;
      case 4: return nullptr;
      case 5: {
        qov::Json a = qov::Json::array();
        for (unsigned k = 0, n = rng() % 4; k < n; ++k) a.push_back(gen(depth + 1));
        return a;
      }
      default: {
        qov::Json o = qov::Json::object();
        for (unsigned k = 0, n = rng() % 4; k < n; ++k) o[words[rng() % words.size()]] = gen(depth + 1);
        return o;
      }
    }
  };
  qov::Json docs = qov::Json::array();
  for (int k = 0; k < 150; ++k) docs.push_back(gen(0));
  const std::string script = R"PY(
import json, sys
out = []
for d in json.load(sys.stdin):
    out.append([json.dumps(d), json.dumps(d, indent=2, sort_keys=True), json.dumps(d, ensure_ascii=False),
                json.dumps(d, separators=(',', ':'))])
json.dump(out, sys.stdout)
)PY";
  // The documents travel as Python would write them, so that floats keep their kind.
  auto raw = py_test::run_python(script, py::json::dumps(docs));
  ASSERT_TRUE(raw);
  auto want = py::json::loads(*raw);
  ASSERT_EQ(want.size(), docs.size());
  for (std::size_t k = 0; k < docs.size(); ++k) {
    const auto& d = docs[k];
    EXPECT_EQ(py::json::dumps(d), want[k][0].get<std::string>());
    EXPECT_EQ(py::json::dumps(d, {.indent = 2, .sort_keys = true}), want[k][1].get<std::string>());
    EXPECT_EQ(py::json::dumps(d, {.ensure_ascii = false}), want[k][2].get<std::string>());
    EXPECT_EQ(py::json::dumps(d, {.separators = std::pair<std::string, std::string>(",", ":")}),
              want[k][3].get<std::string>());
    EXPECT_EQ(py::json::loads(want[k][0].get<std::string>()), d);
  }
}

// Random token soups, mostly broken: loads must accept exactly what Python accepts, give the same value, and refuse
// the rest with Python's message and position.
TEST(PyJson, RandomTextsLoadAsPythonLoads) {
  if (!py_test::have_python()) GTEST_SKIP() << "python3 is not available";
  std::mt19937 rng(11);
  const std::vector<std::string> tokens = {
      "{", "}", "[", "]", ",", ":", "\"a\"", "\"\xc3\xa9\"", "1", "-", "0", ".5", "e3", " ", "\n", "true", "nul",
      "NaN", "-Infinity", "\"\\u00e9\"", "\"\\x\"", "\"\x01\"", "'", "\"", "\\", "2.0", "\"\\ud83d\\ude00\"",
      "\t", "\xc3\xa9", "\"k\":", "[1, 2]", "{\"k\": [3]}", "1e400", "00", "-0.0"};
  qov::Json texts = qov::Json::array();
  for (int k = 0; k < 800; ++k) {
    std::string text;
    for (int j = 0, n = 1 + static_cast<int>(rng() % 7); j < n; ++j) text += tokens[rng() % tokens.size()];
    texts.push_back(text);
  }
  const std::string script = R"PY(
import json, sys
out = []
for t in json.load(sys.stdin):
    try:
        out.append({'ok': json.dumps(json.loads(t))})
    except json.JSONDecodeError as e:
        out.append({'error': str(e)})
json.dump(out, sys.stdout)
)PY";
  auto raw = py_test::run_python(script, texts.dump());
  ASSERT_TRUE(raw);
  auto want = qov::Json::parse(*raw);
  ASSERT_EQ(want.size(), texts.size());
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const std::string text = texts[k];
    SCOPED_TRACE(text);
    try {
      std::string got = py::json::dumps(py::json::loads(text));
      EXPECT_EQ(got, want[k].value("ok", std::string("(refused: ") + want[k].value("error", "") + ")"));
    } catch (const py::json::JSONDecodeError& e) {
      EXPECT_EQ(std::string(e.what()), want[k].value("error", std::string("(accepted)")));
    }
  }
}

}  // namespace
