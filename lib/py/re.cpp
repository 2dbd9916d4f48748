/*
 * Implements Python's re module on top of PCRE2. A Python pattern is first translated into an
 * equivalent PCRE2 pattern, then compiled with options taken from its flags, JIT-compiled and kept
 * in a process-wide cache keyed by pattern and flags. Translator reads the pattern once, keeping a
 * stack of open groups and a stack of flag scopes. It rewrites the constructs where the two
 * engines differ and raises Python's own error messages, with positions counted in code points.
 * Subjects are made valid UTF-8 and matched on byte offsets; each Match keeps those offsets plus
 * their code-point equivalents. each_match drives findall, finditer, sub and split with Python's
 * rules for empty matches.
 */
#include "lib/py/re.h"

// Must come before pcre2.h: it selects the 8-bit library, whose code units are the UTF-8 bytes of
// patterns and subjects.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "lib/py/utf8.h"

namespace py::re {

// ---- the compiled pattern -------------------------------------------------------------------------------------------

struct Compiled {
  // Owned by this object and freed by the destructor; Compiled objects are handed out only as
  // shared_ptr<const Compiled>, so the last user frees the code.
  pcre2_code* code = nullptr;
  std::string pattern;
  // The flags that Pattern::flags() reports: the caller's flags, any global inline flags, and U
  // added by build whenever A is absent.
  int flags = 0;
  // Number of capturing groups. Every ovector built for this pattern has 2 * (groups + 1) entries.
  int groups = 0;
  std::map<std::string, int> groupindex;
  std::vector<std::string> names;  // by group index ("" for an unnamed group)
  ~Compiled() {
    if (code) pcre2_code_free(code);
  }
};

namespace {

// Marks an unset group in the copied ovectors, where PCRE2 uses PCRE2_UNSET.
constexpr std::size_t npos = std::string::npos;

// Used for letters, digits, '_' and non-ASCII literals, which PCRE2 reads as themselves when
// written in UTF-8.
std::string cp_utf8(char32_t c) {
  std::string s;
  utf8::append(s, c);
  return s;
}

// The \x{...} form makes any code point a literal both inside and outside a class, so punctuation
// never reaches PCRE2 as syntax; '.' (0x2e) becomes "\x{2e}".
std::string hex_cp(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%x}", static_cast<unsigned>(c));
  return buf;
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_oct(char32_t c) { return c >= '0' && c <= '7'; }
bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The characters skipped between items in verbose mode.
bool is_verbose_space(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Python's whitespace set as class ranges, and its complement over all code points.
const char* kSpaceRanges = "\\x{9}-\\x{d}\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}"
                           "\\x{202f}\\x{205f}\\x{3000}";
// The complement is listed as ranges rather than written as a negated class, so that \S can be
// placed inside another class, including a negated one.
const char* kNonSpaceRanges = "\\x{0}-\\x{8}\\x{e}-\\x{1b}\\x{21}-\\x{84}\\x{86}-\\x{9f}\\x{a1}-\\x{167f}"
                              "\\x{1681}-\\x{1fff}\\x{200b}-\\x{2027}\\x{202a}-\\x{202e}\\x{2030}-\\x{205e}"
                              "\\x{2060}-\\x{2fff}\\x{3001}-\\x{10ffff}";
// The ASCII forms, used when the current scope has re.ASCII.
const char* kAsciiSpaceRanges = "\\x{9}-\\x{d}\\x{20}";
const char* kAsciiNonSpaceRanges = "\\x{0}-\\x{8}\\x{e}-\\x{1f}\\x{21}-\\x{10ffff}";

// Letters that Python's caseless matching treats as one but PCRE2's Unicode case folding does not
// (Python compares simple lower-case forms and adds a few equivalences: i ı, ΐ ΐ, ΰ ΰ, ﬅ ﬆ).
const std::vector<std::vector<char32_t>>& caseless_families() {
  // Consulted only for caseless matching outside ASCII scopes, by literal() and char_class(). In
  // those places a member of a family becomes a class that lists every member.
  static const std::vector<std::vector<char32_t>> f = {
      {0x49, 0x69, 0x130, 0x131}, {0x390, 0x1FD3}, {0x3B0, 0x1FE3}, {0xFB05, 0xFB06}};
  return f;
}

// A linear scan of the four families. The result points into the static table and is nullptr when
// c belongs to none of them.
const std::vector<char32_t>* family_of(char32_t c) {
  for (const auto& fam : caseless_families())
    if (std::find(fam.begin(), fam.end(), c) != fam.end()) return &fam;
  return nullptr;
}

// re.ASCII's \d \D \w \W as class ranges (usable inside a class too).
const char* ascii_class(char32_t c) {
  // Callers pass only d, D, w or W, so the default branch holds \W's ranges.
  switch (c) {
    case 'd': return "0-9";
    case 'D': return "\\x{0}-\\x{2f}\\x{3a}-\\x{10ffff}";
    case 'w': return "0-9A-Za-z_";
    default: return "\\x{0}-\\x{2f}\\x{3a}-\\x{40}\\x{5b}-\\x{5e}\\x{60}\\x{7b}-\\x{10ffff}";
  }
}

// The first code point must be '_', an ASCII letter or XID_Start; later ones may also be digits or
// XID_Continue. "a1" passes, while "1a" and "" fail.
bool is_identifier(const std::u32string& name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char32_t c = name[i];
    bool ok = c == '_' || is_ascii_letter(c) || (i > 0 && is_digit(c)) ||
              (c >= 0x80 && (u_hasBinaryProperty(static_cast<UChar32>(c), i == 0 ? UCHAR_XID_START : UCHAR_XID_CONTINUE)));
    if (!ok) return false;
  }
  return true;
}

// ---- Python pattern -> PCRE2 pattern ---------------------------------------------------------------------------------

struct Translation {
  // The PCRE2 pattern text, built up by emit().
  std::string pcre;
  // The caller's flags, with global inline flags such as "(?i)" ORed in.
  int flags = 0;
  int groups = 0;
  std::map<std::string, int> groupindex;
  // Starts with an entry for group 0, so that names[g] is the name of group g.
  std::vector<std::string> names{""};
  // Parts taken out of the translation (see zero_repeat) that hold a look-behind of their own: they must still
  // compile, as Python compiles them.
  std::vector<std::string> dropped;
};

class Translator {
 public:
  // source_ keeps the UTF-8 text for error messages. p_ holds code points, so positions in errors
  // count characters as Python counts them. The outermost scope takes its settings from the flags.
  Translator(std::string_view pattern, int flags) : source_(pattern), p_(to_u32(pattern)) {
    t_.flags = flags;
    scope_.push_back({(flags & I) != 0, (flags & X) != 0, (flags & A) != 0});
  }

  Translation run() {
    // Checked before reading the pattern, so this error wins over any syntax error.
    if ((t_.flags & A) && (t_.flags & U)) throw ValueError("ASCII and UNICODE flags are incompatible");
    while (i_ < p_.size()) step();
    // Reports the innermost group that is still open.
    if (!open_.empty()) throw err("missing ), unterminated subpattern", open_.back().pos);
    // A conditional may name a group that comes later; the group must exist once the whole pattern is read.
    for (const auto& [group, pos] : condition_refs_)
      if (group > t_.groups) throw err("invalid group reference " + std::to_string(group), pos);
    // Moves the result out, so each Translator is run once.
    return std::move(t_);
  }

 private:
  // The kind of the last item. quantifier() rejects None and Anchor ("nothing to repeat") and
  // Quant ("multiple repeat").
  enum class Prev { None, Atom, Quant, Anchor };
  // Pushed when a group opens (a copy of the enclosing scope, possibly with changes) and popped at
  // its ')', so inline flags never leak out of their group.
  struct Scope {
    bool icase;
    bool verbose;
    bool ascii;  // re.ASCII in this part of the pattern
  };
  struct Open {
    std::size_t pos;
    int group;  // capturing group index, or 0
    // A look-behind is opened with an extra "(?:", so its ')' is emitted as "))".
    bool lookbehind;
    std::size_t out;    // where the group's translation starts in t_.pcre
    int groups_before;  // t_.groups when the group opened
  };

  static std::u32string to_u32(std::string_view s) {
    std::u32string out;
    utf8::Reader r(s);
    while (!r.done()) out.push_back(r.next());
    return out;
  }

  // pos counts code points in p_. The error turns it into the "at position" text.
  error err(const std::string& msg, std::size_t pos) const { return error(msg, source_, pos); }
  bool icase() const { return scope_.back().icase; }
  bool verbose() const { return scope_.back().verbose; }
  bool ascii() const { return scope_.back().ascii; }
  // An ASCII part of a pattern compiled with Unicode classes: \w, \d and \b are spelled out.
  bool explicit_ascii() const { return scope_.back().ascii && !(t_.flags & A); }
  // Returns 0 past the end. Callers use has() wherever a real NUL in the pattern must be told
  // apart from the end.
  char32_t at(std::size_t k) const { return k < p_.size() ? p_[k] : 0; }
  bool has(std::size_t k) const { return k < p_.size(); }

  // Any output sets emitted_, which flags_group uses to refuse global flags that come after the
  // start.
  void emit(const std::string& s) {
    t_.pcre += s;
    emitted_ = true;
  }

