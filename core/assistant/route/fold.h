// The router's internal view of a prompt: folded, cut into tokens once, and indexed for the keyword and entity
// look-ups. Shared by the files of this module only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace core::assistant::route::detail {

// Appends the tokens of `text` (as _tokens gives them) to `out`, joined with single spaces (a space before each
// token when `out` is not empty).
void append_tokens(std::string_view text, std::string& out);

// The words of a text joined with single spaces (views into it).
std::vector<std::string_view> words_of(std::string_view joined);

// A byte of [a-z0-9].
inline bool is_alnum_lower(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Whether `needle` occurs in `haystack` with no [a-z0-9] character directly before or after it.
bool bounded_find(std::string_view haystack, std::string_view needle);

}  // namespace core::assistant::route::detail
