#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QOV_ROUTE_WIDE_FOLD 1
#endif

#include "core/assistant/route/fold.h"
#include "core/assistant/route/route.h"
#include "lib/py/str.h"

namespace core::assistant::route {

namespace {

// The endings a word may carry.
constexpr std::array<std::string_view, 74> kSuffixes = {
    "a",     "e",     "i",     "k",      "m",      "n",      "s",      "u",      "ci",     "cu",    "da",
    "de",    "ed",    "es",    "im",     "in",     "ki",     "la",     "le",     "na",     "ne",    "ni",
    "nu",    "si",    "su",    "ta",     "te",     "um",     "un",     "ya",     "ye",     "yi",    "yu",
    "dan",   "den",   "imi",   "ina",    "ine",    "ing",    "ini",    "lar",    "ler",    "lik",   "luk",
    "nin",   "nun",   "tan",   "ten",    "umu",    "una",    "une",    "unu",    "yla",    "yle",   "lari",
    "leri",  "sina",  "sine",  "sini",   "sunu",   "larda",  "larin",  "lerde",  "lerin",  "sinde", "siyla",
    "siyle", "sunda", "lardan", "larina", "larini", "lerden", "lerine", "lerini"};

// The endings as numbers (a text's bytes, the first the lowest), each in its own slot of a table of 1,024 picked
// by a multiplier found when the table is made, so that a look-up is one multiplication and one comparison.
class EndingTable {
 public:
  EndingTable() {
    std::array<uint64_t, kSuffixes.size()> values{};
    for (size_t i = 0; i < kSuffixes.size(); ++i) values[i] = detail::prefix8(kSuffixes[i]);
    uint64_t seed = 0x2545f4914f6cdd1dull;
    for (;;) {
      seed += 0x9e3779b97f4a7c15ull;  // splitmix64: a fixed sequence of odd multipliers to try
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
      multiplier_ = (z ^ (z >> 31)) | 1;
      slots_.fill(0);
      bool clash = false;
      for (const uint64_t v : values) {
        uint64_t& slot = slots_[slot_of(v)];
        clash = clash || slot != 0;
        slot = v;
      }
      if (!clash) break;
    }
    // By a word's last three letters: the lengths of the endings it may carry (those of one to three letters known
    // for certain, longer ones to look up).
    for (const auto s : kSuffixes) {
      const size_t n = s.size();
      const auto at = [&](size_t back) { return n >= back ? s[n - back] - 'a' : -1; };  // -1: any letter
      for (int third = 0; third < 27; ++third) {
        for (int second = 0; second < 27; ++second) {
          if ((at(2) < 0 || at(2) == second) && (at(3) < 0 || at(3) == third)) {
            const auto three = static_cast<size_t>((third * 27 + second) * 27 + at(1));
            by_last_three_[three] |= static_cast<uint8_t>(1u << n);
          }
        }
      }
    }
  }

  // Whether `tail` is an ending (no ending holds a 0 byte, which the packing would lose).
  bool holds(std::string_view tail) const {
    if (tail.empty() || tail.size() > 6 || tail.find('\0') != std::string_view::npos) return false;
    const uint64_t v = detail::prefix8(tail);
    return slots_[slot_of(v)] == v;
  }

  // Bit k is set when the last k characters of a word of `size` bytes (1 <= k <= 6, k < size) are an ending;
  // `tail` holds the word's last eight bytes (its whole self, shifted up, when shorter), its last byte the highest.
  unsigned endings(uint64_t tail, size_t size) const {
    const unsigned allowed = ((1u << std::min<size_t>(size, 7)) - 1) & 0x7Eu;
    const auto letter = [](uint64_t c) { return c - 'a' < 26 ? static_cast<size_t>(c - 'a') : size_t{26}; };
    const size_t three =
        (letter((tail >> 40) & 0xFF) * 27 + letter((tail >> 48) & 0xFF)) * 27 + letter(tail >> 56);
    const unsigned may = by_last_three_[three] & allowed;
    unsigned bits = may & 0xEu;
    for (unsigned longer = may & ~0xEu; longer != 0; longer &= longer - 1) {
      const unsigned k = static_cast<unsigned>(__builtin_ctz(longer));
      const uint64_t v = tail >> (64 - 8 * k);
      bits |= static_cast<unsigned>(slots_[slot_of(v)] == v) << k;
    }
    return bits;
  }