  void literal(char32_t c) {
    const std::vector<char32_t>* fam = icase() && !ascii() ? family_of(c) : nullptr;
    if (icase() && ascii()) {
      // ASCII-only caseless matching is done here: PCRE2 would also fold k to the Kelvin sign, s to long s and
      // every other letter by Unicode.
      if (is_ascii_letter(c)) {
        // For 'K' (0x4B), 0x4B|0x20 gives 'k' and 0x4B&~0x20 gives 'K', so the output is
        // "(?-i:[kK])". The (?-i: keeps PCRE2's caseless folding out of the group.
        emit(std::string("(?-i:[") + static_cast<char>(c | 0x20) + static_cast<char>(c & ~0x20) + "])");
      } else {
        emit("(?-i:" + hex_cp(c) + ")");
      }
    } else if (fam) {
      std::string cls = "[";
      for (char32_t m : *fam) cls += hex_cp(m);
      emit(cls + "]");
    } else if (c < 0x80 && !(is_ascii_letter(c) || is_digit(c) || c == '_')) {
      emit(hex_cp(c));
    } else {
      emit(cp_utf8(c));
    }
    prev_ = Prev::Atom;
  }

  // One item of the pattern. Remembers where the last atom's translation starts, so that a quantifier can rewrite
  // it (see zero_repeat).
  void step() {
    // The output size and the group count are taken before the item, so they mark where that
    // item's translation starts.
    std::size_t out = t_.pcre.size();
    int groups = t_.groups;
    bool closes = p_[i_] == ')';
    step_item();
    // Items that emit nothing, such as verbose whitespace or a "(?#...)" comment, leave the
    // previous atom in place. A ')' is skipped here because close_group already points atom_out_
    // at the group's opening.
    if (prev_ == Prev::Atom && !closes && t_.pcre.size() != out) {
      atom_out_ = out;
      atom_groups_ = groups;
    }
  }

  void step_item() {
    char32_t c = p_[i_];
    // Applies only at item level. Inside a class or an escape, whitespace and '#' are read as
    // characters.
    if (verbose()) {
      if (is_verbose_space(c)) {
        ++i_;
        return;
      }
      if (c == '#') {
        while (i_ < p_.size() && p_[i_] != '\n') ++i_;
        return;
      }
    }
    switch (c) {
      case '\\': escape(); return;
      case '[': char_class(); return;
      case '(': open_group(); return;
      case ')': close_group(); return;
      case '|':
        ++i_;
        emit("|");
        // A quantifier straight after '|' is then "nothing to repeat".
        prev_ = Prev::None;
        return;
      case '*':
      case '+':
      case '?': quantifier(std::string(1, static_cast<char>(c)), i_, i_ + 1); return;
      case '{': brace(); return;
      case '.':
        ++i_;
        emit(".");
        prev_ = Prev::Atom;
        return;
      case '^':
      case '$':
        ++i_;
        emit(std::string(1, static_cast<char>(c)));
        // Marked as an anchor so that "^*" is refused as Python refuses it.
        prev_ = Prev::Anchor;
        return;
      default:
        ++i_;
        literal(c);
        return;
    }
  }

  // start is where an error is reported, and next is where reading resumes. A following '?' or '+'
  // is copied, so "a*?" emits "*?" and "a*+" emits "*+".
  void quantifier(const std::string& q, std::size_t start, std::size_t next) {
    if (prev_ == Prev::None || prev_ == Prev::Anchor) throw err("nothing to repeat", start);
    if (prev_ == Prev::Quant) throw err("multiple repeat", start);
    i_ = next;
    std::string out = q;
    if (has(i_) && (p_[i_] == '?' || p_[i_] == '+')) out += static_cast<char>(p_[i_++]);
    emit(out);
    prev_ = Prev::Quant;
  }

  void brace() {
    // "{2,5}" reads lo "2" and hi "5". "{,3}" has an empty lo, which becomes min 0. "{3}" has no
    // comma.
    std::size_t start = i_;
    std::size_t k = i_ + 1;
    std::string lo, hi;
    while (has(k) && is_digit(p_[k])) lo += static_cast<char>(p_[k++]);
    bool comma = false;
    if (has(k) && p_[k] == ',') {
      comma = true;
      ++k;
      while (has(k) && is_digit(p_[k])) hi += static_cast<char>(p_[k++]);
    }
    // No closing brace, or neither digits nor a comma, as in "{}", "{a}" or "{": the brace is a
    // literal character, and what follows is read as ordinary items.
    if (!has(k) || p_[k] != '}' || (lo.empty() && !comma) || (start + 1 == k)) {
      // Not a repeat: a literal brace.
      ++i_;
      literal('{');
      return;
    }
    // Python refuses counts beyond 4294967295 with OverflowError; PCRE2 stops at 65535.
    auto count = [&](const std::string& digits) {
      // The length test comes first, so stoull never sees a number too long for it. 4294967296 has
      // ten digits and is caught by the value test.
      if (digits.size() > 10 || std::stoull(digits) > 4294967295ULL)
        throw OverflowError("the repetition number is too large");
      return std::stoull(digits);
    };
    unsigned long long min = lo.empty() ? 0 : count(lo);
    unsigned long long max = hi.empty() ? 0 : count(hi);
    // Only checked when an upper bound was written: "{5,}" has no max.
    if (!hi.empty() && max < min) throw err("min repeat greater than max repeat", start + 1);
    // Counts that Python accepts but PCRE2 cannot compile are refused here, with a position,
    // rather than failing later inside PCRE2.
    if (min > 65535 || max > 65535) throw err("repetition counts above 65535 are not supported", start + 1);
    std::string q = "{" + std::to_string(min);
    // hi is copied as written, so "{2,}" stays open-ended and "{,5}" becomes "{0,5}".
    if (comma) q += "," + hi;
    q += "}";
    // Marks where the quantifier starts in the output, so that zero_repeat can tell the atom apart
    // from its quantifier.
    std::size_t quant_at = t_.pcre.size();
    quantifier(q, start, k + 1);
    // True for "{0}", "{0,0}" and "{,0}". It is false for "{0,}" and "{0,3}", which may still
    // repeat.
    bool never = comma ? !hi.empty() && max == 0 : min == 0;
    if (never && in_lookbehind()) zero_repeat(quant_at);
  }

  bool in_lookbehind() const {
    return std::any_of(open_.begin(), open_.end(), [](const Open& o) { return o.lookbehind; });
  }

  // An atom repeated zero times matches the empty string only, whatever its alternatives: Python counts it as
  // zero-width, so a look-behind holding it stays fixed-width. PCRE2 measures the atom itself, so inside a
  // look-behind the atom is replaced by empty groups that keep the group numbering (they never take part, as the
  // original groups would not).
  void zero_repeat(std::size_t quant_at) {
    // Example: inside a look-behind, "(a|bc){0}" gives an atom holding group 1. It is replaced by
    // "(?:())" followed by "{0}", so group 1 still exists and later groups keep their numbers.
    std::string quant = t_.pcre.substr(quant_at);  // with its lazy or possessive mark
    std::string atom = t_.pcre.substr(atom_out_, quant_at - atom_out_);
    // Only a look-behind emits "(?<" (captures are emitted as a bare "("), so just parts that hold
    // one are kept for the compile check in build.
    if (atom.find("(?<") != std::string::npos) t_.dropped.push_back(atom);
    std::string empty = "(?:";
    for (int g = atom_groups_; g < t_.groups; ++g) empty += "()";
    t_.pcre.resize(atom_out_);
    t_.pcre += empty + ")" + quant;
  }

  // Reads exactly n hex digits after position k; nullopt when fewer are there.
  std::optional<char32_t> hex_digits(std::size_t k, int n) const {
    // Exactly n digits are needed: "\x41" gives 0x41, while "\x4" or "\x4g" gives nullopt.
    char32_t v = 0;
    for (int j = 0; j < n; ++j) {
      if (!has(k + static_cast<std::size_t>(j)) || !is_hex(p_[k + static_cast<std::size_t>(j)])) return std::nullopt;
      char32_t d = p_[k + static_cast<std::size_t>(j)];
      v = v * 16 + static_cast<char32_t>(is_digit(d) ? d - '0' : (d | 0x20) - 'a' + 10);
    }
    return v;
  }

  // Converts code points a to b back to UTF-8, clamped to the pattern's end. It is used to quote
  // pieces of the pattern in error messages.
  std::string text(std::size_t a, std::size_t b) const {
    std::string out;
    for (std::size_t k = a; k < b && k < p_.size(); ++k) utf8::append(out, p_[k]);
    return out;
  }

