/*
 * Implements Python str operations on UTF-8 byte strings, with indices counted in code points.
 * Most functions first pass their input through Sanitized, so invalid bytes read as U+FFFD, and
 * then work on byte offsets from the utf8 helpers. len, slice and at try a faster path on valid
 * text before sanitizing. Text keeps a sanitized copy plus the byte offset of every kStride-th
 * code point, so indexing and find do not rescan from the start. Case mapping mixes an eight-byte
 * ASCII path, tables below U+0800 and ICU case maps, handling Python's sigma and İ rules by hand;
 * classification and normalisation call ICU directly.
 */
#include "lib/py/str.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "lib/py/errors.h"
#include "lib/py/utf8.h"

namespace py {
namespace {

// Reads s as Python would have it: invalid bytes become U+FFFD. Returns a view of s when it is valid already.
struct Sanitized {
  // fixed is filled only when s has invalid bytes; view points into either the caller's s or
  // fixed, so a Sanitized must not outlive s, and a copy would keep pointing at the original's
  // fixed.
  std::string fixed;
  std::string_view view;
  explicit Sanitized(std::string_view s) {
    if (utf8::first_invalid(s) == std::string_view::npos) {
      view = s;
    } else {
      fixed = utf8::sanitize(s);
      view = fixed;
    }
  }
};

// Byte offsets of every code point start, plus the end.
std::vector<std::size_t> boundaries(std::string_view s) {
  // Reserves one offset per byte, the most possible, plus the end; for "aé" the result is {0, 1,
  // 3}.
  std::vector<std::size_t> out;
  out.reserve(s.size() + 1);
  utf8::Reader r(s);
  while (!r.done()) {
    out.push_back(r.offset());
    r.next();
  }
  out.push_back(s.size());
  return out;
}

// Python's slice index adjustment for step 1.
std::int64_t clamp_index(std::optional<std::int64_t> i, std::int64_t n, std::int64_t dflt) {
  // With n = 5: -2 becomes 3, -9 becomes 0 and 7 becomes 5; a missing index takes dflt, which is 0
  // for start and n for stop.
  if (!i) return dflt;
  std::int64_t v = *i;
  if (v < 0) {
    v += n;
    if (v < 0) v = 0;
  } else if (v > n) {
    v = n;
  }
  return v;
}

std::size_t cp_count(std::string_view s) { return utf8::count_code_points(s); }

// Byte offsets [a, b) of the code points [start, stop) of valid UTF-8, with Python's slice rules. Walks the text
// only as far as the positions need (and once whole for a negative index).
std::pair<std::size_t, std::size_t> slice_bytes(std::string_view s, std::optional<std::int64_t> start,
                                                std::optional<std::int64_t> stop) {
  // Without a negative index, n stays INT64_MAX so clamping leaves positive indices as given and
  // the text is not counted first.
  bool negative = (start && *start < 0) || (stop && *stop < 0);
  std::int64_t n = negative ? static_cast<std::int64_t>(cp_count(s)) : INT64_MAX;
  std::int64_t a = clamp_index(start, n, 0), b = clamp_index(stop, n, n);
  // An empty or reversed range, such as start 3 with stop 1, gives {0, 0}.
  if (b <= a) return {0, 0};
  const char* begin = s.data();
  const char* end = begin + s.size();
  auto k = static_cast<std::size_t>(a);
  const char* pa = utf8::skip_code_points(begin, end, k);
  k = static_cast<std::size_t>(b - a);
  // A missing stop clamps to INT64_MAX and means the end, so the second walk is skipped.
  const char* pb = b == INT64_MAX ? end : utf8::skip_code_points(pa, end, k);
  return {static_cast<std::size_t>(pa - begin), static_cast<std::size_t>(pb - begin)};
}

// Whether s[0, n) is valid UTF-8, n being the end or the start of a code point as skip_code_points finds them.
bool valid_prefix(std::string_view s, std::size_t n) {
  return utf8::first_invalid(s.substr(0, n)) == std::string_view::npos;
}

// ---- ICU case mapping ---------------------------------------------------------------------------------------------

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};
using CaseMapPtr = std::unique_ptr<UCaseMap, CaseMapCloser>;

// One UCaseMap per thread, opened with the root locale on first call and closed by CaseMapPtr at
// thread exit; if opening throws, the thread_local is left uninitialised and the next call on that
// thread tries again.
UCaseMap* root_casemap() {
  thread_local CaseMapPtr map = [] {
    UErrorCode err = U_ZERO_ERROR;
    CaseMapPtr m(ucasemap_open("", U_FOLD_CASE_DEFAULT, &err));
    if (U_FAILURE(err)) throw RuntimeError(std::string("case mapping unavailable: ") + u_errorName(err));
    return m;
  }();
  return map.get();
}

UCaseMap* title_casemap() {
  thread_local CaseMapPtr map = [] {
    UErrorCode err = U_ZERO_ERROR;
    // The title map is used by title_fn on one code point at a time, so only the title form of
    // that single code point matters; these options keep ICU from moving the break or lowering the
    // rest.
    CaseMapPtr m(ucasemap_open("", U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT |
                                       U_TITLECASE_NO_LOWERCASE, &err));
    if (U_FAILURE(err)) throw RuntimeError(std::string("case mapping unavailable: ") + u_errorName(err));
    return m;
  }();
  return map.get();
}

using Utf8CaseFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// Starts with room for 1.5 times the input plus 16 bytes. On U_BUFFER_OVERFLOW_ERROR, ICU returns
// the length it needs, so the buffer is resized to exactly that and the call repeated once. err is
// reset on each attempt because ICU functions do nothing when err already holds a failure. A
// second overflow ends the loop and throws.
std::string icu_map(Utf8CaseFn fn, const UCaseMap* map, std::string_view s) {
  std::string out;
  out.resize(s.size() + s.size() / 2 + 16);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = fn(map, out.data(), static_cast<int32_t>(out.size()), s.data(), static_cast<int32_t>(s.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(n));
      continue;
    }
    if (U_FAILURE(err)) throw RuntimeError(std::string("case mapping failed: ") + u_errorName(err));
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  throw RuntimeError("case mapping failed");
}

// ucasemap_utf8ToTitle takes a non-const map, so this wrapper gives it the Utf8CaseFn shape
// icu_map calls.
int32_t title_fn(const UCaseMap* m, char* d, int32_t cap, const char* s, int32_t n, UErrorCode* e) {
  return ucasemap_utf8ToTitle(const_cast<UCaseMap*>(m), d, cap, s, n, e);
}

enum class Case { Lower, Upper, Fold };

// Cased and Case_Ignorable, from a table below U+0800 (the neighbours the sigma rule looks at, mostly).
enum : std::uint8_t { kCased = 1, kCaseIgnorable = 2 };

// Built once per process on first use: 2048 entries of kCased and kCaseIgnorable bits, so is_cased
// and is_case_ignorable skip ICU below U+0800.
const std::array<std::uint8_t, 0x800>& small_case_properties() {
  static const std::array<std::uint8_t, 0x800> table = [] {
    std::array<std::uint8_t, 0x800> t{};
    for (UChar32 c = 0; c < 0x800; ++c) {
      t[static_cast<std::size_t>(c)] =
          static_cast<std::uint8_t>((u_hasBinaryProperty(c, UCHAR_CASED) ? kCased : 0) |
                                    (u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE) ? kCaseIgnorable : 0));
    }
    return t;
  }();
  return table;
}

