// Python str behaviour over UTF-8 text.
//
// Lengths, indices and slices count code points, as Python's str does. Whitespace is Python's set (str.isspace:
// it includes U+001C..U+001F, U+0085, U+00A0 and U+2028 and leaves out U+180E); line breaks are str.splitlines'
// set. Case mapping is Unicode's full mapping (ICU): "İ" lowers to "i̇" and a final sigma becomes "ς".
// Text that is not valid UTF-8 is read as Python's decode(errors="replace") would read it, unless a function
// says otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json_fwd.h"

namespace py {

// ---- code points -------------------------------------------------------------------------------------------------

// len(s): the number of code points.
std::size_t len(std::string_view s);

// s[start:stop] with Python's index rules (negative counts from the end, out-of-range clamps, None is nullopt).
std::string slice(std::string_view s, std::optional<std::int64_t> start, std::optional<std::int64_t> stop = std::nullopt);
// s[:n] for n >= 0: the first n code points (the whole text when shorter).
std::string cut(std::string_view s, std::size_t n);
// s[i] (negative from the end); IndexError "string index out of range" outside.
std::string at(std::string_view s, std::int64_t i);
// These three walk the text up to the positions they need on every call: a loop over one text should use a Text
// (below), which answers each in constant time.

// The code points of s (invalid bytes read as U+FFFD) and back.
std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);
// One code point as UTF-8 (a surrogate or a value above U+10FFFF gives U+FFFD).
std::string chr(char32_t c);
// ord(c) for a one-code-point text; TypeError "ord() expected a character, but string of length N found" otherwise.
char32_t ord(std::string_view c);

// ---- a text indexed by code points -------------------------------------------------------------------------------

// A text that keeps its code-point positions, for code that indexes or slices one text many times (a Python loop
// over s[i] or s[a:b]). The free functions above take plain UTF-8 and must walk it on every call; a Text walks it
// once, when it is made, and then answers len, s[i] and s[a:b] in constant time, as Python's str does. It keeps the
// UTF-8 (invalid bytes read as U+FFFD, as everywhere in this kit) and, unless the text is ASCII, the byte position
// of every 16th code point (an eighth of a byte per byte of text at most). A Text is a value: copy or move it freely;
// it is safe to read from many threads at once.
class Text {
 public:
  Text() = default;
  explicit Text(std::string_view s) : Text(std::string(s)) {}
  explicit Text(const char* s) : Text(std::string(s)) {}
  explicit Text(std::string&& s);

  std::size_t size() const { return length_; }  // len(s)
  bool empty() const { return length_ == 0; }
  bool is_ascii() const { return marks_.empty(); }
  const std::string& str() const { return text_; }  // the UTF-8

  // s[i] (negative from the end); IndexError "string index out of range" outside.
  std::string at(std::int64_t i) const { return std::string(view_at(i)); }
  std::string operator[](std::int64_t i) const { return at(i); }
  // The same as a view into str(), and ord(s[i]).
  std::string_view view_at(std::int64_t i) const;
  char32_t code_point(std::int64_t i) const;

  // s[start:stop] with Python's index rules, as py::slice; view() is the same without a copy.
  std::string slice(std::optional<std::int64_t> start, std::optional<std::int64_t> stop = std::nullopt) const {
    return std::string(view(start, stop));
  }
  std::string_view view(std::optional<std::int64_t> start, std::optional<std::int64_t> stop = std::nullopt) const;

  // s.find(sub, start): the code-point index of the first occurrence at or after start, or -1.
  std::int64_t find(std::string_view sub, std::int64_t start = 0) const;

  // Between code-point indices and byte offsets into str(): the byte where code point i starts (i <= size(); size()
  // gives the end), and the number of code points before a byte offset (one that starts a code point, or the end).
  std::size_t byte_offset(std::size_t i) const;
  std::size_t index_of_byte(std::size_t byte) const;

 private:
  static constexpr std::size_t kStride = 16;
  std::string text_;
  std::size_t length_ = 0;
  std::vector<std::size_t> marks_;  // marks_[k]: the byte offset of code point k * kStride; empty for ASCII
};

// ---- decoding ----------------------------------------------------------------------------------------------------

enum class Errors { Strict, Replace, Ignore };

// bytes.decode("utf-8", errors): Replace puts one U+FFFD per maximal invalid subpart, as Python does; Ignore drops
// those bytes; Strict raises UnicodeDecodeError with Python's message
// ("'utf-8' codec can't decode byte 0xff in position 0: invalid start byte").
std::string decode_utf8(std::string_view bytes, Errors errors = Errors::Strict);
bool is_valid_utf8(std::string_view s);

// ---- whitespace, strip and split ---------------------------------------------------------------------------------

bool is_space(char32_t c);      // Python's whitespace set
bool is_linebreak(char32_t c);  // str.splitlines' break set