  // Escapes shared by both contexts; sets i_ past the escape. Returns the literal, or nullopt when the escape
  // is not a literal one (the caller handles it).
  std::optional<char32_t> literal_escape(std::size_t start) {
    // Shared by escape() and class_item(). On a literal escape it moves i_ past it; on nullopt it
    // leaves i_ alone, so the caller can read the escape itself.
    char32_t c = at(start + 1);
    switch (c) {
      case 'a': i_ = start + 2; return 0x07;
      case 'f': i_ = start + 2; return 0x0C;
      case 'n': i_ = start + 2; return 0x0A;
      case 'r': i_ = start + 2; return 0x0D;
      case 't': i_ = start + 2; return 0x09;
      case 'v': i_ = start + 2; return 0x0B;
      case '\\': i_ = start + 2; return '\\';
      case 'x':
      case 'u':
      case 'U': {
        int n = c == 'x' ? 2 : c == 'u' ? 4 : 8;
        auto v = hex_digits(start + 2, n);
        if (!v) {
          // The message quotes only the hex digits present, so "\x4g" reports "incomplete escape
          // \x4".
          std::size_t k = start + 2;
          while (has(k) && is_hex(p_[k]) && k < start + 2 + static_cast<std::size_t>(n)) ++k;
          throw err("incomplete escape " + text(start, k), start);
        }
        // Only \U can exceed the range, as in "\U00110000".
        if (*v > 0x10FFFF) throw err("bad escape " + text(start, start + 2 + static_cast<std::size_t>(n)), start);
        i_ = start + 2 + static_cast<std::size_t>(n);
        return *v;
      }
      case 'N': {
        if (at(start + 2) != '{') throw err("missing {", start + 2);
        std::size_t k = start + 3;
        while (has(k) && p_[k] != '}') ++k;
        if (!has(k)) throw err("missing }, unterminated name", start + 3);
        if (k == start + 3) throw err("missing character name", start + 3);
        std::string name = text(start + 3, k);
        UErrorCode ec = U_ZERO_ERROR;
        // The ICU character name is tried first, then the alias table, so both kinds of name
        // resolve.
        UChar32 v = u_charFromName(U_UNICODE_CHAR_NAME, name.c_str(), &ec);
        if (U_FAILURE(ec)) {
          ec = U_ZERO_ERROR;
          v = u_charFromName(U_CHAR_NAME_ALIAS, name.c_str(), &ec);
        }
        if (U_FAILURE(ec) || v < 0) throw err("undefined character name '" + name + "'", start);
        i_ = k + 1;
        return static_cast<char32_t>(v);
      }
      default: return std::nullopt;
    }
  }

  void escape() {
    std::size_t start = i_;
    // A backslash at the very end of the pattern.
    if (!has(start + 1)) throw err("bad escape (end of pattern)", start);
    char32_t c = p_[start + 1];
    if (auto lit = literal_escape(start)) {
      literal(*lit);
      return;
    }
    i_ = start + 2;
    switch (c) {
      case 'A': emit("\\A"); prev_ = Prev::Anchor; return;
      // Python's \Z matches only at the very end. PCRE2's \z is the anchor with that meaning,
      // while its \Z also allows a final newline.
      case 'Z': emit("\\z"); prev_ = Prev::Anchor; return;
      case 'b':
      case 'B':
        // Python's \B never matches in an empty text, where PCRE2's does.
        if (c == 'B') emit("(?!\\A\\z)");
        // Under a scoped (?a:...), the word boundary is built from look-arounds over ASCII word
        // characters, because PCRE2's \b follows UCP here.
        if (explicit_ascii()) {
          const std::string w = "[A-Za-z0-9_]";
          emit(c == 'b' ? "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))"
                        : "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))");
        } else {
          emit(c == 'b' ? "\\b" : "\\B");
        }
        prev_ = Prev::Anchor;
        return;
      case 'd':
      case 'D':
      case 'w':
      case 'W':
        if (explicit_ascii()) {
          emit(std::string("[") + ascii_class(c) + "]");
        } else {
          emit(std::string("\\") + static_cast<char>(c));
        }
        prev_ = Prev::Atom;
        return;
      // \s and \S are always given as explicit ranges, so the whitespace set is the one listed in
      // kSpaceRanges, whatever PCRE2's own \s covers.
      case 's':
        emit(std::string("[") + (ascii() ? kAsciiSpaceRanges : kSpaceRanges) + "]");
        prev_ = Prev::Atom;
        return;
      case 'S':
        emit(std::string("[") + (ascii() ? kAsciiNonSpaceRanges : kNonSpaceRanges) + "]");
        prev_ = Prev::Atom;
        return;
      default: break;
    }
    // \0 takes at most two more octal digits: "\0" is NUL, "\012" is 10, and "\08" is NUL followed
    // by a literal '8'.
    if (c == '0') {
      char32_t v = 0;
      std::size_t k = start + 2;
      for (int j = 0; j < 2 && has(k) && is_oct(p_[k]); ++j) v = v * 8 + (p_[k++] - '0');
      i_ = k;
      literal(v);
      return;
    }
    if (is_digit(c)) {
      if (has(start + 2) && is_digit(p_[start + 2])) {
        // Three octal digits make a character: "\101" is 'A' (65), and "\400" (256) is refused.
        if (is_oct(c) && is_oct(p_[start + 2]) && has(start + 3) && is_oct(p_[start + 3])) {
          char32_t v = (c - '0') * 64 + (p_[start + 2] - '0') * 8 + (p_[start + 3] - '0');
          if (v > 0377)
            throw err("octal escape value " + text(start, start + 4) + " outside of range 0-0o377", start);
          i_ = start + 4;
          literal(v);
          return;
        }
        // Two digits that are not three octal digits refer to a group: "\12" is group 12, and
        // "\19" is group 19.
        i_ = start + 3;
        backref((c - '0') * 10 + (p_[start + 2] - '0'), start + 1);
        return;
      }
      backref(static_cast<int>(c - '0'), start + 1);
      return;
    }
    // An unknown ASCII letter escape is an error. Any other escaped character, such as "\." or a
    // non-ASCII letter, stands for itself.
    if (c < 0x80 && is_ascii_letter(c)) throw err("bad escape " + text(start, start + 2), start);
    literal(c);
  }

  void backref(int group, std::size_t pos) {
    if (group > t_.groups) throw err("invalid group reference " + std::to_string(group), pos);
    // pos - 1 points at the backslash.
    if (is_open(group)) throw err("cannot refer to an open group", pos - 1);
    check_lookbehind_ref(group, i_);
    // The \g{n} form keeps following digits out of the number: "\1" followed by "0" must not
    // become group 10.
    emit("\\g{" + std::to_string(group) + "}");
    prev_ = Prev::Atom;
  }

  bool is_open(int group) const {
    return std::any_of(open_.begin(), open_.end(), [&](const Open& o) { return o.group == group; });
  }

  // Inside a look-behind, a reference must name a group that is complete and lies outside that look-behind.
  void check_lookbehind_ref(int group, std::size_t pos) const {
    // lookbehind_groups_ is the group count when the outermost look-behind opened, so any higher
    // number was defined inside it. "(a)(?<=\1)" passes, while "(?<=(a)\1)" is refused.
    if (!lookbehind_groups_) return;
    if (group > t_.groups || is_open(group)) throw err("cannot refer to an open group", pos);
    if (group > *lookbehind_groups_)
      throw err("cannot refer to group defined in the same lookbehind subpattern", pos);
  }

  // One class item at i_: a code point, or a category escape (returned in `category`).
  std::optional<char32_t> class_item(std::string& category) {
    // Both a category and a plain character return through here: category is filled only when
    // nullopt comes back.
    std::size_t start = i_;
    char32_t c = p_[i_];
    if (c != '\\') {
      ++i_;
      return c;
    }
    if (!has(start + 1)) throw err("bad escape (end of pattern)", start);
    char32_t e = p_[start + 1];
    // Inside a class, \b is backspace rather than a word boundary.
    if (e == 'b') {
      i_ = start + 2;
      return 0x08;
    }
    if (auto lit = literal_escape(start)) return lit;
    i_ = start + 2;
    switch (e) {
      case 'd':
      case 'D':
      case 'w':
      case 'W':
        // The category text is placed inside the enclosing brackets by char_class, which is why
        // every form here is a bare range list or a class escape.
        category = explicit_ascii() ? std::string(ascii_class(e)) : std::string("\\") + static_cast<char>(e);
        return std::nullopt;
      case 's': category = ascii() ? kAsciiSpaceRanges : kSpaceRanges; return std::nullopt;
      case 'S': category = ascii() ? kAsciiNonSpaceRanges : kNonSpaceRanges; return std::nullopt;
      default: break;
    }
    // Up to three octal digits, starting with e itself. So "\1" is chr(1) in a class, "\101" is
    // 'A', and "\777" (511) is refused.
    if (is_oct(e)) {
      char32_t v = 0;
      std::size_t k = start + 1;
      for (int j = 0; j < 3 && has(k) && is_oct(p_[k]); ++j) v = v * 8 + (p_[k++] - '0');
      if (v > 0377) throw err("octal escape value " + text(start, k) + " outside of range 0-0o377", start);
      i_ = k;
      return v;
    }
    // '8' and '9' fall through to here, as do unknown letters.
    if (e < 0x80 && (is_ascii_letter(e) || is_digit(e))) throw err("bad escape " + text(start, start + 2), start);
    return e;
  }