bool is_cased(char32_t c) {
  if (c < 0x800) return small_case_properties()[c] & kCased;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED);
}
bool is_case_ignorable(char32_t c) {
  if (c < 0x800) return small_case_properties()[c] & kCaseIgnorable;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASE_IGNORABLE);
}

// The bytes at the start of in[0, n) while they are ASCII, case-mapped into out (to upper case, or else to lower
// case); returns how many were done. Eight bytes at a time: the letters' 0x20 bit flips.
std::size_t ascii_case_run(const char* in, std::size_t n, char* out, bool to_upper) {
  const unsigned lo = to_upper ? 'a' : 'A', hi = to_upper ? 'z' : 'Z';
  // Byte b + add_lo has its high bit set when b >= lo, b + add_hi when b > hi (no carries: b < 0x80).
  const std::uint64_t add_lo = (0x80 - lo) * utf8::kOnes, add_hi = (0x80 - hi - 1) * utf8::kOnes;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w = utf8::load8(in + i);
    // A word holding any byte from 0x80 stops the eight-byte loop; the byte loop below then maps
    // the ASCII bytes before it one at a time, so the count returned is exactly the leading ASCII
    // bytes.
    if (w & utf8::kHighBits) break;
    // For upper case, lo is 0x61 and hi 0x7A, so add_lo is 0x1F per byte and add_hi 0x05. 'a' plus
    // 0x1F is 0x80, setting the bit. 'z' plus 0x05 is 0x7F, so ~(w + add_hi) keeps it. '{' plus
    // 0x05 is 0x80, which clears it. Only letters in range keep 0x80, and >> 2 turns that into the
    // 0x20 the XOR flips.
    std::uint64_t letters = (w + add_lo) & ~(w + add_hi) & utf8::kHighBits;
    utf8::store8(out + i, w ^ (letters >> 2));
  }
  for (; i < n; ++i) {
    auto b = static_cast<unsigned char>(in[i]);
    if (b >= 0x80) break;
    out[i] = static_cast<char>(b >= lo && b <= hi ? b ^ 0x20 : b);
  }
  return i;
}