 private:
  size_t slot_of(uint64_t v) const { return static_cast<size_t>((v * multiplier_) >> 54); }
  uint64_t multiplier_ = 0;
  std::array<uint64_t, 1024> slots_{};
  std::array<uint8_t, 27 * 27 * 27> by_last_three_{};  // letters a-z, then 26 for anything else
};

const EndingTable& ending_table() {
  static const EndingTable table;
  return table;
}

// The Turkish and circumflex letters of the fold table, either case, by their first byte (C3, C4, C5) and their
// second: ç ö ü â î û, ğ ı İ, ş.
constexpr std::array<std::array<char, 64>, 3> kTwoByte = [] {
  std::array<std::array<char, 64>, 3> t{};
  const auto set = [&](int lead, int second, char letter) {
    t[static_cast<size_t>(lead - 0xC3)][static_cast<size_t>(second - 0x80)] = letter;
  };
  set(0xC3, 0xA7, 'c'), set(0xC3, 0x87, 'c'), set(0xC3, 0xB6, 'o'), set(0xC3, 0x96, 'o');
  set(0xC3, 0xBC, 'u'), set(0xC3, 0x9C, 'u'), set(0xC3, 0xA2, 'a'), set(0xC3, 0x82, 'a');
  set(0xC3, 0xAE, 'i'), set(0xC3, 0x8E, 'i'), set(0xC3, 0xBB, 'u'), set(0xC3, 0x9B, 'u');
  set(0xC4, 0x9F, 'g'), set(0xC4, 0x9E, 'g'), set(0xC4, 0xB1, 'i'), set(0xC4, 0xB0, 'i');
  set(0xC5, 0x9F, 's'), set(0xC5, 0x9E, 's');
  return t;
}();

// The letter of the two bytes `lead` `second` (0 when they are not one of the table's).
inline char two_byte_letter(unsigned char lead, unsigned char second) {
  const unsigned row = lead - 0xC3u;
  const unsigned column = second - 0x80u;
  return row < 3 && column < 64 ? kTwoByte[row][column] : 0;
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
  if (i + 1 < s.size() && b >= 0xC3 && b <= 0xC5) {
    const char out = two_byte_letter(b, static_cast<unsigned char>(s[i + 1]));
    if (out != 0) len = 2;
    return out;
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
  return ending_table().holds(tail);
}

namespace detail {

namespace {

// Each byte's token character: a folded ASCII letter, digit or full stop; 0 for a separator; 1 for the lead byte
// of a longer sequence, which fold_char reads.
constexpr std::array<char, 256> kByteClass = [] {
  std::array<char, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<char>(c);
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<char>(c + 32);  // "I" -> "ı" -> "i" too
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<char>(c);
  t['.'] = '.';
  for (int c = 0x80; c < 0x100; ++c) t[c] = 1;
  return t;
}();

static_assert(std::endian::native == std::endian::little, "a word's first eight bytes are read as one number");

#if defined(QOV_ROUTE_WIDE_FOLD)
// The fold of thirty-two bytes at a time on a processor with AVX2 (asked once), the Turkish and circumflex letters
// included: a step of the byte-wise fold stops at every byte outside ASCII, at places no guess foresees. Each byte
// becomes its token character in place (a letter's first byte its letter, found by comparing it and the byte after
// it with the table's pairs, the Kelvin sign's "k" from its three bytes), then the bytes after a letter's first
// are squeezed out, eight lanes at a time by a byte shuffle.

// For each set of eight lanes to keep (a bit a lane), the shuffle that packs them to the front.
constexpr std::array<uint64_t, 256> kPackLanes = [] {
  std::array<uint64_t, 256> t{};
  for (unsigned keep = 0; keep < 256; ++keep) {
    uint64_t v = 0;
    unsigned k = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if ((keep >> lane) & 1) v |= uint64_t{lane} << (8 * k++);
    }
    for (; k < 8; ++k) v |= uint64_t{0x80} << (8 * k);  // a lane past the kept ones: zero
    t[keep] = v;
  }
  return t;
}();

bool wide_fold_ok() {
  static const bool ok = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  }();
  return ok;
}

__attribute__((target("avx2"))) inline __m256i bytes_within(__m256i x, char lo, char hi) {
  return _mm256_and_si256(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(static_cast<char>(lo - 1))),
                          _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(hi + 1)), x));
}
__attribute__((target("avx2"))) inline __m256i letter_if(__m256i x, int byte, char letter) {
  return _mm256_and_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(byte))),
                          _mm256_set1_epi8(letter));
}

