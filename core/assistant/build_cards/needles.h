// Fixed lists of words looked for as substrings of a text, all of them in one pass over the text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core::assistant::build_cards::detail {

// Up to 64 groups of needles, made once. groups_in(text) has bit g set exactly when some needle of group g occurs in
// `text` as a substring (byte for byte); an empty needle occurs in every text. The same answers as a search for every
// needle, at the cost of one table step per byte of the text however many needles there are (an Aho-Corasick
// automaton turned into a full transition table over the bytes the needles use). Immutable once made: any number of
// threads may use one set at once.
class NeedleSet {
 public:
  static constexpr size_t kMaxGroups = 64;

  // A fold that the set can apply while it reads a text, so that the folded text is never written out. A byte
  // becomes what step[kind * 256 + byte] says, where `kind` (0-3) is what the byte before it gave (kind[that byte];
  // 0 at the start): kWrites and the byte it writes, 0 when it writes nothing, or kCannot when the text needs another
  // fold. A text whose last byte gives a kind other than 0 needs another fold too. The folded text has `ends` before
  // and after it.
  struct ByteFold {
    static constexpr uint16_t kWrites = 0x100;
    static constexpr uint16_t kCannot = 0x200;
    std::array<uint8_t, 256> kind{};
    std::array<uint16_t, 4 * 256> step{};
    char ends = ' ';
  };

  // std::invalid_argument for more than kMaxGroups groups.
  explicit NeedleSet(const std::vector<std::vector<std::string_view>>& groups, const ByteFold* fold = nullptr);

  uint64_t groups_in(std::string_view text) const;

  // groups_in of `text` folded by the fold the set was made with; none when the text needs another fold (or the set
  // was made without one, or is too large for the table).
  //
  // A caller whose answer is settled by any group of `enough` may have the reading stop at the first of them: the
  // answer then holds that group and perhaps others, and comes even when a later (or, for a fold that is made a
  // character at a time, an earlier) byte would have needed another fold, since that fold would hold the same needle.
  std::optional<uint64_t> groups_in_folded(std::string_view text, uint64_t enough = 0) const;

  // The bit of group `g`.
  static constexpr uint64_t bit(size_t g) { return uint64_t{1} << g; }

 private:
  // Memory on a 64-byte boundary.
  template <class T>
  struct Aligned {
    using value_type = T;
    Aligned() = default;
    template <class U>
    Aligned(const Aligned<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{64})); }
    void deallocate(T* p, size_t) { ::operator delete(p, std::align_val_t{64}); }
    template <class U>
    bool operator==(const Aligned<U>&) const { return true; }
  };
  struct Walk;
  template <bool kFolded>
  uint64_t scan(const unsigned char* p, size_t n, Walk& first, Walk& last, uint64_t enough) const;

  // The classes of the bytes: 0 for a byte no needle holds, then one per byte the needles hold, then the two of a
  // fold: a byte that writes nothing (every state stays) and a text that needs another fold (a state that never
  // leaves, `stuck_`).
  std::array<uint8_t, 256> class_of_{};
  uint8_t class_nothing_ = 0;
  uint8_t class_cannot_ = 0;
  std::array<uint8_t, 4 * 256> fold_class_{};  // the class a fold step gives
  std::array<uint8_t, 256> fold_kind_{};
  uint8_t ends_class_ = 0;
  bool folds_ = false;

  unsigned shift_ = 0;                             // a state's row starts at state << shift_
  std::vector<uint16_t, Aligned<uint16_t>> next_;  // (row start + class) -> the next state's row start
  std::vector<uint64_t> found_at_;                 // state -> the groups one of whose needles ends there
  std::vector<uint32_t> depth_;                    // state -> the length of the needle prefix it stands for
  uint32_t first_found_ = 0;                       // row start of the first state with groups (states are so ordered)
  uint32_t stuck_ = 0;                             // row start of the state of a text that needs another fold
  uint64_t always_ = 0;                            // groups with an empty needle
  size_t longest_ = 0;                             // the longest needle's length
  // Too many states for 16-bit rows: the needles are searched for one by one.
  bool by_search_ = false;
  std::vector<std::pair<std::string, size_t>> needles_;  // a needle and its group
};

}  // namespace core::assistant::build_cards::detail
