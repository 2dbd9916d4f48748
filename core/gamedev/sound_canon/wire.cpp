/*
 * Inserts and removes marked QovAudio.play lines in a project's GDScript files, editing each file
 * as a list of lines. wire groups the code-wired event records by file in first-seen order. It
 * puts each call either below the file's first jump line or at the top of the named function's
 * body, after any guard clauses. A file is written back only when a line went in.
 * unwire_duplicates goes through every script function by function and drops marked lines whose
 * call also appears unmarked in the same function; function-start lines bound each function, and
 * the "# qov-audio" marker separates inserted lines from the author's own.
 */
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/gamedev/sound_canon/internal.h"
#include "core/gamedev/sound_canon/sound_canon.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::gamedev::sound_canon {

namespace stdfs = std::filesystem;

namespace {

// This text is appended to every inserted line. marked_call allows any whitespace before the "#",
// so the two spaces are not required when matching.
const char* const kMarker = "  # qov-audio";

const py::re::Pattern& jump_line() {
  // The pattern is matched from the line's start, so an indented `velocity.y = ... jump ...`
  // assignment counts, with "jump" anywhere after the "=".
  static const py::re::Pattern p = py::re::compile(R"(\s*velocity\.y\s*=.*jump)", py::re::I);
  return p;
}
const py::re::Pattern& leading_space() {
  static const py::re::Pattern p = py::re::compile(R"(\s*)");
  return p;
}
const py::re::Pattern& function_start() {
  // match needs "func" or "static func" at column 0, so an indented function inside an inner class
  // does not start a new function.
  static const py::re::Pattern p = py::re::compile(R"((func|static func)\s)");
  return p;
}
const py::re::Pattern& one_line_guard() {
  static const py::re::Pattern p = py::re::compile(R"(if .*:\s*return\b)");
  return p;
}
const py::re::Pattern& guard_head() {
  static const py::re::Pattern p = py::re::compile(R"(if .*:$)");
  return p;
}
const py::re::Pattern& marked_call() {
  // Group 1 is the bare call without its marker, and that call is what is looked for unmarked
  // elsewhere.
  static const py::re::Pattern p = py::re::compile(R"((QovAudio\.play\("[^"]+"\))\s*# qov-audio)");
  return p;
}

bool contains(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

bool is_start(const std::string& line) { return function_start().match(line).has_value(); }

// \s* always matches, possibly empty, so the match always has a result to dereference.
std::string indentation(const std::string& line) { return leading_space().match(line)->group(0); }

std::vector<std::string> lines_of(const std::string& text) { return py::split(text, "\n"); }

// The call text of an event. An id that would break out of the string or the line is refused: it would become code.
std::string call_text(const Json& event) {
  if (!event.is_string()) sdk::raise_argument_type("event", "str", event);
  const std::string& id = event.get_ref<const std::string&>();
  for (const unsigned char c : id) {
    // Quotes, backslashes, control characters and DEL are refused; an id such as `a")` would
    // otherwise end the string and become code.
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f) {
      throw py::ValueError("an event id cannot go into a play call: " + py::repr_str(id));
    }
  }
  return "QovAudio.play(\"" + id + "\")";
}

// The index of the first function start after `from`, or the number of lines.
size_t next_start(const std::vector<std::string>& lines, size_t from) {
  for (size_t i = from; i < lines.size(); ++i) {
    if (is_start(lines[i])) return i;
  }
  // Returning the line count means the last function runs to the end of the file.
  return lines.size();
}

Json wired(const Json& rec, int64_t line) {
  Json out = rec;
  out["line"] = line;  // replaces a line key in place, else appends it
  return out;
}

// Below the first jump line, unless the line after it or its function already plays the call.
std::optional<size_t> jump_insert(std::vector<std::string>& lines, const std::string& call) {
  size_t at = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (jump_line().match(lines[i])) {
      at = i;
      break;
    }
  }
  if (at == lines.size()) return std::nullopt;
  // A call already right under the jump line is not inserted twice.
  if (at + 1 < lines.size() && contains(lines[at + 1], call)) return std::nullopt;
  // The function around the jump line: from its start line (or the top) to the next start.
  size_t begin = at;
  while (begin > 0 && !is_start(lines[begin])) --begin;
  const size_t end = next_start(lines, at + 1);
  for (size_t i = begin; i < end; ++i) {
    if (contains(lines[i], call)) return std::nullopt;
  }
  // The new line takes the jump line's indentation; the returned index is 0-based and points at
  // the inserted line.
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at + 1), indentation(lines[at]) + call + kMarker);
  return at + 1;
}

