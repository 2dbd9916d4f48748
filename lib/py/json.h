// Python's json.dumps and json.loads over qov::Json.
//
// Integers stay integers and floats stay floats: loads("1.0") is a float that dumps writes back as 1.0, loads("1")
// an integer. Floats are written as Python's repr writes them; NaN and infinities as NaN, Infinity, -Infinity.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/json_fwd.h"
#include "lib/py/errors.h"

namespace py::json {

struct DumpOptions {
  // None writes everything on one line; a number puts each item on its own line, indented by that many spaces
  // per level (0 gives new lines without indentation).
  std::optional<int> indent = std::nullopt;
  // A text used for each level instead (Python's indent="\t"); takes precedence over `indent`.
  std::optional<std::string> indent_text = std::nullopt;
  // (item separator, key separator); by default (", ", ": ") without indent and (",", ": ") with one.
  std::optional<std::pair<std::string, std::string>> separators = std::nullopt;
  bool ensure_ascii = true;
  bool sort_keys = false;
  // false refuses NaN and infinities with ValueError "Out of range float values are not JSON compliant".
  bool allow_nan = true;
  // true writes NaN and infinities as null, for readers that take strict JSON only (Python has no such switch).
  bool non_finite_as_null = false;
};

std::string dumps(const qov::Json& value, const DumpOptions& options = {});

// json.JSONDecodeError: what() is Python's text, "Expecting value: line 1 column 1 (char 0)".
class JSONDecodeError : public py::ValueError {
 public:
  JSONDecodeError(std::string msg, std::string_view doc, std::size_t pos);
  const char* type() const noexcept override { return "JSONDecodeError"; }
  const std::string& msg() const { return msg_; }
  std::size_t pos() const { return pos_; }  // code points from the start of the document
  std::size_t lineno() const { return lineno_; }
  std::size_t colno() const { return colno_; }

 private:
  std::string msg_;
  std::size_t pos_, lineno_, colno_;
};

// json.loads: refuses what Python refuses (a byte order mark, trailing data, single quotes, trailing commas,
// control characters inside strings) with Python's messages. Accepts NaN, Infinity and -Infinity as Python does.
// Integers beyond 64 bits become floats; lone surrogate escapes become U+FFFD; nesting deeper than
// qov::kJsonMaxDepth raises RecursionError, as Python's recursion limit does somewhat deeper.
qov::Json loads(std::string_view text);

}  // namespace py::json
