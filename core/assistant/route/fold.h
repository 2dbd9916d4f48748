// The router's internal view of a prompt: folded, cut into tokens once, and indexed for the keyword and entity
// look-ups. Shared by the files of this module only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace core::assistant::route {
struct FoldedPrompt;
}

namespace core::assistant::route::detail {

// find_entity for a prompt already folded.
const qov::Json* find_entity(const FoldedPrompt& prompt, const qov::Json& entities);

// Appends the tokens of `text` (as _tokens gives them) to `out`, joined with single spaces (a space before each
// token when `out` is not empty); only the first `max_tokens` when that is given.
void append_tokens(std::string_view text, std::string& out, size_t max_tokens = SIZE_MAX);

// The words of a text joined with single spaces (views into it).
std::vector<std::string_view> words_of(std::string_view joined);

// A byte of [a-z0-9].
inline bool is_alnum_lower(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Whether `needle` (not empty) occurs in `haystack` with no [a-z0-9] character directly before or after it.
bool bounded_find(std::string_view haystack, std::string_view needle);

// FNV-1a, fed one character at a time (so that every prefix of a word has its hash on the way), then mixed so
// that the low bits pick table slots evenly.
inline constexpr uint64_t kFnvOffset = 1469598103934665603ull;
inline uint64_t fnv_step(uint64_t h, char c) { return (h ^ static_cast<unsigned char>(c)) * 1099511628211ull; }
inline uint64_t fnv_mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}
inline uint64_t key_hash(std::string_view s) {
  uint64_t h = kFnvOffset;
  for (char c : s) h = fnv_step(h, c);
  return fnv_mix(h);
}

// Keys by their hash: a bit filter that most probes of a prompt's words stop at, then an open-addressing table of
// (hash, value) pairs (the caller compares the texts: two keys may share a hash).
class KeyTable {
 public:
  KeyTable() : bits_(kBits / 64, 0) {}
  void add(uint64_t h, uint32_t value) {
    if (h == 0) h = 1;  // 0 marks an empty slot
    bits_[(h & (kBits - 1)) >> 6] |= uint64_t{1} << (h & 63);
    if ((size_ + 1) * 2 > slots_.size()) grow();
    put(h, value);
    ++size_;
  }
  bool may_hold(uint64_t h) const {
    if (h == 0) h = 1;
    return (bits_[(h & (kBits - 1)) >> 6] >> (h & 63)) & 1;
  }
  template <class Fn>
  void each(uint64_t h, Fn&& fn) const {
    if (slots_.empty()) return;
    if (h == 0) h = 1;
    for (size_t i = (h >> 16) & mask_; slots_[i].hash != 0; i = (i + 1) & mask_) {
      if (slots_[i].hash == h) fn(slots_[i].value);
    }
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t value = 0;
  };
  void put(uint64_t h, uint32_t value) {
    size_t i = (h >> 16) & mask_;
    while (slots_[i].hash != 0) i = (i + 1) & mask_;
    slots_[i] = {h, value};
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.hash != 0) put(s.hash, s.value);
    }
  }
  static constexpr size_t kBits = size_t{1} << 16;
  std::vector<uint64_t> bits_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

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