// At the top of the function's body, below its guard clauses, unless the function already plays the call.
std::optional<size_t> function_insert(std::vector<std::string>& lines, const std::string& func, const std::string& call) {
  // The name is escaped so its characters match literally. A "static func" header is not found
  // here, because the match begins at "func".
  const py::re::Pattern head = py::re::compile("func\\s+" + py::re::escape(func) + "\\s*\\(");
  size_t f = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (head.match(lines[i])) {
      f = i;
      break;
    }
  }
  if (f == lines.size()) return std::nullopt;
  // The signature ends at the first line ending in ":"; the search stops at the next function.
  size_t sig = lines.size();
  // The signature may span several lines, up to the first one ending in ":" once trailing spaces
  // are stripped.
  for (size_t i = f; i < lines.size(); ++i) {
    if (i > f && is_start(lines[i])) break;
    if (py::endswith(py::rstrip(lines[i]), ":")) {
      sig = i;
      break;
    }
  }
  if (sig == lines.size()) return std::nullopt;
  size_t body = sig + 1;
  while (body < lines.size() && py::strip(lines[body]).empty()) ++body;
  if (body == lines.size()) return std::nullopt;
  const size_t end = next_start(lines, body);
  for (size_t i = body; i < end; ++i) {
    if (contains(lines[i], call)) return std::nullopt;
  }
  std::string indent = indentation(lines[body]);
  // A body line at column 0 falls back to a tab for the inserted line's indent.
  if (indent.empty()) indent = "\t";
  size_t at = body;
  while (at < lines.size()) {
    const std::string t = py::strip(lines[at]);
    // `if dead: return` skips one line, and `if dead:` followed by a `return` line skips two, so
    // the call goes only where the body really runs.
    if (one_line_guard().match(t)) {
      at += 1;
    } else if (guard_head().match(t) && at + 1 < lines.size() && py::startswith(py::strip(lines[at + 1]), "return")) {
      at += 2;
    } else {
      break;
    }
  }
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), indent + call + kMarker);
  return at;
}

}  // namespace

Json wire(const stdfs::path& godot_dir, const Json& events) {
  if (!events.is_array()) sdk::raise_argument_type("events", "list", events);
  // Selection and grouping, before any script is read.
  std::vector<std::string> order;
  std::map<std::string, std::vector<const Json*>> groups;
  for (const Json& rec : events) {
    if (!rec.is_object()) sdk::raise_argument_type("events", "list of dict", events);
    const auto w = rec.find("wire");
    // Only "code" records are wired; the rig's rows have no file and never reach a script.
    if (w == rec.end() || *w != "code") continue;
    const auto f = rec.find("file");
    // An empty or null file is passed over before its type is checked.
    if (f == rec.end() || !sdk::py_truth(*f)) continue;
    if (!f->is_string()) sdk::raise_argument_type("file", "str", *f);
    const std::string& file = f->get_ref<const std::string&>();
    auto [it, fresh] = groups.try_emplace(file);
    if (fresh) order.push_back(file);
    it->second.push_back(&rec);
  }
  // The returned value is kept alive until wire returns, across every read and write below.
  const auto hold = hold_game(godot_dir);
  Json out = Json::array();
  for (const std::string& file : order) {
    std::optional<stdfs::path> path;
    try {
      path = inside(godot_dir, file, "a script");
    } catch (const py::ValueError&) {
      continue;  // not a place inside the project: passed over with its records
    }
    std::vector<std::string> lines = lines_of(read_lf(*path));
    bool changed = false;
    for (const Json* rec : groups[file]) {
      // required raises KeyError for a record without "event" or "func", so one bad record stops
      // the whole call.
      const std::string call = call_text(required(*rec, "event"));
      const Json& func = required(*rec, "func");
      if (!func.is_string()) sdk::raise_argument_type("func", "str", func);
      const std::string& name = func.get_ref<const std::string&>();
      const auto at = name == "(jump line)" ? jump_insert(lines, call) : function_insert(lines, name, call);
      if (!at) continue;
      // The stored line is 1-based, one more than the 0-based index of the inserted line.
      out.push_back(wired(*rec, static_cast<int64_t>(*at) + 1));
      changed = true;
    }
    // The lines are joined back with "\n", as they were split, so an untouched file is never
    // rewritten.
    if (changed) replace_file(*path, py::join("\n", lines));
  }
  return out;
}

Json unwire_duplicates(const stdfs::path& godot_dir) {
  const auto hold = hold_game(godot_dir);
  Json out = Json::array();
  for (const Script& s : scripts_of(godot_dir)) {
    std::vector<std::string> lines = lines_of(read_lf(s.path));
    std::vector<bool> drop(lines.size(), false);
    bool any = false;
    // Lines before the first function start belong to no function and are never checked.
    size_t start = next_start(lines, 0);
    while (start < lines.size()) {
      const size_t end = next_start(lines, start + 1);
      for (size_t i = start; i < end; ++i) {
        const auto m = marked_call().search(lines[i]);
        if (!m) continue;
        const std::string call = m->group(1);
        for (size_t j = start; j < end; ++j) {
          // Only an unmarked occurrence counts, so two marked copies of the same call never remove
          // each other.
          if (j != i && contains(lines[j], call) && !contains(lines[j], "# qov-audio")) {
            // The first unmarked match is enough to drop the marked line; the break stops further
            // searching.
            drop[i] = any = true;
            out.push_back(Json{{"file", s.rel()}, {"line", static_cast<int64_t>(i) + 1}, {"call", call}});
            break;
          }
        }
      }
      start = end;
    }
    if (!any) continue;
    std::vector<std::string> kept;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!drop[i]) kept.push_back(lines[i]);
    }
    // The file is written only when at least one marked line was dropped.
    replace_file(s.path, py::join("\n", kept));
  }
  return out;
}

}  // namespace core::gamedev::sound_canon