  void char_class() {
    std::size_t start = i_;
    ++i_;
    bool negate = false;
    if (has(i_) && p_[i_] == '^') {
      negate = true;
      ++i_;
    }
    std::size_t content = i_;
    std::vector<std::pair<char32_t, char32_t>> ranges;
    std::string cats;
    for (;;) {
      if (!has(i_)) throw err("unterminated character set", start);
      // A ']' directly after '[' or '[^' is a literal member, so "[]a]" holds ']' and 'a'.
      if (p_[i_] == ']' && i_ != content) {
        ++i_;
        break;
      }
      std::size_t item_start = i_;
      std::string cat1;
      auto lo = class_item(cat1);
      // '-' forms a range only when something other than ']' follows it, so "[a-]" holds 'a' and
      // '-'. Categories cannot be range ends, and "[z-a]" is refused.
      if (has(i_) && p_[i_] == '-' && has(i_ + 1) && p_[i_ + 1] != ']') {
        ++i_;
        std::string cat2;
        auto hi = class_item(cat2);
        if (!lo || !hi || *hi < *lo) throw err("bad character range " + text(item_start, i_), item_start);
        ranges.emplace_back(*lo, *hi);
      } else if (lo) {
        ranges.emplace_back(*lo, *lo);
      } else {
        cats += cat1;
      }
    }
    // Example: "[X-c]" (0x58 to 0x63) overlaps a-z at a-c, which adds A-C, and overlaps A-Z at
    // X-Z, which adds x-z.
    bool exact = icase() && ascii();  // ASCII-only caseless: spelled out, PCRE2's folding off
    if (exact) {
      std::vector<std::pair<char32_t, char32_t>> extra;
      for (const auto& [lo, hi] : ranges) {
        for (auto [a, z, shift] : {std::tuple{U'a', U'z', -32}, std::tuple{U'A', U'Z', 32}}) {
          char32_t l = std::max(lo, a), h = std::min(hi, z);
          if (l <= h) extra.emplace_back(l + static_cast<char32_t>(shift), h + static_cast<char32_t>(shift));
        }
      }
      ranges.insert(ranges.end(), extra.begin(), extra.end());
    } else if (icase()) {
      std::vector<std::pair<char32_t, char32_t>> extra;
      for (const auto& fam : caseless_families()) {
        bool touched = std::any_of(fam.begin(), fam.end(), [&](char32_t m) {
          return std::any_of(ranges.begin(), ranges.end(), [&](const auto& r) { return m >= r.first && m <= r.second; });
        });
        if (touched)
          for (char32_t m : fam) extra.emplace_back(m, m);
      }
      ranges.insert(ranges.end(), extra.begin(), extra.end());
    }
    // ASCII caseless classes are wrapped in (?-i:...), so PCRE2 folds nothing. A negation applies
    // to the ranges already widened above.
    std::string out = exact ? "(?-i:" : "";
    out += negate ? "[^" : "[";
    for (const auto& [lo, hi] : ranges) {
      out += hex_cp(lo);
      if (hi != lo) out += "-" + hex_cp(hi);
    }
    // Categories follow the ranges inside the same brackets, so "[^\d_]" becomes one negated
    // class.
    out += cats;
    out += exact ? "])" : "]";
    emit(out);
    prev_ = Prev::Atom;
  }

  // Reads up to the terminator and leaves k just past it. An unterminated name is reported at the
  // position where the name starts.
  std::u32string read_name(std::size_t& k, char32_t terminator, const char* unterminated) {
    std::size_t start = k;
    while (has(k) && p_[k] != terminator) ++k;
    if (!has(k)) throw err(unterminated, start);
    std::u32string name = p_.substr(start, k - start);
    ++k;
    return name;
  }

  std::string u8(const std::u32string& s) const {
    std::string out;
    for (char32_t c : s) utf8::append(out, c);
    return out;
  }

  // Runs Python's checks in order: an empty name, then a name that is not an identifier, then a
  // name that is not defined yet.
  int group_by_name(const std::u32string& name, std::size_t pos) {
    if (name.empty()) throw err("missing group name", pos);
    if (!is_identifier(name)) throw err("bad character in group name '" + u8(name) + "'", pos);
    auto it = t_.groupindex.find(u8(name));
    if (it == t_.groupindex.end()) throw err("unknown group name '" + u8(name) + "'", pos);
    return it->second;
  }

  // Numbers are given out as each '(' is read, and every other construct translates to a
  // non-capturing group, so PCRE2's group numbers equal Python's.
  void push_capture(std::size_t pos, const std::string& name) {
    int g = ++t_.groups;
    t_.names.push_back(name);
    if (!name.empty()) t_.groupindex[name] = g;
    // groups_before is g - 1. When the group closes, a quantifier on it then counts group g among
    // the groups that zero_repeat must keep.
    open_.push_back({pos, g, false, t_.pcre.size(), g - 1});
    scope_.push_back(scope_.back());
    emit("(");
    prev_ = Prev::None;
  }

  void push_other(std::size_t pos, const std::string& opener, Scope scope, bool lookbehind = false) {
    // Only the outermost look-behind sets the count; nested ones leave it as it is.
    if (lookbehind && !lookbehind_groups_) lookbehind_groups_ = t_.groups;
    open_.push_back({pos, 0, lookbehind, t_.pcre.size(), t_.groups});
    scope_.push_back(scope);
    emit(opener);
    prev_ = Prev::None;
  }

  void open_group() {
    std::size_t start = i_;
    if (at(start + 1) != '?') {
      i_ = start + 1;
      push_capture(start, "");
      return;
    }
    std::size_t k = start + 2;
    char32_t c = at(k);
    // The pattern ended right after "(?".
    if (!has(k)) throw err("unexpected end of pattern", k);
    if (c == 'P') {
      char32_t d = at(k + 1);
      if (d == '<') {
        std::size_t name_pos = k + 2;
        std::size_t q = name_pos;
        std::u32string name = read_name(q, '>', "missing >, unterminated name");
        if (name.empty()) throw err("missing group name", name_pos);
        if (!is_identifier(name)) throw err("bad character in group name '" + u8(name) + "'", name_pos);
        auto it = t_.groupindex.find(u8(name));
        // The message names the number the group would have received, t_.groups + 1, and the group
        // that already holds the name.
        if (it != t_.groupindex.end())
          throw err("redefinition of group name '" + u8(name) + "' as group " + std::to_string(t_.groups + 1) +
                        "; was group " + std::to_string(it->second),
                    name_pos);
        i_ = q;
        push_capture(start, u8(name));
        return;
      }
      if (d == '=') {
        std::size_t name_pos = k + 2;
        std::size_t q = name_pos;
        std::u32string name = read_name(q, ')', "missing ), unterminated name");
        int g = group_by_name(name, name_pos);
        if (is_open(g)) throw err("cannot refer to an open group", name_pos);
        check_lookbehind_ref(g, q);
        i_ = q;
        // A named backreference is emitted by number, with the same \g{n} form as numeric ones.
        emit("\\g{" + std::to_string(g) + "}");
        prev_ = Prev::Atom;
        return;
      }
      if (!has(k + 1)) throw err("unexpected end of pattern", k + 1);
      throw err("unknown extension ?P" + text(k + 1, k + 2), start + 1);
    }
    switch (c) {
      case ':': i_ = k + 1; push_other(start, "(?:", scope_.back()); return;
      case '>': i_ = k + 1; push_other(start, "(?>", scope_.back()); return;
      case '=': i_ = k + 1; push_other(start, "(?=", scope_.back()); return;
      case '!': i_ = k + 1; push_other(start, "(?!", scope_.back()); return;
      case '<': {
        char32_t d = at(k + 1);
        if (d == '=' || d == '!') {
          i_ = k + 2;
          // The inner group makes PCRE2 refuse alternatives of different lengths, as Python does.
          push_other(start, d == '=' ? "(?<=(?:" : "(?<!(?:", scope_.back(), true);
          return;
        }
        if (!has(k + 1)) throw err("unexpected end of pattern", k + 1);
        throw err("unknown extension ?<" + text(k + 1, k + 2), start + 1);
      }
      case '#': {
        std::size_t q = k + 1;
        while (has(q) && p_[q] != ')') ++q;
        if (!has(q)) throw err("missing ), unterminated comment", start);
        i_ = q + 1;
        return;  // a comment leaves the previous item as it was
      }
      case '(': {
        std::size_t name_pos = k + 1;
        std::size_t q = name_pos;
        std::u32string name = read_name(q, ')', "missing ), unterminated name");
        int g;
        // A numbered condition may name a group that comes later, so it is stored here and checked
        // in run(). A named one must already be defined. Each number is stored once, with the
        // position of its first use.
        if (!name.empty() && std::all_of(name.begin(), name.end(), is_digit)) {
          // More than nine digits could overflow stoi, so such numbers are refused before the
          // conversion.
          if (name.size() > 9) throw err("invalid group reference " + u8(name), name_pos);
          g = std::stoi(u8(name));
          if (g == 0) throw err("bad group number", name_pos);
          if (std::none_of(condition_refs_.begin(), condition_refs_.end(), [&](const auto& r) { return r.first == g; }))
            condition_refs_.emplace_back(g, name_pos);
        } else {
          g = group_by_name(name, name_pos);
        }
        check_lookbehind_ref(g, q);
        i_ = q;
        // The condition is always emitted by number; "(?(x)a|b)" becomes "(?(1)a|b)" when x is
        // group 1.
        push_other(start, "(?(" + std::to_string(g) + ")", scope_.back());
        return;
      }
      default: break;
    }
    if (c == '-' || c == 'a' || c == 'i' || c == 'L' || c == 'm' || c == 's' || c == 'u' || c == 'x') {
      flags_group(start, k);
      return;
    }
    throw err("unknown extension ?" + text(k, k + 1), start + 1);
  }

  // Non-zero exactly for the seven flag letters, which stops the reading loops at the first other
  // character. 'L' maps to 4, which flags_group and build both refuse.
  static int flag_bit(char32_t c) {
    switch (c) {
      case 'a': return A;
      case 'i': return I;
      case 'L': return 4;
      case 'm': return M;
      case 's': return S;
      case 'u': return U;
      case 'x': return X;
      default: return 0;
    }
  }

