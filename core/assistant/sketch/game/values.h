// Python readings of stored values, as the sketches were written against them: truth, text forms, int() and
// float(), walking a value and taking its items (a text walks by characters, a record by keys).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"

namespace core::assistant::sketch::game {

bool truthy(const qov::Json& v);
std::string text_of(const qov::Json& v);  // str(v)
// int(v): an int as it is, a bool as 0 or 1, a float cut toward zero, a text read as a whole number; TypeError,
// ValueError or OverflowError otherwise, as Python's.
std::int64_t int_of(const qov::Json& v);
// float(v): a number, a bool, or a text read as one; TypeError or ValueError otherwise.
double float_of(const qov::Json& v);
// for item in v: a list's entries, a text's characters, a record's keys; TypeError for anything else.
std::vector<qov::Json> walk(const qov::Json& v);
// v[i] for a whole number i: a list's entry, a text's character; IndexError past the end; KeyError for a record
// (its keys are texts); TypeError for anything else.
qov::Json item(const qov::Json& v, std::size_t i);
// [int(v[0]), int(v[1])]
qov::Json int_pair(const qov::Json& v);
// str(v or fallback)
std::string text_or(const qov::Json& v, const std::string& fallback);
// The value under `key` of a record, null when absent.
const qov::Json& get(const qov::Json& record, const std::string& key);

// A record built in insertion order where a later value under the same key replaces the earlier one in place, in
// linear time (the ordered JSON record finds keys by a linear search).
class OrderedRecord {
 public:
  void set(const std::string& key, qov::Json value);
  qov::Json take();
  bool empty() const { return entries_.empty(); }
  void reserve(std::size_t n) {
    entries_.reserve(n);
    index_.reserve(n);
  }

 private:
  std::vector<std::pair<std::string, qov::Json>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace core::assistant::sketch::game