// A result built by appending. std::string::resize fills with zeros, so it grows in large steps.
class Output {
 public:
  // n_ counts the bytes in use while buf_.size() is the allocated room; the string is trimmed to
  // n_ only by take().
  explicit Output(std::size_t expected) { buf_.resize(expected); }
  // Room for `need` more bytes at the end; advance() then counts what was written there.
  char* room(std::size_t need) {
    // Grows by half again or to exactly what is needed, whichever is larger, plus 16: size 100
    // with n_ 90 and need 20 becomes max(150, 110) + 16 = 166.
    if (buf_.size() - n_ < need) buf_.resize(std::max(buf_.size() + buf_.size() / 2, n_ + need) + 16);
    return buf_.data() + n_;
  }
  void advance(std::size_t k) { n_ += k; }
  void append(std::string_view s) {
    std::memcpy(room(s.size()), s.data(), s.size());
    n_ += s.size();
  }
  // A code point from U+0080 as UTF-8.
  void append(char32_t c) {
    // Four bytes are reserved whatever the length, so the two- and three-byte forms also stay
    // within room.
    char* p = room(4);
    if (c < 0x800) {
      p[0] = static_cast<char>(0xC0 | (c >> 6));
      p[1] = static_cast<char>(0x80 | (c & 0x3F));
      n_ += 2;
    } else if (c < 0x10000) {
      p[0] = static_cast<char>(0xE0 | (c >> 12));
      p[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      p[2] = static_cast<char>(0x80 | (c & 0x3F));
      n_ += 3;
    } else {
      p[0] = static_cast<char>(0xF0 | (c >> 18));
      p[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      p[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      p[3] = static_cast<char>(0x80 | (c & 0x3F));
      n_ += 4;
    }
  }
  // Rvalue-qualified because the buffer is moved out; the Output is spent afterwards.
  std::string take() && {
    buf_.resize(n_);
    return std::move(buf_);
  }

 private:
  std::string buf_;
  std::size_t n_ = 0;
};

// The code point that ends at byte `pos` of s (pos > 0) and where it starts; bytes that are not valid UTF-8 read
// as U+FFFD, as a forward reading would read them.
std::pair<char32_t, std::size_t> code_point_before(std::string_view s, std::size_t pos) {
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  if (u[pos - 1] < 0x80) return {u[pos - 1], pos - 1};
  // Steps back over at most three continuation bytes to a possible lead byte. The sequence counts
  // only if it decodes without a fault and ends exactly at pos; otherwise the last byte alone
  // stands for U+FFFD.
  std::size_t q = pos - 1;
  while (q > 0 && pos - q < 4 && utf8::is_continuation(u[q])) --q;
  utf8::Step st = utf8::next(u + q, u + pos);
  if (st.fault == utf8::Fault::None && q + static_cast<std::size_t>(st.len) == pos) return {st.cp, q};
  return {0xFFFD, pos - 1};
}

// Python's Final_Sigma test for the capital sigma at bytes [at, after) of s: a cased letter before it and none
// after it, case-ignorable characters skipped on both sides.
bool final_sigma(std::string_view s, std::size_t at, std::size_t after) {
  // In "ΟΔΟΣ" the Σ has a cased Ο before it and nothing after, so it is final; a lone "Σ" has
  // nothing cased before it, so it is not.
  bool cased_before = false;
  for (std::size_t pos = at; pos > 0;) {
    auto [c, start] = code_point_before(s, pos);
    pos = start;
    if (!is_case_ignorable(c)) {
      cased_before = is_cased(c);
      break;
    }
  }
  if (!cased_before) return false;
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  // The first code point after the sigma that is not case-ignorable decides; reaching the end with
  // only ignorables counts as final.
  for (std::size_t q = after; q < s.size();) {
    utf8::Step st = utf8::next(u + q, u + s.size());
    q += static_cast<std::size_t>(st.len);
    if (!is_case_ignorable(st.cp)) return !is_cased(st.cp);
  }
  return true;
}

// The lower-case forms of the two-byte code points (U+0080..U+07FF: Latin, Greek, Cyrillic, ...) as UTF-8, looked
// up without a call; length 0 marks the two that need more than the simple mapping (İ and the capital sigma).
struct Utf8Form {
  // bytes and len fill exactly four bytes, so lower_text copies a whole entry into room for four
  // and then advances by len alone.
  char bytes[3];
  std::uint8_t len;
};
static_assert(sizeof(Utf8Form) == 4);

const std::array<Utf8Form, 0x800>& two_byte_lower() {
  static const std::array<Utf8Form, 0x800> table = [] {
    std::array<Utf8Form, 0x800> t{};
    for (char32_t c = 0x80; c < 0x800; ++c) {
      // U+0130 and U+03A3 keep len 0, so lower_text sends them to its special cases.
      if (c == 0x130 || c == 0x3A3) continue;
      // u_tolower is the simple one-to-one mapping; chr encodes its result as UTF-8, so U+00C9 is
      // stored as the two bytes of U+00E9.
      std::string form = chr(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
      std::memcpy(t[c].bytes, form.data(), form.size());
      t[c].len = static_cast<std::uint8_t>(form.size());
    }
    return t;
  }();
  return table;
}

// str.lower: ASCII runs eight bytes at a time, other code points one by one. Python's lower-case mapping is the
// simple one but for İ (two code points) and the capital sigma (σ or ς by its neighbours).
std::string lower_text(std::string_view s) {
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const auto& two_byte = two_byte_lower();
  Output out(n);
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = u[i];
    if (b < 0x80) {
      // room(n - i) makes space for the whole remaining tail, since the ASCII run may reach the
      // end; advance counts only the k bytes mapped.
      std::size_t k = ascii_case_run(s.data() + i, n - i, out.room(n - i), false);
      out.advance(k);
      i += k;
      continue;
    }
    // A lead byte 0xC2..0xDF followed by a continuation byte is a complete two-byte sequence; its
    // 11 payload bits index the table, so C3 89 gives (0x03 << 6) | 0x09 = 0xC9.
    if (b >= 0xC2 && b <= 0xDF && i + 1 < n && utf8::is_continuation(u[i + 1])) {
      const Utf8Form& form = two_byte[((b & 0x1Fu) << 6) | (u[i + 1] & 0x3Fu)];
      if (form.len) {
        std::memcpy(out.room(sizeof form), &form, sizeof form);
        out.advance(form.len);
        i += 2;
        continue;
      }
    }
    // Anything else, including İ, capital sigma and three- or four-byte sequences, is decoded one
    // code point at a time.
    utf8::Step st = utf8::next(u + i, u + n);
    if (st.cp == 0x130) {
      out.append(std::string_view("i\xCC\x87"));
    } else if (st.cp == 0x3A3) {
      // ς (U+03C2) when final_sigma finds the sigma ends a word, σ (U+03C3) otherwise.
      out.append(final_sigma(s, i, i + static_cast<std::size_t>(st.len)) ? char32_t{0x3C2} : char32_t{0x3C3});
    } else {
      auto c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(st.cp)));
      // A lowered code point below 0x80 is written as one byte, because Output::append(char32_t)
      // only encodes U+0080 and above.
      if (c < 0x80) {
        *out.room(1) = static_cast<char>(c);
        out.advance(1);
      } else {
        out.append(c);
      }
    }
    i += static_cast<std::size_t>(st.len);
  }
  return std::move(out).take();
}

// str.upper and str.casefold: ASCII runs eight bytes at a time, the rest by ICU's full mappings (which need no
// context outside the stretch they map), a stretch reaching to the next run of ASCII long enough to pay for a call.
std::string upper_or_fold_text(std::string_view s, Case c) {
  // A stretch sent to ICU ends where 32 consecutive ASCII bytes begin, or at the end of the text,
  // so short ASCII gaps between non-ASCII text stay in the same call.
  constexpr std::size_t kAsciiRun = 32;
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  Output out(n + 16);
  std::size_t i = 0;
  while (i < n) {
    // Fold uses the lower-case ASCII path, since folding ASCII lowers it.
    std::size_t k = ascii_case_run(s.data() + i, n - i, out.room(n - i), c == Case::Upper);
    out.advance(k);
    i += k;
    if (i >= n) break;
    std::size_t j = i, ascii = 0;
    // For "é" followed by 40 ASCII bytes, ascii reaches 32 at j = 34, so end = 34 - 32 = 2 and
    // only é goes to ICU; the 40 bytes return to the eight-byte loop.
    for (; j < n && ascii < kAsciiRun; ++j) ascii = u[j] < 0x80 ? ascii + 1 : 0;
    std::size_t end = j - ascii;
    // The stretch is cut just before an ASCII byte, so no multi-byte sequence is split. Each
    // stretch is sanitized on its own, so ICU sees U+FFFD for invalid bytes.
    Sanitized part(s.substr(i, end - i));
    out.append(c == Case::Upper ? icu_map(ucasemap_utf8ToUpper, root_casemap(), part.view)
                                : icu_map(ucasemap_utf8FoldCase, root_casemap(), part.view));
    i = end;
  }
  return std::move(out).take();
}

// Python's choice between σ and ς for a capital sigma at index i.
char32_t lower_sigma(const std::u32string& s, std::size_t i) {
  // Same test as final_sigma, on decoded code points: look back past case-ignorable code points
  // for a cased one, then forward for one that is not cased.
  std::size_t j = i;
  char32_t c = 0;
  bool found = false;
  while (j > 0) {
    c = s[--j];
    if (!is_case_ignorable(c)) {
      found = true;
      break;
    }
  }
  bool final_sigma = found && is_cased(c);
  if (final_sigma && i + 1 < s.size()) {
    std::size_t k = i + 1;
    for (; k < s.size(); ++k) {
      c = s[k];
      if (!is_case_ignorable(c)) break;
    }
    // k == s.size() means only ignorables follow; a sigma at the last index skips the forward scan
    // and stays final if something cased precedes it.
    final_sigma = k == s.size() || !is_cased(c);
  }
  return final_sigma ? 0x3C2 : 0x3C3;
}

// Full mapping of the code point at s[i] (lower with Python's sigma rule, upper or title).
void append_mapped(std::string& out, const std::u32string& s, std::size_t i, Case c, bool title) {
  // Maps one code point at a time through ICU, so no mapping sees neighbouring text except the
  // sigma handled here; when title is set, c is not used.
  char32_t ch = s[i];
  if (!title && c == Case::Lower && ch == 0x3A3) {
    utf8::append(out, lower_sigma(s, i));
    return;
  }
  std::string one;
  utf8::append(one, ch);
  if (title) {
    out += icu_map(title_fn, title_casemap(), one);
  } else if (c == Case::Lower) {
    out += icu_map(ucasemap_utf8ToLower, root_casemap(), one);
  } else {
    out += icu_map(ucasemap_utf8ToUpper, root_casemap(), one);
  }
}

// Python's whitespace: bidirectional class WS, B or S, or general category Zs.
constexpr char32_t kSpaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,   0x20,
                                0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                                0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

// The -1 defaults match no numeric type, so callers pass one to three accepted types.
bool numeric_type_is(char32_t c, int a, int b = -1, int d = -1) {
  int t = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
  return t == a || t == b || t == d;
}
bool cp_isalpha(char32_t c) {
  int t = u_charType(static_cast<UChar32>(c));
  return t == U_UPPERCASE_LETTER || t == U_LOWERCASE_LETTER || t == U_TITLECASE_LETTER ||
         t == U_MODIFIER_LETTER || t == U_OTHER_LETTER;
}
bool cp_isdecimal(char32_t c) { return numeric_type_is(c, U_NT_DECIMAL); }
bool cp_isdigit(char32_t c) { return numeric_type_is(c, U_NT_DECIMAL, U_NT_DIGIT); }
bool cp_isnumeric(char32_t c) { return numeric_type_is(c, U_NT_DECIMAL, U_NT_DIGIT, U_NT_NUMERIC); }
bool cp_isalnum(char32_t c) { return cp_isalpha(c) || cp_isnumeric(c); }
bool cp_islower(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }
bool cp_isupper(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool cp_istitle(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_TITLECASE_LETTER; }

template <class Pred>
bool all_of(std::string_view s, Pred pred) {
  // Empty text gives false, as in Python's isalpha and its relatives.
  if (s.empty()) return false;
  utf8::Reader r(s);
  while (!r.done())
    if (!pred(r.next())) return false;
  return true;
}

// Through ICU's C functions (UTF-16 in and out), which lib/lazy_libs.cpp can load on first use; the text is valid
// UTF-8 once sanitized, so the round trip changes nothing but the normal form.
std::string normalize(const UNormalizer2* (*get)(UErrorCode*), std::string_view in) {
  Sanitized t(in);
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* n = get(&err);
  if (U_FAILURE(err)) throw RuntimeError(std::string("normalisation unavailable: ") + u_errorName(err));
  auto fail = [&] { throw RuntimeError(std::string("normalisation failed: ") + u_errorName(err)); };
  // Inputs above INT32_MAX / 4 bytes are rejected with U_INPUT_TOO_LONG_ERROR before any
  // conversion, keeping lengths within ICU's int32_t.
  if (t.view.size() > static_cast<size_t>(INT32_MAX / 4)) {
    err = U_INPUT_TOO_LONG_ERROR;
    fail();
  }
  // UTF-16 takes at most one unit per UTF-8 byte.
  std::u16string wide(t.view.size(), u'\0');
  int32_t wide_size = 0;
  u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wide_size, t.view.data(),
                static_cast<int32_t>(t.view.size()), &err);
  if (U_FAILURE(err)) fail();
  // The normal form's length is first asked for, then written.
  int32_t size = unorm2_normalize(n, wide.data(), wide_size, nullptr, 0, &err);
  // Preflighting with no buffer reports U_BUFFER_OVERFLOW_ERROR when there is output, which is the
  // expected outcome; err must be cleared before the real call, or ICU would do nothing.
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) fail();
  err = U_ZERO_ERROR;
  std::u16string normal(static_cast<size_t>(size), u'\0');
  unorm2_normalize(n, wide.data(), wide_size, normal.data(), size, &err);
  if (U_FAILURE(err)) fail();
  int32_t bytes = 0;
  // Same preflight pattern, this time for the UTF-8 byte count of the normal form.
  u_strToUTF8(nullptr, 0, &bytes, normal.data(), size, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) fail();
  err = U_ZERO_ERROR;
  std::string out(static_cast<size_t>(bytes), '\0');
  u_strToUTF8(out.data(), bytes, &bytes, normal.data(), size, &err);
  if (U_FAILURE(err)) fail();
  return out;
}