  // Two forms: "(?im)" sets flags for the rest of the pattern, and "(?i-s:...)" opens a group with
  // its own flags. k starts at the first letter after "(?".
  void flags_group(std::size_t start, std::size_t k) {
    int add = 0, del = 0;
    while (has(k) && flag_bit(p_[k])) {
      if (p_[k] == 'L') throw err("bad inline flag: cannot use 'locale' flag with a str pattern", k + 1);
      add |= flag_bit(p_[k++]);
    }
    if (!has(k)) throw err("missing -, : or )", k);
    if (p_[k] == '-') {
      ++k;
      if (!has(k)) throw err("missing flag", k);
      if (!flag_bit(p_[k])) throw err(is_ascii_letter(p_[k]) ? "unknown flag" : "missing flag", k);
      while (has(k) && flag_bit(p_[k])) {
        int b = flag_bit(p_[k]);
        if (b == A || b == U || b == 4) throw err("bad inline flag: cannot turn off flags 'a', 'u' and 'L'", k + 1);
        del |= b;
        ++k;
      }
      if (add & del) throw err("bad inline flag: flag turned on and off", k);
      if (!has(k)) throw err("missing :", k);
      if (p_[k] != ':') throw err(is_ascii_letter(p_[k]) ? "unknown flag" : "missing :", k);
    }
    if (!has(k)) throw err("missing -, : or )", k);
    if (p_[k] == ')') {
      if (del) throw err("missing :", k);
      // Global flags are accepted only before anything has been emitted and outside any group, so
      // "a(?i)" is an error.
      if (!open_.empty() || emitted_) throw err("global flags not at the start of the expression", start);
      if ((add & A) && (add & U)) throw err("bad inline flag: flags 'a', 'u' and 'L' are incompatible", k);
      // Added to t_.flags, so build turns I, M and S into PCRE2 options. The current scope is
      // updated as well, so the translator applies icase, verbose and ascii from here on.
      t_.flags |= add;
      if (add & I) scope_.back().icase = true;
      if (add & X) scope_.back().verbose = true;
      if (add & A) scope_.back().ascii = true;
      i_ = k + 1;
      return;
    }
    if (p_[k] != ':') throw err(is_ascii_letter(p_[k]) ? "unknown flag" : "missing -, : or )", k);
    // The new scope copies the enclosing one with the changes applied. Only i, m and s reach PCRE2
    // in the opener; x and a are handled by the translator alone.
    Scope s = scope_.back();
    if (add & A) s.ascii = true;
    if (add & I) s.icase = true;
    if (del & I) s.icase = false;
    if (add & X) s.verbose = true;
    if (del & X) s.verbose = false;
    std::string on, off;
    for (auto [bit, ch] : {std::pair{I, 'i'}, std::pair{M, 'm'}, std::pair{S, 's'}}) {
      // With ASCII on, literal() and char_class() spell out caseless matching, so "(?ai:k)" opens
      // with "(?:" and 'k' becomes "(?-i:[kK])".
      if (bit == I && s.ascii) continue;  // ASCII-only caseless matching is spelled out by the translator
      if (add & bit) on += ch;
      if (del & bit) off += ch;
    }
    std::string opener = "(?" + on + (off.empty() ? "" : "-" + off) + ":";
    i_ = k + 1;
    push_other(start, opener, s);
  }

  // An unmatched ')' is reported at its own position.
  void close_group() {
    if (open_.empty()) throw err("unbalanced parenthesis", i_);
    Open closed = open_.back();
    open_.pop_back();
    scope_.pop_back();
    ++i_;
    emit(closed.lookbehind ? "))" : ")");
    // lookbehind_groups_ is cleared only when the outermost look-behind closes.
    if (closed.lookbehind && !in_lookbehind()) lookbehind_groups_.reset();
    // The closed group as a whole becomes the atom that a following quantifier repeats, from its
    // opening in the output and with the group count from before it.
    atom_out_ = closed.out;
    atom_groups_ = closed.groups_before;
    prev_ = Prev::Atom;
  }

  std::string source_;
  std::u32string p_;
  // Index into p_, in code points.
  std::size_t i_ = 0;
  Translation t_;
  std::vector<Scope> scope_;
  std::vector<Open> open_;
  Prev prev_ = Prev::None;
  bool emitted_ = false;
  std::size_t atom_out_ = 0;  // where the last atom's translation starts in t_.pcre
  int atom_groups_ = 0;       // t_.groups before that atom
  std::optional<int> lookbehind_groups_;                     // t_.groups when the outermost look-behind opened
  std::vector<std::pair<int, std::size_t>> condition_refs_;  // numbered conditions: group, position of the number
};

// ---- compiling and the cache ------------------------------------------------------------------------------------------

std::string pcre2_message(int code) {
  // A buffer too small for the message, or an unknown code, gives a negative n, and the plain
  // "error N" text is used instead.
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::shared_ptr<const Compiled> build(std::string_view pattern, int flags) {
  // Refused before translation, so a LOCALE flag error wins over any error in the pattern itself.
  if (flags & 4) throw ValueError("cannot use LOCALE flag with a str pattern");
  Translation t = Translator(pattern, flags).run();
  auto c = std::make_shared<Compiled>();
  c->pattern = std::string(pattern);
  // As Python reports it: a str pattern without ASCII is shown with UNICODE set.
  c->flags = t.flags | ((t.flags & A) ? 0 : U);
  c->groups = t.groups;
  c->groupindex = std::move(t.groupindex);
  c->names = std::move(t.names);
  // NO_UTF_CHECK is passed because the translation is built only from ASCII text and utf8::append.
  // LF is the only newline, so '.', '$' and MULTILINE's '^' treat only "\n" as a line break.
  uint32_t options = PCRE2_UTF | PCRE2_NO_UTF_CHECK | PCRE2_ALT_CIRCUMFLEX | PCRE2_NEVER_BACKSLASH_C;
  if (!(t.flags & A)) options |= PCRE2_UCP;
  // With A, caseless matching is already spelled out in the translation, so PCRE2's folding stays
  // off.
  if ((t.flags & I) && !(t.flags & A)) options |= PCRE2_CASELESS;
  if (t.flags & M) options |= PCRE2_MULTILINE;
  if (t.flags & S) options |= PCRE2_DOTALL;
  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(cctx, PCRE2_NEWLINE_LF);
  int code = 0;
  PCRE2_SIZE offset = 0;
  c->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(t.pcre.data()), t.pcre.size(), options, &code, &offset, cctx);
  // Each dropped part is compiled alongside the whole pattern, joined by "|". If one fails, the
  // compiled code is discarded, and code keeps that part's error for the message below.
  for (const std::string& part : t.dropped) {
    if (!c->code) break;
    // Beside the whole pattern, so that the part's group references resolve.
    std::string check = "(?:" + t.pcre + ")|" + part;
    pcre2_code* checked =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(check.data()), check.size(), options, &code, &offset, cctx);
    if (checked) {
      pcre2_code_free(checked);
    } else {
      pcre2_code_free(c->code);
      c->code = nullptr;
    }
  }
  pcre2_compile_context_free(cctx);
  if (!c->code) {
    std::string msg = pcre2_message(code);
    // PCRE2's messages about look-behind length are given Python's wording.
    if (msg.find("lookbehind") != std::string::npos && msg.find("fixed length") != std::string::npos)
      msg = "look-behind requires fixed-width pattern";
    // No position is given: PCRE2's offset refers to the translation, not to the Python pattern.
    throw error(msg, std::string(pattern), std::nullopt);
  }
  pcre2_jit_compile(c->code, PCRE2_JIT_COMPLETE);  // without JIT (unsupported CPU) the interpreter is used
  return c;
}

struct CacheKey {
  std::string pattern;
  int flags;
  bool operator==(const CacheKey& o) const { return flags == o.flags && pattern == o.pattern; }
};
// Combines the string's hash with a multiple of the flags, so the same pattern under different
// flags gets a different key.
struct CacheHash {
  std::size_t operator()(const CacheKey& k) const {
    return std::hash<std::string>()(k.pattern) ^ (static_cast<std::size_t>(k.flags) * 0x9E3779B97F4A7C15ULL);
  }
};

// Looks up under the lock, then compiles outside it, so one slow compile does not hold up other
// threads. If two threads build the same key, emplace keeps the first entry, and both results are
// usable. Errors propagate, so failures are never cached.
std::shared_ptr<const Compiled> cached(std::string_view pattern, int flags) {
  static std::mutex mu;
  static std::unordered_map<CacheKey, std::shared_ptr<const Compiled>, CacheHash> cache;
  CacheKey key{std::string(pattern), flags};
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
  }
  auto c = build(pattern, flags);
  std::lock_guard<std::mutex> lock(mu);
  // At 512 entries the whole cache is dropped. Patterns already handed out keep their Compiled
  // through the shared_ptr.
  if (cache.size() >= 512) cache.clear();
  cache.emplace(std::move(key), c);
  return c;
}

// ---- matching ---------------------------------------------------------------------------------------------------------

struct ThreadContext {
  pcre2_match_context* mctx = nullptr;
  pcre2_jit_stack* stack = nullptr;
  ThreadContext() {
    mctx = pcre2_match_context_create(nullptr);
    // The JIT stack starts at 32 KiB and may grow to 4 MiB, and one is created per thread by
    // match_context.
    stack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
    if (mctx && stack) pcre2_jit_stack_assign(mctx, nullptr, stack);
  }
  ~ThreadContext() {
    if (stack) pcre2_jit_stack_free(stack);
    if (mctx) pcre2_match_context_free(mctx);
  }
};