// Folds p[0, n) into `m` from its start while 34 bytes or more are left; returns the bytes written and sets `at` to
// the first byte not read.
__attribute__((target("avx2,popcnt"))) size_t fold_wide(const unsigned char* p, size_t n, char* m, size_t& at) {
  size_t i = 0, len = 0;
  uint64_t carry = 0;  // the first bytes of this block (one or two) end a letter that began in the one before
  const __m256i bit5 = _mm256_set1_epi8(0x20);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i second_half = _mm256_set_epi64x(0x0808080808080808, 0, 0x0808080808080808, 0);
  // By the low four bits of the second byte (bit 5 set): the second byte of the C3 letter it may be, and the letter.
  const __m256i c3_seconds = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(0, 0, static_cast<char>(0xA2), 0, 0, 0, static_cast<char>(0xB6), static_cast<char>(0xA7), 0, 0, 0,
                    static_cast<char>(0xBB), static_cast<char>(0xBC), 0, static_cast<char>(0xAE), 0));
  const __m256i c3_letters =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 0, 'a', 0, 0, 0, 'o', 'c', 0, 0, 0, 'u', 'u', 0, 'i', 0));
  while (i + 34 <= n) {  // the two bytes after the block are read too
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
    const __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 2));
    // ASCII: capitals lowered, anything but a letter, digit or full stop made 0 (bytes outside ASCII too).
    const __m256i lowered = _mm256_or_si256(x, _mm256_and_si256(bytes_within(x, 'A', 'Z'), bit5));
    const __m256i keep = _mm256_or_si256(_mm256_or_si256(bytes_within(lowered, 'a', 'z'), bytes_within(x, '0', '9')),
                                         _mm256_cmpeq_epi8(x, _mm256_set1_epi8('.')));
    // The letters: C3 with the second byte of â ç î ö û ü (either case: the capital's second byte is 0x20 less),
    // told apart by its low four bits (a table of the byte each stands for, and of its letter); C4 with that of ğ or
    // ı/İ, C5 with that of ş (either case: the capital's is one less).
    const __m256i y20 = _mm256_or_si256(y, bit5);
    const __m256i y_even = _mm256_and_si256(y, _mm256_set1_epi8(static_cast<char>(0xFE)));
    const __m256i low4 = _mm256_and_si256(y20, _mm256_set1_epi8(0x0F));
    const __m256i c3 = _mm256_and_si256(_mm256_cmpeq_epi8(y20, _mm256_shuffle_epi8(c3_seconds, low4)),
                                        _mm256_shuffle_epi8(c3_letters, low4));
    const __m256i g_or_s = _mm256_cmpeq_epi8(y_even, _mm256_set1_epi8(static_cast<char>(0x9E)));
    const __m256i c4 = _mm256_or_si256(_mm256_and_si256(g_or_s, _mm256_set1_epi8('g')), letter_if(y_even, 0xB0, 'i'));
    const __m256i c5 = _mm256_and_si256(g_or_s, _mm256_set1_epi8('s'));
    const __m256i letters = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(0xC3))), c3),
                        _mm256_and_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(0xC4))), c4)),
        _mm256_and_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(0xC5))), c5));
    const __m256i kelvin = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(0xE2))),
                         _mm256_cmpeq_epi8(y, _mm256_set1_epi8(static_cast<char>(0x84)))),
        _mm256_cmpeq_epi8(z, _mm256_set1_epi8(static_cast<char>(0xAA))));
    const __m256i folded = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(lowered, keep), letters),
                                           _mm256_and_si256(kelvin, _mm256_set1_epi8('k')));
    const auto two = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(letters, zero)));
    const auto three = static_cast<uint32_t>(_mm256_movemask_epi8(kelvin));
    // The lanes after a letter's first, this block's and the next one's.
    const uint64_t dropped = (uint64_t{two | three} << 1) | (uint64_t{three} << 2) | carry;
    const auto kept = ~static_cast<uint32_t>(dropped);
    carry = dropped >> 32;
    // Eight lanes at a time packed to the front of their half of the register, then written one after another.
    const auto lanes = [](uint32_t eight) { return static_cast<int64_t>(kPackLanes[eight & 0xFF]); };
    const __m256i shuffle = _mm256_add_epi8(
        _mm256_set_epi64x(lanes(kept >> 24), lanes(kept >> 16), lanes(kept >> 8), lanes(kept)), second_half);
    const __m256i packed = _mm256_shuffle_epi8(folded, shuffle);
    const __m128i low = _mm256_castsi256_si128(packed);
    const __m128i high = _mm256_extracti128_si256(packed, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(m + len), low);
    len += static_cast<size_t>(__builtin_popcount(kept & 0xFF));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(m + len), _mm_unpackhi_epi64(low, low));
    len += static_cast<size_t>(__builtin_popcount((kept >> 8) & 0xFF));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(m + len), high);
    len += static_cast<size_t>(__builtin_popcount((kept >> 16) & 0xFF));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(m + len), _mm_unpackhi_epi64(high, high));
    len += static_cast<size_t>(__builtin_popcount(kept >> 24));
    i += 32;
  }
  at = i + static_cast<size_t>(__builtin_popcountll(carry));  // past the bytes of a letter that ended the last block
  return len;
}
#endif


