#include "lib/py/str.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "lib/ascii.h"
#include "lib/py/errors.h"
#include "lib/py/utf8.h"

namespace py {
namespace {

// Reads s as Python would have it: invalid bytes become U+FFFD. Returns a view of s when it is valid already.
struct Text {
  std::string fixed;
  std::string_view view;
  explicit Text(std::string_view s) {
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

std::size_t cp_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// ---- ICU case mapping ---------------------------------------------------------------------------------------------

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};
using CaseMapPtr = std::unique_ptr<UCaseMap, CaseMapCloser>;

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
    CaseMapPtr m(ucasemap_open("", U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT |
                                       U_TITLECASE_NO_LOWERCASE, &err));
    if (U_FAILURE(err)) throw RuntimeError(std::string("case mapping unavailable: ") + u_errorName(err));
    return m;
  }();
  return map.get();
}

using Utf8CaseFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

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

int32_t title_fn(const UCaseMap* m, char* d, int32_t cap, const char* s, int32_t n, UErrorCode* e) {
  return ucasemap_utf8ToTitle(const_cast<UCaseMap*>(m), d, cap, s, n, e);
}

enum class Case { Lower, Upper, Fold };

std::string map_case(std::string_view in, Case c) {
  Text t(in);
  std::string_view s = t.view;
  if (utf8::all_ascii(s)) {
    return c == Case::Upper ? qov::ascii::upper(s) : qov::ascii::lower(s);
  }
  switch (c) {
    case Case::Lower: return icu_map(ucasemap_utf8ToLower, root_casemap(), s);
    case Case::Upper: return icu_map(ucasemap_utf8ToUpper, root_casemap(), s);
    case Case::Fold: return icu_map(ucasemap_utf8FoldCase, root_casemap(), s);
  }
  return std::string(s);
}

bool is_cased(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED); }
bool is_case_ignorable(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASE_IGNORABLE); }

// Python's choice between σ and ς for a capital sigma at index i.
char32_t lower_sigma(const std::u32string& s, std::size_t i) {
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
    final_sigma = k == s.size() || !is_cased(c);
  }
  return final_sigma ? 0x3C2 : 0x3C3;
}

// Full mapping of the code point at s[i] (lower with Python's sigma rule, upper or title).
void append_mapped(std::string& out, const std::u32string& s, std::size_t i, Case c, bool title) {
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
  if (s.empty()) return false;
  utf8::Reader r(s);
  while (!r.done())
    if (!pred(r.next())) return false;
  return true;
}

std::string normalize(const icu::Normalizer2* (*get)(UErrorCode&), std::string_view in) {
  Text t(in);
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* n = get(err);
  if (U_FAILURE(err)) throw RuntimeError(std::string("normalisation unavailable: ") + u_errorName(err));
  std::string out;
  out.reserve(t.view.size());
  icu::StringByteSink<std::string> sink(&out);
  n->normalizeUTF8(0, icu::StringPiece(t.view.data(), static_cast<int32_t>(t.view.size())), sink, nullptr, err);
  if (U_FAILURE(err)) throw RuntimeError(std::string("normalisation failed: ") + u_errorName(err));
  return out;
}

bool in_set(const std::u32string& set, char32_t c) { return set.find(c) != std::u32string::npos; }

// Byte range [b, e) of s after stripping code points for which strip_it holds.
template <class Pred>
std::string strip_impl(std::string_view in, bool left, bool right, Pred strip_it) {
  Text t(in);
  std::string_view s = t.view;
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
  Text t(in);
  std::string_view s = t.view;
  if (utf8::all_ascii(s)) {
    auto n = static_cast<std::int64_t>(s.size());
    std::int64_t a = clamp_index(start, n, 0), b = clamp_index(stop, n, n);
    if (b <= a) return {};
    return std::string(s.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a)));
  }
  auto bounds = boundaries(s);
  auto n = static_cast<std::int64_t>(bounds.size() - 1);
  std::int64_t a = clamp_index(start, n, 0), b = clamp_index(stop, n, n);
  if (b <= a) return {};
  return std::string(s.substr(bounds[a], bounds[b] - bounds[a]));
}

std::string cut(std::string_view s, std::size_t n) {
  return slice(s, std::nullopt, static_cast<std::int64_t>(std::min<std::size_t>(n, INT64_MAX)));
}

std::string at(std::string_view s, std::int64_t i) {
  auto n = static_cast<std::int64_t>(len(s));
  if (i < 0) i += n;
  if (i < 0 || i >= n) throw IndexError("string index out of range");
  return slice(s, i, i + 1);
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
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
  std::size_t n = len(c);
  if (n != 1)
    throw TypeError("ord() expected a character, but string of length " + std::to_string(n) + " found");
  return utf8::Reader(c).next();
}

// ---- decoding ----------------------------------------------------------------------------------------------------

