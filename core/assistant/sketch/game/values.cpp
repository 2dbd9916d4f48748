/*
 * These functions read JSON values the way Python's truth, str(), int(), float(), iteration and
 * indexing would, raising py:: exceptions with Python's messages, so that callers can catch
 * py::Exception and treat bad input as absent. OrderedRecord builds a record in insertion order
 * and uses a hash index to replace duplicate keys in place.
 */
#include "core/assistant/sketch/game/values.h"

#include <cmath>

#include "lib/py/errors.h"
#include "lib/py/num.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::sketch::game {

bool truthy(const qov::Json& v) { return sdk::py_truth(v); }

std::string text_of(const qov::Json& v) { return py::str(v); }

std::int64_t int_of(const qov::Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_unsigned()) {
    // An unsigned value above INT64_MAX cannot fit the result, so it raises OverflowError instead
    // of wrapping.
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) throw py::OverflowError("int too large");
    return v.get<std::int64_t>();
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isnan(d)) throw py::ValueError("cannot convert float NaN to integer");
    if (std::isinf(d)) throw py::OverflowError("cannot convert float infinity to integer");
    // Truncation goes toward zero, so -2.7 gives -2.
    const double t = std::trunc(d);
    // The upper literal rounds to 2^63 as a double, so any value at or above 2^63 is rejected, and
    // the lower test also rejects -2^63 itself.
    if (t >= 9223372036854775807.0 || t < -9223372036854775807.0) throw py::OverflowError("int too large");
    return static_cast<std::int64_t>(t);
  }
  if (v.is_string()) return py::int_(v.get_ref<const std::string&>());
  throw py::TypeError("int() argument must be a string, a bytes-like object or a real number, not '" +
                      sdk::py_type_name(v) + "'");
}

double float_of(const qov::Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return py::float_(v.get_ref<const std::string&>());
  throw py::TypeError("float() argument must be a string or a real number, not '" + sdk::py_type_name(v) + "'");
}

std::vector<qov::Json> walk(const qov::Json& v) {
  std::vector<qov::Json> out;
  if (v.is_array()) {
    out.assign(v.begin(), v.end());
  } else if (v.is_string()) {
    // The text is split into code points, so "é" yields one entry rather than two bytes.
    for (char32_t c : py::to_u32(v.get_ref<const std::string&>())) out.emplace_back(py::chr(c));
  } else if (v.is_object()) {
    for (const auto& [key, value] : v.items()) out.emplace_back(key);
  } else {
    throw py::TypeError("'" + sdk::py_type_name(v) + "' object is not iterable");
  }
  return out;
}

qov::Json item(const qov::Json& v, std::size_t i) {
  if (v.is_array()) {
    if (i >= v.size()) throw py::IndexError("list index out of range");
    return v[i];
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    // The index and length count characters, not bytes, matching walk.
    if (i >= py::len(s)) throw py::IndexError("string index out of range");
    return py::at(s, static_cast<std::int64_t>(i));
  }
  // A record always raises KeyError, because its keys are texts and never the number i.
  if (v.is_object()) throw py::KeyError(std::to_string(i));
  throw py::TypeError("'" + sdk::py_type_name(v) + "' object is not subscriptable");
}

qov::Json int_pair(const qov::Json& v) { return qov::Json::array({int_of(item(v, 0)), int_of(item(v, 1))}); }

std::string text_or(const qov::Json& v, const std::string& fallback) { return truthy(v) ? text_of(v) : fallback; }

// The library's find gives end() for a value that is not a record, so any value with a missing key
// reads as null.
const qov::Json& get(const qov::Json& record, const std::string& key) {
  static const qov::Json none = nullptr;
  auto it = record.find(key);
  return it == record.end() ? none : *it;
}

void OrderedRecord::set(const std::string& key, qov::Json value) {
  // The next position is stored only for a new key; a repeated key keeps its first position and
  // its value is replaced. For example set a, b, a gives a, b with a's second value.
  auto [it, added] = index_.try_emplace(key, entries_.size());
  if (added) {
    entries_.emplace_back(key, std::move(value));
  } else {
    entries_[it->second].second = std::move(value);
  }
}

// The builder is emptied, so a second take returns an empty record.
qov::Json OrderedRecord::take() {
  qov::Json out = qov::Json::object();
  auto& fields = out.get_ref<qov::Json::object_t&>();
  fields.reserve(entries_.size());
  // Keys are unique already: append to the record's list without its search for an equal key.
  using Entries = std::vector<std::pair<const std::string, qov::Json>>;
  for (auto& [key, value] : entries_) static_cast<Entries&>(fields).emplace_back(key, std::move(value));
  entries_.clear();
  index_.clear();
  return out;
}

}  // namespace core::assistant::sketch::game
