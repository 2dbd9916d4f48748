/*
 * Checks that answer_text and call_result_text write floats exactly as Python's json.dumps does
 * with compact separators. 20000 doubles are sent to python3 and the two texts compared. Every
 * value other than a float must match the plain compact dump with invalid bytes replaced. NaN and
 * infinities become null in answers but NaN and Infinity in call results. Hub messages to
 * subscribers use the same float writing.
 */
#include "host/answer_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/hub.h"
#include "tests/lib/py/oracle.h"

namespace {

using qov::Json;

// Finite doubles of every shape: random bit patterns (every exponent), short decimals around the points where
// Python's repr switches between fixed and exponent notation, and integers stored as floats.
std::vector<double> random_doubles(size_t n) {
  // A fixed seed repeats the same values on every run. The listed values cover the notation
  // switch, 5e-324, the largest double and both zeros.
  std::mt19937_64 gen(20261216);
  std::vector<double> out = {7800000000000000.0, 2e23, 2.5040219985038e-11, 0.0, -0.0, 1e16, 1e-5, 0.0001,
                             9999999999999998.0, 5e-324, std::numeric_limits<double>::max(), 0.1, 1.0 / 3.0};
  while (out.size() < n) {
    double d = 0;
    // One of three shapes per value, chosen with equal chance.
    switch (gen() % 3) {
      case 0: {
        // Random bits can also give NaN or infinity, which the isfinite check drops.
        uint64_t bits = gen();
        std::memcpy(&d, &bits, sizeof d);
        break;
      }
      case 1: {
        // 1 to 17 significant digits, exponent -25 to 25.
        std::string digits = std::to_string(gen() % 100000000000000000ULL);
        // Keeps 1 to 17 leading digits; for "12345" and gen()%5 == 2 it keeps "123".
        digits.resize(1 + gen() % std::min<size_t>(17, digits.size()));
        // The exponent runs from -25 to 25; "123" with gen()%51 == 21 reads "123e-4", or 0.0123.
        d = std::strtod((digits + "e" + std::to_string(static_cast<int>(gen() % 51) - 25)).c_str(), nullptr);
        break;
      }
      // Shifting by 0 to 63 bits gives integers of every magnitude, stored as doubles.
      default: d = static_cast<double>(static_cast<int64_t>(gen() >> (gen() % 64)));
    }
    if (gen() % 2) d = -d;
    if (std::isfinite(d)) out.push_back(d);
  }
  return out;
}

TEST(AnswerText, FloatsAreWrittenAsPythonsJsonDumps) {
  if (!py_test::have_python()) GTEST_SKIP() << "python3 is not available";
  const std::vector<double> values = random_doubles(20000);
  Json bits = Json::array();
  Json floats = Json::array();
  for (double d : values) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    bits.push_back(b);
    floats.push_back(d);
  }
  // The doubles travel as their 64-bit patterns, so Python unpacks the exact same values instead
  // of reading decimals.
  const std::string script =
      "import json, struct, sys\n"
      "bits = json.load(sys.stdin)\n"
      "values = [struct.unpack('<d', struct.pack('<Q', b))[0] for b in bits]\n"
      "sys.stdout.write(json.dumps({'x': values, 'y': [[v] for v in values[:50]]}, separators=(',', ':'), "
      "ensure_ascii=False))\n";
  auto expected = py_test::run_python(script, bits.dump());
  ASSERT_TRUE(expected.has_value());

  Json doc = {{"x", floats}, {"y", Json::array()}};
  // The first 50 values also go in one-element arrays, checking floats nested below the top
  // object.
  for (size_t i = 0; i < 50; ++i) doc["y"].push_back(Json::array({values[i]}));
  const std::string got = host::answer_text(doc);
  // Comparing sizes first gives a short message when the texts differ in length.
  ASSERT_EQ(got.size(), expected->size());
  EXPECT_EQ(got, *expected);
  EXPECT_EQ(host::call_result_text(doc), *expected);
  // The floats that first showed the fault.
  EXPECT_EQ(host::answer_text(Json::array({7800000000000000.0, 2e23, 2.5040219985038e-11})),
            "[7800000000000000.0,2e+23,2.5040219985038e-11]");
}

TEST(AnswerText, EverythingButFloatsIsWrittenAsBefore) {
  // The former writer: compact, UTF-8 kept, invalid bytes replaced.
  auto former = [](const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Json> cases = {
      nullptr,
      true,
      Json::object(),
      Json::array(),
      Json{{"b", 1}, {"a", Json::array({Json::object(), Json::array(), nullptr, false})}},
      std::numeric_limits<int64_t>::min(),
      std::numeric_limits<uint64_t>::max(),
      "plain \"quoted\" back\\slash /",
      "controls \n\r\t\b\f \x01 \x1f del \x7f",
      "non-ASCII: é € 😀 \u2028",
      "invalid: \xff \xc3 \xe2\x82 \xed\xa0\x80 \xf0\x9f\x98 end \xc3",
      Json{{"ключ", "значение"}, {"\x01", 5}},
      Json::array({std::nan(""), inf, -inf}),  // what a strict reader accepts: null
  };
  for (const auto& value : cases) {
    SCOPED_TRACE(former(value));
    EXPECT_EQ(host::answer_text(value), former(value));
  }
  // A call result writes them as Python does.
  EXPECT_EQ(host::call_result_text(Json::array({std::nan(""), inf, -inf})), "[NaN,Infinity,-Infinity]");
}

TEST(AnswerText, WebSocketMessagesWriteFloatsAsPython) {
  host::Hub hub;
  std::vector<std::string> got;
  // The first callback collects each message text; the second takes a uint16_t and is unused here.
  hub.subscribe(host::Hub::project_channel("1"), {[&](const std::string& t) { got.push_back(t); }, [](uint16_t) {}});
  hub.publish(host::Hub::project_channel("1"), {{"type", "progress"}, {"cost", 7800000000000000.0}, {"ratio", 1e-5}});
  // Keys keep insertion order, and 1e-5 is written 1e-05 as Python writes it.
  EXPECT_EQ(got, std::vector<std::string>{R"({"type":"progress","cost":7800000000000000.0,"ratio":1e-05})"});
}

}  // namespace
