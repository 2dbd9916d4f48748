// The markers of an agent's reply, read in one linear pass.
//
// Every search that could be repeated from a later start (the closing line of a block, the closing quote of a value,
// the end of a line) goes through a finder that remembers its last answer: a later question whose start lies
// between the last start and the last answer gets the same answer without reading again. So an unclosed block or
// quote is read to the end of the reply once, not once per marker that follows it.
#include "core/assistant/service/markers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>

#include "lib/json.h"
#include "lib/py/str.h"

namespace core::assistant::service {

namespace {

constexpr size_t npos = std::string_view::npos;
constexpr size_t kMaxToolArgs = 64;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}
bool key_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool key_char(char c) { return key_start(c) || (c >= '0' && c <= '9'); }

// A forward search that remembers its last answer (see the file's head).
class Finder {
 public:
  using Search = std::function<size_t(std::string_view, size_t)>;
  explicit Finder(Search search) : search_(std::move(search)) {}

  size_t operator()(std::string_view s, size_t from) {
    if (known_ && from >= from_ && (found_ == npos || from <= found_)) return found_;
    found_ = search_(s, from);
    from_ = from;
    known_ = true;
    return found_;
  }

 private:
  Search search_;
  bool known_ = false;
  size_t from_ = 0;
  size_t found_ = npos;
};

Finder literal(std::string_view needle) {
  return Finder([needle](std::string_view s, size_t from) { return s.find(needle, from); });
}

// The first '"' at or after `from` that no backslash escapes (an even run of backslashes before it, counted from
// `from`).
size_t closing_quote(std::string_view s, size_t from) {
  size_t slashes = 0;
  for (size_t i = from; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"' && slashes % 2 == 0) return i;
    slashes = c == '\\' ? slashes + 1 : 0;
  }
  return npos;
}

bool ascii(std::string_view s) {
  uint64_t high = 0;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    high |= w;
  }
  for (; i < s.size(); ++i) high |= static_cast<unsigned char>(s[i]);
  return (high & 0x8080808080808080ULL) == 0;
}

// The first line of s[start, end), at most 600 bytes of it, cut to 120 characters.
std::string first_line(std::string_view s, size_t start, size_t end) {
  std::string_view t = s.substr(start, std::min(end - start, size_t{600}));
  if (const void* nl = std::memchr(t.data(), '\n', t.size())) {
    t = t.substr(0, static_cast<size_t>(static_cast<const char*>(nl) - t.data()));
  }
  if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
  // Plain ASCII (the usual case): its bytes are its characters.
  if (ascii(t.substr(0, 121))) {
    if (t.size() <= 120) return std::string(t);
    std::string out;
    out.reserve(119 + 3);
    out.append(t.substr(0, 119)).append("…");
    return out;
  }
  std::string out(t);
  if (!py::is_valid_utf8(out)) out = py::decode_utf8(out, py::Errors::Replace);
  if (py::len(out) > 120) out = py::cut(out, 119) + "…";
  return out;
}

std::string trimmed(std::string_view v) {
  size_t a = 0, b = v.size();
  while (a < b && is_blank(v[a])) ++a;
  while (b > a && is_blank(v[b - 1])) --b;
  return std::string(v.substr(a, b - a));
}

// The usual tool argument (objects, lists, plain ASCII texts without escapes, whole numbers, true, false, null)
// read straight into its value, as nlohmann's parse would give it; nothing when the text holds anything else.
class PlainJson {
 public:
  explicit PlainJson(std::string_view s) : s_(s) {}