bool in_set(const std::u32string& set, char32_t c) { return set.find(c) != std::u32string::npos; }

// Byte range [b, e) of s after stripping code points for which strip_it holds.
template <class Pred>
std::string strip_impl(std::string_view in, bool left, bool right, Pred strip_it) {
  Sanitized t(in);
  std::string_view s = t.view;
  // bounds gives every code point start, so both ends move one code point at a time; i never
  // passes j, so text that strips entirely yields an empty string.
  auto bounds = boundaries(s);
  std::size_t n = bounds.size() - 1;
  std::size_t i = 0, j = n;
  auto cp_at = [&](std::size_t k) {
    return utf8::next(reinterpret_cast<const unsigned char*>(s.data()) + bounds[k],
                      reinterpret_cast<const unsigned char*>(s.data()) + s.size()).cp;
  };
  if (left)
    while (i < j && strip_it(cp_at(i))) ++i;
  if (right)
    while (j > i && strip_it(cp_at(j - 1))) --j;
  return std::string(s.substr(bounds[i], bounds[j] - bounds[i]));
}

}  // namespace

// ---- code points -------------------------------------------------------------------------------------------------

std::size_t len(std::string_view s) {
  // All-ASCII text counts bytes, and valid text counts code points directly; otherwise each Reader
  // step counts one.
  if (utf8::all_ascii(s)) return s.size();
  if (utf8::first_invalid(s) == std::string_view::npos) return cp_count(s);
  std::size_t n = 0;
  utf8::Reader r(s);
  while (!r.done()) {
    r.next();
    ++n;
  }
  return n;
}