// fold_tokens for a short text (a name, a keyword), with none of the long path's tables to set up: a character at
// a time.
void fold_short(std::string_view text, std::string& out, std::vector<std::string_view>* words, size_t max_tokens,
                std::vector<uint64_t>* hashes, std::vector<uint64_t>* prefixes, std::vector<uint64_t>* seconds) {
  size_t w = out.size();
  out.resize(w + text.size() + 1);  // the folded text is never longer than the text (plus the space before it)
  char* buf = out.data();
  const size_t first = words != nullptr ? words->size() : 0;
  size_t i = 0;
  const size_t n = text.size();
  size_t count = 0;
  auto fold_at = [&](size_t& len) {
    char c = kByteClass[static_cast<unsigned char>(text[i])];
    len = 1;
    if (c == 1) c = fold_char(text, i, len);
    return c;
  };
  while (i < n && count < max_tokens) {
    size_t len = 1;
    char c = fold_at(len);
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
      c = fold_at(len);
    }
    while (w > start && buf[w - 1] == '.') --w;
    if (w == start) {
      w = mark;
      continue;
    }
    if (words != nullptr) words->emplace_back(buf + start, w - start);
    ++count;
  }
  out.resize(w);
  if (words != nullptr) {
    for (size_t k = first; k < words->size(); ++k) {
      const std::string_view word = (*words)[k];
      hashes->push_back(key_hash(word));
      prefixes->push_back(prefix8(word));
      seconds->push_back(word.size() > 8 ? prefix8(word.substr(8)) : 0);
    }
  }
}

}  // namespace

