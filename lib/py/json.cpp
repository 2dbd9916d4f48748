/*
 * Writes qov::Json values as Python's json.dumps text and reads JSON text back into qov::Json the
 * way json.loads does. dumps builds a Writer over the caller's DumpOptions, which recurses through
 * the value and appends to one string, taking separators, line breaks and string escapes from the
 * options. loads runs a Parser over the text: document scans a single value between optional
 * whitespace. Each reading step returns the byte index just past what it consumed, or npos when no
 * value starts there. Errors carry a byte offset, which JSONDecodeError turns into Python's
 * code-point position, line and column.
 */
#include "lib/py/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/py/num.h"
#include "lib/py/utf8.h"

namespace py::json {
namespace {

using T = qov::Json::value_t;

void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
  out += '"';
  // Runs of printable ASCII other than the quote and the backslash go out as they are, in one append; only the
  // characters between them are read one by one.
  auto plain = [](unsigned char b) { return b >= 0x20 && b < 0x7F && b != '"' && b != '\\'; };
  char buf[16];
  while (true) {
    std::size_t run = 0;
    while (run < s.size() && plain(static_cast<unsigned char>(s[run]))) ++run;
    out.append(s.data(), run);
    s.remove_prefix(run);
    if (s.empty()) break;
    const auto* at = reinterpret_cast<const unsigned char*>(s.data());
    // len is the number of bytes this step covers, so the remove_prefix at the end of the loop
    // skips the whole sequence.
    const utf8::Step st = utf8::next(at, at + s.size());
    const std::size_t len = static_cast<std::size_t>(st.len);
    char32_t c = st.cp;
    const char* escape = nullptr;
    switch (c) {
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      case '\t': escape = "\\t"; break;
      case '\b': escape = "\\b"; break;
      case '\f': escape = "\\f"; break;
      default: break;
    }
    if (escape != nullptr) {
      out += escape;
    } else if (c < 0x20 || (ensure_ascii && c >= 0x7F)) {
      if (c >= 0x10000) {
        char32_t v = c - 0x10000;
        std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", static_cast<unsigned>(0xD800 | (v >> 10)),
                      static_cast<unsigned>(0xDC00 | (v & 0x3FF)));
      } else {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      }
      out += buf;
    } else if (st.fault == utf8::Fault::None) {
      out.append(s.data(), len);
    } else {
      utf8::append(out, 0xFFFD);
    }
    s.remove_prefix(len);
  }
  out += '"';
}

// Rendering state for one dumps call: the options, the two separators fixed at construction, and
// the text built so far. o is a reference, so the options must outlive the Writer, as they do
// inside dumps.
struct Writer {
  const DumpOptions& o;
  std::string item_sep, key_sep;
  std::string out;

  explicit Writer(const DumpOptions& opts) : o(opts) {
    if (o.separators) {
      item_sep = o.separators->first;
      key_sep = o.separators->second;
    } else {
      // With indentation each item ends its line, so the default item separator drops its trailing
      // space.
      item_sep = indented() ? "," : ", ";
      key_sep = ": ";
    }
  }

  bool indented() const { return o.indent || o.indent_text; }

  // Starts a line indented for nesting level `level`. Without indentation it writes nothing, and
  // the separators alone divide items. A negative indent counts as 0.
  void newline(int level) {
    if (!indented()) return;
    out += '\n';
    if (o.indent_text) {
      for (int k = 0; k < level; ++k) out += *o.indent_text;
    } else {
      out.append(static_cast<std::size_t>(std::max(0, *o.indent) * level), ' ');
    }
  }

  // non_finite_as_null is checked before allow_nan, so null wins when both are set.
  void number(double d) {
    if (std::isfinite(d)) {
      out += repr(d);
      return;
    }
    if (o.non_finite_as_null) {
      out += "null";
      return;
    }
    if (!o.allow_nan) throw ValueError("Out of range float values are not JSON compliant");
    out += std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity";
  }