std::string slice(std::string_view in, std::optional<std::int64_t> start, std::optional<std::int64_t> stop) {
  if ((!start || *start >= 0) && (!stop || *stop >= 0)) {
    // Counted from the front, the code points up to the end of the slice are Python's when the text is valid up
    // to there: the rest need not be read.
    auto [a, b] = slice_bytes(in, start, stop);
    if (valid_prefix(in, b)) return std::string(in.substr(a, b - a));
  }
  // Negative indices, or invalid bytes before the slice end, take the full path: sanitize first,
  // then slice the repaired text.
  Sanitized t(in);
  std::string_view s = t.view;
  auto [a, b] = slice_bytes(s, start, stop);
  return std::string(s.substr(a, b - a));
}

std::string cut(std::string_view s, std::size_t n) {
  // n is capped at INT64_MAX so the signed stop cannot wrap; cut(s, 3) is s[:3].
  return slice(s, std::nullopt, static_cast<std::int64_t>(std::min<std::size_t>(n, INT64_MAX)));
}

std::string at(std::string_view in, std::int64_t i) {
  // For i >= 0, walks to the code point and one past it; if the text up to there is valid, that
  // byte range is the answer, otherwise it falls through to sanitizing.
  if (i >= 0) {
    const char* end = in.data() + in.size();
    auto missing = static_cast<std::size_t>(i);
    const char* p = utf8::skip_code_points(in.data(), end, missing);
    std::size_t one = 1;
    const char* q = utf8::skip_code_points(p, end, one);
    if (valid_prefix(in, static_cast<std::size_t>(q - in.data()))) {
      // p at the end means i lies past the last code point.
      if (p == end) throw IndexError("string index out of range");
      return std::string(p, static_cast<std::size_t>(q - p));
    }
  }
  Sanitized t(in);
  std::string_view s = t.view;
  // With 4 code points, -1 becomes 3, while -5 stays negative and raises.
  if (i < 0) i += static_cast<std::int64_t>(cp_count(s));
  if (i < 0) throw IndexError("string index out of range");
  auto missing = static_cast<std::size_t>(i);
  const char* p = utf8::skip_code_points(s.data(), s.data() + s.size(), missing);
  if (p == s.data() + s.size()) throw IndexError("string index out of range");
  return std::string(p, static_cast<std::size_t>(utf8::sequence_length(static_cast<unsigned char>(*p))));
}

// ---- Text --------------------------------------------------------------------------------------------------------

Text::Text(std::string&& s) : text_(std::move(s)) {
  // All-ASCII text leaves marks_ empty, which byte_offset and index_of_byte take to mean that the
  // byte index equals the code point index.
  if (utf8::all_ascii(text_)) {
    length_ = text_.size();
    return;
  }
  if (utf8::first_invalid(text_) != std::string::npos) text_ = utf8::sanitize(text_);
  const char* begin = text_.data();
  const char* end = begin + text_.size();
  marks_.reserve(text_.size() / kStride + 1);
  std::size_t n = 0;
  // marks_ holds the byte offsets of code points 0, kStride, 2*kStride and so on. Each skip leaves
  // in missing the part of kStride it could not take, so the last block adds only the code points
  // it found.
  for (const char* p = begin; p < end;) {
    marks_.push_back(static_cast<std::size_t>(p - begin));
    std::size_t missing = kStride;
    p = utf8::skip_code_points(p, end, missing);
    n += kStride - missing;
  }
  length_ = n;
}

// Any i from length_ up maps to the end offset. Otherwise it starts at the mark of i's block and
// steps i % kStride code points by lead-byte length, so index kStride + 2 starts at marks_[1] and
// steps twice.
std::size_t Text::byte_offset(std::size_t i) const {
  if (i >= length_) return text_.size();
  if (marks_.empty()) return i;
  std::size_t b = marks_[i / kStride];
  const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
  for (std::size_t k = i % kStride; k > 0; --k) b += static_cast<std::size_t>(utf8::sequence_length(p[b]));
  return b;
}

// upper_bound finds the first mark past byte, so the mark before it begins the block holding byte;
// the index is that block's first code point plus the code points between the mark and byte.
std::size_t Text::index_of_byte(std::size_t byte) const {
  if (byte >= text_.size()) return length_;
  if (marks_.empty()) return byte;
  auto it = std::upper_bound(marks_.begin(), marks_.end(), byte);
  auto block = static_cast<std::size_t>(it - marks_.begin()) - 1;
  return block * kStride + utf8::count_code_points(std::string_view(text_).substr(marks_[block], byte - marks_[block]));
}

std::string_view Text::view_at(std::int64_t i) const {
  auto n = static_cast<std::int64_t>(length_);
  if (i < 0) i += n;
  if (i < 0 || i >= n) throw IndexError("string index out of range");
  std::size_t b = byte_offset(static_cast<std::size_t>(i));
  // text_ is valid UTF-8 after the constructor, so the lead byte's sequence_length is the code
  // point's byte length.
  auto len = static_cast<std::size_t>(utf8::sequence_length(static_cast<unsigned char>(text_[b])));
  return std::string_view(text_).substr(b, len);
}

char32_t Text::code_point(std::int64_t i) const {
  std::string_view c = view_at(i);
  const auto* p = reinterpret_cast<const unsigned char*>(c.data());
  return utf8::next(p, p + c.size()).cp;
}

// Uses the same clamping as slice; each end costs a mark lookup plus at most kStride - 1 steps.
std::string_view Text::view(std::optional<std::int64_t> start, std::optional<std::int64_t> stop) const {
  auto n = static_cast<std::int64_t>(length_);
  std::int64_t a = clamp_index(start, n, 0), b = clamp_index(stop, n, n);
  if (b <= a) return {};
  std::size_t ba = byte_offset(static_cast<std::size_t>(a));
  return std::string_view(text_).substr(ba, byte_offset(static_cast<std::size_t>(b)) - ba);
}

