// The text of every JSON answer the host writes: HTTP bodies, WebSocket messages and `qov-server call` results.
//
// Written as the Python server writes them: compact separators (",", ":"), text kept as UTF-8 (invalid bytes become
// U+FFFD), keys in insertion order, and floats as Python's repr ("7800000000000000.0", "2e+23", "1e-05").
#pragma once

#include <string>

#include "lib/json_fwd.h"

namespace host {

// An HTTP body or a WebSocket message. NaN and infinities, which a strict JSON reader (the command line's) refuses,
// are written as null.
std::string answer_text(const qov::Json& value);

// A `qov-server call` result line: as answer_text, with NaN and infinities written as Python's json.dumps writes
// them (NaN, Infinity, -Infinity).
std::string call_result_text(const qov::Json& value);

}  // namespace host
