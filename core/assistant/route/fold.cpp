#include <algorithm>
#include <array>
#include <cstdint>

#include "core/assistant/route/fold.h"
#include "core/assistant/route/route.h"
#include "lib/py/str.h"

namespace core::assistant::route {

namespace {

// The endings a word may carry, packed eight bits a letter (at most six letters), sorted for a binary search.
constexpr uint64_t pack(std::string_view s) {
  uint64_t v = 0;
  for (char c : s) v = (v << 8) | static_cast<unsigned char>(c);
  return v;
}

constexpr std::array<std::string_view, 74> kSuffixes = {
    "a",     "e",     "i",     "k",      "m",      "n",      "s",      "u",      "ci",     "cu",    "da",
    "de",    "ed",    "es",    "im",     "in",     "ki",     "la",     "le",     "na",     "ne",    "ni",
    "nu",    "si",    "su",    "ta",     "te",     "um",     "un",     "ya",     "ye",     "yi",    "yu",
    "dan",   "den",   "imi",   "ina",    "ine",    "ing",    "ini",    "lar",    "ler",    "lik",   "luk",
    "nin",   "nun",   "tan",   "ten",    "umu",    "una",    "une",    "unu",    "yla",    "yle",   "lari",
    "leri",  "sina",  "sine",  "sini",   "sunu",   "larda",  "larin",  "lerde",  "lerin",  "sinde", "siyla",
    "siyle", "sunda", "lardan", "larina", "larini", "lerden", "lerine", "lerini"};

const std::array<uint64_t, 74>& packed_suffixes() {
  static const std::array<uint64_t, 74> table = [] {
    std::array<uint64_t, 74> t{};
    for (size_t i = 0; i < kSuffixes.size(); ++i) t[i] = pack(kSuffixes[i]);
    std::sort(t.begin(), t.end());
    return t;
  }();
  return table;
}

// The folded ASCII letter of the code point that starts at s[i] (setting its length in `len`), or 0 for a
// character that no token can hold. Only ASCII letters, the Turkish and circumflex letters of the fold table (either
// case), "İ" and the Kelvin sign lower-case and fold to a token character.
inline char fold_char(std::string_view s, size_t i, size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b < 0x80) {
    if (b >= 'a' && b <= 'z') return static_cast<char>(b);
    if (b >= '0' && b <= '9') return static_cast<char>(b);
    if (b == '.') return '.';
    if (b >= 'A' && b <= 'Z') return static_cast<char>(b + 32);  // "I" -> "ı" -> "i" too
    return 0;
  }
  if (i + 1 < s.size() && (b == 0xC3 || b == 0xC4 || b == 0xC5)) {
    const auto c = static_cast<unsigned char>(s[i + 1]);
    char out = 0;
    if (b == 0xC3) {
      switch (c) {
        case 0xA7: case 0x87: out = 'c'; break;  // ç Ç
        case 0xB6: case 0x96: out = 'o'; break;  // ö Ö
        case 0xBC: case 0x9C: out = 'u'; break;  // ü Ü
        case 0xA2: case 0x82: out = 'a'; break;  // â Â
        case 0xAE: case 0x8E: out = 'i'; break;  // î Î
        case 0xBB: case 0x9B: out = 'u'; break;  // û Û
        default: break;
      }
    } else if (b == 0xC4) {
      switch (c) {
        case 0x9F: case 0x9E: out = 'g'; break;  // ğ Ğ
        case 0xB1: case 0xB0: out = 'i'; break;  // ı İ
        default: break;
      }
    } else if (c == 0x9F || c == 0x9E) {
      out = 's';  // ş Ş
    }
    if (out != 0) {
      len = 2;
      return out;
    }
    return 0;
  }
  if (b == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x84 &&
      static_cast<unsigned char>(s[i + 2]) == 0xAA) {
    len = 3;
    return 'k';  // KELVIN SIGN lower-cases to "k"
  }
  return 0;  // any other character, or a byte of a broken sequence: a separator either way
}

}  // namespace

bool is_suffix(std::string_view tail) {
  if (tail.empty() || tail.size() > 6) return false;
  const auto& t = packed_suffixes();
  return std::binary_search(t.begin(), t.end(), pack(tail));
}

namespace detail {

void append_tokens(std::string_view text, std::string& out, size_t max_tokens) {
  // ASCII folds by table: a token character, or 0 for a separator.
  static constexpr std::array<char, 128> kAscii = [] {
    std::array<char, 128> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<char>(c);
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<char>(c + 32);  // "I" -> "ı" -> "i" too
    for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<char>(c);
    t['.'] = '.';
    return t;
  }();
  auto fold_at = [&](size_t i, size_t& len) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      len = 1;
      return kAscii[b];
    }
    return fold_char(text, i, len);
  };
  // The folded text is never longer than the input (plus the space before it): written in place, cut at the end.
  size_t w = out.size();
  out.resize(w + text.size() + 1);
  char* buf = out.data();
  size_t i = 0;
  const size_t n = text.size();
  size_t count = 0;
  while (i < n && count < max_tokens) {
    size_t len = 1;
    char c = fold_at(i, len);
    if (c == 0) {
      i += len;
      continue;
    }
    // A run of token characters, without its outer full stops.
    const size_t mark = w;
    if (mark != 0) buf[w++] = ' ';
    const size_t start = w;
    while (c != 0) {
      if (c != '.' || w != start) buf[w++] = c;  // leading full stops are dropped as they come
      i += len;
      if (i >= n) break;
      c = fold_at(i, len);
    }
    while (w > start && buf[w - 1] == '.') --w;
    if (w == start) {
      w = mark;
      continue;
    }
    ++count;
  }
  out.resize(w);
}

