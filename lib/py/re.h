// Python's re module over PCRE2 (UTF, UCP, LF newlines, JIT).
//
// Patterns are written in Python's syntax and mean what they mean in Python: \s and \S are Python's whitespace
// set, \Z is the very end, (?P<name>...) and (?P=name) name groups, {,n} is {0,n}, and caseless matching treats
// i, I, İ and ı as one letter, as Python does. A pattern is compiled once (compile() and the free functions share
// a cache) and a Pattern may be used from many threads at once.
//
// Subjects are UTF-8. A subject that is not valid UTF-8 is matched as Python would match it after
// decode(errors="replace"): the match's groups, the substitution results and the split parts come from that
// replaced text. Positions from start()/end()/span() count code points as Python's do; start_byte()/end_byte()
// give byte offsets into Match::string().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"
#include "lib/py/errors.h"

namespace py::re {

// Flag values are Python's, combinable with |.
enum : int {
  NOFLAG = 0,
  I = 2,
  IGNORECASE = 2,
  M = 8,
  MULTILINE = 8,
  S = 16,
  DOTALL = 16,
  U = 32,
  UNICODE = 32,
  X = 64,
  VERBOSE = 64,
  A = 256,
  ASCII = 256,
};

// re.error: a pattern or template that does not compile. what() is Python's text ("nothing to repeat at
// position 0"); msg() is the message without the position.
class error : public py::Exception {
 public:
  error(std::string msg, std::string pattern, std::optional<std::size_t> pos);
  const char* type() const noexcept override { return "error"; }
  const std::string& msg() const { return msg_; }
  const std::string& pattern() const { return pattern_; }
  std::optional<std::size_t> pos() const { return pos_; }

 private:
  std::string msg_;
  std::string pattern_;
  std::optional<std::size_t> pos_;
};

struct Compiled;  // the compiled pattern, shared

class Match {
 public:
  // group(0) is the whole match. An unmatched group gives "" (see group_opt for None). IndexError
  // "no such group" for a group that the pattern does not have.
  std::string group(int n = 0) const;
  std::string group(std::string_view name) const;
  std::optional<std::string> group_opt(int n) const;
  std::optional<std::string> group_opt(std::string_view name) const;
  std::string operator[](int n) const { return group(n); }
  std::string operator[](std::string_view name) const { return group(name); }
  bool matched(int n) const;  // whether group n took part in the match

  // groups(): every group from 1; nullopt where Python gives None. groups(dflt) fills those with dflt.
  std::vector<std::optional<std::string>> groups() const;
  std::vector<std::string> groups(const std::string& dflt) const;
  // groupdict(): named groups to their text, null for an unmatched one.
  qov::Json groupdict() const;

  // Code-point positions, as Python's; -1 for an unmatched group.
  std::int64_t start(int n = 0) const;
  std::int64_t end(int n = 0) const;
  std::pair<std::int64_t, std::int64_t> span(int n = 0) const;
  std::int64_t start(std::string_view name) const;
  std::int64_t end(std::string_view name) const;
  // Byte offsets into string(); npos for an unmatched group.
  std::size_t start_byte(int n = 0) const;
  std::size_t end_byte(int n = 0) const;

  // The template expanded against this match (\1, \g<name>, \n, ...), as Match.expand.
  std::string expand(std::string_view tmpl) const;

  // The subject this match was made against (after any invalid UTF-8 was replaced).
  const std::string& string() const { return *subject_; }

 private:
  friend class Pattern;
  friend struct Engine;
  int index_of(std::string_view name) const;
  void check(int n) const;

