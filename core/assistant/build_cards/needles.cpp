#include "core/assistant/build_cards/needles.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace core::assistant::build_cards::detail {

NeedleSet::NeedleSet(const std::vector<std::vector<std::string_view>>& groups, const ByteFold* fold) {
  if (groups.size() > kMaxGroups) throw std::invalid_argument("a needle set holds at most 64 groups");

  unsigned classes = 1;
  for (const auto& group : groups) {
    for (auto w : group) {
      for (unsigned char b : w) {
        if (class_of_[b] == 0) class_of_[b] = static_cast<uint8_t>(classes++);
      }
    }
  }
  class_nothing_ = static_cast<uint8_t>(classes++);
  class_cannot_ = static_cast<uint8_t>(classes++);
  while ((1u << shift_) < classes) ++shift_;
  const size_t width = size_t{1} << shift_;

  // The trie of the needles: child[node * width + class], -1 for none.
  std::vector<int32_t> child(width, -1);
  std::vector<uint64_t> found(1, 0);
  std::vector<uint32_t> depth(1, 0);  // a node's distance from the root
  for (size_t g = 0; g < groups.size(); ++g) {
    for (auto w : groups[g]) {
      if (w.empty()) {
        always_ |= bit(g);
        continue;
      }
      longest_ = std::max(longest_, w.size());
      needles_.emplace_back(std::string(w), g);
      size_t node = 0;
      for (unsigned char b : w) {
        const size_t at = node * width + class_of_[b];
        if (child[at] < 0) {
          child[at] = static_cast<int32_t>(found.size());
          found.push_back(0);
          depth.push_back(depth[node] + 1);
          child.resize(child.size() + width, -1);
        }
        node = static_cast<size_t>(child[at]);
      }
      found[node] |= bit(g);
    }
  }
  const size_t stuck = found.size();  // one more state, after the trie's
  const size_t nodes = stuck + 1;
  found.push_back(0);
  depth.push_back(0);
  if (nodes * width > size_t{1} << 16) {
    by_search_ = true;
    return;
  }

  // Breadth first: each node's fall-back (the longest proper suffix of it that is a trie node) comes before the
  // node, so its missing moves are its fall-back's moves and its groups include its fall-back's.
  std::vector<int32_t> move(nodes * width, 0);
  std::copy(child.begin(), child.end(), move.begin());
  std::vector<size_t> order{0};
  std::vector<size_t> back(nodes, 0);
  for (size_t c = 0; c < width; ++c) {
    if (move[c] < 0) {
      move[c] = 0;
    } else {
      order.push_back(static_cast<size_t>(move[c]));
    }
  }
  for (size_t k = 1; k < order.size(); ++k) {
    const size_t u = order[k];
    found[u] |= found[back[u]];
    for (size_t c = 0; c < width; ++c) {
      const int32_t v = child[u * width + c];
      if (v < 0) {
        move[u * width + c] = move[back[u] * width + c];
      } else {
        back[static_cast<size_t>(v)] = static_cast<size_t>(move[back[u] * width + c]);
        order.push_back(static_cast<size_t>(v));
      }
    }
  }
  // A byte that the fold drops leaves every state where it is; once a text needs another fold, nothing it holds
  // counts.
  order.push_back(stuck);
  for (size_t u = 0; u < nodes; ++u) {
    move[u * width + class_nothing_] = static_cast<int32_t>(u);
    move[u * width + class_cannot_] = static_cast<int32_t>(stuck);
  }
  for (size_t c = 0; c < width; ++c) move[stuck * width + c] = static_cast<int32_t>(stuck);

  // States without groups first, so that one comparison tells whether a step found something; each part in
  // breadth-first order, which keeps the shallow states a text visits most close together.
  std::vector<uint32_t> id(nodes);
  uint32_t next_id = 0;
  for (size_t u : order) {
    if (found[u] == 0) id[u] = next_id++;
  }
  first_found_ = next_id << shift_;
  for (size_t u : order) {
    if (found[u] != 0) id[u] = next_id++;
  }
  stuck_ = id[stuck] << shift_;
  // Rows start on a cache line.
  next_ = std::vector<uint16_t, Aligned<uint16_t>>(nodes * width, 0);
  found_at_.assign(nodes, 0);
  depth_.assign(nodes, 0);
  for (size_t u = 0; u < nodes; ++u) {
    found_at_[id[u]] = found[u];
    depth_[id[u]] = depth[u];
    for (size_t c = 0; c < width; ++c) {
      next_[(size_t{id[u]} << shift_) + c] =
          static_cast<uint16_t>(id[static_cast<size_t>(move[u * width + c])] << shift_);
    }
  }

  if (fold != nullptr) {
    if (std::any_of(fold->kind.begin(), fold->kind.end(), [](uint8_t k) { return k > 3; })) {
      throw std::invalid_argument("a fold's kinds are 0 to 3");
    }
    folds_ = true;
    fold_kind_ = fold->kind;
    for (size_t i = 0; i < fold->step.size(); ++i) {
      const uint16_t step = fold->step[i];
      if ((step & ByteFold::kCannot) != 0) {
        fold_class_[i] = class_cannot_;
      } else if ((step & ByteFold::kWrites) == 0) {
        fold_class_[i] = class_nothing_;
      } else {
        fold_class_[i] = class_of_[step & 0xFF];
      }
    }
    ends_class_ = class_of_[static_cast<unsigned char>(fold->ends)];
  }
}