  std::optional<Json> read() {
    Json v;
    if (!value(v, 0)) return std::nullopt;
    blanks();
    if (i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void blanks() {
    while (i_ < s_.size() && is_blank(s_[i_])) ++i_;
  }
  bool text(std::string& out) {  // at the opening '"'
    const size_t from = ++i_;
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        out.assign(s_.substr(from, i_ - from));
        ++i_;
        return true;
      }
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
      ++i_;
    }
    return false;
  }
  bool literal(std::string_view word) {
    if (s_.compare(i_, word.size(), word) != 0) return false;
    i_ += word.size();
    return true;
  }
  bool number(Json& v) {
    const bool negative = s_[i_] == '-';
    if (negative) ++i_;
    const size_t from = i_;
    uint64_t n = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') n = n * 10 + static_cast<uint64_t>(s_[i_++] - '0');
    const size_t digits = i_ - from;
    if (digits == 0 || digits > 18 || (digits > 1 && s_[from] == '0')) return false;
    if (i_ < s_.size() && (s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) return false;
    if (negative) {
      v = -static_cast<int64_t>(n);
    } else {
      v = n;
    }
    return true;
  }
  bool value(Json& v, size_t depth) {
    if (depth > MAX_MARKER_JSON_DEPTH) return false;
    blanks();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{') {
      ++i_;
      v = Json::object();
      blanks();
      if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
      while (true) {
        blanks();
        std::string key;
        if (i_ >= s_.size() || s_[i_] != '"' || !text(key)) return false;
        blanks();
        if (i_ >= s_.size() || s_[i_] != ':') return false;
        ++i_;
        if (!value(v[key], depth + 1)) return false;  // a key given twice keeps its place and takes the last value
        blanks();
        if (i_ >= s_.size()) return false;
        if (s_[i_] == '}') return ++i_, true;
        if (s_[i_] != ',') return false;
        ++i_;
      }
    }
    if (c == '[') {
      ++i_;
      v = Json::array();
      blanks();
      if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
      while (true) {
        if (!value(v.emplace_back(), depth + 1)) return false;
        blanks();
        if (i_ >= s_.size()) return false;
        if (s_[i_] == ']') return ++i_, true;
        if (s_[i_] != ',') return false;
        ++i_;
      }
    }
    if (c == '"') {
      std::string t;
      if (!text(t)) return false;
      v = std::move(t);
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number(v);
    if (literal("true")) return v = true, true;
    if (literal("false")) return v = false, true;
    if (literal("null")) return v = nullptr, true;
    return false;
  }

  std::string_view s_;
  size_t i_ = 0;
};

// A single-quoted tool argument's value: the plain reading when it applies, else the full parse.
Json json_value(std::string_view text) {
  if (auto v = PlainJson(text).read()) return std::move(*v);
  return qov::parse_json(text);
}

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  std::vector<Marker> all(size_t* unreported) {
    std::vector<Marker> out;
    out.reserve(openings());
    size_t malformed = 0;
    const char* const base = s_.data();
    size_t i = 0;
    while (i < s_.size()) {
      const void* hit = std::memchr(base + i, '[', s_.size() - i);
      if (hit == nullptr) break;
      i = static_cast<size_t>(static_cast<const char*>(hit) - base);
      while (i + 1 < s_.size() && s_[i + 1] == '[') ++i;  // a run of "[" (deep JSON): only its last may open one
      const size_t open = opening_at(i);
      if (open == 0) {
        ++i;
        continue;
      }
      Marker& m = out.emplace_back();
      switch (s_[i + 1]) {
        case 'C': create_file(i, m); break;
        case 'E': edit_file(i, m); break;
        case 'S': one_line(i, open, open == 7 ? MarkerKind::Shell : MarkerKind::Search, m); break;
        default: tool(i, m); break;
      }
      m.start = i;
      m.end = std::max(m.end, i + open);
      // A good marker is passed over whole; after a malformed one the search goes on right behind its opening, so
      // that a marker it seemed to swallow still counts.
      i = m.error.empty() ? m.end : i + open;
      if (!m.error.empty() && ++malformed > MAX_MALFORMED_MARKERS) {
        out.pop_back();
        continue;
      }
      m.text = first_line(s_, m.start, m.end);
    }
    if (unreported != nullptr) *unreported = malformed > MAX_MALFORMED_MARKERS ? malformed - MAX_MALFORMED_MARKERS : 0;
    return out;
  }

 private:
  bool starts(size_t at, std::string_view word) const { return s_.compare(at, word.size(), word) == 0; }

  // How many marker openings the reply holds: the most markers it can give (one that is passed over gives none).
  size_t openings() const {
    size_t n = 0;
    for (size_t i = 0; i < s_.size(); ++i) {
      const void* hit = std::memchr(s_.data() + i, '[', s_.size() - i);
      if (hit == nullptr) break;
      i = static_cast<size_t>(static_cast<const char*>(hit) - s_.data());
      while (i + 1 < s_.size() && s_[i + 1] == '[') ++i;
      if (opening_at(i) != 0) ++n;
    }
    return n;
  }

  // The length of the marker opening "[WORD:" that stands at `at` (a "["), or 0 when there is none.
  size_t opening_at(size_t at) const {
    if (at + 1 >= s_.size()) return 0;
    switch (s_[at + 1]) {
      case 'C': return starts(at, "[CREATE_FILE:") ? 13 : 0;
      case 'E': return starts(at, "[EDIT_FILE:") ? 11 : 0;
      case 'S': return starts(at, "[SHELL:") ? 7 : starts(at, "[SEARCH:") ? 8 : 0;
      case 'T': return starts(at, "[TOOL:") ? 6 : 0;
      default: return 0;
    }
  }

  size_t line_end(size_t from) {
    const size_t nl = newline_(s_, from);
    return nl == npos ? s_.size() : nl;
  }

  // The last "]" of the line that holds `from`, at or after `from`; npos when there is none.
  size_t last_bracket_of_line(size_t from) {
    const size_t end = line_end(from);
    if (end != memo_line_) {
      memo_line_ = end;
      memo_last_ = npos;
      for (size_t j = end; j > 0; --j) {
        if (s_[j - 1] == ']') {
          memo_last_ = j - 1;
          break;
        }
        if (s_[j - 1] == '\n') break;
      }
    }
    return memo_last_ != npos && memo_last_ >= from ? memo_last_ : npos;
  }

  // "[CREATE_FILE: path]", an optional line feed, the content, an optional line feed, "[/CREATE_FILE]".
  void create_file(size_t at, Marker& m) {
    m.kind = MarkerKind::CreateFile;
    size_t i = at + 13;
    const size_t close = rbracket_(s_, i);
    const size_t eol = line_end(i);
    if (close == npos || close > eol) {
      m.error = "its path is not closed with \"]\" on the marker's line";
      m.end = eol;
      return;
    }
    m.path = trimmed(s_.substr(i, close - i));
    if (m.path.empty()) m.error = "it names no path";
    if (m.path.size() > MAX_MARKER_PATH) m.error = "its path is longer than " + std::to_string(MAX_MARKER_PATH) + " bytes";
    size_t body = close + 1;
    if (s_.compare(body, 2, "\r\n") == 0) body += 2;
    else if (body < s_.size() && s_[body] == '\n') ++body;
    const size_t end = create_close_(s_, body);
    if (end == npos) {
      m.error = "the file's block is not closed with [/CREATE_FILE]";
      m.end = close + 1;
      return;
    }
    size_t content_end = end;
    if (content_end > body && s_[content_end - 1] == '\n') {
      --content_end;
      if (content_end > body && s_[content_end - 1] == '\r') --content_end;
    }
    if (m.error.empty()) m.body = std::string(s_.substr(body, content_end - body));
    m.end = end + 14;
  }

  // "[EDIT_FILE: path | old | new]" on one line, or the block form:
  //   [EDIT_FILE: path]
  //   <<<
  //   OLD
  //   the old text
  //   >>>
  //   <<<
  //   NEW
  //   the new text
  //   >>>
  //   [/EDIT_FILE]
  void edit_file(size_t at, Marker& m) {
    m.kind = MarkerKind::EditFile;
    const size_t i = at + 11;
    const size_t eol = line_end(i);
    const size_t close = rbracket_(s_, i);
    if (close == npos || close > eol) {
      m.error = "it is not closed with \"]\" on the marker's line";
      m.end = eol;
      return;
    }
    const std::string_view head = s_.substr(i, close - i);
    if (head.find('|') != npos) {
      // The one-line form ends at the line's last "]" (the texts may hold one).
      const size_t last = last_bracket_of_line(i);
      m.end = last + 1;
      const std::string_view inner = s_.substr(i, last - i);
      const size_t bar = inner.find(" | ");
      if (bar == npos) {
        m.error = "its path, old text and new text must be separated by \" | \"";
        return;
      }
      m.path = trimmed(inner.substr(0, bar));
      const std::string_view texts = inner.substr(bar + 3);
      const size_t sep = texts.find(" | ");
      if (sep == npos) {
        m.error = "it has no new text: write [EDIT_FILE: path | old | new]";
        return;
      }
      if (texts.find(" | ", sep + 3) != npos) {
        m.error = "its texts hold \" | \" themselves, so the old and the new text cannot be told apart: use the block "
                  "form with <<< OLD >>> <<< NEW >>>";
        return;
      }
      m.old_text = std::string(texts.substr(0, sep));
      m.new_text = std::string(texts.substr(sep + 3));
    } else {
      m.path = trimmed(head);
      size_t body = close + 1;
      const size_t end = edit_close_(s_, body);
      if (end == npos) {
        m.error = "the edit's block is not closed with [/EDIT_FILE]";
        m.end = close + 1;
        return;
      }
      m.end = end + 12;
      block_texts(s_.substr(body, end - body), m);
    }
    if (m.error.empty() && m.path.empty()) m.error = "it names no path";
    if (m.error.empty() && m.path.size() > MAX_MARKER_PATH) {
      m.error = "its path is longer than " + std::to_string(MAX_MARKER_PATH) + " bytes";
    }
    if (m.error.empty() && m.old_text.empty()) m.error = "its old text is empty";
  }

  static void block_texts(std::string_view raw, Marker& m) {
    std::string b;
    b.reserve(raw.size());
    for (size_t k = 0; k < raw.size(); ++k) {
      if (raw[k] == '\r' && k + 1 < raw.size() && raw[k + 1] == '\n') continue;
      b.push_back(raw[k]);
    }
    size_t a = 0;
    while (a < b.size() && is_blank(b[a])) ++a;
    const std::string_view v = std::string_view(b).substr(a);
    constexpr std::string_view kOld = "<<<\nOLD\n";
    constexpr std::string_view kMid = "\n>>>\n<<<\nNEW\n";
    if (v.compare(0, kOld.size(), kOld) != 0) {
      m.error = "its block must start with the lines <<< and OLD";
      return;
    }
    const size_t mid = v.find(kMid, kOld.size());
    if (mid == npos) {
      m.error = "its old text must end with the line >>> followed by the lines <<< and NEW";
      return;
    }
    m.old_text = std::string(v.substr(kOld.size(), mid - kOld.size()));
    std::string_view rest = v.substr(mid + kMid.size());
    size_t e = rest.size();
    while (e > 0 && is_blank(rest[e - 1])) --e;
    rest = rest.substr(0, e);
    if (rest == ">>>") {
      m.new_text.clear();
      return;
    }
    if (rest.size() < 4 || rest.substr(rest.size() - 4) != "\n>>>") {
      m.error = "its new text must end with the line >>>";
      return;
    }
    m.new_text = std::string(rest.substr(0, rest.size() - 4));
  }

  // "[SHELL: command]", "[SEARCH: query]": the text runs to the line's last "]".
  void one_line(size_t at, size_t open, MarkerKind kind, Marker& m) {
    m.kind = kind;
    const size_t i = at + open;
    const size_t last = last_bracket_of_line(i);
    if (last == npos) {
      m.error = "it is not closed with \"]\" on its line";
      m.end = line_end(i);
      return;
    }
    m.end = last + 1;
    m.body = trimmed(s_.substr(i, last - i));
    if (m.body.empty()) m.error = kind == MarkerKind::Shell ? "it names no command" : "it names nothing to search";
  }

  // The end of one JSON value that starts at or after `i` (blanks first), or npos with the reason.
  size_t json_extent(size_t i, std::string& why) {
    while (i < s_.size() && is_blank(s_[i])) ++i;
    size_t depth = 0;
    do {
      if (i >= s_.size()) {
        why = "it ends inside the value";
        return npos;
      }
      const char c = s_[i];
      if (c == '{' || c == '[') {
        if (++depth > MAX_MARKER_JSON_DEPTH) {
          why = "it nests deeper than " + std::to_string(MAX_MARKER_JSON_DEPTH) + " levels";
          return npos;
        }
        ++i;
      } else if (c == '}' || c == ']') {
        if (depth == 0) {
          why = "it is not JSON";
          return npos;
        }
        --depth;
        ++i;
      } else if (c == '"') {
        const size_t q = quote_(s_, i + 1);
        if (q == npos) {
          why = "a text in it is not closed";
          return npos;
        }
        i = q + 1;
      } else if (is_blank(c) || c == ',' || c == ':') {
        if (depth == 0) {
          why = "it is not JSON";
          return npos;
        }
        ++i;
      } else if ((c >= '0' && c <= '9') || c == '-' || (c >= 'a' && c <= 'z')) {
        while (i < s_.size() && ((s_[i] >= '0' && s_[i] <= '9') || (s_[i] >= 'a' && s_[i] <= 'z') ||
                                 s_[i] == '-' || s_[i] == '+' || s_[i] == '.' || s_[i] == 'E')) {
          ++i;
        }
      } else {
        why = "it is not JSON";
        return npos;
      }
    } while (depth > 0);
    return i;
  }

  // "[TOOL:name key="value" key='<JSON>' ...]". The arguments are kept as places in the reply until the marker is
  // known to be good, so a malformed one costs no copies.
  void tool(size_t at, Marker& m) {
    m.kind = MarkerKind::Tool;
    ToolMarker& t = m.tool;  // its name and arguments; the text, place and error are the Marker's
    size_t i = at + 6;
    auto fail = [&](std::string why) {
      m.error = std::move(why);
      m.end = std::min(s_.size(), i);
    };
    const size_t name_at = i;
    while (i < s_.size() && name_char(s_[i])) ++i;
    t.name = std::string(s_.substr(name_at, i - name_at));
    if (t.name.empty()) {
      if (name_at < s_.size() && is_blank(s_[name_at])) return fail("the tool's name must follow \"[TOOL:\" at once");
      return fail("it names no tool");
    }
    args_.clear();
    while (true) {
      const size_t gap = i;
      while (i < s_.size() && is_blank(s_[i])) ++i;
      if (i >= s_.size()) return fail("the marker is not closed with \"]\"");
      if (s_[i] == ']') {
        m.end = ++i;
        t.args = Json::object();
        for (Arg& a : args_) {
          if (a.json) t.args[std::string(a.key)] = std::move(a.value);
          else t.args[std::string(a.key)] = unquoted(a.from, a.to);
        }
        return;
      }
      if (i == gap) return fail("the tool's name and each argument must be followed by a blank or \"]\"");
      if (args_.size() >= kMaxToolArgs) return fail("it has more than " + std::to_string(kMaxToolArgs) + " arguments");
      const size_t key_at = i;
      if (!key_start(s_[i])) return fail("an argument must be written key=\"value\"");
      while (i < s_.size() && key_char(s_[i])) ++i;
      const std::string_view key = s_.substr(key_at, i - key_at);
      if (i >= s_.size() || s_[i] != '=') return fail("the argument " + std::string(key) + " has no =\"value\"");
      ++i;
      if (std::any_of(args_.begin(), args_.end(), [&](const Arg& a) { return a.key == key; })) {
        return fail("the argument " + std::string(key) + " is given twice");
      }
      if (i < s_.size() && s_[i] == '"') {
        const size_t q = quote_(s_, i + 1);
        if (q == npos) return fail("the value of " + std::string(key) + " is not closed with a double quote");
        args_.push_back(Arg{key, false, i + 1, q, Json()});
        i = q + 1;
      } else if (i < s_.size() && s_[i] == '\'') {
        std::string why;
        const size_t value_at = i + 1;
        size_t e = json_extent(value_at, why);
        if (e != npos) {
          while (e < s_.size() && is_blank(s_[e])) ++e;
          if (e >= s_.size() || s_[e] != '\'') e = npos, why = "it is not JSON";
        }
        Json v;
        if (e != npos) {
          v = json_value(s_.substr(value_at, e - value_at));
          if (v.is_discarded()) e = npos, why = "it is not JSON";
        }
        if (e == npos) {
          const std::string what = "the value of " + std::string(key) + " in single quotes is not JSON";
          if (why.find("deeper") != npos) return fail(what + " (" + why + ")");
          return fail(what);
        }
        args_.push_back(Arg{key, true, 0, 0, std::move(v)});
        i = e + 1;
      } else {
        return fail("the value of " + std::string(key) + " must be in double quotes (or JSON in single quotes)");
      }
    }
  }

  // The text between two double quotes, its \" and \\ read as " and \.
  std::string unquoted(size_t from, size_t to) const {
    std::string value;
    value.reserve(to - from);
    for (size_t k = from; k < to; ++k) {
      if (s_[k] == '\\' && k + 1 < to && (s_[k + 1] == '"' || s_[k + 1] == '\\')) ++k;
      value.push_back(s_[k]);
    }
    return value;
  }

  // An argument of the tool marker being read: a double-quoted text (its place) or a JSON value.
  struct Arg {
    std::string_view key;
    bool json = false;
    size_t from = 0, to = 0;
    Json value;
  };

  std::string_view s_;
  Finder newline_ = literal("\n");
  Finder rbracket_ = literal("]");
  Finder create_close_ = literal("[/CREATE_FILE]");
  Finder edit_close_ = literal("[/EDIT_FILE]");
  Finder quote_ = Finder(&closing_quote);
  std::vector<Arg> args_;
  size_t memo_line_ = npos;
  size_t memo_last_ = npos;
};

}  // namespace