// Searches bytes from the start's offset and maps the hit back to an index; a start equal to n
// still finds "" at n, since byte_offset(n) is the text size and index_of_byte maps that back to
// length_.
std::int64_t Text::find(std::string_view sub, std::int64_t start) const {
  auto n = static_cast<std::int64_t>(length_);
  std::int64_t a = clamp_index(start, n, 0);
  if (start > n) return -1;  // a start beyond the end finds nothing, not even ""
  std::size_t from = byte_offset(static_cast<std::size_t>(a));
  std::size_t hit = std::string_view(text_).find(sub, from);
  if (hit == std::string_view::npos) return -1;
  return static_cast<std::int64_t>(index_of_byte(hit));
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  // Reserves one char32_t per byte, the most the text can need.
  out.reserve(s.size());
  utf8::Reader r(s);
  while (!r.done()) out.push_back(r.next());
  return out;
}

std::string from_u32(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) utf8::append(out, c);
  return out;
}

std::string chr(char32_t c) {
  std::string out;
  utf8::append(out, c);
  return out;
}

char32_t ord(std::string_view c) {
  // len counts code points, so one multi-byte code point passes, while "" or "ab" raises TypeError
  // with its count.
  std::size_t n = len(c);
  if (n != 1)
    throw TypeError("ord() expected a character, but string of length " + std::to_string(n) + " found");
  return utf8::Reader(c).next();
}

// ---- decoding ----------------------------------------------------------------------------------------------------

bool is_valid_utf8(std::string_view s) { return utf8::first_invalid(s) == std::string_view::npos; }

// Valid input is returned as is. Otherwise Strict raises at the first bad sequence with a message
// in Python's format, and the other modes keep the valid prefix and go on step by step.
std::string decode_utf8(std::string_view bytes, Errors errors) {
  std::size_t bad = utf8::first_invalid(bytes);
  if (bad == std::string_view::npos) return std::string(bytes);
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* e = b + bytes.size();
  if (errors == Errors::Strict) {
    utf8::Step st = utf8::next(b + bad, e);
    const char* reason = st.fault == utf8::Fault::InvalidStart          ? "invalid start byte"
                         : st.fault == utf8::Fault::UnexpectedEnd       ? "unexpected end of data"
                                                                        : "invalid continuation byte";
    char buf[160];
    // One bad byte is shown by value, and a longer bad sequence by its position range, such as
    // bytes 3-4.
    if (st.len == 1) {
      std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode byte 0x%02x in position %zu: %s", b[bad], bad,
                    reason);
    } else {
      std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode bytes in position %zu-%zu: %s", bad,
                    bad + static_cast<std::size_t>(st.len) - 1, reason);
    }
    throw UnicodeDecodeError(buf);
  }
  std::string out(bytes.substr(0, bad));
  out.reserve(bytes.size() + 8);
  const auto* p = b + bad;
  while (p < e) {
    utf8::Step st = utf8::next(p, e);
    if (st.fault == utf8::Fault::None) {
      out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(st.len));
    } else if (errors == Errors::Replace) {
      out += "\xEF\xBF\xBD";
    }
    p += st.len;
  }
  return out;
}

// ---- whitespace, strip and split ---------------------------------------------------------------------------------

bool is_space(char32_t c) {
  // For ASCII, 0x09..0x0D and 0x1C..0x20 are the same code points as the first kSpaces entries,
  // tested without the table search.
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  return std::find(std::begin(kSpaces), std::end(kSpaces), c) != std::end(kSpaces);
}

bool is_linebreak(char32_t c) {
  return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x1C || c == 0x1D || c == 0x1E || c == 0x85 ||
         c == 0x2028 || c == 0x2029;
}

std::string strip(std::string_view s) { return strip_impl(s, true, true, is_space); }
std::string lstrip(std::string_view s) { return strip_impl(s, true, false, is_space); }
std::string rstrip(std::string_view s) { return strip_impl(s, false, true, is_space); }

std::string strip(std::string_view s, std::string_view chars) {
  auto set = to_u32(chars);
  return strip_impl(s, true, true, [&](char32_t c) { return in_set(set, c); });
}
std::string lstrip(std::string_view s, std::string_view chars) {
  auto set = to_u32(chars);
  return strip_impl(s, true, false, [&](char32_t c) { return in_set(set, c); });
}
std::string rstrip(std::string_view s, std::string_view chars) {
  auto set = to_u32(chars);
  return strip_impl(s, false, true, [&](char32_t c) { return in_set(set, c); });
}

std::vector<std::string> split(std::string_view s) { return split_ws(s, -1); }

std::vector<std::string> split_ws(std::string_view in, std::int64_t maxsplit) {
  Sanitized t(in);
  std::string_view s = t.view;
  std::vector<std::string> out;
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const auto* e = b + s.size();
  const auto* p = b;
  // Decodes one code point, stores its byte length in *n and tests it for whitespace.
  auto space_at = [&](const unsigned char* q, int* n) {
    utf8::Step st = utf8::next(q, e);
    *n = st.len;
    return is_space(st.cp);
  };
  int n = 0;
  while (p < e) {
    while (p < e && space_at(p, &n)) p += n;
    if (p >= e) break;
    // Once out holds maxsplit words, the rest from the next non-space is the last part: "a b  c "
    // with maxsplit 1 gives ["a", "b  c "].
    if (maxsplit >= 0 && static_cast<std::int64_t>(out.size()) == maxsplit) {
      // The rest, trailing whitespace included, is the last part.
      out.emplace_back(reinterpret_cast<const char*>(p), static_cast<std::size_t>(e - p));
      return out;
    }
    const auto* w = p;
    while (p < e && !space_at(p, &n)) p += n;
    out.emplace_back(reinterpret_cast<const char*>(w), static_cast<std::size_t>(p - w));
  }
  return out;
}

std::vector<std::string> split(std::string_view in, std::string_view sep, std::int64_t maxsplit) {
  if (sep.empty()) throw ValueError("empty separator");
  Sanitized t(in);
  std::string_view s = t.view;
  std::vector<std::string> out;
  std::size_t pos = 0;
  // "a,b,c" split on "," with maxsplit 1 gives ["a", "b,c"]; the part after the last hit is always
  // added, so "" gives [""].
  while (maxsplit < 0 || static_cast<std::int64_t>(out.size()) < maxsplit) {
    std::size_t hit = s.find(sep, pos);
    if (hit == std::string_view::npos) break;
    out.emplace_back(s.substr(pos, hit - pos));
    pos = hit + sep.size();
  }
  out.emplace_back(s.substr(pos));
  return out;
}