  // Containers open on the current line, put each item on its own line at level + 1, and close on
  // a line at `level`. Empty containers stay as [] or {} with no line break. Both integer kinds
  // print as integers, which keeps 1 and 1.0 apart on a round trip.
  void value(const qov::Json& v, int level) {
    switch (v.type()) {
      case T::null:
      case T::discarded: out += "null"; return;
      case T::boolean: out += v.get<bool>() ? "true" : "false"; return;
      case T::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
      case T::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
      case T::number_float: number(v.get<double>()); return;
      case T::string: write_string(out, v.get_ref<const std::string&>(), o.ensure_ascii); return;
      case T::binary: throw TypeError("Object of type bytes is not JSON serializable");
      case T::array: {
        if (v.empty()) {
          out += "[]";
          return;
        }
        out += '[';
        bool first = true;
        for (const auto& item : v) {
          if (!first) out += item_sep;
          first = false;
          newline(level + 1);
          value(item, level + 1);
        }
        newline(level);
        out += ']';
        return;
      }
      case T::object: {
        if (v.empty()) {
          out += "{}";
          return;
        }
        out += '{';
        bool first = true;
        // Shared by the sorted and the unsorted path, so both place separators, line breaks and
        // escaped keys the same way.
        auto member = [&](const std::string& key, const qov::Json& item) {
          if (!first) out += item_sep;
          first = false;
          newline(level + 1);
          write_string(out, key, o.ensure_ascii);
          out += key_sep;
          value(item, level + 1);
        };
        if (o.sort_keys) {
          // Pointers into v let the keys be sorted without copying keys or values; stable_sort
          // keeps equal keys in their stored order.
          std::vector<std::pair<const std::string*, const qov::Json*>> items;
          items.reserve(v.size());
          for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(&it.key(), &it.value());
          // Code-point order, which is the byte order of UTF-8.
          std::stable_sort(items.begin(), items.end(),
                           [](const auto& a, const auto& b) { return *a.first < *b.first; });
          for (const auto& [key, item] : items) member(*key, *item);
        } else {
          for (auto it = v.begin(); it != v.end(); ++it) member(it.key(), it.value());
        }
        newline(level);
        out += '}';
        return;
      }
    }
  }
};

// ---- loads ---------------------------------------------------------------------------------------------------------

// Python stops near 1000 levels (its recursion limit); Qov reads no JSON deeper than kJsonMaxDepth anywhere.
constexpr int kMaxDepth = static_cast<int>(qov::kJsonMaxDepth);

bool ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Positions of a record's keys in an open-addressed table: no allocation per key, and the keys stay where the record
// keeps them.
class KeyIndex {
 public:
  using Record = qov::Json::object_t;

  // Returns the record position of key, or nullopt. On first use the table is built from the whole
  // record. Probing is linear from the hash and stops at an empty slot. The table is never more
  // than half full, so an empty slot is always reached.
  std::optional<std::size_t> find(const Record& record, std::string_view key) {
    if (slots_.empty()) build(record);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = std::hash<std::string_view>{}(key) & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots_[i];
      if (slot == 0) return std::nullopt;
      if ((record.begin() + static_cast<std::ptrdiff_t>(slot - 1))->first == key) return slot - 1;
    }
  }

  // The key at `position` is new to the index.
  void add(const Record& record, std::size_t position) {
    // Rebuilds once the keys would fill more than half the slots. For example, the 33rd key in 64
    // slots gives 66 > 64, and the rebuild makes 256 slots, the first power of two from 64 that is
    // at least 4 × 33.
    if ((record.size()) * 2 > slots_.size()) {
      build(record);
      return;
    }
    place(record, position);
  }

 private:
  void build(const Record& record) {
    // The size is a power of two, so `& mask` replaces a modulo. Slots hold position + 1, so 0
    // means empty.
    std::size_t size = 64;
    while (size < record.size() * 4) size *= 2;
    slots_.assign(size, 0);
    for (std::size_t i = 0; i < record.size(); ++i) place(record, i);
  }

  void place(const Record& record, std::size_t position) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = std::hash<std::string_view>{}((record.begin() + static_cast<std::ptrdiff_t>(position))->first) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<std::uint32_t>(position + 1);
  }

  std::vector<std::uint32_t> slots_;
};