void fold_tokens(std::string_view text, std::string& out, std::vector<std::string_view>* words,
                 size_t max_tokens, std::vector<uint64_t>* hashes, std::vector<uint64_t>* prefixes,
                 std::vector<uint64_t>* seconds) {
  if (text.size() <= 64) {
    fold_short(text, out, words, max_tokens, hashes, prefixes, seconds);
    return;
  }
  // First every character becomes its token character, or 0 for a separator, one byte each (`mapped`); then a bit
  // map of it is made, a bit per token character. The runs of token characters are read off the map, cut free of
  // their outer full stops and written out with single spaces between them. A word ends every few bytes, at places
  // no branch could foresee: reading the ends off a bit map keeps the branches to about one per 64 bytes.
  const size_t n = text.size();
  const size_t room = n + 96;  // the text, up to a whole last block of 64, and eight bytes read past it
  struct Scratch {
    std::string mapped;
    std::vector<uint64_t> token_bits;
    std::vector<size_t> starts, ends;  // of the runs of token characters
    // Each token's view, hash and halves, written here (the lists only grow, so writing needs no filling first)
    // and copied to the caller's lists at the end.
    std::vector<std::string_view> words;
    std::vector<uint64_t> hashes, prefixes, seconds;
  };
  thread_local Scratch reused;  // kept between calls, for texts up to a size
  Scratch own;
  Scratch& scratch = n <= (size_t{1} << 16) ? reused : own;
  std::string& mapped = scratch.mapped;
  if (mapped.size() < room) mapped.resize(room);
  char* m = mapped.data();
  size_t len = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
#if defined(QOV_ROUTE_WIDE_FOLD)
  if (wide_fold_ok()) len = fold_wide(p, n, m, i);
#endif
#if defined(__SSE2__)
  // Sixteen bytes at a time: capitals lowered, anything but a letter, digit or full stop made 0, all sixteen
  // written and as many kept as come before the first byte outside ASCII, which the byte-wise path then takes.
  const __m128i bit5 = _mm_set1_epi8(0x20);
  auto within = [](__m128i x, char lo, char hi) {
    return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(lo - 1))),
                         _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(hi + 1))));
  };
  while (i + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i lowered = _mm_or_si128(x, _mm_and_si128(within(x, 'A', 'Z'), bit5));
    const __m128i keep = _mm_or_si128(_mm_or_si128(within(lowered, 'a', 'z'), within(x, '0', '9')),
                                      _mm_cmpeq_epi8(x, _mm_set1_epi8('.')));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m + len), _mm_and_si128(lowered, keep));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(x));  // bytes outside ASCII
    const size_t ascii = high == 0 ? 16 : static_cast<size_t>(std::countr_zero(high));
    len += ascii;
    i += ascii;
    if (ascii < 16) {
      // The byte after the run: mostly a Turkish letter, by the table; anything else byte-wise.
      const char letter = i + 1 < n ? two_byte_letter(p[i], p[i + 1]) : 0;
      if (letter != 0) {
        m[len++] = letter;
        i += 2;
      } else {
        size_t step = 1;
        m[len++] = fold_char(text, i, step);
        i += step;
      }
    }
  }
#endif
  while (i < n) {
    char c = kByteClass[p[i]];
    size_t step = 1;
    if (c == 1) [[unlikely]] {
      c = fold_char(text, i, step);
    }
    m[len++] = c;
    i += step;
  }
  const size_t blocks = len / 64 + 1;
  std::memset(m + len, 0, blocks * 64 + 16 - len);
  std::vector<uint64_t>& token_bits = scratch.token_bits;
  token_bits.assign(blocks + 1, 0);  // the block after the last one stays 0
  for (size_t b = 0; b < blocks; ++b) {
    const char* at = m + b * 64;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    uint64_t t = 0;
    for (int q = 0; q < 4; ++q) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * q));
      t |= uint64_t{static_cast<uint16_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(x, zero)))} << (16 * q);
    }
#else
    uint64_t t = 0;
    for (int j = 0; j < 64; ++j) t |= uint64_t{at[j] != 0} << j;