  std::shared_ptr<const Compiled> code_;
  std::shared_ptr<const std::string> subject_;
  std::vector<std::size_t> ovector_;  // pairs of byte offsets, npos when unset
  std::vector<std::int64_t> cps_;     // the same as code-point positions, -1 when unset
};

using Replacer = std::function<std::string(const Match&)>;

class Pattern {
 public:
  // Matching at the start only (match), over the whole text (fullmatch) or anywhere (search). pos and endpos are
  // code-point positions, as Python's ("^" still means the real start).
  std::optional<Match> search(std::string_view text, std::size_t pos = 0,
                              std::size_t endpos = std::string_view::npos) const;
  std::optional<Match> match(std::string_view text, std::size_t pos = 0,
                             std::size_t endpos = std::string_view::npos) const;
  std::optional<Match> fullmatch(std::string_view text, std::size_t pos = 0,
                                 std::size_t endpos = std::string_view::npos) const;

  // For a caller that only needs whether and where: the byte span of the first match at or after byte `byte_pos`,
  // found without copying the text or building a Match. `text` must be valid UTF-8 with `byte_pos` at the start of
  // a character (ValueError otherwise).
  std::optional<std::pair<std::size_t, std::size_t>> search_bytes(std::string_view text,
                                                                  std::size_t byte_pos = 0) const;

  // findall: with no group, the matched texts; with one group, that group's texts ("" when unmatched). A pattern
  // with two or more groups gives tuples in Python: use findall_tuples or findall_json (TypeError here).
  std::vector<std::string> findall(std::string_view text) const;
  std::vector<std::vector<std::string>> findall_tuples(std::string_view text) const;
  // Python's exact result: strings, or arrays of strings when the pattern has two or more groups.
  qov::Json findall_json(std::string_view text) const;
  std::vector<Match> finditer(std::string_view text) const;

  // sub/subn: count 0 replaces all (a negative count replaces none, as Python). The template knows \1..\99,
  // \g<1>, \g<name>, \n, \t and the other escapes; an unmatched group gives "".
  std::string sub(std::string_view repl, std::string_view text, int count = 0) const;
  std::string sub(const Replacer& repl, std::string_view text, int count = 0) const;
  std::pair<std::string, std::size_t> subn(std::string_view repl, std::string_view text, int count = 0) const;
  std::pair<std::string, std::size_t> subn(const Replacer& repl, std::string_view text, int count = 0) const;

  // split: the parts between matches, with the groups' texts in between ("" for an unmatched group, where Python
  // has None); maxsplit 0 means no limit.
  std::vector<std::string> split(std::string_view text, int maxsplit = 0) const;
  // Python's exact result, with null where a group did not take part.
  qov::Json split_json(std::string_view text, int maxsplit = 0) const;

  const std::string& pattern() const;
  int flags() const;
  int groups() const;                          // the number of capturing groups
  const std::map<std::string, int>& groupindex() const;

 private:
  friend Pattern compile(std::string_view, int);
  explicit Pattern(std::shared_ptr<const Compiled> code) : code_(std::move(code)) {}
  std::shared_ptr<const Compiled> code_;
};

// re.compile; compiled patterns are cached (by pattern and flags), so calling this in a loop is cheap.
Pattern compile(std::string_view pattern, int flags = 0);

std::optional<Match> search(std::string_view pattern, std::string_view text, int flags = 0);
std::optional<Match> match(std::string_view pattern, std::string_view text, int flags = 0);
std::optional<Match> fullmatch(std::string_view pattern, std::string_view text, int flags = 0);
std::vector<std::string> findall(std::string_view pattern, std::string_view text, int flags = 0);
qov::Json findall_json(std::string_view pattern, std::string_view text, int flags = 0);
std::vector<Match> finditer(std::string_view pattern, std::string_view text, int flags = 0);
std::string sub(std::string_view pattern, std::string_view repl, std::string_view text, int count = 0,
                int flags = 0);
std::string sub(std::string_view pattern, const Replacer& repl, std::string_view text, int count = 0,
                int flags = 0);
std::pair<std::string, std::size_t> subn(std::string_view pattern, std::string_view repl, std::string_view text,
                                         int count = 0, int flags = 0);
std::vector<std::string> split(std::string_view pattern, std::string_view text, int maxsplit = 0, int flags = 0);

// re.escape: a backslash before each of ()[]{}?*+-|^$\.&~# and whitespace.
std::string escape(std::string_view text);

}  // namespace py::re