std::vector<std::string> rsplit(std::string_view in, std::string_view sep, std::int64_t maxsplit) {
  if (sep.empty()) throw ValueError("empty separator");
  Sanitized t(in);
  std::string_view s = t.view;
  std::vector<std::string> out;
  std::size_t end = s.size();
  std::int64_t done = 0;
  while (maxsplit < 0 || done < maxsplit) {
    // Searching from end - sep.size() makes each match end at or before end; parts are collected
    // last first and reversed, so "a,b,c" with maxsplit 1 gives ["a,b", "c"].
    if (end < sep.size()) break;
    std::size_t hit = s.rfind(sep, end - sep.size());
    if (hit == std::string_view::npos) break;
    out.emplace_back(s.substr(hit + sep.size(), end - hit - sep.size()));
    end = hit;
    ++done;
  }
  out.emplace_back(s.substr(0, end));
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<std::string> splitlines(std::string_view in, bool keepends) {
  Sanitized t(in);
  std::string_view s = t.view;
  std::vector<std::string> out;
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const auto* e = b + s.size();
  const auto* p = b;
  const auto* line = b;
  while (p < e) {
    utf8::Step st = utf8::next(p, e);
    if (!is_linebreak(st.cp)) {
      p += st.len;
      continue;
    }
    const auto* brk = p;
    p += st.len;
    // \r\n is a single break, and with keepends both bytes stay on the line.
    if (st.cp == '\r' && p < e && *p == '\n') ++p;
    const auto* stop = keepends ? p : brk;
    out.emplace_back(reinterpret_cast<const char*>(line), static_cast<std::size_t>(stop - line));
    line = p;
  }
  // A trailing break adds no empty last line: "a\n" gives ["a"].
  if (line < e) out.emplace_back(reinterpret_cast<const char*>(line), static_cast<std::size_t>(e - line));
  return out;
}

std::string join(std::string_view sep, const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string replace(std::string_view in, std::string_view old, std::string_view repl, std::int64_t count) {
  Sanitized t(in);
  std::string_view s = t.view;
  std::string out;
  // An empty old matches before every code point and at the end, so replace("ab", "", "-") is
  // "-a-b-"; count limits the insertions from the left.
  if (old.empty()) {
    auto bounds = boundaries(s);
    std::int64_t done = 0;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
      if (count < 0 || done < count) {
        out += repl;
        ++done;
      }
      out += s.substr(bounds[i], bounds[i + 1] - bounds[i]);
    }
    if (count < 0 || done < count) out += repl;
    return out;
  }
  std::size_t pos = 0;
  std::int64_t done = 0;
  while (count < 0 || done < count) {
    std::size_t hit = s.find(old, pos);
    if (hit == std::string_view::npos) break;
    out += s.substr(pos, hit - pos);
    out += repl;
    pos = hit + old.size();
    ++done;
  }
  out += s.substr(pos);
  return out;
}

std::int64_t find(std::string_view in, std::string_view sub, std::int64_t start) {
  Sanitized t(in);
  std::string_view s = t.view;
  // A negative start counts from the end and clamps at 0.
  if (start < 0) start = std::max<std::int64_t>(0, start + static_cast<std::int64_t>(cp_count(s)));
  auto missing = static_cast<std::size_t>(start);
  const char* from = utf8::skip_code_points(s.data(), s.data() + s.size(), missing);
  if (missing > 0) return -1;  // a start beyond the end finds nothing, not even ""
  std::size_t hit = s.find(sub, static_cast<std::size_t>(from - s.data()));
  if (hit == std::string_view::npos) return -1;
  // The byte hit is turned back into a code point index by counting the prefix before it.
  return static_cast<std::int64_t>(cp_count(s.substr(0, hit)));
}

std::int64_t rfind(std::string_view in, std::string_view sub) {
  Sanitized t(in);
  // Searches the bytes of the sanitized text, then counts code points before the hit:
  // rfind("abab", "ab") is 2.
  std::size_t hit = t.view.rfind(sub);
  if (hit == std::string_view::npos) return -1;
  return static_cast<std::int64_t>(cp_count(t.view.substr(0, hit)));
}

std::int64_t count(std::string_view in, std::string_view sub) {
  Sanitized t(in);
  // An empty sub matches between code points and at both ends, so count("ab", "") is 3.
  if (sub.empty()) return static_cast<std::int64_t>(cp_count(t.view)) + 1;
  std::int64_t n = 0;
  std::size_t pos = 0;
  while ((pos = t.view.find(sub, pos)) != std::string_view::npos) {
    ++n;
    // Matches do not overlap: count("aaa", "aa") is 1.
    pos += sub.size();
  }
  return n;
}

// Prefix and suffix tests compare bytes and need no decoding.
bool startswith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool startswith(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return startswith(s, p); });
}
bool startswith(std::string_view s, const std::vector<std::string>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return startswith(s, p); });
}
bool endswith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool endswith(std::string_view s, std::initializer_list<std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view p) { return endswith(s, p); });
}
bool endswith(std::string_view s, const std::vector<std::string>& suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](const std::string& p) { return endswith(s, p); });
}
std::string removeprefix(std::string_view s, std::string_view prefix) {
  return std::string(startswith(s, prefix) ? s.substr(prefix.size()) : s);
}
std::string removesuffix(std::string_view s, std::string_view suffix) {
  return std::string(!suffix.empty() && endswith(s, suffix) ? s.substr(0, s.size() - suffix.size()) : s);
}

// width counts code points, and fill is appended once for each missing code point.
std::string ljust(std::string_view s, std::size_t width, std::string_view fill) {
  std::size_t n = len(s);
  std::string out(s);
  for (; n < width; ++n) out += fill;
  return out;
}

std::string rjust(std::string_view s, std::size_t width, std::string_view fill) {
  std::size_t n = len(s);
  std::string out;
  for (; n < width; ++n) out += fill;
  return out + std::string(s);
}

std::string center(std::string_view s, std::size_t width, std::string_view fill) {
  std::size_t n = len(s);
  if (n >= width) return std::string(s);
  std::size_t pad = width - n;
  // "ab" at width 5 gives pad 3 and left 1 + (3 & 5 & 1) = 2; "abc" at width 6 also gives pad 3,
  // but left 1 + (3 & 6 & 1) = 1.
  std::size_t left = pad / 2 + (pad & width & 1);  // CPython's rounding
  std::string out;
  for (std::size_t k = 0; k < left; ++k) out += fill;
  out += s;
  for (std::size_t k = left; k < pad; ++k) out += fill;
  return out;
}