const char* marker_word(MarkerKind kind) {
  switch (kind) {
    case MarkerKind::CreateFile: return "CREATE_FILE";
    case MarkerKind::EditFile: return "EDIT_FILE";
    case MarkerKind::Shell: return "SHELL";
    case MarkerKind::Search: return "SEARCH";
    case MarkerKind::Tool: return "TOOL";
  }
  return "";
}

std::vector<Marker> parse_markers(std::string_view reply, size_t* unreported) { return Reader(reply).all(unreported); }

ToolMarker tool_marker(Marker m) {
  ToolMarker t = std::move(m.tool);
  t.start = m.start;
  t.end = m.end;
  t.text = std::move(m.text);
  t.error = std::move(m.error);
  if (!t.error.empty() || t.args.is_null()) t.args = Json::object();
  return t;
}

std::vector<ToolMarker> parse_tool_markers(const std::string& reply, size_t* unreported) {
  std::vector<ToolMarker> out;
  for (auto& m : parse_markers(reply, unreported)) {
    if (m.kind == MarkerKind::Tool) out.push_back(tool_marker(std::move(m)));
  }
  return out;
}

std::string_view capped_reply(std::string_view reply, bool* cut) {
  if (cut != nullptr) *cut = reply.size() > MAX_REPLY_BYTES;
  if (reply.size() <= MAX_REPLY_BYTES) return reply;
  size_t n = MAX_REPLY_BYTES;
  while (n > 0 && (static_cast<unsigned char>(reply[n]) & 0xC0) == 0x80) --n;
  return reply.substr(0, n);
}

}  // namespace core::assistant::service