#endif
    token_bits[b] = t;
  }

  const size_t base = out.size();
  out.resize(base + len + 32);  // room for a space per token, and for copying sixteen bytes at a time
  char* buf = out.data();
  size_t w = base;
  size_t tokens = 0;
  // Where runs start and end, read off the map first: each is a lowest set bit cleared, so finding one does not
  // wait for the run before it to be cut and written.
  std::vector<size_t>& starts = scratch.starts;
  std::vector<size_t>& ends = scratch.ends;
  starts.resize(len / 2 + 14);  // a run per two bytes at most, and the places written past the last
  ends.resize(len / 2 + 14);
  size_t runs = 0, closed = 0;
  uint64_t carry = 0;  // the last bit of the block before
  // A block of 64 bytes holds about ten starts and ten ends: the first twelve of each are written whatever their
  // number (a place counted only while bits are left), so that the end of the loop is not guessed block by block;
  // the few past twelve one at a time.
  const auto take = [](uint64_t bits, size_t block, size_t* out, size_t& count) {
    const size_t base = block << 6;
    for (int k = 0; k < 12; ++k) {
      out[count] = base | static_cast<size_t>(std::countr_zero(bits));  // 64 past the last bit: not counted
      count += static_cast<size_t>(bits != 0);
      bits &= bits - 1;
    }
    for (; bits != 0; bits &= bits - 1) out[count++] = base | static_cast<size_t>(std::countr_zero(bits));
  };
  for (size_t b = 0; b < blocks; ++b) {
    const uint64_t t = token_bits[b];
    const uint64_t before = (t << 1) | carry;
    carry = t >> 63;
    take(t & ~before, b, starts.data(), runs);
    take(~t & before, b, ends.data(), closed);
  }
  // At most a token a run.
  if (words != nullptr && scratch.words.size() < runs) {
    scratch.words.resize(runs);
    scratch.hashes.resize(runs);
    scratch.prefixes.resize(runs);
    scratch.seconds.resize(runs);
  }
  std::string_view* const token_views = scratch.words.data();
  uint64_t* const token_hashes = scratch.hashes.data();
  uint64_t* const token_prefixes = scratch.prefixes.data();
  uint64_t* const token_seconds = scratch.seconds.data();
  for (size_t k = 0; k < runs && tokens < max_tokens; ++k) {
    size_t r = starts[k];
    size_t e = ends[k];
    // Without its outer full stops: from its first letter or digit to its last. One at either end is taken off
    // in arithmetic (a word before a full stop is common, and no guess foresees it); more, or a run of full stops
    // alone, one by one.
    r += static_cast<size_t>(m[r] == '.');
    e -= static_cast<size_t>((e > r) & (m[e - 1] == '.'));
    if ((r == e) | (m[r] == '.') | (m[e - 1] == '.')) [[unlikely]] {
      while (r < e && m[r] == '.') ++r;
      while (e > r && m[e - 1] == '.') --e;
      if (r == e) continue;
    }
    buf[w] = ' ';
    w += static_cast<size_t>(w != 0);
    const size_t size = e - r;
    // Sixteen bytes at a time, into the room past the text that both buffers keep.
    for (size_t o = 0; o < size; o += 16) std::memcpy(buf + w + o, m + r + o, 16);
    if (words != nullptr) {
      // The two halves and the hash of a token of sixteen bytes or fewer without a branch on its size (which no
      // guess foresees); `mapped` holds sixteen bytes and more past every token.
      token_views[tokens] = std::string_view(buf + w, size);
      const uint64_t prefix = cut8(bytes8(m + r), size);
      const uint64_t second = cut_second(bytes8(m + r + 8), size);
      token_prefixes[tokens] = prefix;
      token_seconds[tokens] = second;
      token_hashes[tokens] =
          size <= 16 ? hash16(prefix, second, size) : key_hash(std::string_view(m + r, size));
    }
    w += size;
    ++tokens;
  }
  if (words != nullptr) {
    words->insert(words->end(), token_views, token_views + tokens);
    hashes->insert(hashes->end(), token_hashes, token_hashes + tokens);
    prefixes->insert(prefixes->end(), token_prefixes, token_prefixes + tokens);
    seconds->insert(seconds->end(), token_seconds, token_seconds + tokens);
  }
  out.resize(w);
}