// Reads one JSON document from s_, a view the parser does not own, so the text must outlive it.
// Each reading method takes the byte index where it starts and returns the index just past what it
// consumed. Errors throw JSONDecodeError with the byte where the problem was seen.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  qov::Json document() {
    // Checked before whitespace is skipped, so only a BOM at byte 0 gets this message.
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
    std::size_t i = skip(0);
    qov::Json v;
    std::size_t end = scan_or_fail(i, v, 0);
    end = skip(end);
    if (end != s_.size()) fail("Extra data", end);
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& msg, std::size_t byte) const { throw JSONDecodeError(msg, s_, byte); }

  std::size_t skip(std::size_t i) const {
    while (i < s_.size() && ws(s_[i])) ++i;
    return i;
  }
  // Yields '\0' past the end; has() tells a NUL byte in the text apart from the end.
  char at(std::size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
  bool has(std::size_t i) const { return i < s_.size(); }

  std::size_t scan_or_fail(std::size_t i, qov::Json& out, int depth) {
    std::size_t end = scan(i, out, depth);
    if (end == std::string_view::npos) fail("Expecting value", i);
    return end;
  }

  // One value at i; npos when no value starts there (Python's StopIteration).
  std::size_t scan(std::size_t i, qov::Json& out, int depth) {
    if (!has(i)) return std::string_view::npos;
    char c = s_[i];
    switch (c) {
      case '"': {
        std::string str;
        std::size_t end = string(i + 1, str);
        out = std::move(str);
        return end;
      }
      // depth counts open containers, so the top-level object or array is depth 1.
      case '{': return object(i + 1, out, depth + 1);
      case '[': return array(i + 1, out, depth + 1);
      case 'n':
        if (s_.substr(i, 4) == "null") {
          out = nullptr;
          return i + 4;
        }
        break;
      case 't':
        if (s_.substr(i, 4) == "true") {
          out = true;
          return i + 4;
        }
        break;
      case 'f':
        if (s_.substr(i, 5) == "false") {
          out = false;
          return i + 5;
        }
        break;
      case 'N':
        if (s_.substr(i, 3) == "NaN") {
          out = std::nan("");
          return i + 3;
        }
        break;
      case 'I':
        if (s_.substr(i, 8) == "Infinity") {
          out = HUGE_VAL;
          return i + 8;
        }
        break;
      case '-':
        if (s_.substr(i, 9) == "-Infinity") {
          out = -HUGE_VAL;
          return i + 9;
        }
        break;
      default: break;
    }
    return number(i, out);
  }

  // Reads the longest prefix that fits the JSON number grammar and leaves the rest to the caller.
  // A leading 0 takes no more digits, a '.' counts only when a digit follows, and an exponent
  // counts only when digits follow its sign. So "012" reads 0 and then fails with Extra data at
  // the 1, and "1." reads 1 and leaves the '.'. A lone "-" gives npos.
  std::size_t number(std::size_t i, qov::Json& out) {
    std::size_t k = i;
    if (at(k) == '-') ++k;
    auto digit = [&](std::size_t p) { return has(p) && s_[p] >= '0' && s_[p] <= '9'; };
    if (!digit(k)) return std::string_view::npos;
    if (s_[k] == '0') {
      ++k;
    } else {
      while (digit(k)) ++k;
    }
    bool is_float = false;
    if (at(k) == '.' && digit(k + 1)) {
      is_float = true;
      ++k;
      while (digit(k)) ++k;
    }
    if (at(k) == 'e' || at(k) == 'E') {
      std::size_t e = k + 1;
      if (at(e) == '+' || at(e) == '-') ++e;
      if (digit(e)) {
        is_float = true;
        while (digit(e)) ++e;
        k = e;
      }
    }
    std::string_view text = s_.substr(i, k - i);
    // int64 is tried first, then uint64. So 2^63 becomes an unsigned integer, while 2^64 fails
    // both and falls through to strtod.
    if (!is_float) {
      std::int64_t iv;
      auto r = std::from_chars(text.data(), text.data() + text.size(), iv);
      if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
        out = iv;
        return k;
      }
      std::uint64_t uv;
      r = std::from_chars(text.data(), text.data() + text.size(), uv);
      if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
        out = uv;
        return k;
      }
      // Beyond 64 bits: kept as the nearest float.
    }
    out = std::strtod(std::string(text).c_str(), nullptr);
    return k;
  }

  // i is the byte after the opening quote; begin points back at that quote for Unterminated string
  // errors. Each pass copies one run free of quotes and backslashes, refusing control characters
  // below 0x20, then handles the closing quote or one escape. Returns the index after the closing
  // quote.
  std::size_t string(std::size_t i, std::string& out) {
    std::size_t begin = i - 1;
    std::size_t n = s_.size();
    for (;;) {
      std::size_t k = i;
      while (k < n) {
        unsigned char c = static_cast<unsigned char>(s_[k]);
        if (c == '"' || c == '\\') break;
        if (c <= 0x1F) fail("Invalid control character at", k);
        ++k;
      }
      if (k >= n) fail("Unterminated string starting at", begin);
      append_text(out, s_.substr(i, k - i));
      char c = s_[k];
      ++k;
      if (c == '"') return k;
      if (k == n) fail("Unterminated string starting at", begin);
      char e = s_[k];
      if (e != 'u') {
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          default: fail("Invalid \\escape", k - 1);
        }
        i = k + 1;
        continue;
      }
      std::size_t next = k + 1;
      std::size_t end = next + 4;
      // Four hex digits are needed, plus at least one byte after them, since a closing quote must
      // still follow.
      if (end >= n) fail("Invalid \\uXXXX escape", next - 1);
      auto hex4 = [&](std::size_t p, std::size_t e4) {
        char32_t v = 0;
        for (; p < e4; ++p) {
          char h = s_[p];
          int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
          if (d < 0) fail("Invalid \\uXXXX escape", e4 - 5);
          v = v * 16 + static_cast<char32_t>(d);
        }
        return v;
      };
      char32_t cp = hex4(next, end);
      if (cp >= 0xD800 && cp <= 0xDBFF && end + 6 < n && s_[end] == '\\' && s_[end + 1] == 'u') {
        char32_t low = hex4(end + 2, end + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          end += 6;
        }
      }
      utf8::append(out, cp);  // a lone surrogate cannot be UTF-8: it becomes U+FFFD
      i = end;
    }
  }

  static void append_text(std::string& out, std::string_view raw) {
    if (utf8::first_invalid(raw) == std::string_view::npos) {
      out += raw;
    } else {
      out += utf8::sanitize(raw);
    }
  }

  // Runs on entry to every container, so the limit caps nesting depth whatever the container
  // sizes.
  void enter(int depth, const char* what) const {
    if (depth > kMaxDepth)
      throw RecursionError(std::string("maximum recursion depth exceeded while decoding a JSON ") + what +
                           " from a unicode string");
  }

  // end is the byte after '{'. A quote right after the brace skips the whitespace check. Otherwise
  // whitespace is skipped, then either '}' closes an empty object or a quote must follow. Each
  // loop pass reads a key, ':', a value, then '}' or ','. After a comma only a quoted key may
  // come, so {"a": 1,} fails with Expecting property name at the '}'.
  std::size_t object(std::size_t end, qov::Json& out, int depth) {
    enter(depth, "object");
    out = qov::Json::object();
    char next = at(end);
    if (next != '"') {
      if (ws(next)) {
        end = skip(end);
        next = at(end);
      }
      if (next == '}' && has(end)) return end + 1;
      if (next != '"' || !has(end)) fail("Expecting property name enclosed in double quotes", end);
    }
    ++end;
    // The ordered record finds a key by a linear search; past a few keys an index of positions keeps a large record
    // linear to build. A repeated key replaces the earlier value in its place, as a dict does.
    auto& record = out.get_ref<qov::Json::object_t&>();
    KeyIndex index;
    auto put = [&](std::string key, qov::Json value) {
      // Small records are searched directly. The index is first asked at 16 keys, when find builds
      // it from all of them, and from then on every new key is added to it, so it stays in step
      // with the record.
      if (record.size() < 16) {
        auto it = std::find_if(record.begin(), record.end(), [&](const auto& kv) { return kv.first == key; });
        if (it != record.end()) {
          it->second = std::move(value);
        } else {
          record.emplace_back(std::move(key), std::move(value));
        }
        return;
      }
      if (auto found = index.find(record, key)) {
        (record.begin() + static_cast<std::ptrdiff_t>(*found))->second = std::move(value);
      } else {
        record.emplace_back(std::move(key), std::move(value));
        index.add(record, record.size() - 1);
      }
    };
    for (;;) {
      std::string key;
      end = string(end, key);
      if (at(end) != ':' || !has(end)) {
        end = skip(end);
        if (at(end) != ':' || !has(end)) fail("Expecting ':' delimiter", end);
      }
      ++end;
      end = skip(end);
      qov::Json value;
      end = scan_or_fail(end, value, depth);
      put(std::move(key), std::move(value));
      end = skip(end);
      char c = has(end) ? s_[end] : '\0';
      bool at_end = !has(end);
      ++end;
      if (!at_end && c == '}') return end;
      if (at_end || c != ',') fail("Expecting ',' delimiter", end - 1);
      end = skip(end);
      char q = at(end);
      bool q_end = !has(end);
      ++end;
      if (q_end || q != '"') fail("Expecting property name enclosed in double quotes", end - 1);
    }
  }

  // end is the byte after '['. A trailing comma, as in [1,], leaves scan_or_fail at ']', where no
  // value starts, so it fails with Expecting value.
  std::size_t array(std::size_t end, qov::Json& out, int depth) {
    enter(depth, "array");
    out = qov::Json::array();
    end = skip(end);
    if (has(end) && s_[end] == ']') return end + 1;
    for (;;) {
      qov::Json value;
      end = scan_or_fail(end, value, depth);
      out.push_back(std::move(value));
      end = skip(end);
      char c = has(end) ? s_[end] : '\0';
      bool at_end = !has(end);
      ++end;
      if (!at_end && c == ']') return end;
      if (at_end || c != ',') fail("Expecting ',' delimiter", end - 1);
      end = skip(end);
    }
  }

  std::string_view s_;
};