ViewSet::ViewSet(size_t expected) {
  size_t cap = 16;
  while (cap < expected * 2) cap <<= 1;
  slots_.resize(cap);
  hashes_.assign(cap, 0);
  numbers_.assign(cap, -1);
  mask_ = cap - 1;
}

uint64_t ViewSet::hash(std::string_view s) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  h ^= h >> 33;  // spread the bits, so that the low ones pick slots evenly
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h == 0 ? 1 : h;  // never 0, the empty mark
}

int32_t ViewSet::insert(std::string_view s) {
  if ((size_ + 1) * 2 > slots_.size()) grow();
  const uint64_t h = hash(s);
  for (size_t i = h & mask_;; i = (i + 1) & mask_) {
    if (hashes_[i] == 0) {
      hashes_[i] = h;
      slots_[i] = s;
      numbers_[i] = static_cast<int32_t>(size_++);
      return numbers_[i];
    }
    if (hashes_[i] == h && slots_[i] == s) return numbers_[i];
  }
}

int32_t ViewSet::find(std::string_view s) const {
  const uint64_t h = hash(s);
  for (size_t i = h & mask_;; i = (i + 1) & mask_) {
    if (hashes_[i] == 0) return -1;
    if (hashes_[i] == h && slots_[i] == s) return numbers_[i];
  }
}

void ViewSet::grow() {
  std::vector<std::string_view> old_slots = std::move(slots_);
  std::vector<uint64_t> old_hashes = std::move(hashes_);
  std::vector<int32_t> old_numbers = std::move(numbers_);
  const size_t cap = old_slots.size() * 2;
  slots_.assign(cap, std::string_view());
  hashes_.assign(cap, 0);
  numbers_.assign(cap, -1);
  mask_ = cap - 1;
  for (size_t i = 0; i < old_slots.size(); ++i) {
    if (old_hashes[i] == 0) continue;
    for (size_t j = old_hashes[i] & mask_;; j = (j + 1) & mask_) {
      if (hashes_[j] == 0) {
        hashes_[j] = old_hashes[i];
        slots_[j] = old_slots[i];
        numbers_[j] = old_numbers[i];
        break;
      }
    }
  }
}

std::vector<std::string_view> words_of(std::string_view joined) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < joined.size()) {
    size_t j = joined.find(' ', i);
    if (j == std::string_view::npos) j = joined.size();
    if (j > i) words.push_back(joined.substr(i, j - i));
    i = j + 1;
  }
  return words;
}

bool bounded_find(std::string_view haystack, std::string_view needle) {
  size_t p = haystack.find(needle);
  while (p != std::string_view::npos) {
    const size_t e = p + needle.size();
    if ((p == 0 || !is_alnum_lower(haystack[p - 1])) && (e == haystack.size() || !is_alnum_lower(haystack[e]))) {
      return true;
    }
    p = haystack.find(needle, p + 1);
  }
  return false;
}

}  // namespace detail

std::string _norm(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);  // "I" becomes "ı", which folds to "i"
    }
    return out;
  }
  std::string pre = py::replace(py::replace(text, "I", "\u0131"), "\u0130", "i");
  std::string lowered = py::lower(pre);
  static constexpr std::array<std::pair<std::string_view, char>, 9> kFold = {{{"\u00e7", 'c'},
                                                                              {"\u011f", 'g'},
                                                                              {"\u0131", 'i'},
                                                                              {"\u00f6", 'o'},
                                                                              {"\u015f", 's'},
                                                                              {"\u00fc", 'u'},
                                                                              {"\u00e2", 'a'},
                                                                              {"\u00ee", 'i'},
                                                                              {"\u00fb", 'u'}}};
  std::string out;
  out.reserve(lowered.size());
  for (size_t i = 0; i < lowered.size();) {
    bool folded = false;
    if (static_cast<unsigned char>(lowered[i]) >= 0x80) {
      for (const auto& [from, to] : kFold) {
        if (lowered.compare(i, from.size(), from) == 0) {
          out.push_back(to);
          i += from.size();
          folded = true;
          break;
        }
      }
    }
    if (!folded) out.push_back(lowered[i++]);
  }
  return out;
}

std::vector<std::string> _tokens(std::string_view text) {
  std::string joined;
  detail::append_tokens(text, joined);
  std::vector<std::string> out;
  for (auto w : detail::words_of(joined)) out.emplace_back(w);
  return out;
}

std::string folded_prompt(std::string_view prompt) {
  std::string joined;
  joined.reserve(prompt.size());
  detail::append_tokens(prompt, joined);
  return joined;
}

FoldedPrompt::FoldedPrompt(std::string_view prompt) : text(folded_prompt(prompt)), words(detail::words_of(text)) {}

bool _hit(std::string_view keyword, const std::vector<std::string>& tokens, std::string_view folded_text) {
  const std::string kw = _norm(keyword);
  if (kw.empty()) return false;
  if (kw.find(' ') != std::string::npos) return detail::bounded_find(folded_text, kw);
  const bool may_take_suffix = py::len(kw) >= 3;
  for (const auto& tok : tokens) {
    if (tok == kw) return true;
    if (may_take_suffix && tok.size() > kw.size() && tok.compare(0, kw.size(), kw) == 0 &&
        is_suffix(std::string_view(tok).substr(kw.size()))) {
      return true;
    }
  }
  return false;
}

}  // namespace core::assistant::route
