// The router's internal view of a prompt: folded, cut into tokens once, and indexed for the keyword and entity
// look-ups. Shared by the files of this module only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace core::assistant::route::detail {

// Appends the tokens of `text` (as _tokens gives them) to `out`, joined with single spaces (a space before each
// token when `out` is not empty); only the first `max_tokens` when that is given.
void append_tokens(std::string_view text, std::string& out, size_t max_tokens = SIZE_MAX);

// The words of a text joined with single spaces (views into it).
std::vector<std::string_view> words_of(std::string_view joined);

// A byte of [a-z0-9].
inline bool is_alnum_lower(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Whether `needle` (not empty) occurs in `haystack` with no [a-z0-9] character directly before or after it.
bool bounded_find(std::string_view haystack, std::string_view needle);

// A set of views (the texts stay where they are), open addressing: the per-prompt look-up tables of entity
// matching, filled once per prompt and probed once per name.
class ViewSet {
 public:
  explicit ViewSet(size_t expected = 16);
  // Adds `s` (once) and returns its number: the order in which the distinct views came in.
  int32_t insert(std::string_view s);
  bool contains(std::string_view s) const { return find(s) >= 0; }
  // The number of `s`, or -1.
  int32_t find(std::string_view s) const;

 private:
  static uint64_t hash(std::string_view s);
  void grow();
  std::vector<std::string_view> slots_;
  std::vector<uint64_t> hashes_;  // 0 marks an empty slot
  std::vector<int32_t> numbers_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

}  // namespace core::assistant::route::detail
