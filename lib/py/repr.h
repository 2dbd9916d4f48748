// Python repr() and str() of text and JSON values, for log lines and outputs that show them.
#pragma once

#include <string>
#include <string_view>

#include "lib/json_fwd.h"
#include "lib/py/num.h"

namespace py {

// repr(s): quoted with ' unless the text holds ' and no ", escapes as Python does (\n, \t, \\, \x07, \xa0, ...).
std::string repr_str(std::string_view s);
// repr() of a JSON value as the Python value it stands for: {'a': [1, 2.0, None, True]}.
std::string repr(const qov::Json& v);
// repr() of plain C++ values, so that repr(5) is "5", repr(true) "True" and repr("it's") "\"it's\"" (without these,
// C++ would pick repr(double) for an int and a pointer-to-bool conversion for a literal). repr(double) is in num.h.
inline std::string repr(bool v) { return v ? "True" : "False"; }
inline std::string repr(int v) { return std::to_string(v); }
inline std::string repr(long v) { return std::to_string(v); }
inline std::string repr(long long v) { return std::to_string(v); }
inline std::string repr(unsigned v) { return std::to_string(v); }
inline std::string repr(unsigned long v) { return std::to_string(v); }
inline std::string repr(unsigned long long v) { return std::to_string(v); }
inline std::string repr(const char* s) { return repr_str(s); }
inline std::string repr(const std::string& s) { return repr_str(s); }
inline std::string repr(std::string_view s) { return repr_str(s); }
inline std::string repr(std::nullptr_t) { return "None"; }

// str(): a string is itself; everything else is its repr.
std::string str(const qov::Json& v);
// ascii(): repr() with every non-ASCII code point escaped (\xe9, \u20ac, \U0001f600).
std::string ascii(const qov::Json& v);

}  // namespace py