pcre2_match_context* match_context() {
  // thread_local, so concurrent matches on different threads never share a JIT stack.
  thread_local ThreadContext ctx;
  return ctx.mctx;
}

struct MatchData {
  pcre2_match_data* md;
  // Sized from the pattern, so the ovector has room for every group. Copying is deleted so the
  // data is freed exactly once.
  explicit MatchData(const pcre2_code* code) : md(pcre2_match_data_create_from_pattern(code, nullptr)) {
    if (!md) throw std::bad_alloc();
  }
  ~MatchData() { pcre2_match_data_free(md); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
};

struct Subject {
  // Shared with every Match made from it, so group text stays readable after the call returns.
  std::shared_ptr<const std::string> text;
  bool ascii = false;
};

Subject prepare(std::string_view text) {
  Subject s;
  // Invalid UTF-8 is replaced through utf8::sanitize, so every match can pass PCRE2_NO_UTF_CHECK.
  // All offsets then refer to this copy, not to the caller's text.
  if (utf8::first_invalid(text) == std::string_view::npos) {
    s.text = std::make_shared<const std::string>(text);
  } else {
    s.text = std::make_shared<const std::string>(utf8::sanitize(text));
  }
  // For all-ASCII text, byte offsets and code-point positions are the same, and the conversions
  // below take their fast path.
  s.ascii = utf8::all_ascii(*s.text);
  return s;
}

// Byte offset of code point `cp` (clamped to the end).
std::size_t byte_of(const Subject& s, std::size_t cp) {
  // Counts lead bytes, which are bytes not of the form 10xxxxxx. In "aéb", code point 2 ('b') is
  // at byte 3, and any position past the end gives the text's size.
  const std::string& t = *s.text;
  if (s.ascii) return std::min(cp, t.size());
  std::size_t n = 0;
  for (std::size_t b = 0; b < t.size(); ++b) {
    if ((static_cast<unsigned char>(t[b]) & 0xC0) != 0x80) {
      if (n == cp) return b;
      ++n;
    }
  }
  return t.size();
}

// Runs one match; true on a match, false on none, throws on a matching failure.
bool run(const Compiled& c, const std::string& s, std::size_t length, std::size_t start, uint32_t options,
         MatchData& md) {
  // PCRE2_NO_UTF_CHECK is always added, which relies on the subject having passed through
  // prepare().
  int rc = pcre2_match(c.code, reinterpret_cast<PCRE2_SPTR>(s.data()), length, start, options | PCRE2_NO_UTF_CHECK,
                       md.md, match_context());
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    // Deep backtracking outgrew the JIT stack: the interpreter keeps its backtracking frames on the heap.
    rc = pcre2_match(c.code, reinterpret_cast<PCRE2_SPTR>(s.data()), length, start,
                     options | PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, md.md, match_context());
  }
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  // Any other negative code, for example a match or depth limit, becomes RuntimeError instead of a
  // silent "no match".
  if (rc < 0) throw RuntimeError("regular expression match failed: " + pcre2_message(rc));
  return true;
}

std::vector<std::size_t> ovector_of(const Compiled& c, MatchData& md) {
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.md);
  std::vector<std::size_t> out(static_cast<std::size_t>(c.groups + 1) * 2);
  // Copies 2 * (groups + 1) entries out of the match data, with PCRE2_UNSET turned into npos, so a
  // Match outlives the MatchData it came from.
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = ov[k] == PCRE2_UNSET ? npos : ov[k];
  return out;
}

// Python's iteration over successive matches: an empty match may follow a non-empty one at the same place, and
// the search after an empty match must not match empty at that place again.
template <class F>
void each_match(const Compiled& c, const std::string& s, F&& on_match) {
  MatchData md(c.code);
  std::size_t pos = 0;
  bool must_advance = false;
  // Trace of "a*" on "baa": an empty match at 0 sets must_advance. With NOTEMPTY_ATSTART the next
  // search finds "aa" at 1 to 3. Then an empty match at 3 is allowed, and the final search at 3
  // finds nothing, giving "", "aa", "". A false return from on_match stops the loop.
  while (pos <= s.size()) {
    if (!run(c, s, s.size(), pos, must_advance ? PCRE2_NOTEMPTY_ATSTART : 0, md)) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.md);
    std::size_t b = ov[0], e = ov[1];
    if (!on_match(md)) break;
    must_advance = b == e;
    pos = e;
  }
}

// A parsed replacement template: literal pieces and group references.
struct TemplateItem {
  // Literal text, or with group at 0 or above the text of that group.
  std::string literal;
  int group = -1;
};

// The template grammar: \g<name> or \g<number>, \0 with up to two octal digits, \N and \NN group
// references, three-digit octal, and letter escapes. Any other escaped character is kept together
// with its backslash. Consecutive literal characters collect in lit and become one item.
std::vector<TemplateItem> parse_template(std::string_view tmpl, const Compiled& c) {
  std::u32string t;
  utf8::Reader r(tmpl);
  while (!r.done()) t.push_back(r.next());
  std::vector<TemplateItem> items;
  std::string lit;
  auto fail = [&](const std::string& msg, std::size_t pos) { return error(msg, std::string(tmpl), pos); };
  auto flush = [&] {
    if (!lit.empty()) items.push_back({std::move(lit), -1});
    lit.clear();
  };
  auto group = [&](int g, std::size_t pos) {
    // Group numbers are checked against the pattern when the template is parsed, so a bad
    // reference fails even if nothing matches. \g<0>, the whole match, passes.
    if (g > c.groups) throw fail("invalid group reference " + std::to_string(g), pos);
    flush();
    items.push_back({"", g});
  };
  auto text = [&](std::size_t a, std::size_t b) {
    std::string out;
    for (std::size_t k = a; k < b && k < t.size(); ++k) utf8::append(out, t[k]);
    return out;
  };
  std::size_t i = 0;
  while (i < t.size()) {
    char32_t ch = t[i];
    if (ch != '\\') {
      utf8::append(lit, ch);
      ++i;
      continue;
    }
    if (i + 1 >= t.size()) throw fail("bad escape (end of pattern)", i);
    char32_t d = t[i + 1];
    if (d == 'g') {
      std::size_t k = i + 2;
      if (k >= t.size() || t[k] != '<') throw fail("missing <", k);
      std::size_t name_start = k + 1;
      std::size_t q = name_start;
      while (q < t.size() && t[q] != '>') ++q;
      if (q >= t.size()) throw fail("missing >, unterminated name", name_start);
      std::u32string name = t.substr(name_start, q - name_start);
      if (name.empty()) throw fail("missing group name", name_start);
      std::string name8 = text(name_start, q);
      if (is_identifier(name)) {
        auto it = c.groupindex.find(name8);
        // An unknown name raises IndexError with no position, unlike the other template errors.
        if (it == c.groupindex.end()) throw IndexError("unknown group name '" + name8 + "'");
        group(it->second, name_start);
      } else if (std::all_of(name.begin(), name.end(), is_digit)) {
        if (name.size() > 9) throw fail("invalid group reference " + name8, name_start);
        group(std::stoi(name8), name_start);
      } else {
        throw fail("bad character in group name '" + name8 + "'", name_start);
      }
      i = q + 1;
      continue;
    }
    // "\0" is always an octal escape, never group 0; "\g<0>" is the way to insert the whole match.
    if (d == '0') {
      char32_t v = 0;
      std::size_t k = i + 2;
      for (int j = 0; j < 2 && k < t.size() && is_oct(t[k]); ++j) v = v * 8 + (t[k++] - '0');
      utf8::append(lit, v);
      i = k;
      continue;
    }
    if (is_digit(d)) {
      // With enough groups, "\10" refers to group 10, while "\101" is the character 'A'. A digit
      // pair that is not followed by a third octal digit is always a group number.
      if (i + 2 < t.size() && is_digit(t[i + 2])) {
        if (is_oct(d) && is_oct(t[i + 2]) && i + 3 < t.size() && is_oct(t[i + 3])) {
          char32_t v = (d - '0') * 64 + (t[i + 2] - '0') * 8 + (t[i + 3] - '0');
          if (v > 0377) throw fail("octal escape value " + text(i, i + 4) + " outside of range 0-0o377", i);
          utf8::append(lit, v);
          i += 4;
          continue;
        }
        group(static_cast<int>((d - '0') * 10 + (t[i + 2] - '0')), i + 1);
        i += 3;
        continue;
      }
      group(static_cast<int>(d - '0'), i + 1);
      i += 2;
      continue;
    }
    switch (d) {
      case 'a': lit += '\x07'; break;
      // In a template, \b is backspace.
      case 'b': lit += '\x08'; break;
      case 'f': lit += '\x0c'; break;
      case 'n': lit += '\n'; break;
      case 'r': lit += '\r'; break;
      case 't': lit += '\t'; break;
      case 'v': lit += '\x0b'; break;
      case '\\': lit += '\\'; break;
      default:
        if (is_ascii_letter(d)) throw fail("bad escape " + text(i, i + 2), i);
        // Other characters keep their backslash, so "\." inserts a backslash followed by '.'.
        lit += '\\';
        utf8::append(lit, d);
    }
    i += 2;
  }
  flush();
  return items;
}

