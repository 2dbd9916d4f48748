// Python repr() and str() of text and JSON values, for log lines and outputs that show them.
#pragma once

#include <string>
#include <string_view>

#include "lib/json.h"

namespace py {

// repr(s): quoted with ' unless the text holds ' and no ", escapes as Python does (\n, \t, \\, \x07, \xa0, ...).
std::string repr_str(std::string_view s);
// repr() of a JSON value as the Python value it stands for: {'a': [1, 2.0, None, True]}.
std::string repr(const qov::Json& v);
// str(): a string is itself; everything else is its repr.
std::string str(const qov::Json& v);
// ascii(): repr() with every non-ASCII code point escaped (\xe9, \u20ac, \U0001f600).
std::string ascii(const qov::Json& v);

}  // namespace py