// Where a walk is: its state's row start, and (for a fold) the kind the last byte gave.
struct NeedleSet::Walk {
  uint32_t state = 0;
  unsigned kind = 0;
};

template <bool kFolded>
uint64_t NeedleSet::scan(const unsigned char* p, size_t n, Walk& first, Walk& last, uint64_t enough) const {
  const uint16_t* next = next_.data();
  const uint64_t* at = found_at_.data();
  const unsigned shift = shift_;
  const uint32_t first_found = first_found_;
  const uint8_t* fold_class = fold_class_.data();
  const uint8_t* fold_kind = fold_kind_.data();
  const uint8_t* plain = class_of_.data();
  uint64_t found = 0;
  // The class of byte `b` for a walk, and the step it makes.
  const auto class_for = [&](const Walk& w, unsigned char b) -> unsigned {
    if constexpr (kFolded) {
      return fold_class[w.kind << 8 | b];
    } else {
      return plain[b];
    }
  };
  const auto step = [&](Walk& w, unsigned char b) {
    w.state = next[w.state + class_for(w, b)];
    if constexpr (kFolded) w.kind = fold_kind[b];
    if (w.state >= first_found) [[unlikely]] {
      found |= at[w.state >> shift];
    }
  };
  // Whether the walks may stop: a group of `enough` is found (checked a block of bytes at a time).
  const auto stop = [&] { return (found & enough) != 0; };
  constexpr size_t kBlock = 64;
  const auto walk = [&](const unsigned char* q, size_t len, Walk& w) {
    for (size_t i = 0; i < len; i += kBlock) {
      const size_t end = std::min(len, i + kBlock);
      for (size_t j = i; j < end; ++j) step(w, q[j]);
      if (stop()) return;
    }
  };
  // Each table step waits for the one before it: walks over three parts of the text, stepped side by side, keep the
  // processor busy (more walks than three run out of registers). A walk that starts a part is at the root there, as
  // a walk over the whole text would be before an occurrence that starts there; each walk runs on past its part until
  // no occurrence that started inside its part can still be under way (the needle prefix its state stands for lies
  // wholly past the part's end), so that every occurrence is found by the walk of the part where it starts, however
  // many bytes the fold drops inside it.
  constexpr size_t kWalks = 3;
  const size_t part = n / kWalks;
  if (part < 2 * longest_ + 64) {
    walk(p, n, first);
    last = first;
    return found;
  }
  Walk w[kWalks];
  w[0] = first;
  if constexpr (kFolded) {
    for (size_t k = 1; k < kWalks; ++k) w[k].kind = fold_kind[p[k * part - 1]];
  }
  for (size_t i = 0; i < part; i += kBlock) {
    const size_t end = std::min(part, i + kBlock);
    for (size_t j = i; j < end; ++j) {
#pragma GCC unroll 8
      for (size_t k = 0; k < kWalks; ++k) step(w[k], p[k * part + j]);
    }
    if (stop()) return found;
  }
  for (size_t k = 0; k + 1 < kWalks; ++k) {
    // Run on: `written` counts the bytes the fold has written past the part's end.
    Walk& v = w[k];
    uint32_t written = 0;
    for (size_t i = (k + 1) * part; i < n && depth_[v.state >> shift] > written; ++i) {
      const unsigned c = class_for(v, p[i]);
      written += c != class_nothing_;
      step(v, p[i]);
    }
  }
  if (stop()) return found;
  walk(p + kWalks * part, n - kWalks * part, w[kWalks - 1]);
  if (stop()) return found;
  first = w[0];
  last = w[kWalks - 1];
  // A walk that met a byte the fold cannot take is stuck; report it through the last walk.
  for (size_t k = 0; k + 1 < kWalks; ++k) {
    if (w[k].state == stuck_) last.state = stuck_;
  }
  return found;
}

uint64_t NeedleSet::groups_in(std::string_view text) const {
  uint64_t found = always_;
  if (by_search_) {
    for (const auto& [w, g] : needles_) {
      if ((found & bit(g)) == 0 && ::memmem(text.data(), text.size(), w.data(), w.size()) != nullptr) found |= bit(g);
    }
    return found;
  }
  Walk first, last;
  return found | scan<false>(reinterpret_cast<const unsigned char*>(text.data()), text.size(), first, last, 0);
}

std::optional<uint64_t> NeedleSet::groups_in_folded(std::string_view text, uint64_t enough) const {
  if (!folds_ || by_search_) return std::nullopt;
  const uint64_t* at = found_at_.data();
  Walk first, last;
  first.state = next_[ends_class_];
  uint64_t found = always_ | at[first.state >> shift_];
  if ((found & enough) != 0) return found;
  found |= scan<true>(reinterpret_cast<const unsigned char*>(text.data()), text.size(), first, last, enough);
  if ((found & enough) != 0) return found;
  if (last.state == stuck_ || last.kind != 0) return std::nullopt;
  last.state = next_[last.state + ends_class_];
  return found | at[last.state >> shift_];
}

}  // namespace core::assistant::build_cards::detail
