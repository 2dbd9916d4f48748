// Reading JSON text safely. The value type itself is qov::Json (lib/json_fwd.h, defined by <nlohmann/json.hpp>).
//
// Every JSON text read from outside (request bodies, WebSocket messages, model replies, provider answers, stored
// files) goes through parse_json or parse_json_or_throw, never Json::parse directly: they refuse nesting deeper
// than kJsonMaxDepth before building anything, so that no later copy, comparison or dump of a parsed value (all of
// which recurse once per level) can run out of stack.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/json_fwd.h"

namespace qov {

// The deepest nesting of arrays and objects a parsed text may have.
inline constexpr std::size_t kJsonMaxDepth = 512;

// How deeply arrays and objects nest in `text`: 0 for a scalar, 1 for "[1]", 2 for "[[]]". Brackets inside strings
// do not count, nor anything after a NUL byte outside a string (where Json::parse stops reading). Exact for valid
// JSON; for invalid text it is whatever the brackets say (the parse refuses it anyway).
// Linear time, no allocation.
std::size_t json_depth(std::string_view text);

// Json::parse(text, nullptr, false), also refusing nesting deeper than kJsonMaxDepth: a discarded value for either.
// `too_deep`, when given, is set to whether the nesting was the reason.
Json parse_json(std::string_view text, bool* too_deep = nullptr);

// Json::parse(text): throws Json::parse_error for invalid text and for nesting deeper than kJsonMaxDepth.
Json parse_json_or_throw(std::string_view text);

}  // namespace qov
