// The router's internal view of a prompt: folded, cut into tokens once, and indexed for the keyword and entity
// look-ups. Shared by the files of this module only.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json_fwd.h"

namespace core::assistant::route {
struct FoldedPrompt;
}

namespace core::assistant::route::detail {

// The scores of the catalog's modules for a prompt, before any row is made: `order` holds the module numbers
// (catalog positions) best first, catalog order among equal scores.
struct Scores {
  std::vector<uint8_t> hits;  // by keyword, the catalog's keywords module after module
  std::vector<double> score;  // by module number
  std::vector<uint32_t> order;
  // The keywords of module `m` that fired, as the catalog spells them, in keyword order.
  std::vector<std::string> matched(size_t m) const;
};
Scores scores(const FoldedPrompt& prompt, const std::optional<std::string>& context_module,
              const std::optional<std::string>& project_type, const std::optional<std::string>& entity_module);

// One candidate of a menu: views of the row's texts.
struct MenuRow {
  std::string_view id, label, icon;
  double score;
};
// _menu over such rows.
qov::Json menu_of(std::span<const MenuRow> rows, int64_t n);

// find_entity for a prompt already folded.
const qov::Json* find_entity(const FoldedPrompt& prompt, const qov::Json& entities);

// Appends the tokens of `text` (as _tokens gives them) to `out`, joined with single spaces (a space before each
// token when `out` is not empty); only the first `max_tokens` when that is given.
void append_tokens(std::string_view text, std::string& out, size_t max_tokens = SIZE_MAX);
// The same, adding each token written to `words` as a view into `out` (valid while `out` is not changed again),
// its key_hash to `hashes`, its prefix8 to `prefixes` and its bytes 8 to 15 (cut_second) to `seconds`; the four
// are null or given together.
void fold_tokens(std::string_view text, std::string& out, std::vector<std::string_view>* words, size_t max_tokens,
                 std::vector<uint64_t>* hashes, std::vector<uint64_t>* prefixes, std::vector<uint64_t>* seconds);

// The words of a text joined with single spaces (views into it).
std::vector<std::string_view> words_of(std::string_view joined);

// A byte of [a-z0-9].
inline bool is_alnum_lower(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Whether `needle` (not empty) occurs in `haystack` with no [a-z0-9] character directly before or after it.
bool bounded_find(std::string_view haystack, std::string_view needle);

// The eight bytes at `p` as one number, the first the lowest.
inline uint64_t bytes8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The first eight bytes of a text as one number, zeros after a shorter text: two texts of at most eight bytes are
// equal exactly when their sizes and prefixes are, and longer ones when their other bytes are too.
constexpr uint64_t prefix8(std::string_view s) {
  uint64_t v = 0;
  const size_t n = s.size() < 8 ? s.size() : 8;
  for (size_t i = 0; i < n; ++i) v |= uint64_t{static_cast<unsigned char>(s[i])} << (8 * i);
  return v;
}
// The first `n` bytes (0 to 8) of an eight-byte number, the others made 0, without a branch.
inline uint64_t low_bytes(uint64_t v, size_t n) {
  const unsigned half = 4 * static_cast<unsigned>(n);  // two shifts: one of 64 would be undefined
  return v & (((uint64_t{1} << half) << half) - 1);
}
// The prefix of the first `size` bytes of a text, from the text's own prefix.
inline uint64_t cut8(uint64_t prefix, size_t size) { return low_bytes(prefix, size < 8 ? size : 8); }
// Bytes 8 to 15 of a text of `size` bytes, from the eight bytes read at its ninth (zeros after a shorter text).
inline uint64_t cut_second(uint64_t eight, size_t size) {
  const size_t past8 = (size > 8 ? size : 8) - 8;
  return low_bytes(eight, past8 < 8 ? past8 : 8);
}

// The steps of key_hash: a start from the size, a round per eight bytes but the last, and an end with the last
// bytes (eight or fewer, zeros after them). The first eight bytes always go through a round, so that every text of
// sixteen bytes or fewer is hashed from its two halves alike (hash16), a text of eight bytes or fewer with an
// empty second half.
inline uint64_t hash_start(size_t n) { return 0x9e3779b97f4a7c15ull ^ n; }
inline uint64_t hash_round(uint64_t h, uint64_t eight) {
  h = (h ^ eight) * 0xbf58476d1ce4e5b9ull;
  return h ^ (h >> 31);
}
inline uint64_t hash_end(uint64_t h, uint64_t rest) {
  h = (h ^ rest) * 0x94d049bb133111ebull;
  h ^= h >> 29;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 32;
  return h == 0 ? 1 : h;
}
// key_hash of a text of at most sixteen bytes, from its prefix8 and its bytes 8 to 15 (zeros after the text).
inline uint64_t hash16(uint64_t first, uint64_t second, size_t n) {
  return hash_end(hash_round(hash_start(n), first), second);
}

// The hash of a key (a word, a stem, a name): eight bytes at a time, then mixed so that the low bits pick table
// slots evenly. Never 0 for the tables below, which take 0 as their empty mark.
inline uint64_t key_hash(std::string_view s) {
  uint64_t h = hash_round(hash_start(s.size()), prefix8(s));
  s.remove_prefix(s.size() < 8 ? s.size() : 8);
  while (s.size() > 8) {
    h = hash_round(h, bytes8(s.data()));
    s.remove_prefix(8);
  }
  return hash_end(h, prefix8(s));
}

// Whether the bytes after the first eight of two texts of `n` bytes (more than eight) are the same: eight bytes at a
// time, the last eight read where they end (they overlap the ones before for a size not a multiple of eight).
inline bool same_after8(const char* a, const char* b, size_t n) {
  for (size_t i = 8; i + 8 < n; i += 8) {
    if (bytes8(a + i) != bytes8(b + i)) return false;
  }
  return bytes8(a + n - 8) == bytes8(b + n - 8);
}
// Whether the `n` bytes at `a` and at `b` are the same, read in place as same_after8 reads them (a short phrase byte
// by byte).
inline bool same_bytes(const char* a, const char* b, size_t n) {
  if (n < 8) {
    for (size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  return bytes8(a) == bytes8(b) && (n == 8 || same_after8(a, b, n));
}
inline bool same_key(std::string_view a, uint64_t a8, std::string_view b, uint64_t b8) {
  return a.size() == b.size() && a8 == b8 && (a.size() <= 8 || same_after8(a.data(), b.data(), a.size()));
}

// Whether `phrase` (of several words, the first `first_len` bytes long) stands whole at `at` of the folded text
// `text`, then a boundary. The character after the first word's space tells most misses at once.
inline bool phrase_at(std::string_view text, size_t at, std::string_view phrase, size_t first_len) {
  const size_t end = at + phrase.size();
  return end <= text.size() && at + first_len + 1 < text.size() && text[at + first_len + 1] == phrase[first_len + 1] &&
         same_bytes(text.data() + at, phrase.data(), phrase.size()) &&
         (end == text.size() || !is_alnum_lower(text[end]));
}

// Keys by their hash: a bit filter that most probes of a prompt's words stop at, then an open-addressing table of
// the different hashes, each with the list of its values (the caller compares the texts: two keys may share a hash,
// as a word and the phrases starting with it do). Every hash lies within kReach slots of its home slot (the table
// grows until it does; it is kept at most a quarter full, where that needs no growing), so that a probe reads those
// slots whatever they hold, without a guess about where the run of held slots ends.
class KeyTable {
 public:
  static constexpr size_t kReach = 4;

  KeyTable() : bits_(kBits / 64, 0) {}
  void add(uint64_t h, uint32_t value) {
    bits_[(h & (kBits - 1)) >> 6] |= uint64_t{1} << (h & 63);
    if (Slot* held = find(h)) {  // another value of a hash already held: at the end of its list
      const auto entry = static_cast<uint32_t>(entries_.size());
      entries_.push_back({value, kEnd});
      uint32_t* link = &held->more;
      while (*link != kEnd) link = &entries_[*link].next;
      *link = entry;
      return;
    }
    if ((size_ + 1) * 4 > mask_ + 1 || slots_.empty()) grow();
    while (!put({h, value, kEnd})) grow();
    ++size_;
  }
  bool may_hold(uint64_t h) const {
    return (bits_[(h & (kBits - 1)) >> 6] >> (h & 63)) & 1;
  }
  template <class Fn>
  void each(uint64_t h, Fn&& fn) const {
    if (slots_.empty()) return;
    const Slot* at = slots_.data() + ((h >> 16) & mask_);
    unsigned found = 0;
    for (unsigned k = 0; k < kReach; ++k) found |= static_cast<unsigned>(at[k].hash == h) << k;
    if (found == 0) return;
    const Slot& slot = at[std::countr_zero(found)];
    fn(slot.value);
    for (uint32_t e = slot.more; e != kEnd; e = entries_[e].next) fn(entries_[e].value);
  }

 private:
  static constexpr uint32_t kEnd = ~uint32_t{0};
  struct Slot {
    uint64_t hash = 0;
    uint32_t value = 0;    // its first value
    uint32_t more = kEnd;  // the entry of its next value, or kEnd
  };
  struct Entry {
    uint32_t value;
    uint32_t next;  // the next entry of the same hash, or kEnd
  };
  Slot* find(uint64_t h) {
    if (slots_.empty()) return nullptr;
    Slot* at = slots_.data() + ((h >> 16) & mask_);
    for (size_t k = 0; k < kReach; ++k) {
      if (at[k].hash == h) return at + k;
    }
    return nullptr;
  }
  // Within reach of its home slot, or false. The table does not wrap: kReach - 1 slots follow the last home slot.
  bool put(const Slot& slot) {
    Slot* at = slots_.data() + ((slot.hash >> 16) & mask_);
    for (size_t k = 0; k < kReach; ++k) {
      if (at[k].hash == 0) {
        at[k] = slot;
        return true;
      }
    }
    return false;
  }
  void grow() {
    const std::vector<Slot> old = std::move(slots_);
    size_t homes = mask_ == 0 ? 64 : (mask_ + 1) * 2;
    for (;;) {  // ends: different hashes are told apart by a large enough table
      slots_.assign(homes + kReach - 1, Slot{});
      mask_ = homes - 1;
      bool placed = true;
      for (const Slot& s : old) {
        if (s.hash != 0 && !put(s)) {
          placed = false;
          break;
        }
      }
      if (placed) return;
      homes *= 2;
    }
  }
  static constexpr size_t kBits = size_t{1} << 16;
  std::vector<uint64_t> bits_;
  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
  size_t mask_ = 0;
  size_t size_ = 0;  // different hashes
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