void expand_into(std::string& out, const std::vector<TemplateItem>& items, const std::string& s,
                 const PCRE2_SIZE* ov) {
  for (const auto& item : items) {
    if (item.group < 0) {
      out += item.literal;
    } else {
      PCRE2_SIZE b = ov[2 * item.group], e = ov[2 * item.group + 1];
      // A group that did not take part adds nothing.
      if (b != PCRE2_UNSET) out.append(s, b, e - b);
    }
  }
}

}  // namespace

// ---- error ------------------------------------------------------------------------------------------------------------

namespace {
std::string error_text(const std::string& msg, const std::string& pattern, std::optional<std::size_t> pos) {
  if (!pos) return msg;
  std::string out = msg + " at position " + std::to_string(*pos);
  // Python adds the line and column when the pattern has more than one line.
  std::u32string p;
  utf8::Reader r(pattern);
  while (!r.done()) p.push_back(r.next());
  if (p.find(U'\n') != std::u32string::npos) {
    std::size_t line = 1, col_start = 0;
    for (std::size_t k = 0; k < *pos && k < p.size(); ++k) {
      if (p[k] == '\n') {
        ++line;
        col_start = k + 1;
      }
    }
    out += " (line " + std::to_string(line) + ", column " + std::to_string(*pos - col_start + 1) + ")";
  }
  return out;
}
}  // namespace

// what() carries the full text, while the bare message, the pattern and the position are kept
// apart for callers who need them.
error::error(std::string msg, std::string pattern, std::optional<std::size_t> pos)
    : py::Exception(error_text(msg, pattern, pos)), msg_(std::move(msg)), pattern_(std::move(pattern)), pos_(pos) {}

// ---- Match --------------------------------------------------------------------------------------------------------------

// Code-point positions of byte offsets, counted from the last position asked for: successive matches of one
// subject cost the distance between them, not the subject's length.
class CpCounter {
 public:
  // Keeps the last byte asked for and its code-point count, and moves forward or back from there.
  // Byte offsets from matches lie on character boundaries, so counting lead bytes is exact. In
  // "aéb", at(3) counts the lead bytes at 0 and 1 and returns 2.
  explicit CpCounter(const Subject& s) : s_(*s.text), ascii_(s.ascii) {}
  std::int64_t at(std::size_t b) {
    // An unset group, whose offset is npos, has position -1.
    if (b == npos) return -1;
    if (ascii_) return static_cast<std::int64_t>(b);
    auto lead = [&](std::size_t k) { return (static_cast<unsigned char>(s_[k]) & 0xC0) != 0x80; };
    for (; byte_ < b; ++byte_) cp_ += lead(byte_) ? 1 : 0;
    for (; byte_ > b; --byte_) cp_ -= lead(byte_ - 1) ? 1 : 0;
    return cp_;
  }

 private:
  const std::string& s_;
  bool ascii_;
  std::size_t byte_ = 0;
  std::int64_t cp_ = 0;
};

struct Engine {
  // The counter must belong to the same subject s. Sharing one counter across the matches of a
  // subject keeps each conversion to the distance from the previous one.
  static Match make(std::shared_ptr<const Compiled> code, const Subject& s, MatchData& md, CpCounter& counter) {
    Match m;
    m.code_ = std::move(code);
    m.subject_ = s.text;
    m.ovector_ = ovector_of(*m.code_, md);
    m.cps_.reserve(m.ovector_.size());
    for (std::size_t b : m.ovector_) m.cps_.push_back(counter.at(b));
    return m;
  }
};

void Match::check(int n) const {
  // Group 0 is the whole match, so valid numbers run from 0 to the group count.
  if (n < 0 || n > code_->groups) throw IndexError("no such group");
}

int Match::index_of(std::string_view name) const {
  auto it = code_->groupindex.find(std::string(name));
  if (it == code_->groupindex.end()) throw IndexError("no such group");
  return it->second;
}

bool Match::matched(int n) const {
  check(n);
  return ovector_[2 * static_cast<std::size_t>(n)] != npos;
}

// nullopt for a group that did not take part. group() turns it into an empty string, while
// groups() and groupdict() keep the difference.
std::optional<std::string> Match::group_opt(int n) const {
  check(n);
  std::size_t b = ovector_[2 * static_cast<std::size_t>(n)], e = ovector_[2 * static_cast<std::size_t>(n) + 1];
  if (b == npos) return std::nullopt;
  return subject_->substr(b, e - b);
}

std::optional<std::string> Match::group_opt(std::string_view name) const { return group_opt(index_of(name)); }
std::string Match::group(int n) const { return group_opt(n).value_or(std::string()); }
std::string Match::group(std::string_view name) const { return group(index_of(name)); }

std::vector<std::optional<std::string>> Match::groups() const {
  std::vector<std::optional<std::string>> out;
  for (int g = 1; g <= code_->groups; ++g) out.push_back(group_opt(g));
  return out;
}

std::vector<std::string> Match::groups(const std::string& dflt) const {
  std::vector<std::string> out;
  for (int g = 1; g <= code_->groups; ++g) out.push_back(group_opt(g).value_or(dflt));
  return out;
}

qov::Json Match::groupdict() const {
  qov::Json out = qov::Json::object();
  // Python lists the names in the order of their groups.
  for (int g = 1; g <= code_->groups; ++g) {
    const std::string& name = code_->names[static_cast<std::size_t>(g)];
    if (name.empty()) continue;
    auto v = group_opt(g);
    // A group that did not take part maps to JSON null.
    out[name] = v ? qov::Json(*v) : qov::Json(nullptr);
  }
  return out;
}

// Byte offsets into the subject copy held by this Match, npos when the group is unset; start() and
// end() give code points and -1 instead.
std::size_t Match::start_byte(int n) const {
  check(n);
  return ovector_[2 * static_cast<std::size_t>(n)];
}
std::size_t Match::end_byte(int n) const {
  check(n);
  return ovector_[2 * static_cast<std::size_t>(n) + 1];
}
std::int64_t Match::start(int n) const {
  check(n);
  return cps_[2 * static_cast<std::size_t>(n)];
}
std::int64_t Match::end(int n) const {
  check(n);
  return cps_[2 * static_cast<std::size_t>(n) + 1];
}
std::int64_t Match::start(std::string_view name) const { return start(index_of(name)); }
std::int64_t Match::end(std::string_view name) const { return end(index_of(name)); }
std::pair<std::int64_t, std::int64_t> Match::span(int n) const { return {start(n), end(n)}; }

std::string Match::expand(std::string_view tmpl) const {
  auto items = parse_template(tmpl, *code_);
  // npos is turned back into PCRE2_UNSET, so expand_into works here just as it does for subn.
  std::vector<PCRE2_SIZE> ov(ovector_.size());
  for (std::size_t k = 0; k < ov.size(); ++k) ov[k] = ovector_[k] == npos ? PCRE2_UNSET : ovector_[k];
  std::string out;
  expand_into(out, items, *subject_, ov.data());
  return out;
}

// ---- Pattern ------------------------------------------------------------------------------------------------------------

namespace {

std::optional<Match> match_at(const std::shared_ptr<const Compiled>& c, std::string_view text, std::size_t pos,
                              std::size_t endpos, uint32_t options) {
  Subject s = prepare(text);
  // pos and endpos are code points. endpos shortens the length passed to PCRE2, so '$' and
  // fullmatch stop there. pos 5 with endpos 3 finds nothing.
  std::size_t start = byte_of(s, pos);
  std::size_t length = endpos == std::string_view::npos ? s.text->size() : byte_of(s, endpos);
  if (start > length) return std::nullopt;
  MatchData md(c->code);
  if (!run(*c, *s.text, length, start, options, md)) return std::nullopt;
  // The counter is built only after a successful match, so a failed search costs no counting.
  CpCounter counter(s);
  return Engine::make(c, s, md, counter);
}

}  // namespace

std::optional<Match> Pattern::search(std::string_view text, std::size_t pos, std::size_t endpos) const {
  return match_at(code_, text, pos, endpos, 0);
}
std::optional<Match> Pattern::match(std::string_view text, std::size_t pos, std::size_t endpos) const {
  return match_at(code_, text, pos, endpos, PCRE2_ANCHORED);
}
std::optional<Match> Pattern::fullmatch(std::string_view text, std::size_t pos, std::size_t endpos) const {
  // PCRE2_ENDANCHORED forces the match to end at the end of the given length, which is endpos when
  // one is given.
  return match_at(code_, text, pos, endpos, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::optional<std::pair<std::size_t, std::size_t>> Pattern::search_bytes(std::string_view text,
                                                                           std::size_t byte_pos) const {
  // Works on raw byte offsets without copying the text, which is why the checks below are needed
  // before PCRE2_NO_UTF_CHECK can be passed.
  if (byte_pos > text.size()) return std::nullopt;
  if (utf8::first_invalid(text) != std::string_view::npos) {
    throw ValueError("search_bytes needs valid UTF-8 text");
  }
  if (byte_pos < text.size() && (static_cast<unsigned char>(text[byte_pos]) & 0xC0) == 0x80) {
    throw ValueError("search_bytes needs a position at the start of a character");
  }
  // Room for the whole match only: the groups do not fit, which pcre2 reports as 0 (still a match).
  struct SpanData {
    pcre2_match_data* md = pcre2_match_data_create(1, nullptr);
    ~SpanData() { pcre2_match_data_free(md); }
  };
  // thread_local, so repeated calls reuse one match data block per thread.
  thread_local SpanData span;
  if (span.md == nullptr) throw std::bad_alloc();
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), byte_pos,
                       PCRE2_NO_UTF_CHECK, span.md, match_context());
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), byte_pos,
                     PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, span.md, match_context());
  }
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) throw RuntimeError("regular expression match failed: " + pcre2_message(rc));
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(span.md);
  // Byte offsets of the whole match in the caller's own text.
  return std::make_pair(static_cast<std::size_t>(ov[0]), static_cast<std::size_t>(ov[1]));
}