void append_tokens(std::string_view text, std::string& out, size_t max_tokens) {
  fold_tokens(text, out, nullptr, max_tokens, nullptr, nullptr, nullptr);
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

namespace {

// The lists of the last prompt folded on this thread, kept (emptied) for the next: a decision would otherwise ask
// for about ten blocks of a few kilobytes and give them back, every chat turn. Lists grown past kKeep bytes of text
// are let go.
struct Spare {
  static constexpr size_t kKeep = size_t{1} << 16;
  bool held = false;
  std::string text;
  std::vector<std::string_view> words;
  std::vector<uint64_t> hashes, prefixes, seconds;
  std::vector<uint32_t> distinct;
  std::vector<int32_t> next_same;
  std::vector<FoldedPrompt::Key> stems, inner_heads;

  template <class Fn>
  void each(FoldedPrompt& p, Fn&& fn) {
    fn(text, p.text), fn(words, p.words), fn(hashes, p.hashes), fn(prefixes, p.prefixes), fn(seconds, p.seconds);
    fn(distinct, p.distinct), fn(next_same, p.next_same), fn(stems, p.stems), fn(inner_heads, p.inner_heads);
  }
};
thread_local Spare spare;

}  // namespace

FoldedPrompt::~FoldedPrompt() {
  if (spare.held || text.capacity() > Spare::kKeep) return;
  spare.each(*this, [](auto& kept, auto& mine) {
    mine.clear();
    kept.swap(mine);
  });
  spare.held = true;
}

FoldedPrompt::FoldedPrompt(std::string_view prompt) {
  if (spare.held) {
    spare.each(*this, [](auto& kept, auto& mine) { kept.swap(mine); });
    spare.held = false;
  }
  text.reserve(prompt.size() + 16);
  detail::fold_tokens(prompt, text, &words, SIZE_MAX, &hashes, &prefixes, &seconds);
  const auto count = static_cast<uint32_t>(words.size());
  // The distinct words, by an open-addressing table of their first occurrences (the slots hold a word's first
  // place + 1, 0 when empty), so that the word in a slot is read without a look-up in between. About half the words
  // of a prompt are new: a new word and a repeated one are told apart without a branch, and only a slot held by
  // another word takes one. The lists are written in this thread's scratch, which only grows (so nothing is filled
  // before it is written), and copied out.
  thread_local std::vector<uint32_t> slots;
  thread_local std::vector<uint32_t> firsts;  // the first occurrence of each distinct word
  thread_local std::vector<uint32_t> last;    // by a word's first occurrence, its latest
  thread_local std::vector<int32_t> nexts;
  size_t cap = 16;
  while (cap < size_t{count} * 4) cap <<= 1;
  if (slots.size() < cap) slots.resize(cap);
  std::memset(slots.data(), 0, cap * sizeof(uint32_t));
  if (firsts.size() < size_t{count} + 1) {
    firsts.resize(count + 1);
    last.resize(count + 1);
    nexts.resize(count + 1);
  }
  firsts[0] = 0;
  const size_t mask = cap - 1;
  uint32_t kinds = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t h = hashes[i];
    size_t at = (h >> 24) & mask;
    uint32_t held = slots[at];
    // The word in the slot (this one itself for an empty slot), compared by its hash, size and halves, which are
    // the whole of a word of sixteen bytes or fewer: a slot held by another word, or by a longer word, is gone
    // through word by word.
    const uint32_t other = held - static_cast<uint32_t>(held != 0);
    const size_t size = words[i].size();
    const uint64_t unlike = (hashes[other] ^ h) | (prefixes[other] ^ prefixes[i]) | (seconds[other] ^ seconds[i]) |
                            (words[other].size() ^ size) | static_cast<uint64_t>(size > 16);
    if ((unlike & (uint64_t{0} - static_cast<uint64_t>(held != 0))) != 0) [[unlikely]] {
      auto same = [&](uint32_t first) {
        return hashes[first] == h && detail::same_key(words[first], prefixes[first], words[i], prefixes[i]);
      };
      while (held != 0 && !same(held - 1)) {
        at = (at + 1) & mask;
        held = slots[at];
      }
    }
    // New or repeated, in arithmetic: a choice the compiler turned into a branch would be guessed wrong half the
    // time.
    const auto fresh = static_cast<uint32_t>(held == 0);
    const uint32_t first = held - 1 + fresh * (i + 1);  // a new word is its own first occurrence
    slots[at] = first + 1;
    firsts[kinds] = i;  // kept only for a new word
    kinds += fresh;
    const uint32_t latest = last[first];
    const uint32_t previous = latest ^ ((latest ^ i) & (0u - fresh));  // this word itself when new
    nexts[i] = -1;
    nexts[previous] = static_cast<int32_t>(i | (0u - fresh));  // -1 when new
    last[first] = i;
  }
  distinct.assign(firsts.begin(), firsts.begin() + kinds);
  next_same.assign(nexts.begin(), nexts.begin() + count);
  const EndingTable& table = ending_table();
  // A word takes no ending about as often as one: the first stem is written whatever their number (counted only
  // when there is one), so that the loop's end is not guessed word by word; a word of more than sixteen bytes, or a
  // second ending, goes the long way.
  thread_local std::vector<Key> made;  // six endings at most a word
  if (made.size() < size_t{kinds} * 6) made.resize(size_t{kinds} * 6);
  Key* const out = made.data();
  size_t found = 0;
  for (const uint32_t i : distinct) {
    const std::string_view w = words[i];
    const auto n = static_cast<uint32_t>(w.size());
    // The endings leaving kMinStem characters or more (none for a shorter word), in arithmetic: whether a word is
    // that short is not foreseeable.
    const unsigned usable = (1u << std::min<uint32_t>(std::max<uint32_t>(n, kMinStem) - kMinStem + 1, 7)) - 2;
    const uint64_t tail = n <= 8 ? prefixes[i] << (8 * (8 - n)) : detail::bytes8(w.data() + n - 8);
    unsigned e = table.endings(tail, n) & usable;
    if (n <= 16) [[likely]] {
      // Without an ending, a stem of no use is written past the counted ones (its size wraps or is short; only its
      // arithmetic is done).
      const uint32_t size = n - static_cast<uint32_t>(std::countr_zero(e | 0x80u));
      out[found] = {i, size, detail::hash16(detail::cut8(prefixes[i], size), detail::cut_second(seconds[i], size),
                                            size)};
      found += static_cast<size_t>(e != 0);
      e &= e - 1;
      if (e == 0) [[likely]] continue;
    }
    for (; e != 0; e &= e - 1) {
      const uint32_t size = n - static_cast<uint32_t>(std::countr_zero(e));
      const uint64_t hash =
          size <= 16 ? detail::hash16(detail::cut8(prefixes[i], size), detail::cut_second(seconds[i], size), size)
                     : detail::key_hash(w.substr(0, size));
      out[found++] = {i, size, hash};
    }
  }
  stems.assign(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(found));
  // Every full stop left in the text is inside a word (the outer ones are gone), and a phrase may start after it.
  for (size_t dot = text.find('.'); dot != std::string::npos; dot = text.find('.', dot + 1)) {
    const char* place = text.data() + dot;
    const auto it = std::upper_bound(words.begin(), words.end(), place,
                                     [](const char* at, std::string_view w) { return at < w.data(); });
    const auto i = static_cast<uint32_t>(it - words.begin() - 1);
    const auto q = static_cast<uint32_t>(place + 1 - words[i].data());
    inner_heads.push_back({i, q, detail::key_hash(words[i].substr(q))});
  }
}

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