std::string strip(std::string_view s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
// strip(chars): removes any of the code points of `chars` from the ends.
std::string strip(std::string_view s, std::string_view chars);
std::string lstrip(std::string_view s, std::string_view chars);
std::string rstrip(std::string_view s, std::string_view chars);

// s.split(): runs of whitespace separate, no empty parts; maxsplit < 0 means no limit.
std::vector<std::string> split(std::string_view s);
std::vector<std::string> split_ws(std::string_view s, std::int64_t maxsplit);
// s.split(sep, maxsplit); an empty sep raises ValueError "empty separator".
std::vector<std::string> split(std::string_view s, std::string_view sep, std::int64_t maxsplit = -1);
std::vector<std::string> rsplit(std::string_view s, std::string_view sep, std::int64_t maxsplit = -1);
std::vector<std::string> splitlines(std::string_view s, bool keepends = false);

std::string join(std::string_view sep, const std::vector<std::string>& parts);
// s.replace(old, new, count); count < 0 replaces all. An empty `old` inserts between code points as Python does.
std::string replace(std::string_view s, std::string_view old, std::string_view repl, std::int64_t count = -1);
// s.find / s.rfind / s.count, with code-point indices; find gives -1 when absent.
std::int64_t find(std::string_view s, std::string_view sub, std::int64_t start = 0);
std::int64_t rfind(std::string_view s, std::string_view sub);
std::int64_t count(std::string_view s, std::string_view sub);

bool startswith(std::string_view s, std::string_view prefix);
bool startswith(std::string_view s, std::initializer_list<std::string_view> prefixes);
bool startswith(std::string_view s, const std::vector<std::string>& prefixes);
bool endswith(std::string_view s, std::string_view suffix);
bool endswith(std::string_view s, std::initializer_list<std::string_view> suffixes);
bool endswith(std::string_view s, const std::vector<std::string>& suffixes);
// s.removeprefix / s.removesuffix
std::string removeprefix(std::string_view s, std::string_view prefix);
std::string removesuffix(std::string_view s, std::string_view suffix);

// Padding by code points, as str.ljust/rjust/center/zfill (fill is one character).
std::string ljust(std::string_view s, std::size_t width, std::string_view fill = " ");
std::string rjust(std::string_view s, std::size_t width, std::string_view fill = " ");
std::string center(std::string_view s, std::size_t width, std::string_view fill = " ");
std::string zfill(std::string_view s, std::size_t width);
// s.partition(sep) / s.rpartition(sep): {head, sep, tail}; ValueError "empty separator".
std::array<std::string, 3> partition(std::string_view s, std::string_view sep);
std::array<std::string, 3> rpartition(std::string_view s, std::string_view sep);
// s.expandtabs(tabsize): columns count code points and restart after \n and \r.
std::string expandtabs(std::string_view s, int tabsize = 8);

// ---- case --------------------------------------------------------------------------------------------------------

std::string lower(std::string_view s);
std::string upper(std::string_view s);
std::string casefold(std::string_view s);
std::string title(std::string_view s);
std::string capitalize(std::string_view s);
std::string swapcase(std::string_view s);

// ---- classification (false for an empty text, as Python) ---------------------------------------------------------

bool isalnum(std::string_view s);
bool isalpha(std::string_view s);
bool isdigit(std::string_view s);
bool isdecimal(std::string_view s);
bool isnumeric(std::string_view s);
bool isspace(std::string_view s);
bool islower(std::string_view s);
bool isupper(std::string_view s);
bool isascii(std::string_view s);  // true for an empty text, as Python

// ---- normalisation -----------------------------------------------------------------------------------------------

std::string nfc(std::string_view s);
std::string nfd(std::string_view s);
std::string nfkc(std::string_view s);
std::string nfkd(std::string_view s);
// unicodedata.category(c)[0] == "C": a control, format, surrogate, private-use or unassigned code point.
bool is_other_category(char32_t c);
// ''.join(c for c in unicodedata.normalize("NFKD", s) if not unicodedata.combining(c))
std::string strip_accents(std::string_view s);

// ---- % formatting ------------------------------------------------------------------------------------------------

// fmt % tuple(args): %s %r %a %d %i %u %x %X %o %e %E %f %F %g %G %c %%, with flags "-+ #0", width, precision and
// "*". Strings, numbers, booleans and null format as Python's str/int/float/bool/None would; lists and objects as
// their repr. Errors are Python's TypeError/ValueError ("not enough arguments for format string", ...).
std::string percent_format(std::string_view fmt, const std::vector<qov::Json>& args);
// fmt % mapping, with "%(name)s" keys looked up in a JSON object (KeyError when missing).
std::string percent_format_map(std::string_view fmt, const qov::Json& mapping);

}  // namespace py