bool is_valid_utf8(std::string_view s) { return utf8::first_invalid(s) == std::string_view::npos; }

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
  Text t(in);
  std::string_view s = t.view;
  std::vector<std::string> out;
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const auto* e = b + s.size();
  const auto* p = b;
  auto space_at = [&](const unsigned char* q, int* n) {
    utf8::Step st = utf8::next(q, e);
    *n = st.len;
    return is_space(st.cp);
  };
  int n = 0;
  while (p < e) {
    while (p < e && space_at(p, &n)) p += n;
    if (p >= e) break;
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
  Text t(in);
  std::string_view s = t.view;
  std::vector<std::string> out;
  std::size_t pos = 0;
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
  Text t(in);
  std::string_view s = t.view;
  std::vector<std::string> out;
  std::size_t end = s.size();
  std::int64_t done = 0;
  while (maxsplit < 0 || done < maxsplit) {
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
  Text t(in);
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
    if (st.cp == '\r' && p < e && *p == '\n') ++p;
    const auto* stop = keepends ? p : brk;
    out.emplace_back(reinterpret_cast<const char*>(line), static_cast<std::size_t>(stop - line));
    line = p;
  }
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
  Text t(in);
  std::string_view s = t.view;
  std::string out;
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
  Text t(in);
  std::string_view s = t.view;
  auto bounds = boundaries(s);
  auto n = static_cast<std::int64_t>(bounds.size() - 1);
  std::int64_t a = clamp_index(start, n, 0);
  std::size_t hit = s.find(sub, bounds[static_cast<std::size_t>(a)]);
  if (hit == std::string_view::npos) return -1;
  return static_cast<std::int64_t>(cp_count(s.substr(0, hit)));
}

std::int64_t rfind(std::string_view in, std::string_view sub) {
  Text t(in);
  std::size_t hit = t.view.rfind(sub);
  if (hit == std::string_view::npos) return -1;
  return static_cast<std::int64_t>(cp_count(t.view.substr(0, hit)));
}

std::int64_t count(std::string_view in, std::string_view sub) {
  Text t(in);
  if (sub.empty()) return static_cast<std::int64_t>(cp_count(t.view)) + 1;
  std::int64_t n = 0;
  std::size_t pos = 0;
  while ((pos = t.view.find(sub, pos)) != std::string_view::npos) {
    ++n;
    pos += sub.size();
  }
  return n;
}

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
  if (hit == std::string_view::npos) return {"", "", std::string(s)};
  return {std::string(s.substr(0, hit)), std::string(sep), std::string(s.substr(hit + sep.size()))};
}

std::string expandtabs(std::string_view in, int tabsize) {
  Text t(in);
  std::string out;
  std::size_t column = 0;
  utf8::Reader r(t.view);
  while (!r.done()) {
    std::size_t at = r.offset();
    char32_t c = r.next();
    if (c == '\t') {
      if (tabsize > 0) {
        std::size_t n = static_cast<std::size_t>(tabsize) - column % static_cast<std::size_t>(tabsize);
        out.append(n, ' ');
        column += n;
      }
    } else {
      out.append(t.view, at, r.offset() - at);
      column = (c == '\n' || c == '\r') ? 0 : column + 1;
    }
  }
  return out;
}

// ---- case --------------------------------------------------------------------------------------------------------

std::string lower(std::string_view s) { return map_case(s, Case::Lower); }
std::string upper(std::string_view s) { return map_case(s, Case::Upper); }
std::string casefold(std::string_view s) { return map_case(s, Case::Fold); }

std::string title(std::string_view s) {
  std::u32string u = to_u32(s);
  std::string out;
  out.reserve(s.size());
  bool previous_is_cased = false;
  for (std::size_t i = 0; i < u.size(); ++i) {
    append_mapped(out, u, i, previous_is_cased ? Case::Lower : Case::Upper, !previous_is_cased);
    previous_is_cased = is_cased(u[i]);
  }
  return out;
}

std::string capitalize(std::string_view s) {
  std::u32string u = to_u32(s);
  std::string out;
  for (std::size_t i = 0; i < u.size(); ++i) append_mapped(out, u, i, Case::Lower, i == 0);
  return out;
}

std::string swapcase(std::string_view s) {
  std::u32string u = to_u32(s);
  std::string out;
  for (std::size_t i = 0; i < u.size(); ++i) {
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

std::string nfc(std::string_view s) { return normalize(icu::Normalizer2::getNFCInstance, s); }
std::string nfd(std::string_view s) { return normalize(icu::Normalizer2::getNFDInstance, s); }
std::string nfkc(std::string_view s) { return normalize(icu::Normalizer2::getNFKCInstance, s); }
std::string nfkd(std::string_view s) { return normalize(icu::Normalizer2::getNFKDInstance, s); }

std::string strip_accents(std::string_view s) {
  std::string decomposed = nfkd(s);
  std::string out;
  out.reserve(decomposed.size());
  utf8::Reader r(decomposed);
  while (!r.done()) {
    std::size_t at = r.offset();
    char32_t c = r.next();
    if (u_getCombiningClass(static_cast<UChar32>(c)) == 0) out.append(decomposed, at, r.offset() - at);
  }
  return out;
}

}  // namespace py
