// UTF-8 stepping shared by the lib/py implementation files (not a public interface).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace py::utf8 {

enum class Fault : std::uint8_t { None, InvalidStart, InvalidContinuation, UnexpectedEnd };

struct Step {
  char32_t cp;   // the code point, or U+FFFD on a fault
  int len;       // bytes consumed: the sequence, or the maximal invalid subpart (at least 1)
  Fault fault;
};

// Decodes the sequence at p (p < end). A fault consumes the maximal subpart of an ill-formed sequence, as
// Python's decoder and Unicode's "best practice" do: one U+FFFD per subpart.
// Always inlined: returned through memory, the small struct costs a store-forwarding stall per call.
[[gnu::always_inline]] inline Step next(const unsigned char* p, const unsigned char* end) {
  unsigned char b = p[0];
  if (b < 0x80) return {b, 1, Fault::None};
  int need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {0xFFFD, 1, Fault::InvalidStart};
  }
  int i = 1;
  for (; i <= need; ++i) {
    if (p + i >= end) return {0xFFFD, i, Fault::UnexpectedEnd};
    unsigned char c = p[i];
    if (c < lo || c > hi) return {0xFFFD, i, Fault::InvalidContinuation};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, need + 1, Fault::None};
}

inline void append(std::string& out, char32_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += "\xEF\xBF\xBD";
  }
}

// Iterates the code points of a text; invalid bytes come out as U+FFFD (one per maximal subpart).
class Reader {
 public:
  explicit Reader(std::string_view s)
      : p_(reinterpret_cast<const unsigned char*>(s.data())), begin_(p_), end_(p_ + s.size()) {}
  bool done() const { return p_ >= end_; }
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
  char32_t next() {
    Step s = utf8::next(p_, end_);
    p_ += s.len;
    return s.cp;
  }
  Step step() {
    Step s = utf8::next(p_, end_);
    p_ += s.len;
    return s;
  }

 private:
  const unsigned char* p_;
  const unsigned char* begin_;
  const unsigned char* end_;
};

// The first invalid byte's offset, or npos when the text is valid UTF-8.
inline std::size_t first_invalid(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const auto* p = b;
  const auto* e = b + s.size();
  while (p < e) {
    // Fast path over ASCII, eight bytes at a time.
    while (p + 8 <= e) {
      std::uint64_t w;
      __builtin_memcpy(&w, p, 8);
      if (w & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p >= e) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    Step st = next(p, e);
    if (st.fault != Fault::None) return static_cast<std::size_t>(p - b);
    p += st.len;
  }
  return std::string_view::npos;
}

// ---- eight bytes at a time -------------------------------------------------------------------------------------

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

inline std::uint64_t load8(const void* p) {
  std::uint64_t w;
  __builtin_memcpy(&w, p, 8);
  return w;
}

inline void store8(void* p, std::uint64_t w) { __builtin_memcpy(p, &w, 8); }

// The number of bytes of w that start a code point (every byte but the continuation bytes 10xxxxxx).
inline int starts_in(std::uint64_t w) {
  std::uint64_t continuation = w & ~(w << 1) & kHighBits;
  return 8 - __builtin_popcountll(continuation);
}

inline bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the sequence a lead byte starts, in valid UTF-8.
inline int sequence_length(unsigned char lead) { return 1 + (lead >= 0xC0) + (lead >= 0xE0) + (lead >= 0xF0); }

// The number of code points of valid UTF-8.
inline std::size_t count_code_points(std::string_view s) {
  const char* p = s.data();
  const char* e = p + s.size();
  std::size_t n = 0;
  for (; p + 8 <= e; p += 8) n += static_cast<std::size_t>(starts_in(load8(p)));
  for (; p < e; ++p) n += !is_continuation(static_cast<unsigned char>(*p));
  return n;
}

// Steps over k code points of valid UTF-8 from p (the start of a code point). Returns the position reached and
// leaves in k the code points that were missing when the end came first.
inline const char* skip_code_points(const char* p, const char* e, std::size_t& k) {
  while (p + 8 <= e) {
    auto starts = static_cast<std::size_t>(starts_in(load8(p)));
    if (starts > k) break;
    k -= starts;
    p += 8;
  }
  for (; p < e; ++p) {
    if (is_continuation(static_cast<unsigned char>(*p))) continue;
    if (k == 0) return p;
    --k;
  }
  return e;
}

inline bool all_ascii(std::string_view s) {
  const char* p = s.data();
  const char* e = p + s.size();
  std::uint64_t any = 0;
  for (; p + 32 <= e; p += 32) {
    any |= load8(p) | load8(p + 8) | load8(p + 16) | load8(p + 24);
    if (any & kHighBits) return false;
  }
  for (; p + 8 <= e; p += 8) any |= load8(p);
  for (; p < e; ++p) any |= static_cast<unsigned char>(*p);
  return (any & kHighBits) == 0;
}

// The text with every invalid subpart replaced by U+FFFD.
inline std::string sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  Reader r(s);
  while (!r.done()) append(out, r.next());
  return out;
}

}  // namespace py::utf8