// Turns a byte span into Python's character count by stepping utf8::Reader through it.
std::size_t cp_count(std::string_view s) {
  std::size_t n = 0;
  utf8::Reader r(s);
  while (!r.done()) {
    r.next();
    ++n;
  }
  return n;
}

}  // namespace

JSONDecodeError::JSONDecodeError(std::string msg, std::string_view doc, std::size_t byte)
    : py::ValueError([&] {
        // byte is clamped so that an offset at or past the end still gives a valid prefix.
        std::string_view before = doc.substr(0, std::min(byte, doc.size()));
        std::size_t pos = cp_count(before);
        std::size_t lineno = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
        std::size_t nl = before.rfind('\n');
        std::size_t colno = nl == std::string_view::npos ? pos + 1 : pos - cp_count(before.substr(0, nl + 1)) + 1;
        return msg + ": line " + std::to_string(lineno) + " column " + std::to_string(colno) + " (char " +
               std::to_string(pos) + ")";
      }()),
      msg_(std::move(msg)) {
  std::string_view before = doc.substr(0, std::min(byte, doc.size()));
  pos_ = cp_count(before);
  lineno_ = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
  std::size_t nl = before.rfind('\n');
  colno_ = nl == std::string_view::npos ? pos_ + 1 : pos_ - cp_count(before.substr(0, nl + 1)) + 1;
}

std::string dumps(const qov::Json& value, const DumpOptions& options) {
  Writer w(options);
  w.value(value, 0);
  return std::move(w.out);
}

qov::Json loads(std::string_view text) { return Parser(text).document(); }

}  // namespace py::json