std::vector<Match> Pattern::finditer(std::string_view text) const {
  Subject s = prepare(text);
  std::vector<Match> out;
  // One counter for all matches, so converting each match's positions to code points continues
  // from the one before.
  CpCounter counter(s);
  each_match(*code_, *s.text, [&](MatchData& md) {
    out.push_back(Engine::make(code_, s, md, counter));
    return true;
  });
  return out;
}

std::vector<std::vector<std::string>> Pattern::findall_tuples(std::string_view text) const {
  Subject s = prepare(text);
  const std::string& t = *s.text;
  std::vector<std::vector<std::string>> out;
  // A pattern with no groups gives one-element rows holding the whole match; otherwise each row
  // holds groups 1 to n, with "" for an unset group.
  int first = code_->groups == 0 ? 0 : 1;
  each_match(*code_, t, [&](MatchData& md) {
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.md);
    std::vector<std::string> row;
    for (int g = first; g <= code_->groups; ++g) {
      PCRE2_SIZE b = ov[2 * g], e = ov[2 * g + 1];
      row.push_back(b == PCRE2_UNSET ? std::string() : t.substr(b, e - b));
    }
    out.push_back(std::move(row));
    return true;
  });
  return out;
}

std::vector<std::string> Pattern::findall(std::string_view text) const {
  // With no groups, g is 0 and each entry is the whole match; with one group, each entry is that
  // group's text.
  if (code_->groups > 1)
    throw TypeError("findall() of a pattern with " + std::to_string(code_->groups) +
                    " groups gives tuples: use findall_tuples() or findall_json()");
  Subject s = prepare(text);
  const std::string& t = *s.text;
  std::vector<std::string> out;
  const int g = code_->groups;
  // Counting first costs a second pass of matching, which is cheaper than growing a large result step by step.
  std::size_t n = 0;
  each_match(*code_, t, [&](MatchData&) { return ++n, true; });
  out.reserve(n);
  each_match(*code_, t, [&](MatchData& md) {
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.md);
    PCRE2_SIZE b = ov[2 * g], e = ov[2 * g + 1];
    if (b == PCRE2_UNSET) {
      out.emplace_back();
    } else {
      out.emplace_back(t, b, e - b);
    }
    return true;
  });
  return out;
}

qov::Json Pattern::findall_json(std::string_view text) const {
  qov::Json out = qov::Json::array();
  for (auto& row : findall_tuples(text)) {
    if (code_->groups > 1) {
      out.push_back(qov::Json(row));
    } else {
      // Rows of a single element become plain strings, as Python's findall gives them.
      out.push_back(std::move(row[0]));
    }
  }
  return out;
}

std::pair<std::string, std::size_t> Pattern::subn(std::string_view repl, std::string_view text, int count) const {
  // The template is parsed before matching, so a bad template raises an error even when nothing
  // matches.
  auto items = parse_template(repl, *code_);
  Subject s = prepare(text);
  const std::string& t = *s.text;
  std::string out;
  std::size_t last = 0, n = 0;
  // count 0 replaces every match, and a negative count replaces none, returning the text with n =
  // 0. With count 2, "a" and "x" on "banana" give "bxnxna" and 2.
  if (count >= 0) {
    each_match(*code_, t, [&](MatchData& md) {
      if (count > 0 && n == static_cast<std::size_t>(count)) return false;
      PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.md);
      out.append(t, last, ov[0] - last);
      expand_into(out, items, t, ov);
      last = ov[1];
      ++n;
      return true;
    });
  }
  out.append(t, last, npos);
  return {std::move(out), n};
}

std::pair<std::string, std::size_t> Pattern::subn(const Replacer& repl, std::string_view text, int count) const {
  Subject s = prepare(text);
  const std::string& t = *s.text;
  std::string out;
  std::size_t last = 0, n = 0;
  CpCounter counter(s);
  if (count >= 0) {
    each_match(*code_, t, [&](MatchData& md) {
      if (count > 0 && n == static_cast<std::size_t>(count)) return false;
      // A full Match is built for each replacement, so the callback sees code-point positions and
      // named groups.
      Match m = Engine::make(code_, s, md, counter);
      out.append(t, last, m.start_byte() - last);
      out += repl(m);
      last = m.end_byte();
      ++n;
      return true;
    });
  }
  out.append(t, last, npos);
  return {std::move(out), n};
}

std::string Pattern::sub(std::string_view repl, std::string_view text, int count) const {
  return subn(repl, text, count).first;
}
std::string Pattern::sub(const Replacer& repl, std::string_view text, int count) const {
  return subn(repl, text, count).first;
}

std::vector<std::string> Pattern::split(std::string_view text, int maxsplit) const {
  Subject s = prepare(text);
  const std::string& t = *s.text;
  std::vector<std::string> out;
  std::size_t last = 0;
  int n = 0;
  // maxsplit 0 splits at every match, and a negative value returns the whole text as one piece.
  // Each cut adds the text before it, then the text of every group ("" when unset): "(,)" on "a,b"
  // gives "a", ",", "b".
  if (maxsplit >= 0) {
    each_match(*code_, t, [&](MatchData& md) {
      if (maxsplit > 0 && n == maxsplit) return false;
      PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.md);
      out.push_back(t.substr(last, ov[0] - last));
      for (int g = 1; g <= code_->groups; ++g) {
        PCRE2_SIZE b = ov[2 * g], e = ov[2 * g + 1];
        out.push_back(b == PCRE2_UNSET ? std::string() : t.substr(b, e - b));
      }
      last = ov[1];
      ++n;
      return true;
    });
  }
  out.push_back(t.substr(last));
  return out;
}

qov::Json Pattern::split_json(std::string_view text, int maxsplit) const {
  Subject s = prepare(text);
  const std::string& t = *s.text;
  qov::Json out = qov::Json::array();
  std::size_t last = 0;
  int n = 0;
  if (maxsplit >= 0) {
    each_match(*code_, t, [&](MatchData& md) {
      if (maxsplit > 0 && n == maxsplit) return false;
      PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.md);
      out.push_back(t.substr(last, ov[0] - last));
      for (int g = 1; g <= code_->groups; ++g) {
        PCRE2_SIZE b = ov[2 * g], e = ov[2 * g + 1];
        // Same as split, except that unset groups appear as JSON null.
        out.push_back(b == PCRE2_UNSET ? qov::Json(nullptr) : qov::Json(t.substr(b, e - b)));
      }
      last = ov[1];
      ++n;
      return true;
    });
  }
  out.push_back(t.substr(last));
  return out;
}

const std::string& Pattern::pattern() const { return code_->pattern; }
int Pattern::flags() const { return code_->flags; }
int Pattern::groups() const { return code_->groups; }
const std::map<std::string, int>& Pattern::groupindex() const { return code_->groupindex; }

// ---- module functions ----------------------------------------------------------------------------------------------------

Pattern compile(std::string_view pattern, int flags) { return Pattern(cached(pattern, flags)); }

std::optional<Match> search(std::string_view pattern, std::string_view text, int flags) {
  return compile(pattern, flags).search(text);
}
std::optional<Match> match(std::string_view pattern, std::string_view text, int flags) {
  return compile(pattern, flags).match(text);
}
std::optional<Match> fullmatch(std::string_view pattern, std::string_view text, int flags) {
  return compile(pattern, flags).fullmatch(text);
}
std::vector<std::string> findall(std::string_view pattern, std::string_view text, int flags) {
  return compile(pattern, flags).findall(text);
}
qov::Json findall_json(std::string_view pattern, std::string_view text, int flags) {
  return compile(pattern, flags).findall_json(text);
}
std::vector<Match> finditer(std::string_view pattern, std::string_view text, int flags) {
  return compile(pattern, flags).finditer(text);
}
std::string sub(std::string_view pattern, std::string_view repl, std::string_view text, int count, int flags) {
  return compile(pattern, flags).sub(repl, text, count);
}
std::string sub(std::string_view pattern, const Replacer& repl, std::string_view text, int count, int flags) {
  return compile(pattern, flags).sub(repl, text, count);
}
std::pair<std::string, std::size_t> subn(std::string_view pattern, std::string_view repl, std::string_view text,
                                         int count, int flags) {
  return compile(pattern, flags).subn(repl, text, count);
}
std::vector<std::string> split(std::string_view pattern, std::string_view text, int maxsplit, int flags) {
  return compile(pattern, flags).split(text, maxsplit);
}

std::string escape(std::string_view text) {
  // Works byte by byte, and no UTF-8 byte of a non-ASCII character is in this set, so such
  // characters pass through unchanged. Each escaped character is read back by escape() or
  // char_class() as a literal, so the result matches the text exactly.
  static const std::string special = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace py::re