std::string zfill(std::string_view s, std::size_t width) {
  std::size_t n = len(s);
  if (n >= width) return std::string(s);
  std::string zeros(width - n, '0');
  // A leading sign stays in front of the zeros: zfill("-5", 4) is "-005".
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) return std::string(1, s[0]) + zeros + std::string(s.substr(1));
  return zeros + std::string(s);
}

std::array<std::string, 3> partition(std::string_view s, std::string_view sep) {
  if (sep.empty()) throw ValueError("empty separator");
  std::size_t hit = s.find(sep);
  if (hit == std::string_view::npos) return {std::string(s), "", ""};
  return {std::string(s.substr(0, hit)), std::string(sep), std::string(s.substr(hit + sep.size()))};
}

std::array<std::string, 3> rpartition(std::string_view s, std::string_view sep) {
  if (sep.empty()) throw ValueError("empty separator");
  std::size_t hit = s.rfind(sep);
  // With no match, the whole text is the third part, where partition puts it first.
  if (hit == std::string_view::npos) return {"", "", std::string(s)};
  return {std::string(s.substr(0, hit)), std::string(sep), std::string(s.substr(hit + sep.size()))};
}

std::string expandtabs(std::string_view in, int tabsize) {
  Sanitized t(in);
  std::string out;
  std::size_t column = 0;
  utf8::Reader r(t.view);
  while (!r.done()) {
    std::size_t at = r.offset();
    char32_t c = r.next();
    if (c == '\t') {
      if (tabsize > 0) {
        // A tab pads to the next multiple of tabsize, so at column 3 with tabsize 8 it adds 5
        // spaces; a tabsize of 0 or less drops tabs.
        std::size_t n = static_cast<std::size_t>(tabsize) - column % static_cast<std::size_t>(tabsize);
        out.append(n, ' ');
        column += n;
      }
    } else {
      out.append(t.view, at, r.offset() - at);
      // Newline and carriage return reset the column; every other code point counts as one column.
      column = (c == '\n' || c == '\r') ? 0 : column + 1;
    }
  }
  return out;
}

// ---- case --------------------------------------------------------------------------------------------------------

std::string lower(std::string_view s) { return lower_text(s); }
std::string upper(std::string_view s) { return upper_or_fold_text(s, Case::Upper); }
std::string casefold(std::string_view s) { return upper_or_fold_text(s, Case::Fold); }

std::string title(std::string_view s) {
  std::u32string u = to_u32(s);
  std::string out;
  out.reserve(s.size());
  bool previous_is_cased = false;
  for (std::size_t i = 0; i < u.size(); ++i) {
    // A code point after a non-cased one gets its title form, and one after a cased one its lower
    // form with the sigma rule; previous_is_cased is read from the input, not from the mapping.
    append_mapped(out, u, i, previous_is_cased ? Case::Lower : Case::Upper, !previous_is_cased);
    previous_is_cased = is_cased(u[i]);
  }
  return out;
}

std::string capitalize(std::string_view s) {
  std::u32string u = to_u32(s);
  std::string out;
  // Only index 0 is title-cased; every later code point is lowered, sigma rule included.
  for (std::size_t i = 0; i < u.size(); ++i) append_mapped(out, u, i, Case::Lower, i == 0);
  return out;
}

std::string swapcase(std::string_view s) {
  std::u32string u = to_u32(s);
  std::string out;
  for (std::size_t i = 0; i < u.size(); ++i) {
    // Code points that are neither upper nor lower are copied unchanged.
    if (cp_isupper(u[i])) {
      append_mapped(out, u, i, Case::Lower, false);
    } else if (cp_islower(u[i])) {
      append_mapped(out, u, i, Case::Upper, false);
    } else {
      utf8::append(out, u[i]);
    }
  }
  return out;
}

// ---- classification ----------------------------------------------------------------------------------------------

bool isalnum(std::string_view s) { return all_of(s, cp_isalnum); }
bool isalpha(std::string_view s) { return all_of(s, cp_isalpha); }
bool isdigit(std::string_view s) { return all_of(s, cp_isdigit); }
bool isdecimal(std::string_view s) { return all_of(s, cp_isdecimal); }
bool isnumeric(std::string_view s) { return all_of(s, cp_isnumeric); }
bool isspace(std::string_view s) { return all_of(s, is_space); }
bool isascii(std::string_view s) { return utf8::all_ascii(s); }

bool islower(std::string_view s) {
  bool cased = false;
  utf8::Reader r(s);
  while (!r.done()) {
    char32_t c = r.next();
    // Any upper or title code point fails, and at least one lower one is needed, so "123" is false
    // and "a1" true.
    if (cp_isupper(c) || cp_istitle(c)) return false;
    if (!cased && cp_islower(c)) cased = true;
  }
  return cased;
}

bool isupper(std::string_view s) {
  bool cased = false;
  utf8::Reader r(s);
  while (!r.done()) {
    char32_t c = r.next();
    if (cp_islower(c) || cp_istitle(c)) return false;
    if (!cased && cp_isupper(c)) cased = true;
  }
  return cased;
}

// ---- normalisation -----------------------------------------------------------------------------------------------

std::string nfc(std::string_view s) { return normalize(unorm2_getNFCInstance, s); }
std::string nfd(std::string_view s) { return normalize(unorm2_getNFDInstance, s); }
std::string nfkc(std::string_view s) { return normalize(unorm2_getNFKCInstance, s); }
std::string nfkd(std::string_view s) { return normalize(unorm2_getNFKDInstance, s); }

// General categories Cc, Cf, Cs, Co and Cn.
bool is_other_category(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED: return true;
    default: return false;
  }
}

// NFKD separates base letters from their marks; code points of combining class 0 are kept and the
// rest dropped, so é becomes e.
std::string strip_accents(std::string_view s) {
  std::string decomposed = nfkd(s);
  std::string out;
  out.reserve(decomposed.size());
  utf8::Reader r(decomposed);
  while (!r.done()) {
    std::size_t at = r.offset();
    if (static_cast<unsigned char>(decomposed[at]) < 0x80) {  // ASCII combines with nothing
      out.push_back(decomposed[at]);
      r.next();
      continue;
    }
    char32_t c = r.next();
    if (u_getCombiningClass(static_cast<UChar32>(c)) == 0) out.append(decomposed, at, r.offset() - at);
  }
  return out;
}

}  // namespace py
