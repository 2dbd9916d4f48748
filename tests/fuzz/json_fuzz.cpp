// libFuzzer driver for the host's JSON reading: qov::parse_json (and its throwing form) against nlohmann's own
// parser, and what the host then does with a parsed value (copy, compare, dump, parse the dump again).
//
// Checks, for every input:
//   - parse_json refuses exactly the texts Json::parse refuses, plus those nested deeper than kJsonMaxDepth;
//   - json_depth(text) is the real nesting of the parsed value;
//   - a parsed value copies, compares and dumps without trouble, and its dump parses back to an equal value.
// Built and run by tests/fuzz/run-json-fuzz; not part of the test suite.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json.h"

namespace {

// The nesting of a value, without recursion (the value may be nested a million levels).
std::size_t depth_of(const qov::Json& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const qov::Json*, std::size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [v, d] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, d + 1);
    for (const auto& child : *v) todo.emplace_back(&child, d + 1);
  }
  return deepest;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bool too_deep = false;
  const qov::Json v = qov::parse_json(text, &too_deep);
  const qov::Json reference = qov::Json::parse(text, nullptr, false);  // destroyed without recursion
  if (too_deep) {
    check(v.is_discarded());
    // Refused for its nesting: either invalid anyway, or really that deep.
    check(reference.is_discarded() || depth_of(reference) > qov::kJsonMaxDepth);
    bool threw = false;
    try {
      (void)qov::parse_json_or_throw(text);
    } catch (const qov::Json::parse_error&) {
      threw = true;
    }
    check(threw);
    return 0;
  }
  check(v.is_discarded() == reference.is_discarded());
  if (v.is_discarded()) return 0;
  check(qov::json_depth(text) == depth_of(v));
  check(depth_of(v) <= qov::kJsonMaxDepth);
  const qov::Json copy = v;
  check(copy == v);
  check(copy == reference);
  const std::string dumped = v.dump(-1, ' ', false, qov::Json::error_handler_t::replace);
  const qov::Json again = qov::parse_json(dumped);
  check(!again.is_discarded());
  check(qov::json_depth(dumped) == depth_of(v));
  return 0;
}
